"""The packages as a sysop gets them: cpack makes the .deb (or, in the
Windows cross build, the .zip) into a scratch directory, the package is
unpacked there, and the program it holds is run on a small BBS tree.

Set by CTest (ctest -L package): TARNWICK_PACKAGE, the generator (DEB or
ZIP); TARNWICK_CPACK_CONFIG, the build's CPackConfig.cmake; TARNWICK_CPACK,
the cpack program. Without them every test here is skipped.
"""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import harness
from harness import TreeTest, archive, crlf
from test_console import CLOSING, USAGE

GENERATOR = os.environ.get("TARNWICK_PACKAGE")
CONFIG = os.environ.get("TARNWICK_CPACK_CONFIG")
CPACK = os.environ.get("TARNWICK_CPACK", "cpack")


def marker(date):
    return "-" * 33 + " MUTIL " + date + " 02:00:01 startup"


def make_package(generator, into):
    """Runs cpack for the build into a directory of its own; the package's path."""
    # cpack brings the build up to date first, from the build directory.
    made = subprocess.run([CPACK, "--config", CONFIG, "-G", generator, "-B", into],
                          cwd=os.path.dirname(CONFIG), capture_output=True, text=True)
    if made.returncode != 0:
        raise AssertionError(f"cpack -G {generator} failed:\n{made.stdout}{made.stderr}")
    found = glob.glob(os.path.join(into, "*." + generator.lower()))
    if len(found) != 1:
        raise AssertionError(f"cpack made {found}, not one .{generator.lower()}")
    return found[0]


def unpacked_files(root):
    found = []
    for where, _dirs, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(where, name), root).replace(os.sep, "/"))
    return sorted(found)


class InstalledProgram:
    """Runs of the program the package installed; the subclass unpacks it."""

    GENERATOR = None

    @classmethod
    def setUpClass(cls):
        if GENERATOR != cls.GENERATOR or CONFIG is None:
            raise unittest.SkipTest(f"run by ctest -L package in a build that makes {cls.GENERATOR}")
        cls.scratch = tempfile.mkdtemp(prefix="tarnwick-package-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.package = make_package(cls.GENERATOR, os.path.join(cls.scratch, "out"))
        cls.root = os.path.join(cls.scratch, "root")
        cls.binary = cls.unpack(cls.package, cls.root)
        cls.addClassCleanup(setattr, harness, "BINARY", harness.BINARY)
        harness.BINARY = cls.binary

    def test_usage_screen(self):
        self.assertRunOk(self.tree.run(), USAGE)

    def test_one_night_on_a_small_bbs_tree(self):
        self.tree.write("logs/mutil.log", crlf(marker("Feb 13 2024"), "+ import",
                                               marker("Feb 14 2024"), "+ kept"))
        self.tree.write("logs/server_binkp.log", crlf("Feb 13 01:00:00 a", "Feb 20 02:00:00 b"))
        self.tree.write("logs/node1.log", crlf("-" * 40, "Feb 13 2024 a", "Feb 14 2024 b"))
        self.assertRunOk(self.tree.run("30", date="2024-03-15 06:00:00"), CLOSING)
        self.assertEqual(self.tree.snapshot(), {
            "logs/mutil.log": crlf(marker("Feb 14 2024"), "+ kept"),
            "logs/server_binkp.log": crlf("Feb 20 02:00:00 b"),
            "logs/node1.log": crlf("Feb 14 2024 b"),
            "logs/2024/Feb/13/mutil.log": archive(39, marker("Feb 13 2024"), "+ import"),
            "logs/2024/Feb/14/mutil.log": archive(39, marker("Feb 14 2024")),
            "logs/2024/Feb/13/server_binkp.log": archive(39, "Feb 13 01:00:00 a"),
            "logs/2024/Feb/20/server_binkp.log": archive(39, "Feb 20 02:00:00 b"),
            "logs/2024/Feb/13/node1.log": archive(41, "Feb 13 2024 a"),
            "logs/2024/Feb/14/node1.log": archive(41, "Feb 14 2024 b"),
        })

    def test_failure_report_still_names_procedures_after_stripping(self):
        run = self.tree.run("abc")
        self.assertFailed(run, 'EConvertError: "abc" is an invalid integer')
        lines = run.err.split(b"\r\n")
        self.assertRegex(lines[2], rb"^  \$[0-9A-F]{8}  STRTOINT,  line \d+ of tarnwick\.cpp$")
        self.assertRegex(lines[3], rb"^  \$[0-9A-F]{8}  STARTUP,  line \d+ of tarnwick\.cpp$")


class DebPackage(InstalledProgram, TreeTest):
    GENERATOR = "DEB"

    @staticmethod
    def unpack(package, root):
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
        return os.path.join(root, "usr", "bin", "tarnwick")

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.package, name], check=True,
                              capture_output=True, text=True).stdout.strip()

    def test_holds_the_program_and_its_man_page_only(self):
        self.assertEqual(unpacked_files(self.root),
                         ["usr/bin/tarnwick", "usr/share/man/man1/tarnwick.1"])
        self.assertTrue(os.access(self.binary, os.X_OK))

    def test_control_fields(self):
        architecture = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                      capture_output=True, text=True).stdout.strip()
        self.assertEqual(self.field("Package"), "tarnwick")
        self.assertEqual(self.field("Version"), "1.0")
        self.assertEqual(self.field("Architecture"), architecture)
        depends = self.field("Depends")
        for library in ("libc6", "libstdc++6"):
            self.assertIn(library, depends)

    def test_man_page_renders_without_warnings(self):
        page = os.path.join(self.root, "usr/share/man/man1/tarnwick.1")
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed (Debian package groff-base)")
        rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", page],
                                  capture_output=True, text=True)
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        self.assertEqual(rendered.stderr, "")
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "ARCHIVE LAYOUT", "EXIT STATUS",
                        "DIAGNOSTICS", "UNUSUAL CASES"):
            self.assertRegex(rendered.stdout, rf"(?m)^{section}$")
        if shutil.which("man") is not None:
            shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                   text=True, env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
            self.assertEqual((shown.returncode, shown.stderr), (0, ""))
            self.assertIn("tarnwick - KVT Log Manager", " ".join(shown.stdout.split()))


class ZipPackage(InstalledProgram, TreeTest):
    GENERATOR = "ZIP"

    @staticmethod
    def unpack(package, root):
        with zipfile.ZipFile(package) as zipped:
            zipped.extractall(root)
        (top,) = os.listdir(root)
        return os.path.join(root, top, "tarnwick.exe")

    def test_holds_the_program_and_a_readme_with_crlf_line_ends(self):
        top = os.path.basename(os.path.dirname(self.binary))
        self.assertEqual(unpacked_files(self.root), [f"{top}/README.txt", f"{top}/tarnwick.exe"])
        with open(os.path.join(self.root, top, "README.txt"), "rb") as f:
            readme = f.read()
        self.assertTrue(readme.endswith(b"\r\n"))
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"), "every line ends with CR LF")
        self.assertIn(b"tarnwick.exe 30", readme)


if __name__ == "__main__":
    unittest.main()
