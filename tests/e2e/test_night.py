"""Whole nights of tarnwick-night over a BBS directory: the record on
standard output, the alarms on standard error, and the exit status.

TARNWICK_NIGHT names the program (beside TARNWICK, which names the run's
own); TARNWICK_RUNNER and the fixed dates come from the harness.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import BINARY, LOCK_FILE, RUN_ENV, RUNNER, TreeTest, crlf, dated, entries
from test_windows import HOLD

NIGHT = os.environ.get("TARNWICK_NIGHT", os.path.join(os.path.dirname(BINARY), "tarnwick-night"))
DATE = "2024-03-15 03:00:00"
STUCK = 120

# Holds a log open for writing, as a board's node does, until its standard
# input ends; says "held" once it holds it.
HOLD_LOG = r"""
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)
print("held", flush=True)
sys.stdin.read()
os.close(fd)
"""

# Holds the run's lock in logs until its standard input ends.
HOLD_LOCK = r"""
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


WINDOWS = NIGHT.lower().endswith(".exe")


def native(path):
    """A path as the program is handed it: under Wine, on its drive Z:."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def night_command(*args):
    return dated(RUNNER + [NIGHT] + list(args), DATE)


class Night:
    def __init__(self, completed):
        self.rc = completed.returncode
        self.record = completed.stdout.decode("latin-1").split("\n")
        # libfaketime, preloaded to fix the date, may note on standard error
        # that it could not reach the shared clock of the process that
        # started this one (under Wine that process can be gone by then, on
        # a busy machine): those notes are the test rig's, not the program's.
        self.err = "".join(line for line in completed.stderr.decode("latin-1").splitlines(True)
                           if not line.startswith("libfaketime: "))

    def __repr__(self):
        return f"rc={self.rc}\n" + "\n".join(self.record) + "\nstderr:\n" + self.err


class NightHelpers:
    def night(self, *args, base=None, tmpdir=None):
        command, env = night_command(*(list(args) + [native(base or self.tree.base), "30"]))
        if tmpdir is not None:
            env = dict(env, TMPDIR=tmpdir)
        return Night(subprocess.run(command, cwd="/", capture_output=True, timeout=STUCK, env=env))

    def work_dir(self):
        """An empty temporary directory for a preview's copy, removed at the
        end."""
        path = tempfile.mkdtemp(prefix="tarnwick-e2e-tmp-")
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def holder(self, script, *args):
        return self.start_holder([sys.executable, "-c", script] + list(args))

    def start_holder(self, command, env=None):
        """Starts `command`, which holds something until its standard input
        ends, and waits until it says "held"."""
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.stdin.close)
        self.assertEqual(process.stdout.readline(), b"held\n")
        return process

    def assertLine(self, night, pattern):
        self.assertTrue(any(re.search(pattern, line) for line in night.record), night)


class Nights(NightHelpers, TreeTest):
    def test_table_of_nights(self):
        def read_only(tree):
            os.chmod(tree.path("logs/node1.log"), 0o444)

        def empty_line(tree):
            tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "", "Mar 14 2024 10:00 new"))

        rows = [
            # name, set-up, status, alarm on standard error, a line of the record
            ("good", None, 0, None, r"^node1\.log: 2 -> 1 lines; archived into 2024/Feb/01 \.\. "
                                    r"2024/Mar/14 \(2 days\)$"),
            ("read-only log", read_only, 1, r"node1\.log was not replaced: it is read-only",
             r"^exit status 1 \(the run's: 0\)$"),
            ("an empty line in a node log", empty_line, 217,
             r"failed with exit status 217 at line 2 of node1\.log: EConvertError",
             r"^node2\.log: 1 lines; not handled$"),
        ]
        for name, set_up, status, alarm, line in rows:
            with self.subTest(name):
                self.tree.cleanup()
                self.tree.__init__()
                self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Mar 14 2024 10:00 new"))
                self.tree.write("logs/node2.log", crlf("Feb 02 2024 10:00 two"))
                if set_up:
                    set_up(self.tree)
                night = self.night()
                self.assertEqual(night.rc, status, night)
                self.assertRegex(night.record[0], r"^2024-03-15 03:00:\d\d [+-]\d{4}$")
                self.assertTrue(night.record[-2].startswith(f"exit status {status}"), night)
                self.assertLine(night, line)
                if alarm is None:
                    self.assertEqual(night.err, "", night)
                else:
                    self.assertRegex(night.err, "(?m)^tarnwick: .*" + alarm)
                    self.assertLine(night, "^tarnwick: .*" + alarm)
                if status == 217:
                    self.assertIn("An unhandled exception occurred", night.err)

    def test_the_record_file_is_appended_to_and_never_followed_as_a_link(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Mar 14 2024 10:00 new"))
        record = self.tree.path("nights.txt")
        for _ in range(2):
            night = self.night("--record", native(record))
            self.assertEqual(night.rc, 0, night)
            self.assertEqual(night.record, [""], "the record goes to the file")
        with open(record, encoding="latin-1") as f:
            kept = f.read().split("\n")
        self.assertEqual(sum(bool(re.match(r"^2024-03-15 03:00:\d\d [+-]\d{4}$", l)) for l in kept), 2)
        self.assertEqual(kept[-2], "exit status 0")

        if WINDOWS:
            return  # Wine shows a Unix link to a file as the file itself
        # A link in its place: the record is written to standard output
        # instead, and what the link leads to stays as it was.
        target = self.tree.path("elsewhere")
        self.tree.write("elsewhere", b"not a record\n")
        os.remove(record)
        os.symlink(target, record)
        night = self.night("--record", record)
        self.assertEqual(night.rc, 1, night)
        self.assertRegex(night.err, r"(?m)^tarnwick: the night's record could not be written to ")
        self.assertTrue(night.record[-2].startswith("exit status"), night)
        self.assertEqual(self.tree.read("elsewhere"), b"not a record\n")

    @unittest.skipUnless(not WINDOWS and os.geteuid() == 0, "a small file system mounted by root")
    def test_a_full_disk_names_the_file_and_the_next_night_with_room_heals_it(self):
        self.mount_small(self.tree.base, "size=96k")
        old = ["Feb 01 2024 10:00 " + "%05d " % i + "x" * 50 for i in range(1000)]
        whole = crlf(*old, "Mar 14 2024 10:00 new")
        self.tree.write("logs/node1.log", whole)
        full = self.night()
        self.assertEqual(full.rc, 217, full)
        self.assertRegex(full.err, r"(?m)^tarnwick: the run in .* failed with exit status 217: the disk "
                                   r"is full, writing " + re.escape(self.tree.path("logs/2024/Feb/01/node1.log"))
                                   + r"; make room on it: the next night goes on where this one stopped$")
        self.assertLine(full, r"^node1\.log: 1001 lines; not handled \(the run failed at it\)$")
        self.assertEqual(full.record[-2], "exit status 217")
        self.assertEqual(self.tree.read("logs/node1.log"), whole)
        # Room made: the next night archives every line once.
        subprocess.run(["mount", "-o", "remount,size=4m", self.tree.base], check=True)
        healed = self.night()
        self.assertEqual(healed.rc, 0, healed)
        archived = self.tree.read("logs/2024/Feb/01/node1.log").decode("latin-1")
        self.assertEqual([line for line in old if archived.count(line + "\r\n") != 1], [])
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 14 2024 10:00 new"))

    @unittest.skipUnless(not WINDOWS and os.geteuid() == 0, "root's own rule, on POSIX")
    def test_root_keeps_no_record_where_others_may_write(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Mar 14 2024 10:00 new"))
        open_dir = self.tree.path("open")
        os.mkdir(open_dir)
        os.chmod(open_dir, 0o777)
        night = self.night("--record", os.path.join(open_dir, "nights.txt"))
        self.assertEqual(night.rc, 1, night)
        self.assertRegex(night.err, r"(?m)^tarnwick: the record file .* cannot be kept")
        self.assertEqual(os.listdir(open_dir), [])
        self.assertLine(night, r"^node1\.log: 2 -> 1 lines; archived into")

    def test_no_logs_runs_nothing(self):
        night = self.night(base=os.path.join(self.tree.base, "missing"))
        self.assertEqual(night.rc, 2, night)
        self.assertIn("no logs directory in", night.err)
        self.assertEqual(night.record[-2], "exit status 2")



def snapshot(base):
    """Every entry below `base`: its kind, permission bits, bytes or link
    target and last-write time to the nanosecond."""
    return entries(base, "st_mtime_ns")


def log_lines(night):
    """The record's lines that tell of one log each."""
    return [line for line in night.record if re.match(r"^[\w.]+\.log: ", line)]


