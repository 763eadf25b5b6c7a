"""Small helpers for end-to-end tests: a base directory per test, the real
binary run in it under a fixed date, and readable checks on what it left.

TARNWICK names the binary. TARNWICK_RUNNER, when set, is put in front of it
(for instance "wine" for the Windows build, qemu-user for an ARM build). The
date is fixed with faketime: TARNWICK_FAKETIME_PRELOAD names the libfaketime
built for the binary's machine when that is not this one (an ARM build run
under qemu-user, which passes it on to the emulated program's loader),
after whatever must be preloaded before it.
"""

import os
import shlex
import shutil
import stat
import subprocess
import sysconfig
import tempfile
import time
import unittest

BINARY = os.environ.get("TARNWICK", os.path.join(os.path.dirname(__file__), "../../build/tarnwick"))
RUNNER = shlex.split(os.environ.get("TARNWICK_RUNNER", ""))
# qemu-user given the target's library tree (-L) looks every absolute name up
# there first, "/" included: a program walking a link's target from "/" finds
# that tree, not this machine's.
REMAPS_ABSOLUTE_NAMES = "-L" in RUNNER
# The empty file a POSIX run locks in logs, its own user's; it stays.
LOCK_FILE = ".tarnwick-lock"
FAKETIME = shutil.which("faketime")


def host_libfaketime():
    """This machine's own libfaketime: with other architectures' copies
    installed beside it (Debian multiarch), only the one of this machine's
    triplet can be preloaded here."""
    triplet = sysconfig.get_config_var("MULTIARCH")
    for path in ([f"/usr/lib/{triplet}/faketime/libfaketime.so.1"] if triplet else []) + [
            "/usr/lib/faketime/libfaketime.so.1"]:
        if os.path.exists(path):
            return path
    return None


