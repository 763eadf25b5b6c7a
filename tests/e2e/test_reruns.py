"""Runs that meet what earlier runs left: existing archive files, runs cut
short, nightly runs one after another. Nothing may be lost or doubled."""

import collections
import os
import unittest

from harness import TreeTest, archive, crlf, header


class ExistingArchiveFiles(TreeTest):
    def test_next_nights_run_does_not_repeat_the_kept_boundary_line(self):
        self.tree.write("logs/node1.log", crlf("Feb 13 2024 a", "Feb 14 2024 b", "Feb 14 2024 c",
                                               "Feb 15 2024 d"))
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/14/node1.log"), archive(41, "Feb 14 2024 b"))
        self.assertRunOk(self.tree.run("30", date="2024-03-16 12:00:00"))
        self.assertEqual(self.tree.read("logs/2024/Feb/14/node1.log"),
                         archive(41, "Feb 14 2024 b", "Feb 14 2024 c"))
        self.assertEqual(self.tree.read("logs/2024/Feb/15/node1.log"), archive(41, "Feb 15 2024 d"))
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Feb 15 2024 d"))

    def test_a_log_archived_to_its_end_continues_without_repeating_its_last_line(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Feb 01 2024 b"))
        self.assertRunOk(self.tree.run("30"))
        with open(self.tree.path("logs/node1.log"), "ab") as log:
            log.write(crlf("Feb 01 2024 late", "Mar 02 2024 new"))
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/01/node1.log"),
                         archive(41, "Feb 01 2024 a", "Feb 01 2024 b", "Feb 01 2024 late"))
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 02 2024 new"))

    def test_run_cut_short_mid_line_is_completed_not_repeated(self):
        log = crlf("Feb 12 2024 one", "Feb 12 2024 two", "Feb 12 2024 three", "Feb 13 2024 x",
                   "Mar 01 2024 kept")
        self.tree.write("logs/node1.log", log)
        # An earlier run wrote two whole lines and part of the third, and
        # finished the day of 13 February, then died before the replacement.
        self.tree.write("logs/2024/Feb/12/node1.log",
                        header(41) + crlf("Feb 12 2024 one", "Feb 12 2024 two") + b"Feb 12 2024 th")
        self.tree.write("logs/2024/Feb/13/node1.log", archive(41, "Feb 13 2024 x"))
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/12/node1.log"),
                         archive(41, "Feb 12 2024 one", "Feb 12 2024 two", "Feb 12 2024 three"))
        self.assertEqual(self.tree.read("logs/2024/Feb/13/node1.log"), archive(41, "Feb 13 2024 x"))
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 01 2024 kept"))

    def test_header_cut_short_is_completed_and_a_foreign_last_line_gets_its_end(self):
        self.tree.write("logs/node1.log", crlf("Feb 12 2024 a", "Feb 13 2024 b", "Mar 01 2024 c"))
        self.tree.write("logs/2024/Feb/12/node1.log", header(41)[:50])
        self.tree.write("logs/2024/Feb/13/node1.log", header(41) + b"something else")
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/12/node1.log"), archive(41, "Feb 12 2024 a"))
        self.assertEqual(self.tree.read("logs/2024/Feb/13/node1.log"),
                         archive(41, "something else", "Feb 13 2024 b"))

    def test_existing_file_is_never_emptied_and_new_lines_are_appended(self):
        self.tree.write("logs/2024/Feb/12/node1.log", archive(41, "Feb 12 2024 from last year's tool"))
        self.tree.write("logs/node1.log", crlf("Feb 12 2024 a", "Mar 01 2024 c"))
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/12/node1.log"),
                         archive(41, "Feb 12 2024 from last year's tool", "Feb 12 2024 a"))

    def test_a_day_that_comes_back_in_one_run_appends_even_equal_lines(self):
        self.tree.write("logs/node1.log", crlf("Feb 05 2024 same", "Feb 06 2024 b",
                                               "Feb 05 2024 same", "Mar 01 2024 c"))
        self.assertRunOk(self.tree.run("30"))
        self.assertEqual(self.tree.read("logs/2024/Feb/05/node1.log"),
                         archive(41, "Feb 05 2024 same", "Feb 05 2024 same"))

    def test_mutil_boundary_marker_is_not_repeated_the_next_night(self):
        def marker(date):
            return "-" * 33 + " MUTIL " + date + " 02:00:01 startup"
        self.tree.write("logs/mutil.log", crlf(marker("Feb 13 2024"), "+ a", marker("Feb 14 2024"),
                                               "+ b", marker("Feb 15 2024"), "+ c"))
        self.assertRunOk(self.tree.run("30"))
        self.assertRunOk(self.tree.run("30", date="2024-03-16 12:00:00"))
        self.assertEqual(self.tree.read("logs/2024/Feb/14/mutil.log"),
                         archive(39, marker("Feb 14 2024"), "+ b"))
        self.assertEqual(self.tree.read("logs/2024/Feb/15/mutil.log"),
                         archive(39, marker("Feb 15 2024")))
        self.assertEqual(self.tree.read("logs/mutil.log"), crlf(marker("Feb 15 2024"), "+ c"))


def all_lines(tree):
    """Every line of every archive file and main log, counted; empty lines
    and node log separators are no log lines and are dropped by design."""
    count = collections.Counter()
    for rel in tree.files():
        data = tree.read(rel)
        if data.startswith(header(39)) or data.startswith(header(41)):
            data = data[162:]
        for line in data.replace(b"\r\n", b"\n").split(b"\n"):
            if line and not (line.startswith(b"---") and b" MUTIL " not in line):
                count[line] += 1
    return count


class NightAfterNight(TreeTest):
    def test_three_nights_over_the_sample_lose_and_double_nothing(self):
        self.tree.copy_sample()
        expected = all_lines(self.tree)
        logs = [f for f in os.listdir(self.tree.path("logs")) if f.endswith(".log")]
        for night, date in enumerate(["2024-03-15", "2024-03-16", "2024-03-17"]):
            self.assertRunOk(self.tree.run("30", date=date + " 06:00:00"))
            kept_boundaries = collections.Counter()
            for name in logs:
                first = self.tree.read("logs/" + name).split(b"\r\n")[0]
                if first:
                    kept_boundaries[first] += 1
            self.assertEqual(all_lines(self.tree), expected + kept_boundaries, f"night {night}")
            # The BBS writes on through the next day.
            day = f"Mar {15 + night:02d}"
            for name in logs:
                if name == "mutil.log":
                    new = crlf("-" * 33 + f" MUTIL {day} 2024 02:00:01 startup", f"+ night {night}")
                elif name.startswith("node"):
                    new = crlf(f"{day} 2024 10:00 {name} night {night}")
                else:
                    new = crlf(f"{day} 10:00:00 {name} night {night}")
                with open(self.tree.path("logs/" + name), "ab") as f:
                    f.write(new)
                expected.update(l for l in new.split(b"\r\n") if l)


if __name__ == "__main__":
    unittest.main()
