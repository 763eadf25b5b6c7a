"""A bulletin board that writes while the program runs: a second process
appends numbered lines to several logs, opening, appending and closing for
each line, while the program runs again and again.

Lines the board adds while a log is copied are copied too, until a look
after the sync finds nothing new; then the new main log takes the old one's
place in one step, so the board never finds the log missing, and whatever a
writer that had the old log open still appended is read from our handle and
added to the new one. What remains are two races no reader of an unlocked
file can close: a writer that opened the old log before the swap and writes
after our last read of it, and a read that meets a line half written (its
two parts become two lines). At hundreds of lines a second into each log,
far beyond a real board, that costs about one line in a thousand, and only
under heavy load; the test allows one in a hundred. Without the look after
the sync most lines written during each copy were lost."""

import os
import re
import subprocess
import sys
import time
import unittest

from harness import BINARY, TreeTest, crlf

# The writer: one line per open, append, close, as the board writes; each
# line in one write call. It numbers lines from 0 and, when told to stop,
# prints how many it wrote.
WRITER = r"""
import os, sys, time
base, stop = sys.argv[1], sys.argv[2]
logs = [("node1.log", "Mar 15 2024 12:00 node1 #%d"), ("node2.log", "Mar 15 2024 12:00 node2 #%d"),
        ("node7.log", "Mar 15 2024 12:00 node7 #%d"), ("server_binkp.log", "Mar 15 12:00:00 binkp #%d")]
n = 0
while not os.path.exists(stop):
    name, form = logs[n % len(logs)]
    fd = os.open(os.path.join(base, "logs", name), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
    os.write(fd, (form % n).encode() + b"\r\n")
    os.close(fd)
    n += 1
    time.sleep(0.0005)
print(n)
"""

NUMBER = re.compile(rb"#(\d+)$")


# On Windows the board cannot open a log for writing while the program holds
# it; under Wine the writer here is a Linux process that no share mode stops,
# which no Windows board could do.
@unittest.skipIf(BINARY.lower().endswith(".exe"), "POSIX only: Windows share modes stop the board")
class BoardWritingMeanwhile(TreeTest):
    RUNS = 40

    def test_no_line_is_lost_while_the_board_appends(self):
        old = {"node1.log": "Feb 01 2024 10:00 node1 old", "node2.log": "Feb 01 2024 10:00 node2 old",
               "node7.log": "Feb 01 2024 10:00 node7 old", "server_binkp.log": "Feb 01 10:00:00 binkp old"}
        for name, line in old.items():
            self.tree.write("logs/" + name, crlf(line))
        stop = self.tree.path("stop-writing")
        writer = subprocess.Popen([sys.executable, "-c", WRITER, self.tree.base, stop],
                                  stdout=subprocess.PIPE)
        runs = []
        started = time.monotonic()
        try:
            time.sleep(0.05)
            for _ in range(self.RUNS):
                runs.append(self.tree.run("30"))
        finally:
            open(stop, "w").close()
            written = int(writer.communicate(timeout=30)[0])
        elapsed = time.monotonic() - started
        # One more run with the board quiet settles what the last ones left.
        runs.append(self.tree.run("30"))
        for run in runs:
            self.assertEqual(run.rc, 0, run)

        seen = {}
        broken = []
        for rel in self.tree.files():
            if not rel.startswith("logs/"):
                continue
            for line in self.tree.read(rel).replace(b"\r\n", b"\n").split(b"\n"):
                if b"#" not in line:
                    continue
                match = NUMBER.search(line)
                if match is None:
                    broken.append((rel, line))
                    continue
                seen.setdefault(int(match.group(1)), []).append(rel)
        missing = [n for n in range(written) if n not in seen]
        kept_aside = [rel for rel in self.tree.files() if re.search(r"\.bak(\.\d+)?$", rel)]
        # Archive files lie below logs/<year>/<month>/<day>/.
        twice = {n: places for n, places in seen.items()
                 if sum(p.count("/") > 1 for p in places) > 1}
        failed_renames = sum(run.out.count(b"Could not rename file") for run in runs)
        stats = (f"{len(runs)} runs in {elapsed:.1f} s, {written} lines written, "
                 f"{len(missing)} missing {missing}, {len(broken)} broken, "
                 f"{len(twice)} archived twice, {failed_renames} renames after the board made "
                 f"the log anew, temporary files left: {len(kept_aside)}")
        print("\n" + stats, file=sys.stderr)
        self.assertGreater(written, 500, "the writer kept up a high rate: " + stats)
        self.assertLessEqual(len(missing), written // 100, stats)
        self.assertEqual(failed_renames, 0, stats)
        self.assertEqual(kept_aside, [], stats)
        self.assertEqual(broken, [])
        self.assertEqual(twice, {})


if __name__ == "__main__":
    unittest.main()
