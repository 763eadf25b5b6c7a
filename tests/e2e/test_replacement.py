"""The step that puts a log's new content in its place, watched on the real
system: a log the board makes anew while the run is about to swap keeps its
lines, and archive files on a file system of their own reach the disk
before their main log is shortened.

The run is held at its sync of the temporary file, the last step before the
swap, by a preloaded library that waits on a pipe until the test closes it:
no wait here is a stretch of time."""

import os
import re
import shutil
import subprocess
import unittest

from harness import BINARY, RUN_ENV, RUNNER, TreeTest, crlf, dated

DATE = "2024-03-15 12:00:00"
CLOSING = crlf("Thank you for using this KVT program...", "",
               "The newest version is always available at:", "telnet://bbs.example.net:23", "")
REFUSED = crlf("Could not delete file", "Could not rename file")
HOLD = os.environ.get("TARNWICK_HOLD_SYNC")
STRACE = shutil.which("strace")
AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


@unittest.skipUnless(HOLD and not RUNNER, "needs the hold library preloaded into a native build")
class LogMadeAnewBeforeTheSwap(TreeTest):
    def test_the_new_log_keeps_its_lines_and_the_copy_stays(self):
        old = crlf("Feb 01 2024 a", "Mar 01 2024 b")
        fresh = crlf("Mar 15 2024 written after the rotation")
        self.tree.write("logs/node1.log", old)
        self.tree.write("logs/node2.log", crlf("Feb 01 2024 c", "Mar 01 2024 d"))
        tell_read, tell_write = os.pipe()
        wait_read, wait_write = os.pipe()
        command, env = dated([BINARY, "30"], DATE)
        env = dict(env, TARNWICK_HOLD_SYNC_OF="/logs/node1.bak", TARNWICK_HOLD_TELL=str(tell_write),
                   TARNWICK_HOLD_WAIT=str(wait_read))
        env["LD_PRELOAD"] = " ".join(filter(None, [HOLD, env.get("LD_PRELOAD")]))
        run = subprocess.Popen(command, cwd=self.tree.base, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               pass_fds=(tell_write, wait_read))
        os.close(tell_write)
        os.close(wait_read)
        try:
            with os.fdopen(tell_read, "rb") as told:
                # Ends empty if the run ended without ever getting there.
                self.assertEqual(told.readline(), b"held\n")
                # The board's rotation: the old log moves on, a new one is
                # begun under its name.
                os.rename(self.tree.path("logs/node1.log"), self.tree.path("logs/node1.log.1"))
                self.tree.write("logs/node1.log", fresh)
        finally:
            os.close(wait_write)
            out, err = run.communicate(timeout=120)
        self.assertEqual((run.returncode, err), (0, b""))
        self.assertEqual(out, REFUSED + CLOSING)
        self.assertEqual(self.tree.read("logs/node1.log"), fresh)
        self.assertEqual(self.tree.read("logs/node1.log.1"), old)
        self.assertEqual(self.tree.read("logs/node1.bak"), crlf("Mar 01 2024 b"))
        self.assertEqual(self.tree.read("logs/node2.log"), crlf("Mar 01 2024 d"))


@unittest.skipUnless(AS_ROOT and STRACE and not RUNNER,
                     "needs root to mount a tmpfs, strace, and a native build")
class ArchiveOnAFileSystemOfItsOwn(TreeTest):
    def test_each_archive_file_there_is_synced_before_its_log_is_shortened(self):
        year = self.tree.path("logs/2024")
        os.makedirs(year)
        if subprocess.run(["mount", "-t", "tmpfs", "tarnwick-test", year],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", year])
        for node in (1, 2):
            self.tree.write(f"logs/node{node}.log",
                            crlf(f"Feb 01 2024 {node} a", f"Feb 02 2024 {node} b", "Mar 01 2024 c"))
        trace = self.tree.path("trace")
        # LeakSanitizer cannot work under ptrace: a sanitized build leaves
        # its leak check to the other suites here.
        env = dict(RUN_ENV)
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        command, env = dated([STRACE, "-f", "-qq", "-y", "-o", trace, "-e",
                              "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2",
                              BINARY, "30"], DATE, env)
        done = subprocess.run(command, cwd=self.tree.base, env=env, input=b"",
                              capture_output=True, timeout=120)
        self.assertEqual((done.returncode, done.stderr, done.stdout), (0, b"", CLOSING))
        with open(trace, encoding="latin-1") as f:
            calls = f.read().splitlines()
        archives = [rel for rel in self.tree.files() if rel.startswith("logs/2024/")]
        self.assertEqual(len(archives), 6, archives)  # two days and the boundary's, two logs
        for rel in archives:
            log = os.path.basename(rel)
            swap = next(i for i, call in enumerate(calls)
                        if re.search(r"rename\w*\(.*\"" + re.escape(log) + r"\"", call))
            synced = [i for i, call in enumerate(calls)
                      if re.search(r"f(data)?sync\(\d+<" + re.escape(self.tree.path(rel)) + ">", call)]
            self.assertTrue(synced and synced[0] < swap, f"{rel} not synced before {log} was replaced")


if __name__ == "__main__":
    unittest.main()
