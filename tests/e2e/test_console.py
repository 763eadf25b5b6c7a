"""The command line, the usage screen, the closing message and the failure
report, byte for byte."""

import unittest

from harness import TreeTest, crlf

RULE = "-=" * 33 + "-"
USAGE = crlf(
    "", RULE, "", "KVT Log Manager 1.0a", "",
    "KVT Log Manager takes one command line parameter. It is the number",
    "of days of information you wish to keep in the main log files.",
    "If you set this for 30, the logs will hold 30 days of information.",
    "", "Example...", "tarnwick.exe 30", "",
    "Make sure you are running this program from you Mystic directory!", "",
    "Quillmoss(KVT)", "", RULE, "")
CLOSING = crlf(
    "Thank you for using this KVT program...", "",
    "The newest version is always available at:", "telnet://bbs.example.net:23", "")


class UsageScreen(TreeTest):
    def test_no_parameter_or_question_mark_shows_usage_and_touches_nothing(self):
        self.tree.write("logs/mutil.log", "x")
        before = self.tree.snapshot()
        for args in [(), ("?",), ("?", "30")]:
            with self.subTest(args=args):
                self.assertRunOk(self.tree.run(*args), USAGE)
                self.assertEqual(self.tree.snapshot(), before)

    def test_lookalikes_of_the_question_mark_are_invalid_numbers(self):
        for arg in ["? ", "/?", "-?", "-h", ""]:
            with self.subTest(arg=arg):
                run = self.tree.run(arg)
                self.assertFailed(run, f'EConvertError: "{arg}" is an invalid integer')
                self.assertEqual(run.out, b"")


class NumberOfDays(TreeTest):
    def test_every_spelling_of_thirty_keeps_thirty_days(self):
        # One log line per day around the cutoff: 30 days before 15 March is
        # 14 February, so the line of 13 February is archived and the one of
        # 14 February stays as the first line of the main log.
        for arg in ["30", "+30", "030", "$1E", "0x1e", "X1E", "%11110", "&36", " 30"]:
            with self.subTest(arg=arg):
                self.tree.write("logs/node1.log", crlf("Feb 13 2024 old", "Feb 14 2024 kept"))
                self.assertRunOk(self.tree.run(arg, "extra", "words"), CLOSING)
                self.assertEqual(self.tree.read("logs/node1.log"), crlf("Feb 14 2024 kept"))

    def test_broken_numbers_end_the_run_before_anything_is_touched(self):
        self.tree.write("logs/node1.log", crlf("Feb 13 2024 old"))
        before = self.tree.snapshot()
        for arg in ["30 ", "3O", "1E1", "30days", "abc", "2147483648", "$100000000", "-"]:
            with self.subTest(arg=arg):
                run = self.tree.run(arg)
                self.assertFailed(run, f'EConvertError: "{arg}" is an invalid integer')
                self.assertEqual(run.out, b"")
                self.assertEqual(self.tree.snapshot(), before)

    def test_extreme_values_hold_the_cutoff_inside_the_calendar(self):
        for arg in ["2147483647", "-2147483648", "$FFFFFFFF", "$80000000"]:
            with self.subTest(arg=arg):
                self.assertRunOk(self.tree.run(arg), CLOSING)


class ClosingMessage(TreeTest):
    def test_no_logs_directory_prints_only_the_closing_message_and_creates_nothing(self):
        self.assertRunOk(self.tree.run("30"), CLOSING)
        self.assertEqual(self.tree.files(), [])
        self.assertEqual(self.tree.dirs(), [])

    def test_empty_logs_directory_stays_empty(self):
        self.tree.write("logs/readme.txt", "not a log")
        self.assertRunOk(self.tree.run("30"), CLOSING)
        self.assertEqual(self.tree.files(), ["logs/readme.txt"])


class FailureReport(TreeTest):
    def test_report_layout_and_back_trace(self):
        run = self.tree.run("abc")
        self.assertFailed(run, 'EConvertError: "abc" is an invalid integer')
        lines = run.err.split(b"\r\n")
        self.assertRegex(lines[2], rb"^  \$[0-9A-F]{8}  STRTOINT,  line \d+ of command_line\.cpp$")
        self.assertRegex(lines[3], rb"^  \$[0-9A-F]{8}  STARTUP,  line \d+ of run_state\.cpp$")
        self.assertEqual(lines[0][36:44], lines[2][3:11])

    def test_io_failure_names_code_and_procedure(self):
        # A directory where the archive tree's year level belongs.
        self.tree.write("logs/2024", "a file, not a directory")
        self.tree.write("logs/node1.log", crlf("Feb 13 2024 old", "Feb 14 2024 kept"))
        run = self.tree.run("30")
        self.assertFailed(run, "EInOutError: Access denied")
        self.assertIn(b"  CREATEDIRECTORIES,  line ", run.err.split(b"\r\n")[2])
        self.assertIn(b"READNODE", run.err)
        self.assertEqual(run.out, b"")


if __name__ == "__main__":
    unittest.main()
