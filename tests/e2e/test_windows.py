"""What only the Windows build meets: other programs' share modes, the
read-only attribute, and names that Windows refuses. Skipped unless TARNWICK
names a Windows program (run under Wine by TARNWICK_RUNNER, or natively).

TARNWICK_HOLD names the helper hold_open.exe of the Windows build, which
opens a file the way another program would and keeps it open."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import BINARY, RUN_ENV, RUNNER, Tree, TreeTest, archive, crlf

WINDOWS_BUILD = BINARY.lower().endswith(".exe")
HOLD = os.environ.get("TARNWICK_HOLD", os.path.join(os.path.dirname(BINARY), "tests",
                                                    "hold_open.exe"))
APPEND = os.environ.get("TARNWICK_APPEND", os.path.join(os.path.dirname(BINARY), "tests",
                                                        "append_lines.exe"))
CLOSING = crlf("Thank you for using this KVT program...", "",
               "The newest version is always available at:", "telnet://bbs.example.net:23", "")
BOTH_MESSAGES = crlf("Could not delete file", "Could not rename file")


def windows_name(rel):
    return rel.replace("/", "\\")


class Held:
    """Another Windows program holding a file open, `how` being "write" (no
    sharing), "read" (sharing reading and writing) or "read-delete" (also
    sharing deletion), until the with-block ends."""

    def __init__(self, tree, how, rel):
        self.command = RUNNER + [HOLD, how, windows_name(rel)]
        self.base = tree.base

    def __enter__(self):
        self.process = subprocess.Popen(self.command, cwd=self.base, env=RUN_ENV,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        said = self.process.stdout.readline()
        if said != b"held\n":
            self.process.kill()
            self.process.wait()
            raise AssertionError(f"{self.command} could not hold the file: {said!r}")
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        self.process.stdout.close()


@unittest.skipUnless(WINDOWS_BUILD, "Windows build only")
class OtherProgramsOpens(TreeTest):
    def test_fixed_log_held_for_writing_ends_the_run_before_anything_changes(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.tree.write("logs/mutil.log", crlf("-" * 33 + " MUTIL Feb 01 2024 02:00:01 startup"))
        self.tree.write("logs/server_nntp.log", crlf("Feb 01 00:00:00 n", "Mar 01 00:00:00 m"))
        before = self.tree.snapshot()
        with Held(self.tree, "write", "logs/server_nntp.log"):
            run = self.tree.run("30")
        self.assertFailed(run, "EInOutError: Access denied")
        self.assertEqual(run.out, b"")
        self.assertEqual(self.tree.snapshot(), before)
        self.assertEqual(self.tree.dirs(), ["logs"])

    def test_node_log_held_for_writing_ends_the_run_after_the_logs_before_it(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.tree.write("logs/node2.log", crlf("Feb 01 2024 c", "Mar 01 2024 d"))
        with Held(self.tree, "write", "logs/node2.log"):
            run = self.tree.run("30")
        self.assertFailed(run, "EInOutError: Access denied")
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 01 2024 b"))
        self.assertEqual(self.tree.read("logs/node2.log"), crlf("Feb 01 2024 c", "Mar 01 2024 d"))
        self.assertFalse(self.tree.exists("logs/2024/Feb/01/node2.log"))

    def test_log_that_a_viewer_reads_is_archived_but_not_replaced(self):
        # The viewer shares reading and writing but not deletion: our read
        # and the temporary file go ahead, the deletion is refused.
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 02 2024 b"))
        self.tree.write("logs/node2.log", crlf("Feb 01 2024 c", "Mar 01 2024 d"))
        with Held(self.tree, "read", "logs/node1.log"):
            run = self.tree.run("30", stdin=b"")
        self.assertRunOk(run, BOTH_MESSAGES + CLOSING)
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Feb 01 2024 a", "Mar 02 2024 b"))
        self.assertEqual(self.tree.read("logs/node1.bak"), crlf("Mar 02 2024 b"))
        self.assertEqual(self.tree.read("logs/2024/Feb/01/node1.log"), archive(41, "Feb 01 2024 a"))
        self.assertEqual(self.tree.read("logs/node2.log"), crlf("Mar 01 2024 d"))

    def test_log_whose_reader_lets_it_be_deleted_loses_no_kept_line(self):
        # Deleting a file that is still open only marks it; Windows before 10
        # and Wine keep its name until the last handle closes, so the rename
        # fails and the kept lines wait in the temporary file. Windows 10 and
        # later take the name away at once, and the rename succeeds.
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        with Held(self.tree, "read-delete", "logs/node1.log"):
            run = self.tree.run("30", stdin=b"")
        self.assertEqual(run.rc, 0, run)
        if run.out == crlf("Could not rename file") + CLOSING:
            self.assertFalse(self.tree.exists("logs/node1.log"))
            self.assertEqual(self.tree.read("logs/node1.bak"), crlf("Mar 01 2024 b"))
        else:
            self.assertEqual(run.out, CLOSING)
            self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 01 2024 b"))
            self.assertFalse(self.tree.exists("logs/node1.bak"))


@unittest.skipUnless(WINDOWS_BUILD, "Windows build only")
class ReadOnlyAttribute(TreeTest):
    def attrib(self, *args):
        subprocess.run(RUNNER + ["attrib"] + list(args), cwd=self.tree.base, env=RUN_ENV,
                       check=True, capture_output=True)

    def test_read_only_main_log_is_kept_whole_and_the_temporary_file_stays(self):
        for stdin in [b"", b"\r\n"]:  # standard input at its end, or Enter pressed
            with self.subTest(stdin=stdin):
                self.tree = Tree()
                self.addCleanup(self.tree.cleanup)
                self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
                self.tree.write("logs/node2.log", crlf("Feb 01 2024 c", "Mar 01 2024 d"))
                self.attrib("+r", windows_name("logs/node1.log"))
                run = self.tree.run("30", stdin=stdin)
                self.assertRunOk(run, BOTH_MESSAGES + CLOSING)
                self.assertEqual(self.tree.read("logs/node1.log"),
                                 crlf("Feb 01 2024 a", "Mar 01 2024 b"))
                self.assertEqual(self.tree.read("logs/node1.bak"), crlf("Mar 01 2024 b"))
                self.assertEqual(self.tree.read("logs/node2.log"), crlf("Mar 01 2024 d"))
                self.assertEqual(os.stat(self.tree.path("logs/node1.log")).st_mode & 0o222, 0,
                                 "still read-only")

    def test_read_only_archive_file_of_an_earlier_run_ends_the_run(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.tree.write("logs/2024/Feb/01/node1.log", archive(41, "Feb 01 2024 a"))
        self.attrib("+r", windows_name("logs/2024/Feb/01/node1.log"))
        before = self.tree.snapshot()
        self.assertFailed(self.tree.run("30"), "EInOutError: Access denied")
        self.assertEqual(self.tree.snapshot(), before)


@unittest.skipUnless(WINDOWS_BUILD, "Windows build only")
class NamesWindowsRefuses(TreeTest):
    def test_level_names_windows_would_change_or_refuse_end_the_run_before_any_level(self):
        # A node line's month level is its first three characters; the odd
        # ones below still read as 5 January 2024.
        for month in ["a<b", "a:b", "a*b", "ab.", "ab "]:
            with self.subTest(month=month):
                self.tree.write("logs/node1.log", crlf(month + "01x05x24 odd", "Mar 01 2024 b"))
                before = self.tree.snapshot()
                self.assertFailed(self.tree.run("30"), "EInOutError: Unknown Run-Time error : 123")
                self.assertEqual(self.tree.snapshot(), before)
                self.assertEqual(self.tree.dirs(), ["logs"])


@unittest.skipUnless(WINDOWS_BUILD, "Windows build only")
class ArchiveFileWithASecondName(TreeTest):
    def test_is_refused_and_the_file_it_shares_stays_as_it_was(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.tree.write("elsewhere.txt", crlf("the sysop's own"))
        os.makedirs(self.tree.path("logs/2024/Feb/01"))
        os.link(self.tree.path("elsewhere.txt"), self.tree.path("logs/2024/Feb/01/node1.log"))
        before = self.tree.snapshot()
        self.assertFailed(self.tree.run("30"), "EInOutError: Access denied")
        self.assertEqual(self.tree.snapshot(), before)


def drive_c():
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    return os.path.join(prefix, "drive_c")


def snapshot(top):
    """Every file below `top`, relative, with its bytes."""
    found = {}
    for root, _dirs, names in os.walk(top):
        for name in names:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                found[os.path.relpath(full, top)] = f.read()
    return found


@unittest.skipUnless(WINDOWS_BUILD and RUNNER, "the Windows build under Wine")
class BoardFolders(unittest.TestCase):
    """The sample trimmed in a board folder of any length and any name,
    whatever the ANSI code page (Wine takes it from LC_ALL): the very tree
    it leaves in a short folder, and nothing anywhere else on the drive."""

    LOCALES = {1252: "en_US.UTF-8", 932: "ja_JP.UTF-8"}

    def env_for(self, codepage):
        env = dict(RUN_ENV)
        if codepage is not None:
            env["LC_ALL"] = self.LOCALES[codepage]
            got = subprocess.run(RUNNER + [HOLD, "acp"], env=env, capture_output=True, check=True)
            if int(got.stdout) != codepage:
                self.skipTest(f"no code page {codepage} here: make the locale {env['LC_ALL']}"
                              " (localedef; scripts/test-windows.sh does)")
        return env

    def run_in(self, base, env):
        command, env = harness.dated(RUNNER + [BINARY, "30"], "2024-03-15 12:00:00", env)
        return subprocess.run(command, cwd=base, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)

    def sample_in(self, base):
        tree = Tree()
        shutil.rmtree(tree.base)
        tree.base = base
        tree.copy_sample()

    def reference(self):
        tree = Tree()
        self.addCleanup(tree.cleanup)
        tree.copy_sample()
        run = tree.run("30")
        self.assertEqual((run.rc, run.err), (0, b""), run)
        return snapshot(tree.base)

    def test_each_board_leaves_the_tree_of_a_short_folder(self):
        expected = self.reference()
        top = "tarnwick-boards-" + str(os.getpid())

        def deep(length):
            """A folder whose Windows name C:\\... has `length` characters."""
            levels = [top]
            while len("C:\\" + "\\".join(levels)) + 61 <= length:
                levels.append("d" * 60)
            levels.append("e" * (length - len("C:\\" + "\\".join(levels)) - 1))
            return "\\".join(levels)

        cases = [
            # Every archive name passes 260 characters; the cwd Wine can
            # start a program in ends at 259.
            ("243 characters", deep(243), None, None),
            ("255 characters", deep(255), None, None),
            # Best fit would make the first board the second one.
            ("umlaut, code page 932", top + "\\B\u00fclletin", 932, top + "\\Bulletin"),
            ("umlaut, code page 1252", top + "\\B\u00fclletin", 1252, top + "\\Bulletin"),
            ("CJK, code page 1252", top + "\\\u63b2\u793a\u677f", 1252, None),
        ]
        self.addCleanup(shutil.rmtree, os.path.join(drive_c(), top), ignore_errors=True)
        for label, board, codepage, beside in cases:
            with self.subTest(label):
                env = self.env_for(codepage)
                unix = lambda name: os.path.join(drive_c(), *name.split("\\"))
                if label.endswith("characters"):
                    self.assertEqual(len("C:\\" + board), int(label.split()[0]))
                self.sample_in(unix(board))
                if beside:
                    self.sample_in(unix(beside))
                beside_before = snapshot(unix(beside)) if beside else None
                drive = sorted(os.listdir(drive_c()))
                run = self.run_in(unix(board), env)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, CLOSING, b""))
                self.assertEqual(snapshot(unix(board)), expected)
                if beside:
                    self.assertEqual(snapshot(unix(beside)), beside_before, "the other board")
                self.assertEqual(sorted(os.listdir(drive_c())), drive, "nothing at the drive's root")
                shutil.rmtree(unix(top))


@unittest.skipUnless(WINDOWS_BUILD, "Windows build only")
class NodeAppendingWhileRunsSwap(TreeTest):
    """A node that opens its log, appends one line and closes it again every
    10 ms, through many runs: each of its lines stands in the log or in a
    temporary file the run left beside it."""

    def test_no_line_the_node_writes_is_lost(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 old"))
        wrote = waited = runs = 0
        # Runs go on until the node has had to wait for them often enough
        # that the swap and its appends overlapped, within a bound.
        while runs < 200 and (waited < 200 or runs < 40):
            writer = subprocess.Popen(RUNNER + [APPEND, windows_name("logs/node1.log"),
                                                str(wrote + 1)],
                                      cwd=self.tree.base, env=RUN_ENV, stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                for _ in range(5):
                    run = self.tree.run("30", stdin=b"")
                    runs += 1
                    self.assertEqual((run.rc, run.err), (0, b""), run)
            finally:
                out, _ = writer.communicate(input=b"", timeout=60)
            said = re.fullmatch(rb"wrote (\d+) waited (\d+)\r?\n", out)
            self.assertIsNotNone(said, out)
            wrote, waited = int(said.group(1)), waited + int(said.group(2))
        self.assertGreaterEqual(waited, 200, f"the node seldom met a run in {runs} runs")
        kept = b"".join(self.tree.read(rel) for rel in self.tree.files()
                        if re.fullmatch(r"logs/node1\.(log|bak(\.\d+)?)", rel))
        found = {int(n) for n in re.findall(rb"line (\d+)\r\n", kept)}
        self.assertEqual(sorted(set(range(1, wrote + 1)) - found), [],
                         f"lines lost in {runs} runs")


RESTORE = os.environ.get("TARNWICK_RESTORE")


@unittest.skipUnless(WINDOWS_BUILD, "Windows build only")
class RestoreWaitsForTheRunLock(unittest.TestCase):
    """A put-back started while another program holds the run's lock file
    waits for it, and puts the lines back once it is let go of."""

    def test_a_put_back_waits_for_the_lock_a_run_takes(self):
        top = tempfile.mkdtemp(prefix="tarnwick-lock-")
        self.addCleanup(shutil.rmtree, top, ignore_errors=True)
        base = os.path.join(top, "bbs")
        os.makedirs(os.path.join(base, "logs"))
        with open(os.path.join(base, "logs", "node1.log"), "wb") as f:
            f.write(b"Feb 01 2024 a\r\nMar 14 2024 b\r\n")
        command, env = harness.dated(RUNNER + [BINARY, "30"], "2024-03-15 12:00:00")
        # A first run makes the lock file and an archive to put back.
        first = subprocess.run(command, cwd=base, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
        self.assertEqual(first.returncode, 0, first.stderr)
        held = "Z:" + os.path.join(base, "logs", ".tarnwick-lock").replace("/", "\\")
        holder = subprocess.Popen(RUNNER + [HOLD, "alone", held], env=RUN_ENV, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline(), b"held\n", held)
            restore = subprocess.Popen(RUNNER + [RESTORE, "--put-back", "bbs", "node1", "2024-02-01"],
                                       cwd=top, env=RUN_ENV, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            said = restore.stderr.readline()
            holder.stdin.close()
            out, err = restore.communicate(timeout=120)
        finally:
            if holder.stdin and not holder.stdin.closed:
                holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()
        self.assertEqual(said, b"tarnwick-restore: waiting for another run in this directory to finish\n",
                         said + out + err)
        self.assertEqual(restore.returncode, 0, err)
        with open(os.path.join(base, "logs", "node1.log"), "rb") as f:
            self.assertEqual(f.read(), b"Feb 01 2024 a\r\nMar 14 2024 b\r\n")

if __name__ == "__main__":
    unittest.main()
