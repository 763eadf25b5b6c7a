"""The failure reports that README.md, the man page and README.txt in the
Windows zip show as examples are what the program prints for their causes:
the same message and the same frames (label and source file), innermost
first. The texts write every code position as $XXXXXXXX and every line
number as NN, since both differ from build to build; the program's report
is masked the same way and then compared line by line, so a wrong label, a
wrong source file or a real number left in an example fails.

So are the alarm lines of tarnwick-night that README.md and README.txt
show: each is the alarm the night raises for its cause, word for word, with
the tree's real directory written as the text's board directory. README.md
shows the POSIX build's alarms, README.txt the Windows build's (under Wine);
each text is compared where its build runs."""

import os
import re
import unittest

import harness
from harness import TreeTest, crlf
from test_night import WINDOWS, NightHelpers, native

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")
TEXTS = ["README.md", "doc/tarnwick.1", "packaging/README-windows.txt"]


def text_of(rel):
    with open(os.path.join(SOURCE, rel), "rb") as f:
        text = f.read().decode("latin-1").replace("\r\n", "\n")
    # groff's escapes for a minus and a backslash.
    return text.replace("\\-", "-").replace("\\e", "\\") if rel.endswith(".1") else text


POSITION = "$XXXXXXXX"
LINE = "NN"


def masked(lines):
    """A report as printed, its code positions and line numbers replaced by
    the texts' placeholders; each line without the blanks around it."""
    out = []
    for line in lines:
        line = line.strip()
        line = re.sub(r"^(An unhandled exception occurred at )\$[0-9A-F]{8}:$",
                      lambda m: m.group(1) + POSITION + ":", line)
        line = re.sub(r"^\$[0-9A-F]{8}(\s+\w+,\s+line )[0-9]+( of \S+)$",
                      lambda m: POSITION + m.group(1) + LINE + m.group(2), line)
        out.append(line)
    return out


def examples(text):
    """Each failure report shown in a text, as the text writes it: its first
    line, the message after it and the frame lines that follow, each without
    the blanks around it."""
    found = []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith("An unhandled exception occurred at $"):
            report = [line, lines[i + 1]]
            for more in lines[i + 2:]:
                if not re.match(r"\s+\$\S+\s+\w+,\s+line ", more):
                    break
                report.append(more)
            found.append([shown.strip() for shown in report])
    return found


def lay_cause(tree, message):
    """A BBS tree whose run fails with `message`, as the texts explain it."""
    if message == "EInOutError: Access denied":
        # A file where the archive's year directory belongs.
        tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        tree.write("logs/2024", "not a directory")
    elif message == 'EConvertError: "//" is not a valid date format':
        # An empty line in a node log.
        tree.write("logs/node1.log", crlf("Feb 01 2024 a", "", "Mar 01 2024 b"))
    else:
        raise AssertionError(f"no cause known to this test for the example {message!r}: add one")


class FailureExamples(TreeTest):
    def test_each_example_report_is_what_the_program_prints(self):
        for rel in TEXTS:
            found = examples(text_of(rel))
            with self.subTest(text=rel):
                self.assertTrue(found, "the text shows a failure report")
            for example in found:
                with self.subTest(text=rel, message=example[1]):
                    self.tree = harness.Tree()
                    self.addCleanup(self.tree.cleanup)
                    lay_cause(self.tree, example[1])
                    run = self.tree.run("30")
                    self.assertEqual(run.rc, 217, run)
                    printed = run.err.decode("latin-1").split("\r\n")
                    self.assertEqual(example, masked(printed[:-2]))

    def test_masking_keeps_all_but_the_numbers(self):
        printed = ["An unhandled exception occurred at $E6C08C6F:",
                   "EInOutError: Access denied",
                   "  $E6C08C6F  CREATEDIRECTORIES,  line 36 of day_dirs.cpp"]
        self.assertEqual(masked(printed),
                         ["An unhandled exception occurred at $XXXXXXXX:",
                          "EInOutError: Access denied",
                          "$XXXXXXXX  CREATEDIRECTORIES,  line NN of day_dirs.cpp"])
        # What a text writes is compared as it stands: a number left in it
        # matches no masked report.
        shown = examples("    An unhandled exception occurred at $XXXXXXXX:\n"
                         "    EInOutError: Access denied\n"
                         "      $XXXXXXXX  CREATEDIRECTORIES,  line 36 of day_dirs.cpp\n")
        self.assertEqual(len(shown), 1)
        self.assertNotEqual(shown[0], masked(printed))


# The texts that show alarm lines: the board directory each shows them in,
# and whether they are the Windows build's.
ALARM_TEXTS = {"README.md": ("/opt/mystic", False),
               "packaging/README-windows.txt": ("C:\\mystic", True)}


