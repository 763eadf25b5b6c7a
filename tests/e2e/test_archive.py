"""The archiving job over small BBS trees: what each kind of log leaves in
the archive tree and in its main log. Today is 15 March 2024 throughout, so
keeping 30 days makes 14 February 2024 the first day kept."""

import os
import stat
import unittest

from harness import RUNNER, Tree, TreeTest, archive, crlf, header

CLOSING = crlf("Thank you for using this KVT program...", "",
               "The newest version is always available at:", "telnet://bbs.example.net:23", "")


def marker(date, rest="startup"):
    """A mutil marker line with its date text at column 41."""
    return "-" * 33 + " MUTIL " + date + " 02:00:01 " + rest


class NodeLogs(TreeTest):
    def test_old_lines_go_to_their_days_and_the_boundary_line_stays(self):
        self.tree.write("logs/node7.log", crlf(
            "Feb 12 2024 09:00 login", "Feb 12 2024 09:30 logoff",
            "Feb 13 2024 10:00 login", "Feb 14 2024 08:00 boundary", "Feb 20 2024 later"))
        self.assertRunOk(self.tree.run("30"), CLOSING)
        self.assertEqual(self.tree.read("logs/2024/Feb/12/node7.log"),
                         archive(41, "Feb 12 2024 09:00 login", "Feb 12 2024 09:30 logoff"))
        self.assertEqual(self.tree.read("logs/2024/Feb/13/node7.log"),
                         archive(41, "Feb 13 2024 10:00 login"))
        self.assertEqual(self.tree.read("logs/2024/Feb/14/node7.log"),
                         archive(41, "Feb 14 2024 08:00 boundary"))
        self.assertEqual(self.tree.read("logs/node7.log"),
                         crlf("Feb 14 2024 08:00 boundary", "Feb 20 2024 later"))
        self.assertFalse(self.tree.exists("logs/node7.bak"))

    def test_header_is_162_bytes_with_the_wide_rule(self):
        self.tree.write("logs/node0.log", crlf("Feb 01 2024 x", "Mar 01 2024 y"))
        self.assertRunOk(self.tree.run("30"))
        made = self.tree.read("logs/2024/Feb/01/node0.log")
        self.assertEqual(made[:162], b"\r\n" + b" " * 28 + b"KVT Log Manager 1.0a" + b" " * 29
                         + b"\r\n" + b" " * 18 + b"-=" * 20 + b"-" + b" " * 18 + b"\r\n\r\n")

    def test_separator_lines_are_dropped(self):
        self.tree.write("logs/node3.log", crlf(
            "-" * 40, "Feb 10 2024 a", "-" * 40, "Feb 14 2024 b", "Feb 15 2024 c"))
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/10/node3.log"), archive(41, "Feb 10 2024 a"))
        self.assertEqual(self.tree.read("logs/node3.log"), crlf("Feb 14 2024 b", "Feb 15 2024 c"))

    def test_all_lines_old_keeps_the_last_one_in_both_places(self):
        self.tree.write("logs/node1.log", b"Feb 01 2024 a\nFeb 02 2024 b")
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/02/node1.log"), archive(41, "Feb 02 2024 b"))
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Feb 02 2024 b"))

    def test_first_line_on_cutoff_keeps_every_line_with_crlf(self):
        self.tree.write("logs/node1.log", b"Feb 14 2024 a\nFeb 15 2024 b\rMar 01 2024 c")
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/node1.log"),
                         crlf("Feb 14 2024 a", "Feb 15 2024 b", "Mar 01 2024 c"))
        self.assertEqual(self.tree.read("logs/2024/Feb/14/node1.log"), archive(41, "Feb 14 2024 a"))

    def test_nodes_are_handled_in_number_order_with_gaps(self):
        for n in (200, 3):
            self.tree.write(f"logs/node{n}.log", crlf(f"Feb 01 2024 node {n}", "Mar 01 2024 new"))
        self.tree.write("logs/node007.log", crlf("Feb 01 2024 never"))
        self.tree.write("logs/node256.log", crlf("Feb 01 2024 never"))
        self.assertRunOk(self.tree.run("30"), CLOSING)
        self.assertEqual(sorted(os.listdir(self.tree.path("logs/2024/Feb/01"))),
                         ["node200.log", "node3.log"])
        self.assertEqual(self.tree.read("logs/node007.log"), crlf("Feb 01 2024 never"))

    @unittest.skipIf(RUNNER, "permission bits are a POSIX matter")
    def test_a_new_archive_file_gets_no_wider_bits_than_its_log(self):
        for bits in (0o640, 0o644, 0o600):
            with self.subTest(oct(bits)):
                tree = Tree()
                self.addCleanup(tree.cleanup)
                tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
                os.chmod(tree.path("logs/node1.log"), bits)
                self.assertRunOk(tree.run("30"), CLOSING)
                made = os.stat(tree.path("logs/2024/Feb/01/node1.log"))
                self.assertEqual(oct(stat.S_IMODE(made.st_mode)), oct(bits))

    def test_a_directory_named_like_a_log_is_no_log(self):
        os.makedirs(self.tree.path("logs/mutil.log"))
        os.makedirs(self.tree.path("logs/node4.log"))
        self.assertRunOk(self.tree.run("30"), CLOSING)


