"""A bulletin board that writes while the program runs, again and again.

Two kinds of writer append numbered lines to the logs meanwhile. One opens,
appends and closes for each line, as fast as this machine lets it: what it
adds while a log is copied is copied too, and what it still appends to the
old log after the swap is copied once it lets go. The other keeps one log
open for the whole time, as a server does: that log gets what Windows gives
it, the report at its opening, or the refused deletion right before its
replacement, and is never replaced under the writer.

The test adapts to the machine: it runs the program until the writer has
gone on during a fixed number of runs and written a fixed number of lines,
whatever that takes here; the cap on runs is only a safety net. It asserts
no rate and no duration, and prints its figures. Nothing may be lost."""

import os
import re
import subprocess
import sys
import unittest

from harness import BINARY, TreeTest, crlf

# The writer numbers its lines from 0; they are dated before the days kept,
# so that each run archives them and the logs stay short however many come.
# Each line carries its number twice,
# so that a line cut in two shows. It keeps its count in a shared file for
# the test to see it go on, and prints the count when told to stop. A test
# killed before it could tell it (a time-out) takes the writer with it: the
# writer stops once its parent is gone.
WRITER = r"""
import mmap, os, struct, sys
base, stop, progress, how = sys.argv[1:5]
parent = os.getppid()
forms = {"node1.log": "Feb 10 2024 12:00 node1 #%d %d", "node2.log": "Feb 10 2024 12:00 node2 #%d %d",
         "node7.log": "Feb 10 2024 12:00 node7 #%d %d", "server_binkp.log": "Feb 10 12:00:00 binkp #%d %d"}
names = sys.argv[5:]
paths = [os.path.join(base, "logs", name) for name in names]
with open(progress, "r+b") as f:
    count = mmap.mmap(f.fileno(), 8)
held = [os.open(p, os.O_WRONLY | os.O_APPEND) for p in paths] if how == "hold" else None
n = 0
while not os.path.exists(stop) and os.getppid() == parent:
    i = n % len(names)
    line = (forms[names[i]] % (n, n)).encode() + b"\r\n"
    if held:
        os.write(held[i], line)
    else:
        fd = os.open(paths[i], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
        os.write(fd, line)
        os.close(fd)
    n += 1
    count[:8] = struct.pack("q", n)
    if held:
        os.sched_yield()
print(n)
"""

LINE = re.compile(rb"#(\d+) (\d+)$")
OLD = {"node1.log": "Feb 01 2024 10:00 node1 old", "node2.log": "Feb 01 2024 10:00 node2 old",
       "node7.log": "Feb 01 2024 10:00 node7 old", "server_binkp.log": "Feb 01 10:00:00 binkp old"}


