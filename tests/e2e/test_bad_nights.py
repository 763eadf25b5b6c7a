"""Nights that go wrong, met as the board's own user meets them: a main log
left read-only for one night, or for several. The first night after the
cause is gone ends with 0 and handles every log; bad nights in a row leave
one stray copy of the log, never a pile of them.

On Linux a run started as root takes on the board's user (here `nobody`),
and runs as that user here too; under Wine the run is the Windows program,
and the read-only attribute is set on the stray copy as well, as a sysop or
a backup program might leave it."""

import os
import pwd
import stat
import subprocess
import unittest

from harness import BINARY, RUNNER, TreeTest, crlf, dated

WINDOWS_BUILD = BINARY.lower().endswith(".exe")
DATE = "2024-03-15 12:00:00"
CLOSING = crlf("Thank you for using this KVT program...", "",
               "The newest version is always available at:", "telnet://bbs.example.net:23", "")
REFUSED = crlf("Could not delete file", "Could not rename file")
try:
    BOARD = pwd.getpwnam("nobody")
except KeyError:
    BOARD = None
AS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


@unittest.skipIf(AS_ROOT and not WINDOWS_BUILD and BOARD is None,
                 "needs the user nobody to run as the board")
class ReadOnlyNights(TreeTest):
    def setUp(self):
        super().setUp()
        self.tree.write("logs/node1.log", crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.tree.write("logs/node2.log", crlf("Feb 01 2024 c", "Mar 01 2024 d"))
        self.tree.write("logs/node12.log", crlf("Feb 01 2024 e", "Mar 01 2024 f"))
        self.read_only("logs/node1.log", True)

    def read_only(self, rel, on):
        os.chmod(self.tree.path(rel), 0o444 if on else 0o644)

    def night(self):
        """One night's run, as the board's user; answers the run."""
        command, env = dated(RUNNER + [BINARY, "30"], DATE)
        env = dict(env)
        if AS_ROOT and not WINDOWS_BUILD:
            for where, dirs, names in os.walk(self.tree.base):
                for name in [where] + [os.path.join(where, n) for n in dirs + names]:
                    os.lchown(name, BOARD.pw_uid, BOARD.pw_gid)
            # The clock is faked from the board's user on: libfaketime in
            # setpriv would make its semaphore as root, under the process
            # id the program then has.
            faked = [f"{name}={env.pop(name)}" for name in ("LD_PRELOAD", "FAKETIME") if name in env]
            command = ["setpriv", f"--reuid={BOARD.pw_uid}", f"--regid={BOARD.pw_gid}",
                       "--clear-groups", "env"] + faked + command
        done = subprocess.run(command, cwd=self.tree.base, input=b"", capture_output=True,
                              timeout=120, env=env)
        self.assertEqual((done.returncode, done.stderr), (0, b""), done)
        return done.stdout

    def strays(self):
        return [rel for rel in self.tree.files() if ".bak" in rel]

    def test_the_first_night_after_the_log_is_writable_again_handles_every_log(self):
        self.assertEqual(self.night(), REFUSED + CLOSING)
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Feb 01 2024 a", "Mar 01 2024 b"))
        self.assertEqual(self.tree.read("logs/node1.bak"), crlf("Mar 01 2024 b"))
        if WINDOWS_BUILD:
            self.read_only("logs/node1.bak", True)
        else:
            self.assertTrue(os.stat(self.tree.path("logs/node1.bak")).st_mode & stat.S_IWUSR,
                            "the refused copy stays writable by the run")

        self.read_only("logs/node1.log", False)
        with open(self.tree.path("logs/node2.log"), "ab") as f:
            f.write(crlf("Mar 02 2024 g"))
        self.assertEqual(self.night(), CLOSING)
        self.assertEqual(self.tree.read("logs/node1.log"), crlf("Mar 01 2024 b"))
        self.assertEqual(self.tree.read("logs/node2.log"), crlf("Mar 01 2024 d", "Mar 02 2024 g"))
        self.assertEqual(self.tree.read("logs/node12.log"), crlf("Mar 01 2024 f"))
        self.assertEqual(self.strays(), [])

    def test_read_only_nights_in_a_row_leave_one_stray_copy(self):
        for night in range(3):
            with self.subTest(night=night + 1):
                if WINDOWS_BUILD and night > 0:
                    self.read_only("logs/node1.bak", True)
                self.assertEqual(self.night(), REFUSED + CLOSING)
                self.assertEqual(self.strays(), ["logs/node1.bak"])
                self.assertEqual(self.tree.read("logs/node1.bak"), crlf("Mar 01 2024 b"))
                self.assertEqual(self.tree.read("logs/node12.log"), crlf("Mar 01 2024 f"))


if __name__ == "__main__":
    unittest.main()
