"""Runs started by root, as cron or a timer starts them, in a BBS directory
whose logs belong to the board's own user (here `nobody`). Whatever that
user planted among the logs - links, FIFOs, logs of other owners - the run
touches nothing outside the base directory, loses no line, never hangs, and
leaves every log the board could append to still open to it."""

import fcntl
import grp
import os
import pwd
import stat
import subprocess
import sys
import tempfile
import unittest

from harness import (BINARY, LOCK_FILE, REMAPS_ABSOLUTE_NAMES, RUNNER, Run, Tree, TreeTest, archive,
                     crlf, dated, entries)
from test_one_run_at_a_time import STUCK, WAITING, command, kill, read_line, start

CLOSING = crlf("Thank you for using this KVT program...", "",
               "The newest version is always available at:", "telnet://bbs.example.net:23", "")
RUNNING = crlf("Running as nobody, the owner of logs")
try:
    BOARD = pwd.getpwnam("nobody")
except KeyError:
    BOARD = None
ROOT = pwd.getpwuid(0)
try:
    # A third user, neither root nor the board.
    OTHER = pwd.getpwnam("daemon")
except KeyError:
    OTHER = None
# A group the board is not in, other than its own and root's.
try:
    STRANGERS = grp.getgrnam("users").gr_gid
except KeyError:
    STRANGERS = None
SECRET = b"Feb 13 2024 root only"
LOG = crlf("Feb 13 2024 a", "Mar 01 2024 b")
DENIED = "EInOutError: Access denied"


def board_user(groups=()):
    """setpriv's words that make what follows the board's user, with only
    `groups` beside its own group."""
    return ["setpriv", f"--reuid={BOARD.pw_uid}", f"--regid={BOARD.pw_gid}",
            f"--groups={','.join(map(str, groups))}" if groups else "--clear-groups"]


def as_board(*command, cwd):
    """Runs a command as the board's user, without root's groups."""
    return subprocess.run(board_user() + list(command), cwd=cwd, capture_output=True)


def unknown_uid():
    """A user number the system has no entry for."""
    uid = 54321
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 1


def state(root):
    """Every entry below root, links not followed: its kind, bits, owner and
    bytes (or link target)."""
    return entries(root, "st_uid", "st_gid")