class Previews(NightHelpers, TreeTest):
    def boards_logs(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Feb 02 2024 10:00 old",
                                              "Mar 14 2024 10:00 new"))
        self.tree.write("logs/node2.log", crlf("Mar 14 2024 10:00 new"))
        # Its year is read from its last-write time: a copy made now would
        # keep these lines, a year old, as new.
        self.tree.write("logs/server_binkp.log", crlf("Mar 01 10:00:00 a", "Mar 14 11:00:00 b"),
                        written="2023-03-14 12:00:00")
        self.tree.write("logs/node3.bak", crlf("Jan 05 2024 10:00 found nowhere else"))

    def test_a_preview_changes_nothing_and_tells_what_the_night_then_does(self):
        self.boards_logs()
        for step in ("a first night", "a night after it"):
            with self.subTest(step):
                tmp = self.work_dir()
                before = snapshot(self.tree.base)
                preview = self.night("--preview", tmpdir=tmp)
                self.assertEqual(snapshot(self.tree.base), before, preview)
                if not WINDOWS:
                    self.assertEqual(os.listdir(tmp), [], "the copy is removed")
                self.assertEqual(preview.err, "", preview)
                self.assertRegex(preview.record[1], r"^Preview: tarnwick 30 on a copy of \d+ files "
                                 r"\(\d+ bytes\) of .*[\\/]logs; nothing in .* is changed$")
                night = self.night()
                self.assertEqual(preview.rc, night.rc, (preview, night))
                self.assertTrue(log_lines(night), night)
                self.assertEqual(log_lines(preview), log_lines(night), (preview, night))
            # The lines the first night kept on top: the day they went to is
            # the real tree's already.
            self.tree.write("logs/node1.log", crlf("Feb 02 2024 11:00 late", "Mar 14 2024 10:00 new"))
        self.assertLine(preview, r"^node1\.log: 2 -> 1 lines; archived into 2024/Feb/02 \(1 day\)$")

    @unittest.skipIf(WINDOWS, "links and FIFOs made by Linux")
    def test_links_and_fifos_among_the_logs_are_neither_followed_nor_copied(self):
        self.boards_logs()
        outside = self.tree.path("outside.log")
        self.tree.write("outside.log", crlf("Feb 01 2024 10:00 not the board's"))
        os.symlink(outside, self.tree.path("logs/node4.log"))
        os.mkfifo(self.tree.path("logs/node5.log"))
        before = snapshot(self.tree.base)
        tmp = self.work_dir()
        preview = self.night("--preview", tmpdir=tmp)
        self.assertEqual(snapshot(self.tree.base), before, preview)
        self.assertEqual(os.listdir(tmp), [])
        for name in ("node4.log", "node5.log"):
            self.assertLine(preview, rf"^Preview: logs/{name} is no plain file: it was neither "
                                     r"followed nor copied$")
        self.assertFalse(any("not the board's" in line for line in preview.record), preview)

    @unittest.skipIf(WINDOWS, "signals sent by Linux")
    def test_a_signal_to_a_running_preview_removes_its_copy_and_changes_nothing(self):
        # The signal is sent once the work directory stands in TMPDIR. A
        # preview that still ended before it landed had too little to do:
        # its logs are doubled and it is taken again.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig.name):
                self.tree.cleanup()
                self.tree.__init__()
                self.boards_logs()
                lines = 1 << 14
                for _ in range(8):
                    for n in (10, 11):
                        self.tree.write(f"logs/node{n}.log",
                                        crlf(*["Feb 01 2024 10:00 " + "x" * 60] * lines,
                                             "Mar 14 2024 10:00 new"))
                    preview, tmp, before = self.interrupted_preview(sig)
                    if preview.rc != 0:
                        break
                    lines *= 2
                else:
                    self.fail("every preview ended before the signal landed")
                self.assertEqual(preview.rc, 2, preview)
                self.assertRegex(preview.err, r"(?m)^tarnwick: the preview was interrupted")
                self.assertLine(preview, r"^tarnwick: the preview was interrupted")
                self.assertEqual(preview.record[-2], "exit status 2")
                self.assertEqual(os.listdir(tmp), [], "the copy is removed")
                self.assertEqual(snapshot(self.tree.base), before)

    def interrupted_preview(self, sig):
        """A preview sent `sig` as soon as its work directory appears in a
        fresh TMPDIR; answers it, that TMPDIR and the tree as it stood
        before."""
        tmp = self.work_dir()
        before = snapshot(self.tree.base)
        command, env = night_command("--preview", native(self.tree.base), "30")
        process = subprocess.Popen(command, cwd="/", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=dict(env, TMPDIR=tmp))
        try:
            while process.poll() is None and not os.listdir(tmp):
                time.sleep(0.001)
            if process.poll() is None:
                process.send_signal(sig)
            out, err = process.communicate(timeout=STUCK)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        return Night(subprocess.CompletedProcess([], process.returncode, out, err)), tmp, before

    @unittest.skipUnless(not WINDOWS and os.geteuid() == 0, "a small file system mounted by root")
    def test_a_temporary_directory_without_room_runs_nothing(self):
        self.boards_logs()
        self.tree.write("logs/node6.log", crlf(*["Mar 14 2024 10:00 " + "x" * 70] * 2000))
        small = self.work_dir()
        self.mount_small(small, "size=64k")
        before = snapshot(self.tree.base)
        preview = self.night("--preview", tmpdir=small)
        self.assertEqual(preview.rc, 2, preview)
        self.assertLine(preview, r"^tarnwick: the preview needs \d+ KB in .* but only \d+ KB are "
                                 r"free there: set TMPDIR to a directory with room$")
        # Nothing was run: the alarm is told on standard error as well.
        self.assertRegex(preview.err, r"^tarnwick: the preview needs \d+ KB in .*\n$")
        self.assertEqual(preview.record[-2], "exit status 2")
        self.assertEqual(snapshot(self.tree.base), before)
        self.assertEqual(os.listdir(small), [])

    @unittest.skipUnless(not WINDOWS and os.geteuid() == 0, "root's own rule, on POSIX")
    def test_a_root_preview_through_the_boards_link_reads_nothing_of_roots(self):
        import pwd
        board = pwd.getpwnam("nobody")
        # A directory only root may read, and the board's link to it in
        # the logs' place.
        secret = self.work_dir()
        os.chmod(secret, 0o700)
        with open(os.path.join(secret, "node1.log"), "wb") as f:
            f.write(crlf("Feb 01 2024 10:00 root only"))
        os.chown(self.tree.base, board.pw_uid, board.pw_gid)
        os.symlink(secret, self.tree.path("logs"))
        os.lchown(self.tree.path("logs"), board.pw_uid, board.pw_gid)
        tmp = self.work_dir()
        os.chmod(tmp, 0o1777)
        preview = self.night("--preview", tmpdir=tmp)
        self.assertEqual(preview.rc, 2, preview)
        self.assertLine(preview, r"^tarnwick: no logs directory in ")
        self.assertFalse(any("root only" in line for line in preview.record), preview)
        self.assertEqual(os.listdir(tmp), [])


