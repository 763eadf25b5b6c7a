"""The failure reports that README.md, the man page and README.txt in the
Windows zip show as examples are what the program prints for their causes:
the same message and the same frames (label and source file), innermost
first. The texts write every code position as $XXXXXXXX and every line
number as NN, since both differ from build to build; the program's report
is masked the same way and then compared line by line, so a wrong label, a
wrong source file or a real number left in an example fails."""

import os
import re
import unittest

import harness
from harness import TreeTest, crlf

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


if __name__ == "__main__":
    unittest.main()
