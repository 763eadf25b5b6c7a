"""Runs that meet in one BBS directory: a scheduled run and one started by
hand. The second waits for the first, saying so once, and then finds the
work done; a run that was killed never keeps the next one waiting.

Every wait here is for something the runs do (a line on their console,
their end), never for a stretch of time.
"""

import os
import selectors
import shutil
import signal
import subprocess
import sys
import unittest

from harness import BINARY, LOCK_FILE, RUNNER, TreeTest, crlf, dated

DATE = "2024-03-15 06:00:00"
WAITING = b"Waiting for another run in this directory to finish\r\n"
RENAME_FAILED = b"Could not rename file"
# Longest any single step may take before the test calls the program stuck.
STUCK = 120

# Holds the lock a run takes in logs until killed, as a run of the same user
# would; says "held" once it has it.
HOLDER = r"""
import fcntl, os, sys
fd = os.open(os.path.join(sys.argv[1], sys.argv[2]), os.O_RDWR | os.O_CREAT, 0o600)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


def command(*args):
    return dated(RUNNER + [BINARY] + list(args), DATE)[0]


DATED_ENV = dated([], DATE)[1]


def start(cwd, argv, stdin=subprocess.DEVNULL, pass_fds=()):
    # A process group of its own, so that a kill reaches the program behind
    # faketime and the runner too. Unbuffered, so that a line read leaves
    # the next one in the pipe, where read_line waits for it.
    return subprocess.Popen(argv, cwd=cwd, stdin=stdin, stdout=subprocess.PIPE, bufsize=0,
                            stderr=subprocess.PIPE, env=DATED_ENV, start_new_session=True,
                            pass_fds=pass_fds)


def read_line(process):
    """The next line the process writes, or a failure when it writes none."""
    line = b""
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while not line.endswith(b"\n"):
            if not selector.select(STUCK):
                raise AssertionError(f"no whole line from the process, only {line!r}")
            byte = process.stdout.read(1)
            if not byte:
                raise AssertionError(f"the process ended its output after {line!r}")
            line += byte
    return line


def kill(process):
    os.killpg(process.pid, signal.SIGKILL)
    process.communicate(timeout=STUCK)


class OneRunAtATime(TreeTest):
    def copy_sample(self):
        self.tree.copy_sample()

    def test_two_runs_started_together_leave_the_tree_of_one_run(self):
        self.copy_sample()
        self.assertRunOk(self.tree.run("30", date=DATE))
        one_run = self.tree.snapshot()

        # Both runs wait on a pipe and start when it closes. Pairs are run
        # until the lock has made one of them wait a few times, however fast
        # or slow the machine.
        pairs, waited = 0, 0
        while waited < 3 or pairs < 5:
            self.assertLess(pairs, 500, f"only {waited} of {pairs} pairs overlapped")
            shutil.rmtree(self.tree.path("logs"))
            self.copy_sample()
            gate, opening = os.pipe()
            runs = [start(self.tree.base, ["sh", "-c", 'cat <&"$0" >/dev/null && exec "$@"', str(gate)]
                          + command("30"), pass_fds=(gate,)) for _ in range(2)]
            os.close(gate)
            os.close(opening)
            results = [run.communicate(timeout=STUCK) + (run.returncode,) for run in runs]
            for out, err, rc in results:
                self.assertEqual((rc, err), (0, b""), out)
                self.assertNotIn(RENAME_FAILED, out)
                self.assertLessEqual(out.count(WAITING), 1)
            self.assertEqual(self.tree.snapshot(), one_run, f"pair {pairs}")
            pairs += 1
            waited += any(out.startswith(WAITING) for out, _err, _rc in results)
        print(f"\n{waited} of {pairs} pairs overlapped", file=sys.stderr)

    def test_a_run_killed_while_it_waits_for_enter_does_not_hold_up_the_next(self):
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        os.chmod(self.tree.path("logs/node1.log"), 0o444)
        stuck = start(self.tree.base, command("30"), stdin=subprocess.PIPE)
        lines = [read_line(stuck) for _ in range(2)]
        self.assertEqual(lines, [b"Could not delete file\r\n", b"Could not rename file\r\n"])
        kill(stuck)

        os.chmod(self.tree.path("logs/node1.log"), 0o644)
        run = self.tree.run("30", date=DATE, timeout=STUCK)
        self.assertRunOk(run)
        self.assertNotIn(WAITING, run.out)

    @unittest.skipIf(BINARY.lower().endswith(".exe"),
                     "flock: a Windows lock file is held by its share mode (test_windows)")
    def test_a_run_waits_untouched_while_another_holds_the_lock_and_goes_on_when_it_is_killed(self):
        self.copy_sample()
        before = self.tree.snapshot()
        holder = start(self.tree.base, [sys.executable, "-c", HOLDER, "logs", LOCK_FILE],
                       stdin=subprocess.PIPE)
        self.assertEqual(read_line(holder), b"held\n")
        waiting = start(self.tree.base, command("30"))
        self.assertEqual(read_line(waiting), WAITING)
        self.assertEqual(self.tree.snapshot(), before)
        kill(holder)
        out, err = waiting.communicate(timeout=STUCK)
        self.assertEqual((waiting.returncode, err), (0, b""), out)
        self.assertTrue(out.startswith(b"Thank you for using this KVT program"), out)
        self.assertNotEqual(self.tree.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
