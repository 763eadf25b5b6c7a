"""The failure reports that README.md, the man page and README.txt in the
Windows zip show as examples are what the program prints for their causes:
the same message and the same frames (label and source file), innermost
first. Code positions and line numbers are masked, as the texts say they
matter only to a developer."""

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


def masked(lines):
    """A report's message and frames, without positions and line numbers."""
    out = []
    for line in lines:
        line = line.strip()
        frame = re.fullmatch(r"\$\S+\s+(\w+),\s+line \S+ of (\S+)", line)
        out.append(f"{frame.group(1)} in {frame.group(2)}" if frame else line)
    return out


def examples(text):
    """Each failure report shown in a text: the line after the first, and
    the frame lines that follow it."""
    found = []
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith("An unhandled exception occurred at $"):
            report = [lines[i + 1]]
            for more in lines[i + 2:]:
                if not re.match(r"\s+\$\S+\s+\w+,\s+line ", more):
                    break
                report.append(more)
            found.append(masked(report))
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
                with self.subTest(text=rel, message=example[0]):
                    self.tree = harness.Tree()
                    self.addCleanup(self.tree.cleanup)
                    lay_cause(self.tree, example[0])
                    run = self.tree.run("30")
                    self.assertEqual(run.rc, 217, run)
                    printed = run.err.decode("latin-1").split("\r\n")
                    self.assertEqual(example, masked(printed[1:-2]))


if __name__ == "__main__":
    unittest.main()