LIBFAKETIME = os.environ.get("TARNWICK_FAKETIME_PRELOAD") or host_libfaketime()
RUN_ENV = dict(os.environ)
# libfaketime would shift every file time by the faked date's distance from
# now; a log is dated by its real modification time, which tests set.
RUN_ENV["NO_FAKE_STAT"] = "1"
if RUNNER:
    # Wine's server keeps the real monotonic clock; a client whose monotonic
    # clock is shifted by years waits on it for ever. The calendar date is
    # still faked.
    RUN_ENV["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
    # Wine's own notes would land in the program's standard error.
    RUN_ENV.setdefault("WINEDEBUG", "-all")



def dated(command, date, env=RUN_ENV):
    """The command and environment that run `command` as on `date`.

    The library is preloaded directly where it is found rather than through
    the faketime wrapper: the wrapper names a semaphore after its process id,
    and a wrapper killed along with its run leaves that name behind, so a
    later wrapper that gets the same id cannot start at all."""
    if date is None:
        return command, env
    if LIBFAKETIME is None:
        return [FAKETIME, "-f", "@" + date] + command, env
    env = dict(env)
    if RUNNER and os.path.basename(RUNNER[0]).startswith("qemu-"):
        # qemu-user sets these for the emulated program alone: a program of
        # this machine started on the way (sh in the run lock tests) cannot
        # load the other machine's library.
        env["QEMU_SET_ENV"] = ",".join(filter(None, [env.get("QEMU_SET_ENV"),
                                                     "LD_PRELOAD=" + LIBFAKETIME]))
    else:
        env["LD_PRELOAD"] = " ".join(filter(None, [LIBFAKETIME, env.get("LD_PRELOAD")]))
    env["FAKETIME"] = "@" + date
    return command, env


# The shipped sample BBS tree, and when its logs were last written.
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample")
SAMPLE_WRITTEN = "2024-03-15 23:59:00"

TITLE = b"KVT Log Manager 1.0a"
RULE39 = b"-=" * 19 + b"-"
RULE41 = b"-=" * 20 + b"-"


def crlf(*lines):
    """The bytes of lines each ended with CR LF."""
    return b"".join((l.encode("latin-1") if isinstance(l, str) else l) + b"\r\n" for l in lines)


def header(rule_width=39):
    rule = RULE39 if rule_width == 39 else RULE41
    side = (77 - len(rule)) // 2
    return crlf(b"", b" " * 28 + TITLE + b" " * 29, b" " * side + rule + b" " * side, b"")


def archive(rule_width, *lines):
    """A new archive file: its header, then the lines."""
    return header(rule_width) + crlf(*lines)


class Run:
    def __init__(self, completed):
        self.rc = completed.returncode
        self.out = completed.stdout
        self.err = completed.stderr

    def __repr__(self):
        return f"rc={self.rc} out={self.out!r} err={self.err!r}"


def entries(root, *fields):
    """Every entry below `root`, by its name relative to it, links not
    followed: its mode (kind and bits), its bytes or link target, and the
    named fields of its lstat ("st_uid", "st_mtime_ns", ...)."""
    found = {}
    for where, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(where, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                what = os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    what = f.read()
            else:
                what = None
            found[os.path.relpath(path, root)] = (st.st_mode, what) + tuple(getattr(st, f) for f in fields)
    return found


class Tree:
    """A base directory (the BBS directory) with a logs folder under it."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="tarnwick-e2e-")

    def cleanup(self):
        for root, dirs, files in os.walk(self.base):
            for name in dirs + files:
                try:
                    os.chmod(os.path.join(root, name), 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.base, ignore_errors=True)

    def path(self, rel):
        return os.path.join(self.base, *rel.replace("\\", "/").split("/"))

    def write(self, rel, data, written=None):
        """Writes the file; `written` ("2024-03-15 06:00:00", local time)
        is the time it was last written, now when not given."""
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data.encode("latin-1") if isinstance(data, str) else data)
        if written is not None:
            self.touch(rel, written)

    def touch(self, rel, written):
        """Sets the time the file was last written: `written`, local time."""
        stamp = time.mktime(time.strptime(written, "%Y-%m-%d %H:%M:%S"))
        os.utime(self.path(rel), (stamp, stamp))

    def copy_sample(self):
        """The sample's logs into logs, with the times they were written (a
        checkout gives them the time of the checkout)."""
        shutil.copytree(os.path.join(SAMPLE, "logs"), self.path("logs"), dirs_exist_ok=True)
        for name in os.listdir(os.path.join(SAMPLE, "logs")):
            self.touch("logs/" + name, SAMPLE_WRITTEN)

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def exists(self, rel):
        return os.path.isfile(self.path(rel))

    def files(self):
        """Every file under the base directory, relative, with "/"; the lock
        file a POSIX run leaves in logs aside."""
        found = []
        for root, _dirs, names in os.walk(self.base):
            for name in names:
                found.append(os.path.relpath(os.path.join(root, name), self.base).replace(os.sep, "/"))
        return sorted(rel for rel in found if rel != "logs/" + LOCK_FILE)

    def dirs(self):
        found = []
        for root, dirs, _names in os.walk(self.base):
            for name in dirs:
                found.append(os.path.relpath(os.path.join(root, name), self.base).replace(os.sep, "/"))
        return sorted(found)

    def snapshot(self):
        return {rel: self.read(rel) for rel in self.files()}

    def run(self, *args, date="2024-03-15 12:00:00", stdin=b"", timeout=120):
        command, env = dated(RUNNER + [BINARY] + list(args), date)
        completed = subprocess.run(command, cwd=self.base, input=stdin, capture_output=True,
                                   timeout=timeout, env=env)
        return Run(completed)


class TreeTest(unittest.TestCase):
    """A test case with a fresh tree in self.tree."""

    def setUp(self):
        if FAKETIME is None:
            self.fail("faketime is needed for the end-to-end tests (Debian package faketime)")
        self.tree = Tree()
        self.addCleanup(self.tree.cleanup)

    def mount_small(self, path, options):
        """A tmpfs mounted on `path` with `options` ("size=64k"), unmounted
        at the end; the test is skipped where none can be mounted."""
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no tmpfs: " + mounted.stderr.decode())
        self.addCleanup(subprocess.run, ["umount", path])

    def assertRunOk(self, run, out=None):
        self.assertEqual(run.rc, 0, run)
        self.assertEqual(run.err, b"", run)
        if out is not None:
            self.assertEqual(run.out, out)

    def assertFailed(self, run, kind_and_message):
        """Exit 217 with the report naming the failure kind and message."""
        self.assertEqual(run.rc, 217, run)
        lines = run.err.split(b"\r\n")
        self.assertGreaterEqual(len(lines), 5, run)
        self.assertRegex(lines[0], rb"^An unhandled exception occurred at \$[0-9A-F]{8}:$")
        self.assertEqual(lines[1], kind_and_message.encode("latin-1"))
        self.assertRegex(lines[2], rb"^  \$[0-9A-F]{8}")
        self.assertEqual(lines[-2:], [b"", b""], "the report ends with an empty line")