class HeldLogs:
    """The nights that meet a log another program holds open, alike on every
    platform. Each platform's class below says how that program is played
    (`hold_log`: it holds the log until its standard input ends) and how the
    alarm names it (`assertNamesHolder`)."""

    def test_a_log_held_for_good_is_named_after_the_wait(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Mar 14 2024 10:00 new"))
        holder = self.hold_log("logs/node1.log")
        night = self.night("--wait-busy", "0")
        self.assertEqual(night.rc, 217, night)
        self.assertRegex(night.err, r"(?m)^tarnwick: .*node1\.log is held open by another program")
        self.assertNamesHolder(night, holder)
        self.assertLine(night, r"^node1\.log: .*not handled \(the run failed at it\)$")

    def test_a_log_let_go_during_the_wait_is_handled_on_a_later_try(self):
        # The holder lets go a few seconds after the night starts, later at
        # each attempt whose night did not try before that.
        for attempt in range(5):
            self.tree.cleanup()
            self.tree.__init__()
            self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Mar 14 2024 10:00 new"))
            holder = self.hold_log("logs/node1.log")
            letting_go = threading.Timer(3 * (attempt + 1), holder.stdin.close)
            letting_go.start()
            night = self.night("--wait-busy", "120")
            letting_go.join()
            self.assertEqual(night.rc, 0, night)
            if not any(line.startswith("The run was taken ") for line in night.record):
                continue
            self.assertLine(night, r"^The run was taken [2-9] times: a log was held open by "
                                   r"another program, until it was let go$")
            self.assertLine(night, r"^node1\.log: 2 -> 1 lines; archived into")
            archived = self.tree.read("logs/2024/Feb/01/node1.log")
            self.assertEqual(archived.count(b"old"), 1)
            return
        self.fail("the night never tried before the log was let go")


# Another program holding a log or the lock is played by a Linux process
# here, which no Windows share mode or lock under Wine would see.
@unittest.skipIf(WINDOWS, "holders and locks played by Linux processes")
class PosixNights(HeldLogs, NightHelpers, TreeTest):
    def hold_log(self, rel):
        return self.holder(HOLD_LOG, self.tree.path(rel))

    def assertNamesHolder(self, night, holder):
        if os.path.isdir("/proc/self/fd"):
            self.assertRegex(night.err, r"held open by another program \(%d \(python" % holder.pid)

    def test_overlapping_nights_wait_for_each_other_and_report_nothing_twice(self):
        # Both nights are started while another run holds the lock, until
        # one of them is seen to have waited for it.
        for attempt in range(10):
            self.tree.cleanup()
            self.tree.__init__()
            self.tree.write("logs/node1.log", crlf("Feb 01 2024 10:00 old", "Mar 14 2024 10:00 new"))
            lock = self.holder(HOLD_LOCK, self.tree.path("logs/" + LOCK_FILE))
            started = []
            for _ in range(2):
                command, env = night_command(self.tree.base, "30")
                started.append(subprocess.Popen(command, cwd="/", stdout=subprocess.PIPE,
                                                stderr=subprocess.PIPE, env=env))
            time.sleep(0.5 * (attempt + 1))
            lock.stdin.close()
            lock.wait()
            nights = []
            for process in started:
                out, err = process.communicate(timeout=STUCK)
                nights.append(Night(subprocess.CompletedProcess([], process.returncode, out, err)))
            for night in nights:
                self.assertEqual(night.rc, 0, night)
            archived = [n for n in nights if any(re.search(r"^node1\.log: .*archived into", l)
                                                 for l in n.record)]
            self.assertEqual(len(archived), 1, nights)
            self.assertEqual(self.tree.read("logs/2024/Feb/01/node1.log").count(b"old"), 1)
            if all(any("Waiting for another run" in l for l in n.record) for n in nights):
                return
        self.fail("the nights never met at the lock")


# Another program holding a log is the Windows build's hold_open.exe, which
# opens it for writing sharing nothing, as a board's node does.
@unittest.skipUnless(WINDOWS, "holders played by a Windows program")
class WindowsNights(HeldLogs, NightHelpers, TreeTest):
    def hold_log(self, rel):
        return self.start_holder(RUNNER + [HOLD, "write", native(self.tree.path(rel))], env=RUN_ENV)

    def assertNamesHolder(self, night, holder):
        # The Restart Manager names the holder by its id and program file.
        # Under Wine it names nobody, and the id Python knows there is not
        # the Windows one.
        named = r" \(%d \(hold_open\.exe\)\)" % holder.pid
        if RUNNER:
            named = r"(?: \(\d+ \(hold_open\.exe\)\))?"
        self.assertRegex(night.err, r"held open by another program%s, so the run could not "
                                    r"read it" % named)


if __name__ == "__main__":
    unittest.main()
