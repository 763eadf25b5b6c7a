"""The nightly recipes as a sysop copies them out of the examples and the
READMEs - the cron line, the systemd service, the Mystic event, and on
Windows both Task Scheduler forms and the Mystic event - each run the way its
scheduler runs it, on four nights: a good one, one on which a log could not
be replaced, one a failure ended, and one without logs. Each night leaves its
record (the date, the run's output, the exit status); only the bad ones raise
the scheduler's alarm, naming the log whose temporary file was left.

The POSIX recipes run with the native build, the Windows ones with the
Windows build under Wine. tarnwick-night is laid out as the packages install
it: <prefix>/bin/tarnwick-night with <prefix>/libexec/tarnwick/tarnwick-night
a link to it, and tarnwick-night.exe in the Mystic folder."""

import os
import pwd
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import BINARY, RUN_ENV, RUNNER, TreeTest, crlf

RESTORE = os.environ.get("TARNWICK_RESTORE",
                         os.path.join(os.path.dirname(BINARY), "tarnwick-restore"))
NIGHT = os.environ.get("TARNWICK_NIGHT", os.path.join(os.path.dirname(BINARY), "tarnwick-night"))

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")
WINDOWS_BUILD = BINARY.lower().endswith(".exe")
DATE = "2024-03-15 03:15:00"
CLOSING = crlf("Thank you for using this KVT program...", "",
               "The newest version is always available at:", "telnet://bbs.example.net:23", "")


def source_text(rel):
    with open(os.path.join(SOURCE, rel), "rb") as f:
        return f.read().decode("latin-1").replace("\r\n", "\n")


def recipe_line(rel, pattern):
    """The one line of a source text that the regular expression finds at its
    start (leading blanks aside), as the sysop would copy it."""
    found = {line.strip() for line in source_text(rel).splitlines()
             if re.match(pattern, line.strip())}
    if len(found) != 1:
        raise AssertionError(f"{rel}: not one recipe line matching {pattern!r}: {found}")
    return found.pop()


def lay_night(tree, night):
    """The logs of one kind of night. node1.log and node2.log each hold a
    line to archive and one to keep; on the night with nothing to archive,
    node2.log's first line already stands in its day's archive file, as the
    night before left it."""
    if night == "no logs":
        tree.write("elsewhere.txt", "a folder that is not the BBS directory")
        return
    tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
    tree.write("logs/node2.log", crlf("Feb 01 2024 c", "Mar 01 2024 d"))
    if night == "could not":
        # Without write permission bits (on Windows: read-only) a log is
        # never deleted: "Could not delete file", "Could not rename file".
        os.chmod(tree.path("logs/node1.log"), 0o444)
    elif night == "failed":
        tree.write("logs/node2.log", crlf("Feb 01 2024 c", ""))
    elif night == "nothing to archive":
        tree.write("logs/node2.log", crlf("Mar 01 2024 d", "Mar 02 2024 e"))
        tree.write("logs/2024/Mar/01/node2.log", harness.archive(41, "Mar 01 2024 d"))


NIGHTS = ["good", "nothing to archive", "could not", "failed", "no logs"]
# What the record says of each log, night by night: the run archives the
# line of 1 February and writes the line it keeps on top of the log also
# into that day's archive file (1 March).
SUMMARY = {
    "good": ["node1.log: 2 -> 1 lines; archived into 2024/Feb/01 .. 2024/Mar/01 (2 days)",
             "node2.log: 2 -> 1 lines; archived into 2024/Feb/01 .. 2024/Mar/01 (2 days)"],
    "nothing to archive": ["node1.log: 2 -> 1 lines; archived into 2024/Feb/01 .. 2024/Mar/01 (2 days)",
                           "node2.log: 2 -> 2 lines; nothing archived"],
    "could not": ["node1.log: 2 -> 2 lines; archived into 2024/Feb/01 .. 2024/Mar/01 (2 days)",
                  "node2.log: 2 -> 1 lines; archived into 2024/Feb/01 .. 2024/Mar/01 (2 days)"],
    "failed": ["node1.log: 2 -> 1 lines; archived into 2024/Feb/01 .. 2024/Mar/01 (2 days)",
               "node2.log: 2 lines; not handled (the run failed at it)"],
    "no logs": [],
}


def summary_lines(record):
    """The record's lines that tell what the night did to each log."""
    return [l.rstrip() for l in record.splitlines() if re.match(r"\S+\.log: ", l)]


# The record's last line, night by night: the night's status, with the
# run's own in brackets where it differs.
LAST_LINE = {"could not": "exit status 1 (the run's: 0)", "failed": "exit status 217",
             "no logs": "exit status 2"}


