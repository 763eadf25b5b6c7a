"""The packages as a sysop gets them: cpack makes the .deb (or, in the
Windows cross build, the .zip) into a scratch directory, the package is
unpacked there, and the program it holds is run on a small BBS tree.

Set by CTest (ctest -L package): TARNWICK_PACKAGE, the generator (DEB or
ZIP); TARNWICK_CPACK_CONFIG, the build's CPackConfig.cmake; TARNWICK_CPACK,
the cpack program; TARNWICK_DEB_ARCH, the Debian architecture of a cross
build (the ARM packages, whose program runs under qemu-user);
TARNWICK_DEBIAN_FLAGS, ON when the build has Debian's flags. Without them
every test here is skipped.
"""

import glob
import gzip
import os
import re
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
DEBIAN_FLAGS = os.environ.get("TARNWICK_DEBIAN_FLAGS", "").upper() in ("ON", "1", "TRUE", "YES")

# Each Debian architecture's ELF class (1: 32-bit, 2: 64-bit) and machine.
ELF_MACHINES = {"amd64": (2, 62), "i386": (1, 3), "arm64": (2, 183), "armhf": (1, 40)}
# The 32-bit time and file offset calls of glibc, which a 32-bit build must
# not import: each has a 64-bit twin (__time64, lseek64, ...) it calls instead.
NARROW_CALLS = {"time", "clock_gettime", "gettimeofday", "localtime_r", "mktime", "lseek", "fstat",
                "fstatat", "stat", "lstat", "ftruncate", "pread", "pwrite", "futimens", "utimensat"}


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


RESTORE_NAME = {"DEB": "tarnwick-restore", "ZIP": "tarnwick-restore.exe"}
NIGHT_NAME = {"DEB": "tarnwick-night", "ZIP": "tarnwick-night.exe"}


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

    def test_installed_restore_gets_a_night_back(self):
        self.tree.write("logs/node1.log", crlf("Feb 13 2024 a", "Feb 14 2024 b"))
        self.assertRunOk(self.tree.run("30", date="2024-03-15 06:00:00"), CLOSING)
        restore = os.path.join(os.path.dirname(self.binary), RESTORE_NAME[self.GENERATOR])
        parent, base = os.path.split(self.tree.base)
        done = subprocess.run(harness.RUNNER + [restore, base, "node1", "2024-02-13", "2024-02-14"],
                              cwd=parent, capture_output=True, env=harness.RUN_ENV,
                              stdin=subprocess.DEVNULL, timeout=120)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, crlf("Feb 13 2024 a", "Feb 14 2024 b"), b""))

    def night_paths(self):
        """Each path the package starts the nightly program by."""
        return [os.path.join(os.path.dirname(self.binary), NIGHT_NAME[self.GENERATOR])]

    def shown(self, path):
        """A path as the installed program is handed it: under Wine, on Z:."""
        return "Z:" + path.replace("/", "\\") if self.GENERATOR == "ZIP" else path

    def test_installed_night_runs_the_night_and_records_it(self):
        for night in self.night_paths():
            with self.subTest(night=os.path.relpath(night, self.root)):
                self.tree = harness.Tree()
                self.addCleanup(self.tree.cleanup)
                self.tree.write("logs/node1.log", crlf("Feb 13 2024 a", "Mar 14 2024 b"))
                record = os.path.join(self.tree.base, "night.out")
                command, env = harness.dated(
                    harness.RUNNER + [night, "--record", self.shown(record), self.shown(self.tree.base), "30"],
                    "2024-03-15 06:00:00")
                done = subprocess.run(command, cwd="/", env=env, capture_output=True,
                                      stdin=subprocess.DEVNULL, timeout=120)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""), done)
                with open(record, "rb") as f:
                    lines = f.read().decode("latin-1").replace("\r\n", "\n").splitlines()
                self.assertRegex(lines[0], r"^2024-03-15 06:00:00 [+-][0-9]{4}$")
                self.assertIn(CLOSING.decode().replace("\r\n", "\n"), "\n".join(lines) + "\n")
                self.assertEqual(lines[-2:], [
                    "node1.log: 2 -> 1 lines; archived into 2024/Feb/13 .. 2024/Mar/14 (2 days)",
                    "exit status 0"])
                self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 14 2024 b"))
                self.assertEqual(self.tree.read("logs/2024/Feb/13/node1.log"), archive(41, "Feb 13 2024 a"))

    def test_installed_night_raises_the_alarm_for_a_directory_without_logs(self):
        for night in self.night_paths():
            with self.subTest(night=os.path.relpath(night, self.root)):
                command, env = harness.dated(harness.RUNNER + [night, self.shown(self.tree.base), "30"],
                                             "2024-03-15 06:00:00")
                done = subprocess.run(command, cwd="/", env=env, capture_output=True,
                                      stdin=subprocess.DEVNULL, timeout=120)
                self.assertEqual(done.returncode, 2, done)
                self.assertRegex(done.stderr, rb"^tarnwick: no logs directory in .*: tarnwick was not run\r?\n$")
                self.assertEqual(done.stdout.splitlines()[-1].rstrip(), b"exit status 2", done)
                self.assertEqual(self.tree.files(), [])

    def test_failure_report_still_names_procedures_after_stripping(self):
        run = self.tree.run("abc")
        self.assertFailed(run, 'EConvertError: "abc" is an invalid integer')
        lines = run.err.split(b"\r\n")
        self.assertRegex(lines[2], rb"^  \$[0-9A-F]{8}  STRTOINT,  line \d+ of command_line\.cpp$")
        self.assertRegex(lines[3], rb"^  \$[0-9A-F]{8}  STARTUP,  line \d+ of run_state\.cpp$")