class ServerLogs(TreeTest):
    def test_server_lines_take_the_year_their_logs_end_gives_them(self):
        self.tree.write("logs/mutil.log", crlf(marker("Feb 10 2023"), "detail"))
        self.tree.write("logs/server_binkp.log", crlf("Feb 20 01:00:00 a", "Mar 01 02:00:00 b"),
                        written="2023-03-01 02:00:00")
        # Keeping over a year (the cutoff is 25 February 2023), a month and day
        # may fall in two years: the log, last written on 1 March 2023, tells
        # which. Both lines are read as 2023 and archived under 2023, the year
        # level the marker's year makes; "Mar 01" is the boundary.
        self.assertRunOk(self.tree.run("384"))
        self.assertEqual(self.tree.read("logs/2023/Feb/20/server_binkp.log"),
                         archive(39, "Feb 20 01:00:00 a"))
        self.assertEqual(self.tree.read("logs/2023/Mar/01/server_binkp.log"),
                         archive(39, "Mar 01 02:00:00 b"))
        self.assertEqual(self.tree.read("logs/server_binkp.log"), crlf("Mar 01 02:00:00 b"))

    def test_without_mutil_the_current_year_is_read_and_no_year_level_is_made(self):
        self.tree.write("logs/server_nntp.log", crlf("Feb 01 01:00:00 a", "Feb 14 02:00:00 b"))
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/Feb/01/server_nntp.log"),
                         archive(41, "Feb 01 01:00:00 a"))
        self.assertEqual(self.tree.read("logs/server_nntp.log"), crlf("Feb 14 02:00:00 b"))

    def test_every_server_log_gets_its_own_archive_name(self):
        names = ["server_binkp", "fidopoll", "server_telnet", "server_events", "server_nntp"]
        self.tree.write("logs/mutil.log", crlf(marker("Feb 01 2024")))
        for name in names:
            self.tree.write(f"logs/{name}.log", crlf(f"Feb 01 00:00:00 {name}", "Feb 20 00:00:00 k"))
        self.assertRunOk(self.tree.run("30"))
        for name in names:
            width = 41 if name == "server_nntp" else 39
            self.assertEqual(self.tree.read(f"logs/2024/Feb/01/{name}.log"),
                             archive(width, f"Feb 01 00:00:00 {name}"))
            self.assertEqual(self.tree.read(f"logs/{name}.log"), crlf("Feb 20 00:00:00 k"))