class Recipe:
    """The checks every recipe passes, night by night; a subclass runs it and
    answers (status, record, alarm): the status its scheduler sees, the
    night's record as text, and what the alarm carries ("" for none)."""

    NO_LOGS = "tarnwick: no logs directory in"  # the alarm for a directory without logs
    SUMMARY = True  # whether the record tells what the night did to each log

    @staticmethod
    def make_tree():
        return harness.Tree()

    def test_each_night_is_recorded_and_only_a_bad_one_raises_the_alarm(self):
        for night in NIGHTS:
            with self.subTest(night=night):
                self.tree = self.make_tree()
                self.addCleanup(self.tree.cleanup)
                lay_night(self.tree, night)
                status, record, alarm = self.run_recipe()
                lines = record.splitlines()
                self.assertTrue(lines, "a record of the night")
                self.assertRegex(lines[0], r"\b15\b.*2024|2024.*\b15\b", "the date first")
                # Every record ends with its status, and holds its alarm lines.
                self.assertEqual(lines[-1].rstrip(), LAST_LINE.get(night, "exit status 0"), record)
                for line in alarm.splitlines():
                    self.assertIn(line, [l.rstrip() for l in lines], "the alarm in the record too")
                    self.assertEqual([l.rstrip() for l in lines].count(line), 1, record)
                self.assertEqual(summary_lines(record), SUMMARY[night] if self.SUMMARY else [], record)
                if night == "no logs":
                    self.assertEqual(status, 2, record)
                    self.assertIn(self.NO_LOGS, alarm)
                    self.assertEqual(self.tree.dirs(), [])
                    continue
                expected = {"could not": 1, "failed": 217}.get(night, 0)
                self.assertEqual(status, expected, record + alarm)
                self.assertEqual([l for l in lines if l.startswith("exit status")],
                                 [LAST_LINE.get(night, "exit status 0")], record)
                if night in ("good", "nothing to archive"):
                    self.assertEqual(alarm, "")
                    self.assertIn(CLOSING.decode().replace("\r\n", "\n"),
                                  record.replace("\r\n", "\n"))
                    self.assertNotIn("tarnwick:", record)
                elif night == "could not":
                    self.assertIn("Could not delete file", record)
                    self.assertRegex(alarm, r"tarnwick: node1\.log was not replaced: .*"
                                            r"node1\.bak holds only lines the log has")
                    self.assertNotIn("node2", alarm)
                    self.assertTrue(self.tree.exists("logs/node1.bak"))
                else:
                    self.assertIn('EConvertError: "//" is not a valid date format', record)
                    self.assertIn("failed with exit status 217", alarm)
                    self.assertNotIn("was not replaced", alarm)


class PosixLayout:
    """tarnwick-night where the package installs it, and a directory of the
    test's own where the recipes keep the record under /var/log/tarnwick."""

    def setUp(self):
        super().setUp()
        # The package's layout: <prefix>/bin/tarnwick-night, and the old
        # wrapper's place <prefix>/libexec/tarnwick a relative link to it.
        self.prefix = tempfile.mkdtemp(prefix="tarnwick-prefix-")
        self.addCleanup(shutil.rmtree, self.prefix, ignore_errors=True)
        os.makedirs(os.path.join(self.prefix, "bin"))
        os.symlink(os.path.abspath(NIGHT), os.path.join(self.prefix, "bin", "tarnwick-night"))
        libexec = os.path.join(self.prefix, "libexec", "tarnwick")
        os.makedirs(libexec)
        os.symlink("../../bin/tarnwick-night", os.path.join(libexec, "tarnwick-night"))
        self.records = tempfile.mkdtemp(prefix="tarnwick-records-")
        self.addCleanup(shutil.rmtree, self.records, ignore_errors=True)
        os.chmod(self.records, 0o700)

    def installed(self, command):
        """The recipe's command line with this test's BBS directory, prefix
        and record directory."""
        return (command.replace("/usr/libexec/", self.prefix + "/libexec/")
                .replace("/usr/bin/", self.prefix + "/bin/").replace("/opt/mystic", self.tree.base)
                .replace("/var/log/tarnwick", self.records))

    def read_record(self, name):
        return self.tree.read(name).decode("latin-1") if self.tree.exists(name) else ""

    def take_record(self, name):
        """The record the night kept under /var/log/tarnwick, removed for the next."""
        path = os.path.join(self.records, name)
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            record = f.read().decode("latin-1")
        os.unlink(path)
        return record


class PosixRecipe(PosixLayout, Recipe):
    pass