def alarm_examples(rel, text):
    """Each alarm line a text shows, its line breaks and blanks made single
    blanks: README.md writes them in backticks, README.txt in double quotes."""
    quote = "`" if rel.endswith(".md") else '"'
    return [" ".join(shown.split())
            for shown in re.findall(quote + "(tarnwick: [^" + quote + "]*)" + quote, text)]


# Holds a log open as a board's node does, under the name the texts give
# the board's program, until its standard input ends; says "held" once it
# holds it.
HOLD_AS_MIS = r"""
import os, sys
with open("/proc/self/comm", "w") as comm:
    comm.write("mis")
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
print("held", flush=True)
sys.stdin.read()
"""
# The holder's process id as the texts show it.
SHOWN_PID = 4242


class AlarmExamples(NightHelpers, TreeTest):
    """A table of causes. Each cause's method lays the tree in self.tree
    and answers the night's arguments to go before the directory, and what
    its alarms name that the texts write otherwise (real text -> text's).
    The words of a row mark the examples its alarm explains: an example no
    row marks, or more than one, fails, as does one the night does not
    print for that row's cause."""

    def read_only(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Mar 14 2024 10:00 new"))
        os.chmod(self.tree.path("logs/node1.log"), 0o444)
        return [], {}

    def temporary_file_set_aside(self):
        # node1.bak holds a line node1.log lacks.
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Mar 14 2024 10:00 new"))
        self.tree.write("logs/node1.bak", crlf("Mar 01 2024 10:00 only here"))
        return [], {}

    def no_logs(self):
        return [], {}

    def empty_line(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "", "Mar 14 2024 10:00 new"))
        return [], {}

    def held_open(self):
        if WINDOWS or not os.path.isdir("/proc/self/fd"):
            self.skipTest("the holder is a Linux process named through /proc")
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Mar 14 2024 10:00 new"))
        holder = self.holder(HOLD_AS_MIS, self.tree.path("logs/node1.log"))
        return ["--wait-busy", "0"], {f"({holder.pid} (mis))": f"({SHOWN_PID} (mis))"}

    def full_disk(self):
        if WINDOWS or os.geteuid() != 0:
            self.skipTest("a small file system mounted by root")
        self.mount_small(self.tree.base, "size=64k,mode=0755")
        # About 36 KB of one old day: the log fits, its archive file too does not.
        self.tree.write("logs/node1.log", crlf(*["Feb 01 2024 10:00 " + "x" * 70] * 400,
                                                "Mar 14 2024 10:00 new"))
        return [], {}

    CAUSES = [
        # cause, the words of its alarm's examples, the tree laid
        ("a read-only log", "was not replaced: it is read-only", read_only),
        ("a temporary file set aside", "was set aside as", temporary_file_set_aside),
        ("no logs", "no logs directory in", no_logs),
        ("an empty line in a node log", "at line 2 of node1.log", empty_line),
        ("a log held open", "is held open by another program", held_open),
        ("a full disk", "the disk is full", full_disk),
    ]

    def alarms(self, lay, directory):
        """The night's alarm lines for the tree `lay` makes, the tree's own
        directory written as `directory`."""
        self.tree = harness.Tree()
        self.addCleanup(self.tree.cleanup)
        args, shown = lay(self)
        night = self.night(*args)
        alarms = []
        for line in night.err.splitlines():
            if not line.startswith("tarnwick: "):
                continue
            for real, text in dict(shown, **{native(self.tree.base): directory}).items():
                line = line.replace(real, text)
            alarms.append(line)
        self.assertTrue(alarms, night)
        return alarms

    def test_each_example_alarm_is_what_the_night_prints_for_its_cause(self):
        for rel, (directory, windows) in ALARM_TEXTS.items():
            found = alarm_examples(rel, text_of(rel))
            with self.subTest(text=rel):
                self.assertTrue(found, "the text shows alarm lines")
            for example in found:
                with self.subTest(text=rel, example=example):
                    causes = [(cause, lay) for cause, words, lay in self.CAUSES if words in example]
                    self.assertEqual(len(causes), 1,
                                     f"no cause, or more than one, known to this test explains "
                                     f"the example {example!r}: {[c for c, _ in causes]}")
                    if windows != WINDOWS:
                        self.skipTest("the text shows the alarms of the other build")
                    cause, lay = causes[0]
                    self.assertIn(example, self.alarms(lay, directory),
                                  f"the alarm for {cause}")

    def test_examples_are_found_whole_and_unwrapped(self):
        self.assertEqual(alarm_examples("a.md", "a `tarnwick: one\n  two` b `tarnwick:` c"),
                         ["tarnwick: one two"])
        self.assertEqual(alarm_examples("a.txt", 'a "tarnwick: one\r\n   two" b "tarnwick:" c'),
                         ["tarnwick: one two"])


if __name__ == "__main__":
    unittest.main()