class MutilLog(TreeTest):
    def test_marker_lines_carry_the_day_and_the_cutoff_marker_stops(self):
        self.tree.write("logs/mutil.log", crlf(
            marker("Feb 12 2024"), "+ import", "", marker("Feb 13 2024"), "+ pack",
            "+ line with mutil in small letters", marker("Feb 14 2024"), "+ kept",
            marker("Feb 15 2024")))
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/12/mutil.log"),
                         archive(39, marker("Feb 12 2024"), "+ import"))
        self.assertEqual(self.tree.read("logs/2024/Feb/13/mutil.log"),
                         archive(39, marker("Feb 13 2024"), "+ pack",
                                 "+ line with mutil in small letters"))
        self.assertEqual(self.tree.read("logs/2024/Feb/14/mutil.log"),
                         archive(39, marker("Feb 14 2024")))
        self.assertEqual(self.tree.read("logs/mutil.log"),
                         crlf(marker("Feb 14 2024"), "+ kept", marker("Feb 15 2024")))

    def test_empty_mutil_log_becomes_one_empty_line(self):
        self.tree.write("logs/mutil.log", b"")
        self.assertRunOk(self.tree.run("30"), CLOSING)
        self.assertEqual(self.tree.read("logs/mutil.log"), b"\r\n")
        self.assertEqual(self.tree.dirs(), ["logs"])

    def test_unmarked_lines_on_top_go_into_the_first_markers_day(self):
        self.tree.write("logs/mutil.log", crlf("+ left on top", "", "+ second", marker("Feb 10 2024"),
                                              "+ a", marker("Feb 14 2024")))
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/10/mutil.log"),
                         archive(39, "+ left on top", "+ second", marker("Feb 10 2024"), "+ a"))
        self.assertEqual(self.tree.read("logs/mutil.log"), crlf(marker("Feb 14 2024")))

    def test_mutil_log_without_any_marker_is_left_alone(self):
        original = b"+ only\n+ unmarked lines\n"
        self.tree.write("logs/mutil.log", original)
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.assertRunOk(self.tree.run("30"), CLOSING)
        self.assertEqual(self.tree.read("logs/mutil.log"), original)
        self.assertFalse(self.tree.exists("logs/mutil.bak"))
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 01 2024 b"))


class Failures(TreeTest):
    def test_undated_line_ends_the_run_with_earlier_logs_done_and_later_untouched(self):
        self.tree.write("logs/server_binkp.log", crlf("Feb 01 00:00:00 a", "Feb 20 00:00:00 b"))
        self.tree.write("logs/server_events.log", crlf("Feb 02 00:00:00 c", "", "Feb 20 00:00:00 d"))
        self.tree.write("logs/node5.log", crlf("Feb 01 2024 e", "Feb 20 2024 f"))
        before = self.tree.snapshot()
        run = self.tree.run("30")
        self.assertFailed(run, 'EConvertError: "//" is not a valid date format')
        self.assertEqual(run.out, b"")
        self.assertEqual(self.tree.read("logs/server_binkp.log"), crlf("Feb 20 00:00:00 b"))
        # The lines archived before the failure reached the disk whole.
        self.assertEqual(self.tree.read("logs/Feb/02/server_events.log"),
                         archive(39, "Feb 02 00:00:00 c"))
        for untouched in ("logs/server_events.log", "logs/node5.log"):
            self.assertEqual(self.tree.read(untouched), before[untouched])

    def test_empty_node_log_is_no_date(self):
        self.tree.write("logs/node2.log", b"")
        self.assertFailed(self.tree.run("30"), 'EConvertError: "//" is not a valid date format')

    def test_invalid_calendar_date(self):
        self.tree.write("logs/node2.log", crlf("Feb 30 2024 x"))
        self.assertFailed(self.tree.run("30"), "EConvertError: Invalid date")

    def test_level_names_that_leave_the_tree_are_refused(self):
        cases = [
            # Read as 5 January 2024, but its month text would be "/..".
            ("node1.log", crlf("/..01x05x24 sneaky", "Mar 01 2024 b")),
            # A marker line that ends after a year of "..", and one with a day
            # of "..": either level would be the directory above logs.
            ("mutil.log", crlf("-" * 33 + " MUTIL Feb 13 ..", "+ a", marker("Mar 14 2024"))),
            ("mutil.log", crlf(marker("Feb .. 2024"), "+ a", marker("Mar 14 2024"))),
        ]
        for name, data in cases:
            with self.subTest(data):
                tree = Tree()
                self.addCleanup(tree.cleanup)
                tree.write("logs/" + name, data)
                run = tree.run("30")
                self.assertFailed(run, "EInOutError: Unknown Run-Time error : 123")
                self.assertEqual(tree.files(), ["logs/" + name])
                self.assertEqual(tree.dirs(), ["logs"])

    def test_logs_missing_while_a_log_is_present_cannot_happen_but_a_file_level_fails(self):
        self.tree.write("logs/2024/Feb", "a file where the month level belongs")
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.assertFailed(self.tree.run("30"), "EInOutError: Access denied")
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Feb 01 2024 a", "Mar 01 2024 b"))