@unittest.skipIf(RUNNER or WINDOWS_BUILD, "the POSIX recipes run the native build")
class Cron(PosixRecipe, TreeTest):
    def run_recipe(self):
        line = recipe_line("packaging/examples/tarnwick.cron", r"[0-9*]")
        fields = line.split(None, 5)
        self.assertEqual(fields[:5], ["15", "3", "*", "*", "*"])
        # Cron runs the command with /bin/sh -c in a small environment of its
        # own, and mails whatever the command writes. (The test run's own
        # faketime and sanitizer settings go along.)
        env = {"SHELL": "/bin/sh", "PATH": "/usr/bin:/bin", "HOME": self.tree.base,
               "LOGNAME": "root"}
        env.update({k: v for k, v in RUN_ENV.items() if k.startswith(("FAKETIME", "ASAN_", "UBSAN_"))})
        command, env = harness.dated(["/bin/sh", "-c", self.installed(fields[5])], DATE, env)
        done = subprocess.run(command, cwd="/", env=env, capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(done.stdout, b"", "the record goes to its file, not into the mail")
        mail = done.stderr.decode("latin-1")
        # The mail holds the alarm lines and, after them, the run's failure
        # report, unchanged.
        alarm = "\n".join(l for l in mail.splitlines() if l.startswith("tarnwick:"))
        return done.returncode, self.read_record("tarnwick.out"), alarm

    def mail_of_a_failed_night(self):
        lay_night(self.tree, "failed")
        line = recipe_line("packaging/examples/tarnwick.cron", r"[0-9*]")
        env = {"SHELL": "/bin/sh", "PATH": "/usr/bin:/bin", "HOME": self.tree.base, "LOGNAME": "root"}
        env.update({k: v for k, v in RUN_ENV.items() if k.startswith(("FAKETIME", "ASAN_", "UBSAN_"))})
        command, env = harness.dated(["/bin/sh", "-c", self.installed(line.split(None, 5)[5])], DATE, env)
        done = subprocess.run(command, cwd="/", env=env, capture_output=True, stdin=subprocess.DEVNULL)
        return (done.stdout + done.stderr).decode("latin-1")

    def test_the_mail_carries_the_failure_report(self):
        mail = self.mail_of_a_failed_night()
        self.assertRegex(mail, r"^tarnwick: the run in .* failed with exit status 217")
        # The run's own report, with its CR LF line ends, after the alarm.
        self.assertIn('\nAn unhandled exception occurred at $', mail)
        self.assertIn('EConvertError: "//" is not a valid date format\r\n', mail)
        self.assertRegex(mail, r"READNODE,  line \d+ of turn\.cpp")


@unittest.skipIf(RUNNER or WINDOWS_BUILD, "the POSIX recipes run the native build")
@unittest.skipIf(os.geteuid() != 0, "root's cron line is run as root")
class RootCron(PosixRecipe, TreeTest):
    """Root's cron line: its record goes to a directory of root's, and no
    name in the BBS directory is opened for it."""

    def run_recipe(self):
        line = recipe_line("README.md", r"15 3 .*--record /var/log/tarnwick/")
        fields = line.split(None, 5)
        self.assertEqual(fields[:5], ["15", "3", "*", "*", "*"])
        self.assertNotIn(">", fields[5], "tarnwick-night opens the record itself")
        command = self.installed(fields[5])
        self.assertNotIn(self.tree.base, command.split("--record", 1)[1].split()[0],
                         "the record outside the board's")
        env = {"SHELL": "/bin/sh", "PATH": "/usr/bin:/bin", "HOME": "/root", "LOGNAME": "root"}
        env.update({k: v for k, v in RUN_ENV.items() if k.startswith(("FAKETIME", "ASAN_", "UBSAN_"))})
        # What the board's user could plant where the record used to go.
        os.symlink(os.path.join(self.records, "planted"), self.tree.path("tarnwick.out"))
        command, env = harness.dated(["/bin/sh", "-c", command], DATE, env)
        done = subprocess.run(command, cwd="/", env=env, capture_output=True, stdin=subprocess.DEVNULL)
        self.assertFalse(os.path.lexists(os.path.join(self.records, "planted")))
        os.unlink(self.tree.path("tarnwick.out"))
        self.assertEqual(done.stdout, b"", "the record is in its file")
        mail = done.stderr.decode("latin-1")
        alarm = "\n".join(l for l in mail.splitlines() if l.startswith("tarnwick:"))
        return done.returncode, self.take_record("mystic.out"), alarm


def restore_recipe(rel, start):
    """The recipe of a source text that begins with `start` (leading blanks
    aside), to the line that closes its quote, as the sysop copies it."""
    text = source_text(rel)
    if rel.endswith(".1"):
        text = text.replace("\\-", "-").replace("\\e", "\\")
    found = [i for i, l in enumerate(text.splitlines()) if l.strip().startswith(start)]
    if len(found) != 1:
        raise AssertionError(f"{rel}: not one recipe beginning {start!r}")
    recipe = []
    for line in text.splitlines()[found[0]:]:
        recipe.append(line.strip() if not recipe else line)
        # A recipe of one line, or the line that closes its quote.
        if "\n".join(recipe).count("'") % 2 == 0:
            break
    # The README indents its code by four blanks.
    return "\n".join(l[4:] if rel.endswith(".md") and i and l.startswith("    ") else l
                     for i, l in enumerate(recipe))


try:
    BOARD = pwd.getpwnam("nobody")
except KeyError:
    BOARD = None


@unittest.skipIf(RUNNER or WINDOWS_BUILD, "the POSIX recipes run the native build")
@unittest.skipIf(os.geteuid() != 0 or BOARD is None or shutil.which("runuser") is None,
                 "run by root as the board's user (nobody), with runuser")
class RestoreAsTheBoard(TreeTest):
    """The README's and the man page's restore recipes, run by root: the
    joined days are written as the owner of the BBS files, only plain files
    below `logs` are read, and the put-back, which becomes that owner
    itself, leaves the log the board's."""

    JOIN = "runuser -u mystic -- sh -c 'tarnwick-restore "
    PUT_BACK = "tarnwick-restore --put-back "
    SECRET = b"Mar 01 2024 root only"

    def setUp(self):
        super().setUp()
        self.outside = tempfile.mkdtemp(prefix="tarnwick-root-")
        self.addCleanup(shutil.rmtree, self.outside, ignore_errors=True)
        with open(os.path.join(self.outside, "secret"), "wb") as f:
            f.write(harness.archive(41, self.SECRET.decode()))
        os.chmod(os.path.join(self.outside, "secret"), 0o600)
        # One anybody may read, but no day of the board's.
        with open(os.path.join(self.outside, "public"), "wb") as f:
            f.write(harness.archive(41, "Mar 02 2024 not the board's"))

    def board_tree(self):
        """Days of node1.log in 2024 as a run leaves them, all the board's."""
        tree = harness.Tree()
        self.addCleanup(tree.cleanup)
        tree.write("logs/2024/Jan/05/node1.log", harness.archive(41, "Jan 05 2024 a"))
        tree.write("logs/2024/Feb/13/node1.log", harness.archive(41, "Feb 13 2024 b", "Feb 13 2024 c"))
        tree.write("logs/node1.log", crlf("Feb 13 2024 c", "Mar 02 2024 d"))
        for root, dirs, files in os.walk(tree.base):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.lchown(name, BOARD.pw_uid, BOARD.pw_gid)
        return tree

    def run_as_board(self, tree, rel, start):
        script = restore_recipe(rel, start).replace("/opt/mystic", tree.base)
        script = script.replace("-u mystic", "-u " + BOARD.pw_name)
        script = script.replace("tarnwick-restore ", shlex.quote(RESTORE) + " ")
        return subprocess.run(["/bin/sh", "-c", script], cwd="/", capture_output=True,
                              stdin=subprocess.DEVNULL)

    def test_the_days_are_joined_and_a_planted_link_is_neither_read_nor_written_through(self):
        for rel in ["README.md", "doc/tarnwick.1"]:
            with self.subTest(text=rel, planted="a day"):
                tree = self.board_tree()
                for day, target in [("01", "secret"), ("02", "public")]:
                    os.makedirs(tree.path(f"logs/2024/Mar/{day}"))
                    os.symlink(os.path.join(self.outside, target),
                               tree.path(f"logs/2024/Mar/{day}/node1.log"))
                done = self.run_as_board(tree, rel, self.JOIN)
                # The planted days are named and not read; the others are
                # joined.
                self.assertEqual(done.returncode, 1, done)
                for day in ("01", "02"):
                    self.assertIn(f"logs/2024/Mar/{day}/node1.log is no plain file".encode(),
                                  done.stderr)
                self.assertEqual(tree.read("node1-2024.log"),
                                 crlf("Jan 05 2024 a", "Feb 13 2024 b", "Feb 13 2024 c"))
                self.assertEqual(os.stat(tree.path("node1-2024.log")).st_uid, BOARD.pw_uid)
            with self.subTest(text=rel, planted="the file written"):
                tree = self.board_tree()
                os.symlink(os.path.join(self.outside, "secret"), tree.path("node1-2024.log"))
                done = self.run_as_board(tree, rel, self.JOIN)
                self.assertNotEqual(done.returncode, 0, done)
                with open(os.path.join(self.outside, "secret"), "rb") as f:
                    self.assertEqual(f.read(), harness.archive(41, self.SECRET.decode()))
            with self.subTest(text=rel, planted="logs"):
                # The board's own run follows a link in logs's place that
                # only root could have put there; so does the restore,
                # which reads no more than the board may read anyway.
                tree = self.board_tree()
                os.rename(tree.path("logs"), tree.path("elsewhere"))
                os.symlink("elsewhere", tree.path("logs"))
                done = self.run_as_board(tree, rel, self.JOIN)
                self.assertEqual(done.returncode, 0, done)
                self.assertEqual(tree.read("node1-2024.log"),
                                 crlf("Jan 05 2024 a", "Feb 13 2024 b", "Feb 13 2024 c"))

    def test_the_days_put_back_give_the_log_as_it_was(self):
        for rel in ["README.md", "doc/tarnwick.1"]:
            with self.subTest(text=rel):
                tree = self.board_tree()
                done = self.run_as_board(tree, rel, self.PUT_BACK)
                self.assertEqual(done.returncode, 0, done)
                self.assertEqual(tree.read("logs/node1.log"),
                                 crlf("Jan 05 2024 a", "Feb 13 2024 b", "Feb 13 2024 c",
                                      "Mar 02 2024 d"))
                self.assertEqual(os.stat(tree.path("logs/node1.log")).st_uid, BOARD.pw_uid)


@unittest.skipIf(RUNNER or WINDOWS_BUILD, "the POSIX recipes run the native build")
class SystemdService(PosixRecipe, TreeTest):
    def unit(self):
        settings = {}
        for line in source_text("packaging/examples/tarnwick.service").splitlines():
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                settings[key] = value
        return settings

    def run_recipe(self):
        unit = self.unit()
        self.assertEqual(unit["Type"], "oneshot")
        # As systemd runs ExecStart: split into words, no shell, standard
        # input empty, standard output and error into the journal; the unit
        # fails on any status but 0. (User= is left to test_root's kind of
        # run: here the test's own user runs it.)
        # The record goes to /var/log/tarnwick, which systemd makes for
        # User= (LogsDirectory=tarnwick).
        self.assertEqual(unit["LogsDirectory"], "tarnwick")
        self.assertRegex(unit["ExecStart"], r"--record /var/log/tarnwick/\S+ ")
        command, env = harness.dated(self.installed(unit["ExecStart"]).split(), DATE)
        done = subprocess.run(command, cwd="/", env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        journal = done.stdout.decode("latin-1")
        self.assertTrue(all(l.startswith("tarnwick:") or not l.startswith(("20", "exit status"))
                            for l in journal.splitlines()), "no record in the journal: " + journal)
        alarm = "\n".join(l for l in journal.splitlines() if l.startswith("tarnwick:"))
        return done.returncode, self.take_record("mystic.out"), alarm

    def test_unit_sets_no_working_directory_or_condition_that_could_pass_silently(self):
        # A Condition...= that fails leaves the unit inactive, not failed:
        # the check for logs is tarnwick-night's, which fails the unit.
        unit = self.unit()
        self.assertFalse([key for key in unit if key.startswith("Condition")], unit)
        self.assertNotIn("SuccessExitStatus", unit)


@unittest.skipIf(RUNNER or WINDOWS_BUILD, "the POSIX recipes run the native build")
class MysticEventOnLinux(PosixRecipe, TreeTest):
    def run_recipe(self):
        # Mystic starts the command in a shell of its own.
        line = recipe_line("README.md", r"/usr/bin/tarnwick-night --record /opt/mystic/tarnwick\.out ")
        command, env = harness.dated(["/bin/sh", "-c", self.installed(line)], DATE)
        done = subprocess.run(command, cwd="/", env=env, capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(done.stdout, b"", "the record goes into its file")
        record = self.read_record("tarnwick.out")
        self.assertEqual([l for l in done.stderr.decode("latin-1").splitlines() if l.startswith("tarnwick:")],
                         [l for l in record.splitlines() if l.startswith("tarnwick:")])
        alarm = "\n".join(l for l in record.splitlines() if l.startswith("tarnwick:"))
        return done.returncode, record, alarm


class NightsByHand:
    """What tarnwick-night, run by hand, tells of a night: the lines of each
    log as the run counts them, the preview, its refusal where the copy
    would not fit, a failed night, and the alarm for a temporary file set
    aside. A subclass runs the wrapper (`night`), names the preview's
    option, a path of the BBS tree as the program prints it (`shown`) and
    the folder a preview's copy would go to (`tmp_dir`)."""

    def snapshot_with_times(self):
        return {rel: (self.tree.read(rel), os.stat(self.tree.path(rel)).st_mtime_ns)
                for rel in self.tree.files()}

    def test_a_preview_shows_the_night_and_changes_nothing(self):
        for night in ["good", "nothing to archive", "could not", "failed"]:
            with self.subTest(night=night):
                self.tree = harness.Tree()
                self.addCleanup(self.tree.cleanup)
                lay_night(self.tree, night)
                # Last written a year before the night: a copy that lost
                # its time would date its lines a year later, and keep two.
                self.tree.write("logs/server_binkp.log",
                                crlf("Feb 01 00:00:00 x", "Feb 20 00:00:00 y", "Mar 01 00:00:00 z"),
                                written="2023-03-01 12:00:00")
                before, dirs = self.snapshot_with_times(), self.tree.dirs()
                status, record, alarm = self.night(self.PREVIEW)
                self.assertEqual((self.snapshot_with_times(), self.tree.dirs()), (before, dirs))
                self.assertEqual(alarm, "", "a preview raises no alarm")
                self.assertEqual(record.splitlines()[1],
                                 f"Preview: tarnwick 30 on a copy of 3 files ({self.logs_size()} bytes) of "
                                 f"{self.shown('logs')}; nothing in {self.shown('')[:-1]} is changed")
                night_status, night_record, night_alarm = self.night()
                self.assertEqual(status, night_status, record + night_record)
                self.assertEqual(summary_lines(record), summary_lines(night_record))
                self.assertEqual(summary_lines(record)[1:], SUMMARY[night])
                self.assertEqual([l for l in record.splitlines() if l.startswith("tarnwick:")],
                                 [l for l in night_alarm.splitlines() if l.startswith("tarnwick:")])
                self.assertEqual(record.splitlines()[-1], night_record.splitlines()[-1])

    def logs_size(self):
        return sum(os.path.getsize(self.tree.path(rel)) for rel in self.tree.files()
                   if re.fullmatch(r"logs/[^/]*\.(log|bak.*)", rel))

    def test_a_preview_that_would_not_fit_is_refused(self):
        # A sparse log far larger than the temporary file system.
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a"))
        os.truncate(self.tree.path("logs/node1.log"), shutil.disk_usage(self.tmp_dir()).free)
        status, record, alarm = self.night(self.PREVIEW)
        self.assertEqual(status, 2, record)
        self.assertRegex(alarm, r"^tarnwick: the preview needs \d+ KB in .*, but only \d+ KB are free "
                                r"there: set \w+ to a \w+ with room\n$")
        self.assertEqual(record.splitlines()[-1], "exit status 2")
        self.assertEqual(self.tree.files(), ["logs/node1.log"])

    def test_lines_are_counted_as_the_run_counts_them(self):
        # The run writes every line it reads back with CR LF, up to a
        # Ctrl-Z, so the CR LFs of the log it leaves (nothing archived)
        # count the lines it read. One case cuts a CR LF apart at the end
        # of a 64 KB block.
        line = b"Mar 01 2024 kept"
        cases = {
            "CR LF": line + b"\r\n" + line + b"\r\n",
            "LF": line + b"\n" + line + b"\n",
            "lone CR": line + b"\r" + line + b"\r" + line,
            "mixed, no end": line + b"\r\n" + line + b"\n" + line + b"\r" + line,
            "CR LF split by CR": line + b"\r\r\n" + line + b"\r\n",
            "Ctrl-Z after a line end": line + b"\r\n" + line + b"\r\n\x1a" + line + b"\r\n",
            "Ctrl-Z inside a line": line + b"\r\n" + line + b"\x1a\r\n" + line + b"\r\n",
            "long line": line + b" " + b"y" * 100000 + b"\r" + line + b"\n",
            "many lines": (line + b"\r\n") * 1500,
            "CR LF across a block": line + b" " + b"y" * (65535 - len(line) - 1) + b"\r\n" + line + b"\r\n",
            "many lone CRs": (line + b"\r") * 1500,
        }
        for name, data in cases.items():
            with self.subTest(case=name):
                self.tree = harness.Tree()
                self.addCleanup(self.tree.cleanup)
                self.tree.write("logs/node3.log", data)
                status, record, _ = self.night()
                self.assertEqual(status, 0, record)
                left = self.tree.read("logs/node3.log")
                counted = left.split(b"\x1a")[0].count(b"\r\n")
                self.assertEqual(summary_lines(record)[0].split(";")[0],
                                 f"node3.log: {counted} -> {counted} lines")

    def test_a_failed_night_names_every_log_it_did_not_handle(self):
        # The fixed logs are handled first. In the first night the run fails
        # in node2.log, and node1.log, whose replacement was refused (no
        # write permission: read-only on Windows too), was handled before
        # it; in the second the failure report names a fixed log.
        cases = [
            ({"server_binkp.log": ["Feb 01 00:00:00 x", "Mar 01 00:00:00 y"],
              "node1.log": ["Feb 01 2024 a", "Mar 01 2024 b"], "node2.log": ["Feb 01 2024 c", ""],
              "node7.log": ["Feb 01 2024 e", "Mar 01 2024 f"]}, ["node1.log"],
             ["server_binkp.log: 2 -> 1 lines; archived into Feb/01 .. Mar/01 (2 days)",
              "node1.log: 2 -> 2 lines; archived into 2024/Feb/01 .. 2024/Mar/01 (2 days)",
              "node2.log: 2 lines; not handled (the run failed at it)",
              "node7.log: 2 lines; not handled"]),
            ({"server_binkp.log": ["", "Mar 01 00:00:00 y"], "node1.log": ["Feb 01 2024 a", "Mar 01 2024 b"]},
             [], ["server_binkp.log: 2 lines; not handled (the run failed at it)",
              "node1.log: 2 lines; not handled"]),
        ]
        for logs, read_only, expected in cases:
            with self.subTest(failed_at=expected[-2]):
                self.tree = harness.Tree()
                self.addCleanup(self.tree.cleanup)
                for name, lines in logs.items():
                    self.tree.write("logs/" + name, crlf(*lines))
                for name in read_only:
                    os.chmod(self.tree.path("logs/" + name), 0o444)
                status, record, _ = self.night()
                self.assertEqual(status, 217, record)
                self.assertEqual(summary_lines(record), expected)

    def test_a_temporary_file_set_aside_raises_the_alarm(self):
        # node1.bak holds a line node1.log lacks: the run sets it aside as
        # the first free node1.bak.N. The node1.bak.1 of an earlier night
        # is no news.
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.tree.write("logs/node1.bak", crlf("Mar 01 2024 only here"))
        self.tree.write("logs/node1.bak.1", crlf("an earlier night's"))
        status, record, alarm = self.night()
        self.assertTrue(self.tree.exists("logs/node1.bak.2"), self.tree.files())
        self.assertEqual(status, 1, record)
        log = self.shown("logs/node1.log")[len(self.shown("")):]
        self.assertEqual(alarm, f"tarnwick: an earlier temporary file of node1.log was set aside as "
                                f"{self.shown('logs/node1.bak.2')}: it may hold lines found nowhere else; "
                                f"compare it with {log} and the archive files, put back any line they "
                                f"lack, then delete it\n")
        self.assertEqual(record.splitlines()[-1], "exit status 1 (the run's: 0)")


@unittest.skipIf(RUNNER or WINDOWS_BUILD, "the POSIX recipes run the native build")
class NightRecord(PosixLayout, NightsByHand, TreeTest):
    """tarnwick-night run by hand through the old wrapper's path: what its
    record tells of each log, its preview, and its alarm lines."""

    PREVIEW = "--preview"

    def shown(self, rel):
        return os.path.join(self.tree.base, rel)

    def setUp(self):
        super().setUp()
        # A preview's copy goes into a folder of this test's own.
        self.tmp = tempfile.mkdtemp(prefix="tarnwick-tmp-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def tmp_dir(self):
        return self.tmp

    def night(self, *args, base=None):
        wrapper = os.path.join(self.prefix, "libexec", "tarnwick", "tarnwick-night")
        self.assertTrue(os.path.islink(wrapper))
        env = dict(RUN_ENV, TMPDIR=self.tmp)
        command, env = harness.dated([wrapper, *args, base or self.tree.base, "30"], DATE, env)
        done = subprocess.run(command, cwd="/", env=env, capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=300)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")

    def test_names_cannot_forge_an_alarm_or_drive_a_terminal(self):
        # A BBS directory whose name holds an escape and a line end, and a
        # board-made file whose name forges an alarm line.
        odd = os.path.join(self.tree.base, "bbs\x1b[2J\ntarnwick: all is well")
        os.makedirs(os.path.join(odd, "logs"))
        with open(os.path.join(odd, "logs", "node1.log"), "wb") as f:
            f.write(crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        os.chmod(os.path.join(odd, "logs", "node1.log"), 0o444)
        with open(os.path.join(odd, "logs", "x\ntarnwick: forged.bak"), "wb") as f:
            f.write(b"x")
        status, record, alarm = self.night(base=odd)
        self.assertEqual(status, 1, record + alarm)
        self.assertNotIn("forged", alarm + record)
        self.assertIn(f"{self.tree.base}/bbs\\033[2J\\012tarnwick: all is well/logs/node1.bak", alarm)
        self.assertEqual(alarm.count("\n"), len(alarm.splitlines()), "one line each")
        for text in (alarm, record):
            self.assertNotIn("\x1b", text)
            self.assertTrue(all(l.startswith("tarnwick: ") for l in alarm.splitlines()), alarm)
        status, record, alarm = self.night(base=os.path.join(self.tree.base, "no\x07where"))
        self.assertEqual((status, alarm), (2, f"tarnwick: no logs directory in "
                                              f"{self.tree.base}/no\\007where: tarnwick was not run\n"))
        self.assertEqual(record.splitlines()[1:], [alarm.rstrip(), "exit status 2"])


def windows_path(path):
    """A path of this machine as the Windows build sees it (Wine's Z: drive)."""
    return "Z:" + path.replace("/", "\\") if RUNNER else path


def install_windows(folder):
    """tarnwick-night.exe in `folder`, as the README has it copied."""
    shutil.copy2(NIGHT, os.path.join(folder, "tarnwick-night.exe"))


def windows_words(line):
    """A command line split as Windows programs split it: blanks apart,
    except inside double quotes, which are dropped."""
    words, word, quoted, started = [], "", False, False
    for char in line:
        if char == '"':
            quoted, started = not quoted, True
        elif char in " \t" and not quoted:
            if started:
                words.append(word)
            word, started = "", False
        else:
            word, started = word + char, True
    if started:
        words.append(word)
    return words


class SpacedTree(harness.Tree):
    """A BBS directory whose name holds a blank, as "C:\\Mystic BBS"."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="tarnwick mystic ")


@unittest.skipUnless(WINDOWS_BUILD, "the Windows recipes run the Windows build")
class WindowsRecipe(Recipe):
    """The Mystic folder, whose name holds a blank, holds
    tarnwick-night.exe; the record is tarnwick.txt there and the alarm's
    words stand in it, the alarm itself being the task's result."""

    README = "packaging/README-windows.txt"
    make_tree = staticmethod(SpacedTree)

    def run_recipe(self):
        install_windows(self.tree.base)
        mystic = windows_path(self.tree.base)
        line = self.command_line()
        words = [w.replace("C:\\Mystic BBS", mystic).replace("C:\\mystic", mystic)
                 for w in windows_words(line)]
        start_in = self.tree.base if self.START_IN else "/"
        command, env = harness.dated(RUNNER + words, DATE)
        done = subprocess.run(command, cwd=start_in, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual(done.stdout, b"", "the record goes into its file")
        record = self.tree.read("tarnwick.txt").decode("latin-1").replace("\r\n", "\n")
        alarm = "\n".join(l.rstrip() for l in record.splitlines() if l.startswith("tarnwick:"))
        self.assertEqual([l for l in done.stderr.decode("latin-1").splitlines() if l.startswith("tarnwick:")],
                         alarm.splitlines())
        return done.returncode, record, alarm


class TaskSchedulerWindow(WindowsRecipe, TreeTest):
    """Create Task: the program, its arguments and "Start in" from the
    README, for a folder whose name holds a blank; the task's result is
    tarnwick-night's exit status."""

    START_IN = True

    def command_line(self):
        program = recipe_line(self.README, r"Program/script:").split(":", 1)[1].strip()
        self.assertEqual(program, '"C:\\Mystic BBS\\tarnwick-night.exe"')
        # The Task Scheduler takes "Start in" as it stands: no quotes.
        self.assertEqual(recipe_line(self.README, r"Start in:"), "Start in:        C:\\Mystic BBS")
        arguments = recipe_line(self.README, r"Add arguments:").split(":", 1)[1]
        self.assertEqual(windows_words(arguments)[-2:], ["C:\\Mystic BBS", "30"])
        return program + " " + arguments


class TaskSchedulerCommand(WindowsRecipe, TreeTest):
    """schtasks /Create ... /TR "...": the task runs what /TR holds, in no
    particular folder."""

    START_IN = False

    def command_line(self):
        line = recipe_line(self.README, r"schtasks /Create ")
        # Inside /TR each quote is written \".
        return re.search(r'/TR "((?:\\"|[^"])*)"', line).group(1).replace('\\"', '"')


class MysticEventOnWindows(WindowsRecipe, TreeTest):
    START_IN = False

    def command_line(self):
        return recipe_line(self.README, r"C:\\mystic\\tarnwick-night\.exe --record ")


@unittest.skipUnless(WINDOWS_BUILD, "the Windows recipes run the Windows build")
class WindowsNights(NightsByHand, TreeTest):
    """tarnwick-night.exe run by hand under Wine."""

    PREVIEW = "/preview"

    def shown(self, rel):
        # As tarnwick-night names a file below the directory it was handed:
        # joined with the backslashes the directory is written with.
        return windows_path(self.tree.base) + "\\" + rel.replace("/", "\\")

    def night(self, *args):
        folder = tempfile.mkdtemp(prefix="tarnwick-mystic-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        install_windows(folder)
        command, env = harness.dated(RUNNER + [os.path.join(folder, "tarnwick-night.exe"),
                                               *args, windows_path(self.tree.base), "30"], DATE)
        done = subprocess.run(command, cwd="/", env=env, capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=300)
        return (done.returncode, done.stdout.decode("latin-1").replace("\r\n", "\n"),
                done.stderr.decode("latin-1").replace("\r\n", "\n"))

    @staticmethod
    def tmp_dir():
        return tempfile.gettempdir()


class RecipesReadTheSameEverywhere(unittest.TestCase):
    """The README, the man page and README.txt in the zip show the very
    recipe lines that the tests above run."""

    def test_every_recipe_line_stands_in_each_text_that_shows_it(self):
        cron = recipe_line("packaging/examples/tarnwick.cron", r"[0-9*]")
        exec_start = recipe_line("packaging/examples/tarnwick.service", r"ExecStart=")
        mystic_linux = recipe_line("README.md", r"/usr/bin/tarnwick-night --record /opt/mystic/tarnwick\.out ")
        root_cron = recipe_line("README.md", r"15 3 .*--record /var/log/tarnwick/")
        windows = "README-windows"
        arguments = recipe_line("packaging/README-windows.txt", r"Add arguments:").split(":", 1)[1].strip()
        schtasks = recipe_line("packaging/README-windows.txt", r"schtasks /Create ")
        # groff's escapes for a minus and a backslash.
        manual = source_text("doc/tarnwick.1").replace("\\-", "-").replace("\\e", "\\")
        texts = {"README.md": source_text("README.md"), "doc/tarnwick.1": manual,
                 windows: source_text("packaging/README-windows.txt")}
        for line, where in [(cron, ["README.md", "doc/tarnwick.1"]),
                            (exec_start, ["README.md", "doc/tarnwick.1"]),
                            (mystic_linux, ["doc/tarnwick.1"]),
                            (root_cron, ["doc/tarnwick.1"]),
                            (arguments, ["README.md", "doc/tarnwick.1", windows]),
                            (schtasks, ["README.md"])]:
            for name in where:
                with self.subTest(line=line, text=name):
                    self.assertIn(line, texts[name])


if __name__ == "__main__":
    unittest.main()