# On Windows the board cannot open a log for writing while the program holds
# it; under Wine the writer here is a Linux process that no share mode stops,
# which no Windows board could do.
@unittest.skipIf(BINARY.lower().endswith(".exe"), "POSIX only: Windows share modes stop the board")
class BoardWritingMeanwhile(TreeTest):
    # Runs the writer must have gone on during, and lines it must have
    # written, before the test stops; more with TARNWICK_CONCURRENT_RUNS.
    OVERLAPS = int(os.environ.get("TARNWICK_CONCURRENT_RUNS", "30"))
    LINES = 20000
    # The safety net against a writer that never gets going.
    MAX_RUNS = 50 * OVERLAPS

    def drive(self, how, written_to, overlaps, lines):
        for name, line in OLD.items():
            self.tree.write("logs/" + name, crlf(line))
        progress = self.tree.path("writer-progress")
        with open(progress, "wb") as f:
            f.write(bytes(8))
        stop = self.tree.path("stop-writing")
        writer = subprocess.Popen([sys.executable, "-c", WRITER, self.tree.base, stop, progress, how]
                                  + written_to, stdout=subprocess.PIPE)

        def count():
            with open(progress, "rb") as f:
                return int.from_bytes(f.read(8), sys.byteorder)

        runs, overlapped = [], 0
        try:
            while len(runs) < self.MAX_RUNS and (overlapped < overlaps or count() < lines):
                before = count()
                runs.append(self.tree.run("30"))
                overlapped += count() > before
        finally:
            open(stop, "w").close()
            written = int(writer.communicate(timeout=60)[0])
        # One more run with the board quiet settles what the last ones left.
        runs.append(self.tree.run("30"))
        return runs, overlapped, written

    def collect(self, written):
        seen, broken = {}, []
        for rel in self.tree.files():
            if not rel.startswith("logs/"):
                continue
            for line in self.tree.read(rel).replace(b"\r\n", b"\n").split(b"\n"):
                if b"#" not in line:
                    continue
                match = LINE.search(line)
                if match is None or match.group(1) != match.group(2):
                    broken.append((rel, line))
                    continue
                seen.setdefault(int(match.group(1)), []).append(rel)
        missing = [n for n in range(written) if n not in seen]
        # Archive files lie below logs/<year>/<month>/<day>/.
        twice = {n: places for n, places in seen.items()
                 if sum(p.count("/") > 1 for p in places) > 1}
        old_lost = [name for name, line in OLD.items()
                    if not any(line.encode() in self.tree.read(rel) for rel in self.tree.files()
                               if rel.startswith("logs/"))]
        return missing, broken, twice, old_lost

    @staticmethod
    def outcome(run):
        """"refused" for a run that refused a log another program had open,
        as Windows does; "done" for a clean run; None for anything else."""
        if run.rc == 217:
            lines = run.err.split(b"\r\n")
            refused = (len(lines) >= 5 and lines[1] == b"EInOutError: Access denied"
                       and re.match(rb"^An unhandled exception occurred at \$[0-9A-F]{8}:$", lines[0]))
            return "refused" if refused else None
        if run.rc != 0 or run.err:
            return None
        out = run.out.replace(b"Could not delete file\r\nCould not rename file\r\n", b"")
        if b"Could not " in out:
            return None
        return "refused" if out != run.out else "done"

    def check(self, how, runs, overlapped, written):
        outcomes = [self.outcome(run) for run in runs]
        refusals = outcomes[:-1].count("refused")
        odd = [run for run, outcome in zip(runs, outcomes) if outcome is None]
        missing, broken, twice, old_lost = self.collect(written)
        kept_aside = [rel for rel in self.tree.files() if re.search(r"\.bak\.\d+$", rel)]
        stats = (f"{how}: {len(runs)} runs, {overlapped} while the writer went on, "
                 f"{written} lines written, {refusals} refused as Windows would, "
                 f"{len(missing)} lost {missing[:20]}, {len(broken)} broken {broken[:5]}, "
                 f"{len(twice)} archived twice, old lines lost {old_lost}, "
                 f"temporary files kept aside {kept_aside}, other outcomes {odd[:3]}")
        print("\n" + stats, file=sys.stderr)
        self.assertGreater(overlapped, 0, "the writer never went on during a run: " + stats)
        self.assertEqual(missing, [], stats)
        self.assertEqual(broken, [], stats)
        self.assertEqual(twice, {}, stats)
        self.assertEqual(old_lost, [], stats)
        self.assertEqual(kept_aside, [], stats)
        self.assertEqual(odd, [], stats)
        self.assertEqual(outcomes[-1], "done", runs[-1])
        return refusals

    def test_a_writer_that_opens_appends_and_closes_per_line_loses_nothing(self):
        runs, overlapped, written = self.drive("per-line", list(OLD), self.OVERLAPS, self.LINES)
        self.check("per-line writer", runs, overlapped, written)
        # The quiet run replaced every log: no temporary file is left.
        self.assertEqual([rel for rel in self.tree.files() if rel.endswith(".bak")], [])

    def test_a_writer_that_holds_its_log_open_gets_the_windows_outcome(self):
        # The held log comes after logs nobody writes, which are handled.
        runs, overlapped, written = self.drive("hold", ["node2.log"], self.OVERLAPS // 4,
                                               self.LINES // 10)
        refusals = self.check("holding writer", runs, overlapped, written)
        # Every run met the held log: each refused it or replaced it without
        # loss, which the figures above show.
        self.assertGreater(refusals, 0)
        for name in ("node1.log", "node7.log", "server_binkp.log"):
            self.assertEqual(self.tree.read("logs/" + name), crlf(OLD[name]), name)


if __name__ == "__main__":
    unittest.main()
