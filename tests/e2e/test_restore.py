"""tarnwick-restore over archives the real tarnwick made: the days of a
range come back in calendar order, without their headers, byte for byte as
the log held them; --put-back puts them on top of the main log again.

TARNWICK_RESTORE names the binary; TARNWICK_RUNNER, when set, is put in
front of it as in front of tarnwick."""

import os
import subprocess
import unittest

import harness
from harness import crlf

RESTORE = os.environ.get("TARNWICK_RESTORE",
                         os.path.join(os.path.dirname(__file__), "../../build/tarnwick-restore"))
# Wine shows a Unix link to a file as the file itself: no link to plant.
WINDOWS_BUILD = RESTORE.lower().endswith(".exe")
USAGE = b"usage: tarnwick-restore [--put-back] [--no-year] BBS-DIRECTORY LOG FROM [TO]"

NODE_LINES = ["Dec 30 2023 23:00 login", "Dec 31 2023 00:10 logoff", "Jan 01 2024 10:00 login",
              "Jan 02 2024 08:00 logoff", "Feb 14 2024 08:00 boundary", "Feb 20 2024 later"]
SERVER_LINES = ["Jan 30 01:00:00 a", "Feb 01 02:00:00 b", "Feb 14 03:00:00 c"]


class Restore(harness.TreeTest):
    def setUp(self):
        super().setUp()
        self.tree.write("logs/node1.log", crlf(*NODE_LINES))
        # No mutil log: the server log's archives have no year level.
        self.tree.write("logs/server_binkp.log", crlf(*SERVER_LINES), written="2024-03-14 06:00:00")
        self.assertEqual(self.tree.run("30").rc, 0)
        self.assertTrue(self.tree.exists("logs/2023/Dec/30/node1.log"))
        self.assertTrue(self.tree.exists("logs/Jan/30/server_binkp.log"))

    def restore(self, *args):
        """tarnwick-restore started beside the BBS directory, which it is
        handed by its relative name."""
        parent, base = os.path.split(self.tree.base)
        args = [base if a == "BBS" else a for a in args]
        command, env = harness.dated(harness.RUNNER + [RESTORE] + args, "2024-03-15 12:00:00")
        return harness.Run(subprocess.run(command, cwd=parent, capture_output=True, timeout=120,
                                          env=env, stdin=subprocess.DEVNULL))

    def test_a_range_across_the_new_year_comes_back_as_the_log_held_it(self):
        run = self.restore("BBS", "node1", "2023-12-29", "2024-01-05")
        self.assertEqual((run.rc, run.err), (0, b""), run)
        self.assertEqual(run.out, crlf(*NODE_LINES[:4]))

    def test_one_day_and_the_log_named_with_its_ending(self):
        run = self.restore("BBS", "node1.log", "2024-01-01")
        self.assertEqual((run.rc, run.out), (0, crlf(NODE_LINES[2])), run)

    def test_server_days_without_a_year_level(self):
        run = self.restore("--no-year", "BBS", "server_binkp", "2024-01-01", "2024-02-13")
        self.assertEqual((run.rc, run.out), (0, crlf(*SERVER_LINES[:2])), run)
        # Looked for below a year, they are not there.
        run = self.restore("BBS", "server_binkp", "2024-01-01", "2024-02-13")
        self.assertEqual((run.rc, run.out), (0, b""), run)

    def test_put_back_makes_the_log_whole_again_with_its_boundary_line_once(self):
        run = self.restore("--put-back", "BBS", "node1", "2023-12-30", "2024-02-14")
        self.assertEqual((run.rc, run.out, run.err), (0, b"", b""), run)
        self.assertEqual(self.tree.read("logs/node1.log"), crlf(*NODE_LINES))
        self.assertFalse(self.tree.exists("logs/node1.bak"))
        # The next night archives the lines again where they already stand.
        before = self.tree.read("logs/2024/Jan/01/node1.log")
        self.assertEqual(self.tree.run("30").rc, 0)
        self.assertEqual(self.tree.read("logs/2024/Jan/01/node1.log"), before)
        self.assertEqual(self.tree.read("logs/node1.log"), crlf(*NODE_LINES[4:]))

    def test_put_back_of_a_missing_log_makes_it(self):
        os.remove(self.tree.path("logs/node1.log"))
        run = self.restore("--put-back", "BBS", "node1", "2023-12-30", "2024-01-02")
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(self.tree.read("logs/node1.log"), crlf(*NODE_LINES[:4]))

    @unittest.skipIf(WINDOWS_BUILD, "Wine shows a link to a file as the file")
    def test_a_link_in_a_days_place_is_not_followed(self):
        outside = self.tree.path("secret")
        self.tree.write("secret", harness.archive(41, "Jan 03 2024 secret"))
        os.makedirs(self.tree.path("logs/2024/Jan/03"))
        os.symlink(outside, self.tree.path("logs/2024/Jan/03/node1.log"))
        run = self.restore("BBS", "node1", "2024-01-01", "2024-01-03")
        self.assertEqual(run.rc, 1, run)
        self.assertEqual(run.out, crlf(*NODE_LINES[2:4]))
        self.assertIn(b"tarnwick-restore: logs/2024/Jan/03/node1.log is no plain file", run.err)

    def test_usage_errors_end_with_2_and_touch_nothing(self):
        before = self.tree.snapshot()
        for args, said in [
                ((), b""),
                (("BBS", "node1"), b""),
                (("BBS", "node256", "2024-01-01"), b"no log named node256"),
                (("BBS", "mystic", "2024-01-01"), b"no log named mystic"),
                (("BBS", "node1", "2024-02-30"), b"2024-02-30 is no date"),
                (("BBS", "node1", "2024-01-02", "2024-01-01"), b"2024-01-01 is before 2024-01-02"),
                (("--put-back", "BBS", "node1", "01/02/2024"), b"01/02/2024 is no date"),
                (("--force", "BBS", "node1", "2024-01-01"), b"no option --force")]:
            with self.subTest(args=args):
                run = self.restore(*args)
                self.assertEqual((run.rc, run.out), (2, b""), run)
                self.assertIn(USAGE, run.err)
                self.assertIn(b"tarnwick-restore: " + said if said else USAGE, run.err)
        self.assertEqual(self.tree.snapshot(), before)

    def test_a_missing_bbs_directory_ends_with_1(self):
        run = self.restore("no-such-bbs", "node1", "2024-01-01")
        self.assertEqual((run.rc, run.out), (1, b""), run)
        self.assertIn(b"tarnwick-restore: no directory no-such-bbs", run.err)


if __name__ == "__main__":
    unittest.main()