def source_words():
    """Every word written anywhere in the program's sources."""
    words = set()
    for path in glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                       "tarnwick", "**", "*.*"), recursive=True):
        with open(path, encoding="utf-8", errors="replace") as f:
            words.update(re.findall(r"[A-Za-z]+", f.read()))
    return words


def misread_machine_code(line, words=None):
    """True for lintian's spelling-error-in-binary on a word that no source
    file holds: a run of machine code that happens to spell letters (which
    runs lintian meets differs from one architecture's code to another's),
    never a misspelt text of ours."""
    found = re.fullmatch(r"I: tarnwick: spelling-error-in-binary (\S+) \S+ \[usr/bin/[^\]]+\]", line)
    if found is None:
        return False
    return found.group(1) not in (source_words() if words is None else words)


class LintianReading(unittest.TestCase):
    def test_only_machine_code_that_spells_no_word_of_ours_is_passed_over(self):
        words = {"temporary", "tempory"}
        cases = [
            ("I: tarnwick: spelling-error-in-binary IiF If [usr/bin/tarnwick-night]", True),
            ("I: tarnwick: spelling-error-in-binary tempory temporary [usr/bin/tarnwick]", False),
            ("W: tarnwick: spelling-error-in-binary IiF If [usr/bin/tarnwick-night]", False),
            ("I: tarnwick: hardening-no-fortify-functions [usr/bin/tarnwick]", False),
        ]
        for line, passed in cases:
            with self.subTest(line=line):
                self.assertEqual(misread_machine_code(line, words), passed)
        self.assertIn("Access", source_words())