class Replacement(TreeTest):
    def test_read_only_main_log_is_kept_whole_with_both_messages(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.tree.write("logs/node2.log", crlf("Feb 01 2024 c", "Mar 01 2024 d"))
        os.chmod(self.tree.path("logs/node1.log"), 0o444)
        run = self.tree.run("30", stdin=b"")
        self.assertRunOk(run, crlf("Could not delete file", "Could not rename file") + CLOSING)
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.assertEqual(self.tree.read("logs/node1.bak"), crlf("Mar 01 2024 b"))
        self.assertEqual(self.tree.read("logs/node2.log"), crlf("Mar 01 2024 d"))

    def test_bytes_behind_a_ctrl_z_travel_on_unchanged(self):
        self.tree.write("logs/node1.log", b"Feb 01 2024 a\r\nMar 02 2024 b\x1aold junk\r\nmore")
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/node1.log"), b"Mar 02 2024 b\r\n\x1aold junk\r\nmore")
        self.assertEqual(self.tree.read("logs/2024/Feb/01/node1.log"), archive(41, "Feb 01 2024 a"))

    def test_leftover_temporary_file_that_the_log_still_holds_is_overwritten(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b", "Mar 02 2024 c"))
        self.tree.write("logs/node1.bak", b"Mar 01 2024 b\r\nMar 02")  # cut short
        run = self.tree.run("30")
        self.assertRunOk(run, CLOSING)
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 01 2024 b", "Mar 02 2024 c"))
        self.assertEqual([f for f in self.tree.files() if "bak" in f], [])

    def test_leftover_temporary_file_with_other_lines_is_kept_aside(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.tree.write("logs/node1.bak", crlf("Feb 20 2024 only copy"))
        self.tree.write("logs/node1.bak.1", b"an older one")
        run = self.tree.run("30")
        self.assertRunOk(run, crlf("Kept earlier temporary file as logs\\node1.bak.2") + CLOSING)
        self.assertEqual(self.tree.read("logs/node1.bak.2"), crlf("Feb 20 2024 only copy"))
        self.assertEqual(self.tree.read("logs/node1.bak.1"), b"an older one")
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 01 2024 b"))

    def test_linked_month_level_ends_the_run_before_anything_is_written_there(self):
        elsewhere = self.tree.path("elsewhere/deep")
        os.makedirs(elsewhere)
        os.makedirs(self.tree.path("logs/2024"))
        os.symlink(elsewhere, self.tree.path("logs/2024/Feb"))
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        run = self.tree.run("30")
        self.assertFailed(run, "EInOutError: Access denied")
        self.assertEqual(os.listdir(elsewhere), [])
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Feb 01 2024 a", "Mar 01 2024 b"))

if __name__ == "__main__":
    unittest.main()