def lines_under(root):
    """The lines of every plain file below root."""
    lines = set()
    for where, _dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(where, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                with open(path, "rb") as f:
                    lines.update(l for l in f.read().replace(b"\r", b"").split(b"\n") if l)
    return lines


def appendable_logs(logs):
    """The main logs the board's user can append to."""
    found = set()
    for name in os.listdir(logs):
        path = os.path.join(logs, name)
        if (name.endswith(".log") and stat.S_ISREG(os.lstat(path).st_mode)
                and as_board("sh", "-c", ': >> "$1"', "sh", name, cwd=logs).returncode == 0):
            found.add(name)
    return found


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "needs root: these runs are started as root against logs owned by nobody")
@unittest.skipIf(BINARY.lower().endswith(".exe"), "a root run taking on the owner of logs is a POSIX matter")
@unittest.skipIf(BOARD is None, "needs the user nobody to own logs")
class RootRun(TreeTest):
    maxDiff = None

    def setUp(self):
        super().setUp()
        os.chmod(self.tree.base, 0o755)
        self.logs = self.tree.path("logs")
        self.outside = tempfile.mkdtemp(prefix="tarnwick-outside-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.outside])
        self.reset()

    def reset(self):
        """A fresh logs folder of the board's, and fresh files elsewhere on
        the system: what the board must never reach through us."""
        for folder in (self.logs, self.outside):
            subprocess.run(["rm", "-rf", folder], check=True)
            os.mkdir(folder, 0o755)
        os.chown(self.logs, BOARD.pw_uid, BOARD.pw_gid)
        self.put("node1.log", LOG, 0o600)
        for name, data, mode in [("secret", crlf("Feb 13 2024 root only"), 0o600),
                                 ("empty", b"", 0o666), ("copied", crlf("Mar 01 2024 b"), 0o666)]:
            with open(self.out(name), "wb") as f:
                f.write(data)
            os.chmod(self.out(name), mode)
        os.mkdir(self.out("dir"))
        os.chmod(self.out("dir"), 0o777)

    def out(self, name):
        return os.path.join(self.outside, name)

    def put(self, name, data, mode=0o644, owner=BOARD):
        path = os.path.join(self.logs, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chown(path, owner.pw_uid, owner.pw_gid)
        os.chmod(path, mode)

    def board(self, *command):
        done = as_board(*command, cwd=self.logs)
        self.assertEqual(done.returncode, 0, done)

    def kind(self, name):
        return stat.S_IFMT(os.lstat(os.path.join(self.logs, name)).st_mode)

    def owner_and_bits(self, name):
        st = os.lstat(os.path.join(self.logs, name))
        return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)

    def run_as_root(self):
        """Runs with the common checks; answers the run."""
        before_out, before_lines = state(self.outside), lines_under(self.logs)
        before_appendable = appendable_logs(self.logs)
        run = self.tree.run("30", timeout=60)
        self.assertEqual(state(self.outside), before_out, "something outside changed")
        self.assertLessEqual(before_lines, lines_under(self.logs), "a line was lost")
        self.assertLessEqual(before_appendable, appendable_logs(self.logs),
                             "the board can no longer append to a log")
        return run

    def test_planted_names_and_owners(self):
        kept_node1 = RUNNING + crlf("Kept earlier temporary file as logs\\node1.bak.1") + CLOSING
        node1_archived = (self.assertArchived, "node1.log", "Feb 13 2024 a")
        node1_whole = (self.assertLog, "node1.log", LOG)
        board_link_aside = (self.assertKind, "node1.bak.1", stat.S_IFLNK)
        cases = [
            # 1, 2: the temporary file's name taken by a link, dangling or not.
            ("temp link to a missing file", [("ln", "-s", self.out("missing"), "node1.bak")],
             kept_node1, [node1_archived, board_link_aside]),
            ("temp link to an empty file", [("ln", "-s", self.out("empty"), "node1.bak")],
             kept_node1, [node1_archived, board_link_aside]),
            ("temp link to a file of copied lines", [("ln", "-s", self.out("copied"), "node1.bak")],
             kept_node1, [node1_archived, board_link_aside]),
            # 3: an archive file as a link.
            ("archive file link", [("mkdir", "-p", "2024/Feb/13"),
                                   ("ln", "-s", self.out("empty"), "2024/Feb/13/node1.log")],
             DENIED, [node1_whole]),
            ("dangling archive file link", [("mkdir", "-p", "2024/Feb/13"),
                                            ("ln", "-s", self.out("new"), "2024/Feb/13/node1.log")],
             DENIED, [node1_whole]),
            # 4: an archive level as a link.
            ("year level link", [("ln", "-s", self.out("dir"), "2024")], DENIED, [node1_whole]),
            ("day level link",
             [("mkdir", "-p", "2024/Feb"), ("ln", "-s", self.out("dir"), "2024/Feb/13")],
             DENIED, [node1_whole]),
            # 5: a main log, or a temporary file to restore, leading to a root-only file.
            ("main log link to a root-only file",
             [("rm", "node1.log"), ("ln", "-s", self.out("secret"), "node1.log")],
             RUNNING + CLOSING, [(self.assertKind, "node1.log", stat.S_IFLNK),
                                 (self.assertNothingArchived,)]),
            ("temp to restore is a link to a root-only file",
             [("rm", "node1.log"), ("ln", "-s", self.out("secret"), "node1.bak")],
             RUNNING + CLOSING, [(self.assertKind, "node1.bak", stat.S_IFLNK),
                                 (self.assertNothingArchived,)]),
            # 6: owner and bits stay; a log the run may not give its owner stays whole.
            ("board's private log", [], RUNNING + CLOSING,
             [node1_archived, (self.assertOwned, "node1.log", 0o600),
              (self.assertOwned, "2024/Feb/13/node1.log", 0o600)]),
            ("log of another owner", [lambda: self.put("node1.log", LOG, 0o644, ROOT)],
             RUNNING + crlf("Could not delete file", "Could not rename file") + CLOSING,
             [node1_whole, (self.assertLog, "node1.bak", crlf("Mar 01 2024 b"))]),
            # 7, 8: FIFOs and devices.
            ("main log FIFO", [("rm", "node1.log"), ("mkfifo", "node1.log")], RUNNING + CLOSING,
             [(self.assertKind, "node1.log", stat.S_IFIFO), (self.assertNothingArchived,)]),
            ("temp FIFO", [("mkfifo", "node1.bak")], kept_node1,
             [node1_archived, (self.assertKind, "node1.bak.1", stat.S_IFIFO)]),
            ("archive file FIFO",
             [("mkdir", "-p", "2024/Feb/13"), ("mkfifo", "2024/Feb/13/node1.log")],
             DENIED, [node1_whole]),
            ("main log link to /dev/zero",
             [("rm", "node1.log"), ("ln", "-s", "/dev/zero", "node1.log")],
             RUNNING + CLOSING, [(self.assertNothingArchived,)]),
            # 9: a dangling link takes its name among the kept temporary files.
            # A directory where a temporary file goes is set aside as well.
            ("temp is a directory", [("mkdir", "node1.bak")], kept_node1,
             [node1_archived, (self.assertKind, "node1.bak.1", stat.S_IFDIR)]),
            ("directory as .bak.1",
             [("mkdir", "node1.bak.1"),
              ("sh", "-c", "printf 'Feb 20 2024 only copy\\r\\n' > node1.bak")],
             RUNNING + crlf("Kept earlier temporary file as logs\\node1.bak.2") + CLOSING,
             [node1_archived, (self.assertLog, "node1.bak.2", crlf("Feb 20 2024 only copy"))]),
            ("dangling link as .bak.1",
             [("ln", "-s", self.out("gone"), "node1.bak.1"),
              ("sh", "-c", "printf 'Feb 20 2024 only copy\\r\\n' > node1.bak")],
             RUNNING + crlf("Kept earlier temporary file as logs\\node1.bak.2") + CLOSING,
             [node1_archived, (self.assertLog, "node1.bak.2", crlf("Feb 20 2024 only copy"))]),
        ]
        for name, planted, outcome, checks in cases:
            with self.subTest(name):
                self.reset()
                for plant in planted:
                    plant() if callable(plant) else self.board(*plant)
                run = self.run_as_root()
                if isinstance(outcome, str):
                    self.assertFailed(run, outcome)
                    self.assertEqual(run.out, RUNNING)
                else:
                    self.assertRunOk(run, outcome)
                for check, *args in checks:
                    check(*args)

    def fresh_board_base(self):
        """Fresh logs, in a BBS directory of the board's own."""
        self.reset()
        subprocess.run(["rm", "-rf", self.tree.path("board-logs")], check=True)
        self.board_owns_base()

    def board_owns_base(self):
        """The BBS directory itself belongs to the board, as it usually does:
        the board can rename logs or put anything in its place."""
        os.chown(self.tree.base, BOARD.pw_uid, BOARD.pw_gid)

    def root_only_dir(self, owner=ROOT, mode=0o700):
        """A directory of someone else's with a log in it, outside the base."""
        path = self.out("private")
        os.mkdir(path)
        with open(os.path.join(path, "node1.log"), "wb") as f:
            f.write(crlf(SECRET.decode(), "Mar 01 2024 kept"))
        for name in ("", "node1.log"):
            os.chown(os.path.join(path, name), owner.pw_uid, owner.pw_gid)
        os.chmod(path, mode)
        return path

    def assertNothingDisclosed(self):
        self.assertNotIn(SECRET, lines_under(self.tree.base), "a root-only line reached the base")

    def test_logs_itself_planted_or_unusable(self):
        def board_link(target):
            return lambda: self.board_in_base("ln", "-s", target(), "logs")

        def root_logs():
            os.chown(self.logs, 0, 0)
            self.put("node1.log", LOG, 0o644, ROOT)

        def hard_linked_archive():
            # As fs.protected_hardlinks=0 lets the board do in an archive
            # tree of its own under root's logs.
            root_logs()
            os.makedirs(os.path.join(self.logs, "2024/Feb/13"))
            subprocess.run(["chown", "-R", f"{BOARD.pw_uid}:{BOARD.pw_gid}",
                            os.path.join(self.logs, "2024")], check=True)
            os.link(self.out("empty"), os.path.join(self.logs, "2024/Feb/13/node1.log"))

        def moved_aside():
            self.board_in_base("mv", "logs", "board-logs")

        cases = [
            # A link of the board's to root's own directory: the run becomes
            # the board before it follows it, and may not read there.
            ("board's link to a root-only directory", [moved_aside, board_link(self.root_only_dir)],
             RUNNING, DENIED),
            # To a third user's directory: the run reaches it only as the
            # board, which may read there but not write.
            ("board's link to another user's directory",
             [moved_aside, board_link(lambda: self.root_only_dir(OTHER, 0o755))], RUNNING, DENIED),
            ("hard-linked archive file", [hard_linked_archive], b"", DENIED),
            # The board's logs that the board itself may not read: a failure,
            # never taken for another run's lock nor for an empty logs.
            ("unreadable logs", [lambda: os.chmod(self.logs, 0)], RUNNING, DENIED),
        ]
        for name, setup, out, failure in cases:
            with self.subTest(name):
                self.fresh_board_base()
                if OTHER is None and "another user" in name:
                    continue
                for step in setup:
                    step()
                logs = self.tree.path("board-logs") if os.path.islink(self.logs) else self.logs
                before_logs = lines_under(logs)
                run = self.run_as_root()
                self.assertFailed(run, failure)
                self.assertEqual(run.out, out)
                self.assertLessEqual(before_logs, lines_under(logs), "a line was lost")
                self.assertNothingDisclosed()

    def test_logs_swapped_while_the_run_waits_for_the_lock(self):
        # root's own logs in the board's directory, as a careful sysop sets it
        # up: the run stays root, and the board must not lead it elsewhere.
        self.board_owns_base()
        os.chown(self.logs, 0, 0)
        self.put("node1.log", LOG, 0o644, ROOT)
        private = self.root_only_dir()
        before_out = state(self.outside)
        lock = os.open(os.path.join(self.logs, LOCK_FILE), os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        waiting = start(self.tree.base, command("30"))
        self.addCleanup(lambda: waiting.poll() is None and waiting.kill())
        self.assertEqual(read_line(waiting), WAITING)
        self.board_in_base("mv", "logs", "board-logs")
        self.board_in_base("ln", "-s", private, "logs")
        fcntl.flock(lock, fcntl.LOCK_UN)
        out, err = waiting.communicate(timeout=STUCK)
        self.assertEqual((waiting.returncode, err), (0, b""), out)
        self.assertEqual(out, CLOSING)
        self.assertEqual(state(self.outside), before_out, "something outside changed")
        self.logs = self.tree.path("board-logs")
        self.assertArchived("node1.log", "Feb 13 2024 a")
        self.assertNothingDisclosed()

    @unittest.skipIf(OTHER is None, "needs a third user, daemon")
    def test_a_third_user_holds_no_night(self):
        # Takes flock on what it is given and says so, as the third user.
        holder = r"""
import fcntl, os, sys
path, kind = sys.argv[1], sys.argv[2]
if kind.endswith("dir"):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
else:
    fd = os.open(path, os.O_RDONLY | os.O_CREAT, 0o644)
fcntl.flock(fd, fcntl.LOCK_SH if kind != "exclusive dir" else fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""
        # Each: logs' bits, what the third user holds, the run's outcome.
        cases = [
            # Anyone who may read logs can flock it: the run's lock is elsewhere.
            ("a shared flock of logs", 0o755, (self.logs, "dir"), None),
            ("an exclusive flock of logs", 0o755, (self.logs, "exclusive dir"), None),
            # Logs open to all: the third user can make the lock file first. Not
            # the run's own, it would be held for ever: the board, whose logs
            # it is, removes it and makes its own, without a wait.
            ("the third user's lock file in a sticky logs open to all", 0o1777,
             (os.path.join(self.logs, LOCK_FILE), "file"), None),
            # Left by a root run from before logs was given to the board.
            ("root's own lock file", 0o755, (self.logs, "dir"), None),
        ]
        for name, mode, (path, kind), outcome in cases:
            with self.subTest(name):
                self.reset()
                os.chmod(self.logs, mode)
                if name == "root's own lock file":
                    os.close(os.open(os.path.join(self.logs, LOCK_FILE), os.O_CREAT, 0o600))
                held = subprocess.Popen(
                    ["setpriv", f"--reuid={OTHER.pw_uid}", f"--regid={OTHER.pw_gid}",
                     "--clear-groups", sys.executable, "-c", holder, path, kind],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0,
                    start_new_session=True)
                self.addCleanup(lambda h=held: h.poll() is None and kill(h))
                self.assertEqual(read_line(held), b"held\n")
                before = lines_under(self.logs)
                run = start(self.tree.base, command("30"))
                self.addCleanup(lambda r=run: r.poll() is None and kill(r))
                self.assertEqual(read_line(run), RUNNING, "the run waits for the third user")
                out, err = run.communicate(timeout=STUCK)
                kill(held)
                if outcome == DENIED:
                    self.assertEqual(run.returncode, 217, out)
                    self.assertIn(DENIED.encode(), err)
                    self.assertEqual(out, b"")
                    self.assertEqual(lines_under(self.logs), before)
                    self.assertNothingArchived()
                else:
                    self.assertEqual((run.returncode, err, out), (0, b"", CLOSING))
                    self.assertArchived("node1.log", "Feb 13 2024 a")
                    self.assertEqual(self.owner_and_bits(LOCK_FILE),
                                     (BOARD.pw_uid, BOARD.pw_gid, 0o600))

    def board_in_base(self, *command):
        done = as_board(*command, cwd=self.tree.base)
        self.assertEqual(done.returncode, 0, done)

    def test_logs_owned_by_root_but_writable_by_others_is_refused_untouched(self):
        for mode in (0o777, 0o770, 0o1777):
            with self.subTest(oct(mode)):
                os.chown(self.logs, 0, 0)
                os.chmod(self.logs, mode)
                before = state(self.tree.base)
                run = self.tree.run("30", timeout=60)
                self.assertFailed(run, DENIED)
                self.assertEqual(run.out, crlf(
                    "Will not run as root: logs belongs to root, but others may write in it"))
                self.assertEqual(state(self.tree.base), before)

    def test_logs_of_roots_own_keep_each_logs_owner_and_bits(self):
        os.chown(self.logs, 0, 0)
        self.put("node1.log", LOG, 0o640)
        run = self.run_as_root()
        self.assertRunOk(run, CLOSING)
        self.assertArchived("node1.log", "Feb 13 2024 a")
        self.assertOwned("node1.log", 0o640)
        # The log's own group, as root may give any: no more readers than it has.
        self.assertEqual(self.owner_and_bits("2024/Feb/13/node1.log"), (0, BOARD.pw_gid, 0o640))

    @unittest.skipIf(REMAPS_ABSOLUTE_NAMES, "the emulator looks absolute link targets up in its own tree")
    def test_logs_kept_on_another_disk_through_a_link(self):
        os.rename(self.logs, self.out("board-logs"))
        os.symlink(self.out("board-logs"), self.logs)
        run = self.tree.run("30", timeout=60)
        self.assertRunOk(run, RUNNING + CLOSING)
        self.assertArchived("node1.log", "Feb 13 2024 a")
        self.assertOwned("2024/Feb/13/node1.log", 0o600)

    def board_home(self):
        """The board's home outside the BBS directory, its logs there: the
        admin's plain setup links logs to it."""
        home = self.out("home")
        os.mkdir(home)
        os.chown(home, BOARD.pw_uid, BOARD.pw_gid)
        subprocess.run(["mv", self.logs, os.path.join(home, "logs")], check=True)
        return home

    def admin_dir(self):
        """A directory only root may write in, for root's own links."""
        path = self.out("admin")
        os.mkdir(path, 0o755)
        return path

    @unittest.skipIf(REMAPS_ABSOLUTE_NAMES, "the emulator looks absolute link targets up in its own tree")
    def test_a_link_of_roots_as_logs_is_followed_only_through_what_root_alone_controls(self):
        def plain():
            os.symlink(os.path.join(self.board_home(), "logs"), self.logs)

        def through_admins_links():
            self.board_home()
            admin = self.admin_dir()
            os.symlink("../home/logs", os.path.join(admin, "current"))
            os.symlink(os.path.join(admin, "current"), self.logs)

        def swapped_for_a_link(private):
            def setup():
                plain()
                home = self.out("home")
                done = as_board("sh", "-c", f"mv logs old && ln -s {private()} logs", cwd=home)
                self.assertEqual(done.returncode, 0, done)
            return setup

        def roots_link_in_the_boards_home():
            home = self.board_home()
            os.rename(os.path.join(home, "logs"), os.path.join(home, "real"))
            os.symlink("real", os.path.join(home, "logs"))
            os.symlink(os.path.join(home, "logs"), self.logs)

        def boards_link_in_roots_directory():
            self.board_home()
            current = os.path.join(self.admin_dir(), "current")
            os.symlink("../home/logs", current)
            os.lchown(current, BOARD.pw_uid, BOARD.pw_gid)
            os.symlink(current, self.logs)

        def logs_a_second_name():
            self.board_home()
            current = os.path.join(self.admin_dir(), "current")
            os.symlink("../home/logs", current)
            # As fs.protected_hardlinks=0 lets the board do.
            os.link(current, self.logs, follow_symlinks=False)

        def second_name_in_the_boards_home():
            home = self.board_home()
            current = os.path.join(self.admin_dir(), "current")
            os.symlink("../home/logs", current)
            os.link(current, os.path.join(home, "current"), follow_symlinks=False)
            os.symlink(current, self.logs)

        def through_proc():
            subprocess.run(["mv", self.logs, self.tree.path("board-logs")], check=True)
            os.symlink("/proc/self/cwd/board-logs", self.logs)

        def boards_logs_in(parent, mode, group=0):
            """The board's logs in a directory of root's with `mode`, root's
            link to them as logs; answers where they went."""
            where = self.out(parent)
            os.makedirs(where, exist_ok=True)
            os.chown(where, 0, group)
            os.chmod(where, mode)
            subprocess.run(["mv", self.logs, os.path.join(where, "board")], check=True)
            os.symlink(os.path.join(where, "board"), self.logs)
            return os.path.join(where, "board")

        def the_boards_group_may_rename(renamed=None):
            # Where boards make their log directories: root's, open to the
            # board's group. One rename there picks the directory the run ends in.
            def setup():
                boards_logs_in("data", 0o775, BOARD.pw_gid)
                if renamed is not None:
                    os.rename(renamed(), self.out("data/theirs"))
                    done = as_board("sh", "-c", "mv board mine && mv theirs board",
                                    cwd=self.out("data"))
                    self.assertEqual(done.returncode, 0, done)
            return setup

        def roots_other_link_renamed_into_place(private):
            # Another link the administrator left in the board's directory.
            def setup():
                plain()
                os.symlink(private(), self.tree.path("spool"))
                self.board_in_base("sh", "-c", "mv logs old && mv spool logs")
            return setup

        def third_users_link_hard_linked_in():
            theirs = self.root_only_dir(OTHER, 0o755)
            os.rename(self.logs, self.tree.path("board-logs"))
            link = self.out("theirs-link")
            os.symlink(theirs, link)
            os.lchown(link, OTHER.pw_uid, OTHER.pw_gid)
            # As fs.protected_hardlinks=0 lets the board do.
            os.link(link, self.logs, follow_symlinks=False)

        def boards_middle_level_swapped_for_a_link():
            # Only the name's last step is opened without following a link:
            # one in the middle of the way must be refused too.
            home = self.board_home()
            os.mkdir(os.path.join(home, "mid"))
            os.chown(os.path.join(home, "mid"), BOARD.pw_uid, BOARD.pw_gid)
            os.rename(os.path.join(home, "logs"), os.path.join(home, "mid/logs"))
            os.symlink(os.path.join(home, "mid/logs"), self.logs)
            private = self.out("private-parent")
            os.mkdir(private, 0o700)
            os.mkdir(os.path.join(private, "logs"), 0o755)
            with open(os.path.join(private, "logs/node1.log"), "wb") as f:
                f.write(crlf(SECRET.decode(), "Mar 01 2024 kept"))
            done = as_board("sh", "-c", f"mv mid old && ln -s {private} mid", cwd=home)
            self.assertEqual(done.returncode, 0, done)

        def roots_link_in_a_directory_of_root_the_group_may_write():
            self.board_home()
            admin = self.admin_dir()
            os.chown(admin, 0, BOARD.pw_gid)
            os.chmod(admin, 0o775)
            os.symlink("../home/logs", os.path.join(admin, "current"))
            os.symlink(os.path.join(admin, "current"), self.logs)

        def chain_of_links(count):
            # `count` links in all, logs the first: Linux itself follows 40.
            def setup():
                self.board_home()
                admin = self.admin_dir()
                os.symlink("../home/logs", os.path.join(admin, f"l{count - 1}"))
                for n in range(count - 2, 0, -1):
                    os.symlink(f"l{n + 1}", os.path.join(admin, f"l{n}"))
                os.symlink(os.path.join(admin, "l1"), self.logs)
            return setup

        works = RUNNING + CLOSING
        cases = [
            ("root's link to the board's directory", plain, works),
            ("root's links alone on the way", through_admins_links, works),
            # The board replaces its own directory by a link to somebody else's.
            ("board's directory swapped for a link to a root-only one",
             swapped_for_a_link(self.root_only_dir), DENIED),
            ("board's directory swapped for a link to a third user's",
             swapped_for_a_link(lambda: self.root_only_dir(OTHER, 0o755)), DENIED),
            ("root's link in a directory the board may write", roots_link_in_the_boards_home,
             DENIED),
            ("board's link in root's directory", boards_link_in_roots_directory, DENIED),
            ("logs a second name of root's link", logs_a_second_name, DENIED),
            ("root's link on the way with a second name in the board's home",
             second_name_in_the_boards_home, DENIED),
            ("a link of /proc on the way", through_proc, DENIED),
            ("a directory of root's on the way that the board's group may write",
             the_boards_group_may_rename(), DENIED),
            ("the board renames a third user's directory into the way's end",
             the_boards_group_may_rename(lambda: self.root_only_dir(OTHER, 0o755)), DENIED),
            ("the board renames a root-only directory into the way's end",
             the_boards_group_may_rename(self.root_only_dir), DENIED),
            ("a sticky directory of root's on the way", lambda: boards_logs_in("shared", 0o1777),
             works),
            ("directories of root's alone on the way", lambda: boards_logs_in("admin", 0o755),
             works),
            ("another link of root's renamed into logs' place, to a root-only directory",
             roots_other_link_renamed_into_place(self.root_only_dir), DENIED),
            ("another link of root's renamed into logs' place, to a third user's directory",
             roots_other_link_renamed_into_place(lambda: self.root_only_dir(OTHER, 0o755)),
             DENIED),
            ("a third user's link hard-linked in as logs", third_users_link_hard_linked_in,
             DENIED),
            ("the board's level in the middle of the way swapped for a link",
             boards_middle_level_swapped_for_a_link, DENIED),
            ("root's link in a directory of root's that the group may write",
             roots_link_in_a_directory_of_root_the_group_may_write, DENIED),
            ("as many links as the system follows", chain_of_links(40), works),
            ("one link more than the system follows", chain_of_links(41), DENIED),
        ]
        for name, setup, outcome in cases:
            with self.subTest(name):
                self.fresh_board_base()
                if OTHER is None and "third user" in name:
                    continue
                where = setup() or self.out("home/logs")
                before = state(self.tree.base), state(self.outside)
                run = self.tree.run("30", timeout=60)
                if outcome == DENIED:
                    self.assertFailed(run, DENIED)
                    self.assertEqual(run.out, b"")
                    self.assertEqual((state(self.tree.base), state(self.outside)), before,
                                     "something was touched")
                    continue
                self.assertRunOk(run, outcome)
                self.logs = where
                try:
                    self.assertArchived("node1.log", "Feb 13 2024 a")
                    self.assertOwned("node1.log", 0o600)
                    self.assertOwned("2024/Feb/13/node1.log", 0o600)
                finally:
                    self.logs = self.tree.path("logs")

    def test_an_owner_without_an_entry_is_not_taken_on(self):
        # No user of its own, so no groups of its own: the run would keep
        # whatever group it was given.
        uid = unknown_uid()
        os.chown(self.logs, uid, uid)
        before = state(self.tree.base)
        run = self.tree.run("30", timeout=60)
        self.assertFailed(run, DENIED)
        self.assertEqual(run.out, crlf(f"Could not run as {uid}, the owner of logs"))
        self.assertEqual(state(self.tree.base), before)

    def run_in(self, user_words, umask):
        """A run as `user_words` make it (none: root's own) under `umask`."""
        command, env = dated(RUNNER + [BINARY, "30"], "2024-03-15 12:00:00")
        if user_words:
            # The clock's library is loaded only once the user is changed: one
            # loaded as root leaves a semaphore the board may not open.
            preload = {k: v for k, v in env.items() if os.environ.get(k) != v}
            command = user_words + ["env"] + [f"{k}={v}" for k, v in preload.items()] + command
            env = {k: v for k, v in env.items() if k not in preload}
        old = os.umask(umask)
        try:
            return Run(subprocess.run(command, cwd=self.tree.base, input=b"", capture_output=True,
                                      timeout=60, env=env))
        finally:
            os.umask(old)

    def made_under_logs(self):
        """Owner, group and bits of everything below logs."""
        found = {}
        for where, dirs, names in os.walk(self.logs):
            for name in dirs + names:
                path = os.path.join(where, name)
                st = os.lstat(path)
                if os.path.relpath(path, self.logs) == LOCK_FILE:
                    continue
                found[os.path.relpath(path, self.logs)] = (st.st_uid, st.st_gid,
                                                           stat.S_IMODE(st.st_mode))
        return found

    @unittest.skipIf(STRANGERS is None, "needs the group users, which the board is not in")
    def test_what_a_run_makes_gets_its_logs_group_and_bits_never_wider(self):
        nogroup = BOARD.pw_gid
        root_run, board_run = [], board_user()
        # Started with supplementary groups, as a shell of root's may be: the
        # board taken on has its own groups only.
        root_with_groups = ["setpriv", f"--groups={STRANGERS}"]
        # Each: how the run is started, the umask; logs' and node1.log's group
        # and bits; then the group and bits of the new node1.log, of each day
        # level and of the archive file.
        cases = [
            # logs of another group than the board's own: the run takes on the
            # board with its own group, and every log is shortened.
            ("logs of another group", root_run, 0o022, (STRANGERS, 0o750), (nogroup, 0o640),
             (nogroup, 0o640), (nogroup, 0o700), (nogroup, 0o640)),
            # What `chown -R board` leaves: the board's run may not give group
            # root, so nothing it makes gets group bits.
            ("a tree of group root, the board's own run", board_run, 0o022, (0, 0o750),
             (0, 0o640), (nogroup, 0o600), (nogroup, 0o700), (nogroup, 0o600)),
            # A set-group-ID logs gives its group to everything made in it:
            # the archive file takes its log's group instead, and the levels,
            # whose group the board is not in, the board's own.
            ("set-group-ID logs of another group", root_run, 0o022, (STRANGERS, 0o2750),
             (nogroup, 0o640), (nogroup, 0o640), (nogroup, 0o700), (nogroup, 0o640)),
            ("umask 000", root_run, 0o000, (nogroup, 0o755), (nogroup, 0o644),
             (nogroup, 0o644), (nogroup, 0o755), (nogroup, 0o644)),
            ("umask 077", root_run, 0o077, (nogroup, 0o755), (nogroup, 0o644),
             (nogroup, 0o644), (nogroup, 0o755), (nogroup, 0o644)),
            ("sticky logs open to all", root_run, 0o022, (nogroup, 0o1777), (nogroup, 0o600),
             (nogroup, 0o600), (nogroup, 0o1777), (nogroup, 0o600)),
            # The board's log kept for one of its other groups stays that
            # group's, though its owner is already the board.
            ("a log of one of the board's other groups", board_user([STRANGERS]), 0o022,
             (nogroup, 0o755), (STRANGERS, 0o640), (STRANGERS, 0o640), (nogroup, 0o755),
             (STRANGERS, 0o640)),
            ("a root run with other groups of its own", root_with_groups, 0o022,
             (nogroup, 0o755), (STRANGERS, 0o640), (nogroup, 0o600), (nogroup, 0o755),
             (nogroup, 0o600)),
        ]
        for (name, user, umask, logs, log, new_log, level, archived) in cases:
            with self.subTest(name):
                self.reset()
                os.chown(self.logs, BOARD.pw_uid, logs[0])
                os.chmod(self.logs, logs[1])
                for node in ("node1.log", "node2.log"):
                    self.put(node, LOG, log[1], BOARD)
                    os.chown(os.path.join(self.logs, node), BOARD.pw_uid, log[0])
                before_out = state(self.outside)
                run = self.run_in(user, umask)
                as_root = user is root_run or user is root_with_groups
                self.assertRunOk(run, (RUNNING if as_root else b"") + CLOSING)
                self.assertEqual(state(self.outside), before_out, "something outside changed")
                made = {name: (BOARD.pw_uid, *new_log) for name in ("node1.log", "node2.log")}
                # The boundary line is archived too, in a day of its own.
                days = ("2024/Feb/13", "2024/Mar/01")
                made.update({level_name: (BOARD.pw_uid, *level)
                             for level_name in ("2024", "2024/Feb", "2024/Mar") + days})
                made.update({f"{day}/{name}": (BOARD.pw_uid, *archived)
                             for day in days for name in ("node1.log", "node2.log")})
                self.assertEqual(self.made_under_logs(), made)
                for node in ("node1.log", "node2.log"):
                    self.assertArchived(node, "Feb 13 2024 a")

    def test_read_only_file_system_reports_access_denied(self):
        subprocess.run(["rm", "-rf", self.logs], check=True)
        os.mkdir(self.logs, 0o755)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o",
                                  f"size=1m,mode=0755,uid={BOARD.pw_uid},gid={BOARD.pw_gid}",
                                  "tarnwick-ro", self.logs], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a file system here: {mounted.stderr!r}")
        self.addCleanup(subprocess.run, ["umount", self.logs])
        self.put("node1.log", LOG, 0o600)
        subprocess.run(["mount", "-o", "remount,ro", self.logs], check=True)
        run = self.run_as_root()
        self.assertFailed(run, DENIED)
        self.assertEqual(run.out, RUNNING)
        self.assertLog("node1.log", LOG)

    # Checks for the table.

    def assertLog(self, name, data):
        with open(os.path.join(self.logs, name), "rb") as f:
            self.assertEqual(f.read(), data, name)
        self.assertEqual(self.kind(name), stat.S_IFREG)

    def assertArchived(self, name, *lines):
        self.assertLog(os.path.join("2024/Feb/13", name), archive(41, *lines))
        self.assertLog(name, crlf("Mar 01 2024 b"))

    def assertKind(self, name, kind):
        self.assertEqual(self.kind(name), kind, name)

    def assertOwned(self, name, bits):
        self.assertEqual(self.owner_and_bits(name), (BOARD.pw_uid, BOARD.pw_gid, bits), name)

    def assertNothingArchived(self):
        self.assertFalse(os.path.lexists(os.path.join(self.logs, "2024")))


if __name__ == "__main__":
    unittest.main()