class DebPackage(InstalledProgram, TreeTest):
    GENERATOR = "DEB"

    @staticmethod
    def unpack(package, root):
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
        return os.path.join(root, "usr", "bin", "tarnwick")

    def read(self, rel):
        with open(os.path.join(self.root, rel), "rb") as f:
            return f.read()

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.package, name], check=True,
                              capture_output=True, text=True).stdout.strip()

    def test_holds_the_program_its_man_page_and_documentation(self):
        self.assertEqual(unpacked_files(self.root), [
            "usr/bin/tarnwick",
            "usr/bin/tarnwick-night",
            "usr/bin/tarnwick-restore",
            "usr/libexec/tarnwick/tarnwick-night",
            "usr/share/doc/tarnwick/README.md",
            "usr/share/doc/tarnwick/changelog.gz",
            "usr/share/doc/tarnwick/copyright",
            "usr/share/doc/tarnwick/examples/tarnwick.cron",
            "usr/share/doc/tarnwick/examples/tarnwick.service",
            "usr/share/doc/tarnwick/examples/tarnwick.timer",
            "usr/share/man/man1/tarnwick-night.1.gz",
            "usr/share/man/man1/tarnwick-restore.1.gz",
            "usr/share/man/man1/tarnwick.1.gz",
        ])
        for program in ("tarnwick", "tarnwick-night", "tarnwick-restore"):
            path = os.path.join(self.root, "usr/bin", program)
            self.assertFalse(os.path.islink(path), program)
            self.assertTrue(os.access(path, os.X_OK), program)
        # The old wrapper's place, for the cron lines that name it: a
        # relative link to the program, no script (nor perl or awk) any more.
        libexec = os.path.join(self.root, "usr/libexec/tarnwick/tarnwick-night")
        self.assertEqual(os.readlink(libexec), "../../bin/tarnwick-night")
        self.assertTrue(os.path.samefile(libexec, os.path.join(self.root, "usr/bin/tarnwick-night")))
        self.assertNotRegex(self.field("Depends"), r"\b(perl|gawk|mawk|awk)\b")

    def test_gzipped_files_carry_no_name_or_time_stamp(self):
        for rel in ("usr/share/man/man1/tarnwick.1.gz", "usr/share/man/man1/tarnwick-restore.1.gz",
                    "usr/share/man/man1/tarnwick-night.1.gz", "usr/share/doc/tarnwick/changelog.gz"):
            with open(os.path.join(self.root, rel), "rb") as f:
                head = f.read(10)
            # Flags byte 3 without FNAME, modification time bytes 4-7 zero.
            self.assertEqual((head[:3], head[3] & 0x08, head[4:8]), (b"\x1f\x8b\x08", 0, bytes(4)), rel)
        changelog = gzip.decompress(self.read("usr/share/doc/tarnwick/changelog.gz"))
        self.assertTrue(changelog.startswith(b"tarnwick (1.0a) "), changelog)

    def test_copyright_is_machine_readable_with_the_mit_licence(self):
        copyright = self.read("usr/share/doc/tarnwick/copyright").decode()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright, r"(?m)^Files: \*\nCopyright: .+\nLicense: Expat$")
        with open(os.path.join(os.path.dirname(__file__), "../../LICENSE")) as f:
            licence = f.read()
        # The licence text of LICENSE, indented, with "." for its empty lines.
        body = licence[licence.index("Permission"):].rstrip("\n").split("\n")
        self.assertIn("\n".join(" " + line if line else " ." for line in body), copyright)

    def night_paths(self):
        # /usr/bin/tarnwick-night, and the old wrapper's path that existing
        # cron lines call.
        return super().night_paths() + [os.path.join(self.root, "usr/libexec/tarnwick/tarnwick-night")]

    def test_example_scheduler_files_call_the_installed_night(self):
        examples = "usr/share/doc/tarnwick/examples/"
        cron = [line for line in self.read(examples + "tarnwick.cron").decode().splitlines()
                if line and not line.startswith("#")]
        self.assertEqual(len(cron), 1, "one crontab line")
        self.assertRegex(cron[0], r"^15 3 \* \* \*  /usr/bin/tarnwick-night --record \S+ /opt/mystic 30$")
        service = self.read(examples + "tarnwick.service").decode()
        for setting in (r"ExecStart=/usr/bin/tarnwick-night --record /var/log/tarnwick/\S+ /opt/mystic 30",
                        "Type=oneshot", "LogsDirectory=tarnwick"):
            self.assertRegex(service, rf"(?m)^{setting}$")
        self.assertRegex(self.read(examples + "tarnwick.timer").decode(), r"(?m)^OnCalendar=")

    @staticmethod
    def architecture():
        return os.environ.get("TARNWICK_DEB_ARCH") or subprocess.run(
            ["dpkg", "--print-architecture"], check=True, capture_output=True, text=True).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "tarnwick")
        self.assertEqual(self.field("Version"), "1.0a")
        self.assertEqual(self.field("Architecture"), self.architecture())
        self.assertEqual(os.path.basename(self.package), f"tarnwick_1.0a_{self.architecture()}.deb")
        depends = self.field("Depends")
        for library in ("libc6", "libstdc++6"):
            self.assertRegex(depends, rf"(^|, ){re.escape(library)}( \(>= [0-9.]+\))?(,|$)")
        # The newest C library the program asks for is the least it depends
        # on (a build without dpkg-shlibdeps names no versions at all).
        least = re.search(r"(?:^|, )libc6 \(>= ([0-9.]+)\)", depends)
        if least is not None:
            versions = subprocess.run(["readelf", "--version-info", "--wide", self.binary],
                                      check=True, capture_output=True, text=True).stdout
            needed = max(tuple(map(int, v.split(".")))
                         for v in re.findall(r"Name: GLIBC_([0-9.]+)", versions))
            self.assertGreaterEqual(tuple(map(int, least.group(1).split("."))), needed, depends)

    def test_program_is_built_for_the_package_architecture(self):
        with open(self.binary, "rb") as f:
            head = f.read(20)
        self.assertEqual(head[:4], b"\x7fELF")
        self.assertEqual((head[4], int.from_bytes(head[18:20], "little")),
                         ELF_MACHINES[self.architecture()])
        if head[4] == 1:
            symbols = subprocess.run(["readelf", "--dyn-syms", "--wide", self.binary], check=True,
                                     capture_output=True, text=True).stdout
            imported = {line.split()[7].split("@")[0] for line in symbols.splitlines()
                        if len(line.split()) >= 8 and line.split()[6] == "UND"}
            self.assertIn("__localtime64_r", imported, "the clock is read as 64-bit time")
            self.assertEqual(imported & NARROW_CALLS, set(), "32-bit time or file offsets")

    def test_lintian_reports_nothing(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        if not DEBIAN_FLAGS:
            self.skipTest("the package has Debian's flags only from a build with -DTARNWICK_DEBIAN_FLAGS=ON")
        checked = subprocess.run(["lintian", "-I", "--tag-display-limit", "0", self.package],
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual([line for line in checked.stdout.splitlines()
                          if not misread_machine_code(line)], [], checked.stdout)

    def test_man_page_renders_without_warnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed (Debian package groff-base)")
        page = os.path.join(self.scratch, "tarnwick.1")
        with open(page, "wb") as f:
            f.write(gzip.decompress(self.read("usr/share/man/man1/tarnwick.1.gz")))
        rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", page],
                                  capture_output=True, text=True)
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        self.assertEqual(rendered.stderr, "")
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "ARCHIVE LAYOUT", "EXIT STATUS",
                        "DIAGNOSTICS", "UNUSUAL CASES", "SCHEDULING", "RESTORING", "BUGS"):
            self.assertRegex(rendered.stdout, rf"(?m)^{section}$")
        if shutil.which("man") is not None:
            gzipped = os.path.join(self.root, "usr/share/man/man1/tarnwick.1.gz")
            shown = subprocess.run(["man", "--warnings", "-l", gzipped], capture_output=True,
                                   text=True, env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
            self.assertEqual((shown.returncode, shown.stderr), (0, ""))
            self.assertIn("tarnwick - KVT Log Manager", " ".join(shown.stdout.split()))

    def test_restore_and_night_man_pages_render_without_warnings(self):
        if shutil.which("groff") is None:
            self.skipTest("groff is not installed (Debian package groff-base)")
        pages = [("tarnwick-restore", ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"),
                  "tarnwick-restore - get archived days"),
                 ("tarnwick-night", ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ALARMS", "EXIT STATUS"),
                  "tarnwick-night - one nightly tarnwick run")]
        for name, sections, title in pages:
            with self.subTest(page=name):
                page = os.path.join(self.scratch, name + ".1")
                with open(page, "wb") as f:
                    f.write(gzip.decompress(self.read(f"usr/share/man/man1/{name}.1.gz")))
                rendered = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", page],
                                          capture_output=True, text=True)
                self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
                for section in sections:
                    self.assertRegex(rendered.stdout, rf"(?m)^{section}$")
                if shutil.which("man") is not None:
                    gzipped = os.path.join(self.root, f"usr/share/man/man1/{name}.1.gz")
                    shown = subprocess.run(["man", "--warnings", "-l", gzipped], capture_output=True,
                                           text=True, env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
                    self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                    self.assertIn(title, " ".join(shown.stdout.split()))


class ZipPackage(InstalledProgram, TreeTest):
    GENERATOR = "ZIP"

    @staticmethod
    def unpack(package, root):
        with zipfile.ZipFile(package) as zipped:
            zipped.extractall(root)
        (top,) = os.listdir(root)
        return os.path.join(root, top, "tarnwick.exe")

    def text(self, name):
        with open(os.path.join(os.path.dirname(self.binary), name), "rb") as f:
            text = f.read()
        self.assertTrue(text.endswith(b"\r\n"), name)
        self.assertEqual(text.count(b"\n"), text.count(b"\r\n"), f"every line of {name} ends with CR LF")
        return text

    def test_holds_the_programs_and_their_texts_with_crlf_line_ends(self):
        top = os.path.basename(os.path.dirname(self.binary))
        self.assertEqual(unpacked_files(self.root), [f"{top}/{name}" for name in (
            "LICENSE.txt", "MANUAL.txt", "README.txt", "tarnwick-night.exe", "tarnwick-restore.exe",
            "tarnwick.exe")])
        # No script nor helper of the wrappers the nightly program replaced.
        self.assertFalse([name for name in unpacked_files(self.root)
                          if re.search(r"(\.cmd|\.bat|\.ps1|tally[^/]*)$", name)])
        readme = self.text("README.txt")
        for recipe in (b'Program/script:  "C:\\Mystic BBS\\tarnwick-night.exe"',
                       b'Add arguments:   --record "C:\\Mystic BBS\\tarnwick.txt" "C:\\Mystic BBS" 30',
                       b'"Run whether user is logged on or not"', b"0xD9"):
            self.assertIn(recipe, readme)
        self.assertNotIn(b"tarnwick-night.cmd", readme)
        self.assertNotIn(b"tally", readme)
        self.assertIn(b"MIT License", self.text("LICENSE.txt"))
        # Linked statically, as tarnwick.exe: they need nothing beside them.
        for program in ("tarnwick-night.exe", "tarnwick-restore.exe"):
            with open(os.path.join(os.path.dirname(self.binary), program), "rb") as f:
                exe = f.read().lower()
            for runtime in (b"libstdc++-6.dll", b"libgcc_s_seh-1.dll", b"libwinpthread-1.dll"):
                self.assertNotIn(runtime, exe, program)

    def test_manual_is_the_man_page_as_plain_text(self):
        manual = self.text("MANUAL.txt")
        for section in (b"NAME", b"SYNOPSIS", b"SCHEDULING", b"RESTORING", b"DIAGNOSTICS", b"BUGS"):
            self.assertRegex(manual, rb"(?m)^" + section + rb"\r$")
        self.assertIn(b"tarnwick - KVT Log Manager", b" ".join(manual.split()))
        self.assertFalse(any(byte > 0x7e or (byte < 0x20 and byte not in b"\r\n")
                             for byte in manual), "plain ASCII, no overstriking or colours")

    def test_program_carries_its_version_resource(self):
        with open(self.binary, "rb") as f:
            exe = f.read()

        def wide(text):
            return text.encode("utf-16-le")

        self.assertIn(wide("VS_VERSION_INFO"), exe)
        # Each value follows its key, padded to a 4-byte boundary.
        for key, value in (("FileDescription", "KVT Log Manager 1.0a"),
                           ("ProductName", "KVT Log Manager"), ("ProductVersion", "1.0a")):
            self.assertRegex(exe, re.escape(wide(key) + b"\0\0") + b"(\0\0)?"
                             + re.escape(wide(value) + b"\0\0"))


if __name__ == "__main__":
    unittest.main()
