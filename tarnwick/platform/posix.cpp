// The platform on POSIX systems.
//
// Every name arrives as one entry of a directory held open, and is looked
// up from that directory's handle by the *at calls: never through the
// current directory, which nothing here changes, and never through a
// separator. Windows refuses a second open of a file that is open for
// writing, and any open for writing of a file that is open at all; POSIX
// has no such share modes, so this layer keeps the rule for the files this
// process holds open.
//
// Whoever may write in `logs` can put links, FIFOs and devices there. No
// link is followed in a name this layer writes, creates, empties, renames,
// deletes or opens as a directory below `logs`, and every open is made
// without waiting and kept only for a plain file, so that nothing blocks in
// an open and nothing outside `logs` is written through a planted name.
//
// Whoever owns the BBS directory can also rename `logs` itself, or put a
// link in its place, at any moment. `logs` is therefore opened once and
// held, and each level below it is opened from the one above: every name is
// looked up from a directory that was opened, never again by a name that
// may lead elsewhere by then. How `logs` is held, and whom a run with the
// administrator's rights becomes there, is in posix_run_dirs.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/posix_internal.h"

namespace tarnwick {
namespace {

using posix::Identity;
using posix::MapErrno;
using posix::Op;
using posix::RunDirs;

// Where a name is looked up: the directory open as `dir` and the one entry
// `name` of it. A negative `dir` stands for a directory that was missing
// when it was to be held (kNoDir): nothing is found in it. Any negative
// number counts so, AT_FDCWD too: no name is ever looked up from the
// current directory.
struct At {
  int dir;
  const char* name;
};

At In(Dir dir, const std::string& name) { return {static_cast<int>(dir.handle), name.c_str()}; }

// Set by the handler of SIGINT, SIGTERM and SIGHUP once MakeWorkDir has
// made a work directory, and read by StopAsked: the one mutable value of
// the process, because a signal handler can reach nothing else and may do
// nothing else safely. The directory is removed by the main path, which
// asks between its steps.
volatile std::sig_atomic_t stop_signalled = 0;

extern "C" void NoteStop(int) { stop_signalled = 1; }

// A name of 24 random hexadecimal digits, "tarnwick-night.<digits>".
bool RandomName(std::string& name) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char bytes[12];
  const bool got = read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
  close(fd);
  if (!got) return false;
  static constexpr char kDigits[] = "0123456789abcdef";
  name = "tarnwick-night.";
  for (const unsigned char byte : bytes) {
    name += kDigits[byte >> 4];
    name += kDigits[byte & 15];
  }
  return true;
}

// What an entry is, by its mode as read without following a link.
EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kPlainFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

// One entry of a directory: a name that would lead into another directory,
// to the one above or to the directory itself is refused (123) before it is
// looked up, whatever the caller checked, so that no name can make the run
// write outside the directories it holds.
bool IsOneEntry(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Calls `call(dir, name)` for a name, or answers ENOENT in a missing
// directory.
template <typename Call>
int InDir(const At& at, Call call) {
  if (at.dir < 0) {
    errno = ENOENT;
    return -1;
  }
  return call(at.dir, at.name);
}

int StatOf(const At& at, struct stat& st, int flags) {
  return InDir(at, [&](int dir, const char* name) { return fstatat(dir, name, &st, flags); });
}

// A missing file whose directory is missing too is a path failure.
int OpenFailure(int error, const At& at) {
  if (error != ENOENT) return MapErrno(error, Op::kOpen);
  return at.dir < 0 ? kPathNotFound : kFileNotFound;
}

// Opens without following a link in the last step of the name and without
// waiting for a FIFO's other end or a device; only a plain file stays open.
// Reads and writes of a plain file do not heed the no-wait flag, so it is
// left set: one system call less for each of the many archive files.
// `st` describes the file opened.
int OpenPlain(const At& at, int flags, mode_t mode, int& fd, struct stat& st) {
  fd = InDir(at, [&](int dir, const char* name) {
    return openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  });
  if (fd < 0) return errno;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  }
  if (error != 0) {
    close(fd);
    fd = -1;
  }
  return error;
}

// The plain file `model` whose owner or permission bits another file takes.
int ModelOf(const At& model, struct stat& from) {
  if (StatOf(model, from, AT_SYMLINK_NOFOLLOW) != 0) return MapErrno(errno, Op::kOpen);
  return S_ISREG(from.st_mode) ? kOk : kAccessDenied;
}

// Gives what the run made, open as `fd` and of group `group`, group `gid`
// and permission bits `bits`; `group` is then the file's group. Where the
// run may not give that group, the run's own group takes its place, and none
// of the group bits: they were meant for the members of another group. So
// the group the system gave a new file (the run's, or that of a directory
// with the set-group-ID bit) never comes with bits meant for another.
int GiveGroup(const Identity& who, int fd, gid_t& group, gid_t gid, mode_t bits) {
  if (!who.MayGive(gid)) {
    gid = who.group;
    bits &= ~static_cast<mode_t>(S_IRWXG);
  }
  if (group != gid) {
    if (fchown(fd, static_cast<uid_t>(-1), gid) != 0) return MapErrno(errno, Op::kOther);
    group = gid;
  }
  return fchmod(fd, bits) == 0 ? kOk : MapErrno(errno, Op::kOther);
}

// Gives the file open as `fd` the owner, group and permission bits of
// `model`. The owner is given first and separately: a run that may not give
// the file away (neither root nor the model's owner) fails, and the old log
// stays. The group is given even where the owner is already the model's: a
// log of the board's kept for one group's readers stays theirs alone.
int TakeOver(const Identity& who, const At& model, int fd) {
  struct stat from;
  if (int code = ModelOf(model, from)) return code;
  struct stat to;
  if (fstat(fd, &to) != 0) return MapErrno(errno, Op::kOther);
  if (to.st_uid != from.st_uid && fchown(fd, from.st_uid, static_cast<gid_t>(-1)) != 0) {
    return MapErrno(errno, Op::kOther);
  }
  return GiveGroup(who, fd, to.st_gid, from.st_gid, from.st_mode & 0777);
}

// How long another program's open file is waited for: a writer that opens,
// appends one line and closes again lets go long before. Counted in rounds,
// not by the clock, which may be set anywhere.
constexpr int kWaitRounds = 25;
constexpr long kWaitStepNs = 10'000'000;
// The file a run locks in the directory it works in.
constexpr char kLockName[] = ".tarnwick-lock";
// Another run's lock is looked at again this often while it is waited for.
constexpr long kLockStepNs = 100'000'000;

void Pause(long ns = kWaitStepNs) {
  timespec step{0, ns};
  while (nanosleep(&step, &step) != 0 && errno == EINTR) {
  }
}

// Takes flock on the file open as `fd`, looking again for `wait` while
// another process holds it. Counted in steps: a clock set anywhere makes
// the wait neither endless nor instant.
int AwaitLock(int fd, std::chrono::milliseconds wait) {
  const long long steps = wait.count() * 1'000'000 / kLockStepNs;
  for (long long step = 0;; ++step) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return kOk;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return MapErrno(errno, Op::kOther);
    if (step >= steps) return kAccessDenied;
    Pause(kLockStepNs);
  }
}

// Whether the system lets `fd` take a lease of `type` now. A read lease is
// granted only while nobody has the file open for writing, a write lease
// only while no other descriptor has it open at all. The lease is given back
// at once: it only answers the question. A program that opens the file in
// the instant it is held breaks it, and the kernel tells the holder with
// SIGIO, which the platform ignores from its start (by default it would end
// this process). The opener itself waits only until the lease is given back.
int TryLease(int fd, int type) {
#ifdef F_SETLEASE
  if (fcntl(fd, F_SETLEASE, type) == 0) {
    (void)fcntl(fd, F_SETLEASE, F_UNLCK);
    return kOk;
  }
  // Anything else (another kind of system or file system, a file that is
  // not ours and no right to lease it anyway) leaves the question open.
  return errno == EAGAIN ? kAccessDenied : kNotSupported;
#else
  (void)fd;
  (void)type;
  return kNotSupported;
#endif
}

// TryLease, again and again for a short while until the lease is granted.
int AwaitLease(int fd, int type) {
  for (int round = 1;; ++round) {
    const int answer = TryLease(fd, type);
    if (answer != kAccessDenied || round == kWaitRounds) return answer;
    Pause();
  }
}

#ifdef F_SETLEASE
constexpr int kNoWriter = F_RDLCK, kNoOtherOpener = F_WRLCK;
#else
constexpr int kNoWriter = 0, kNoOtherOpener = 0;
#endif

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    // A lease broken by another program's open is told with SIGIO; it must
    // not end the run. Once here rather than for each file leased.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGIO, &ignore, nullptr);
  }
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;
  ~PosixPlatform() override {
    for (const auto& [dir, lock] : locks_) close(lock);
  }

  Result<Handle> OpenAt(Dir dir, const std::string& name, OpenMode mode) override {
    if (!IsOneEntry(name)) return {-1, kInvalidName};
    const At at = In(dir, name);
    switch (mode) {
      case OpenMode::kRead:
        break;
      case OpenMode::kCreate:
        return Open(at, O_WRONLY, true);
      case OpenMode::kAppend:
        // Every write lands at the end as it is then: a board appending to
        // the same file meanwhile is never written over.
        return Open(at, O_WRONLY | O_APPEND, false);
    }
    Result<Handle> opened = Open(at, O_RDONLY, false);
    // Windows refuses to open a file for reading while another program
    // writes it; here only a lease can tell.
    if (opened.ok() && AwaitLease(static_cast<int>(opened.value), kNoWriter) == kAccessDenied) {
      Close(opened.value);
      return {-1, kAccessDenied};
    }
    return opened;
  }

  Result<std::size_t> Read(Handle h, char* buf, std::size_t n) override {
    const int fd = static_cast<int>(h);
    Result<std::size_t> got = ReadSome(fd, buf, n);
    // Looked up by number, not searched: a log is read in many small reads.
    const std::size_t slot = static_cast<std::size_t>(fd);
    if (!got.ok() || slot >= opened_.size() || opened_[slot].tail == Tail::kNotRead) return got;
    // A line that another program appends can be seen half written: the
    // system shows the part before a page boundary before the rest. When a
    // read reaches the end of the file inside a line while a writer has the
    // file open, it is given the short wait to finish and the rest is read.
    const bool mid_line =
        got.value > 0 ? buf[got.value - 1] != '\n' : opened_[slot].tail == Tail::kMidLine;
    if (got.value < n && mid_line && AwaitLease(fd, kNoWriter) != kNotSupported) {
      const Result<std::size_t> more = ReadSome(fd, buf + got.value, n - got.value);
      if (!more.ok()) return more;
      got.value += more.value;
    }
    if (got.value > 0)
      opened_[slot].tail = buf[got.value - 1] != '\n' ? Tail::kMidLine : Tail::kLineEnd;
    return got;
  }

  int Write(Handle h, const char* buf, std::size_t n) override {
    while (n > 0) {
      const ssize_t put = write(static_cast<int>(h), buf, n);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return MapErrno(errno, Op::kOther);
      if (put == 0) return kDiskFull;
      buf += put;
      n -= static_cast<std::size_t>(put);
    }
    return kOk;
  }

  int Seek(Handle h, std::uint64_t offset) override {
    if (lseek(static_cast<int>(h), static_cast<off_t>(offset), SEEK_SET) < 0) {
      return MapErrno(errno, Op::kOther);
    }
    return kOk;
  }

  Result<std::uint64_t> FileSize(Handle h) override {
    struct stat st;
    if (fstat(static_cast<int>(h), &st) != 0) return {0, MapErrno(errno, Op::kOther)};
    return {static_cast<std::uint64_t>(st.st_size), kOk};
  }

  Result<CivilDate> ModifiedDate(Handle h) override {
    struct stat st;
    if (fstat(static_cast<int>(h), &st) != 0) return {{}, MapErrno(errno, Op::kOther)};
    std::tm local{};
    if (localtime_r(&st.st_mtime, &local) == nullptr) return {{}, MapErrno(errno, Op::kOther)};
    return {{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}, kOk};
  }

  int CopyModifiedTime(Handle model, Handle h) override {
    struct stat st;
    if (fstat(static_cast<int>(model), &st) != 0) return MapErrno(errno, Op::kOther);
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    return futimens(static_cast<int>(h), times) == 0 ? kOk : MapErrno(errno, Op::kOther);
  }

  // POSIX has no read-only mark beside the permission bits.
  int CopyReadOnlyMark(Handle, Handle) override { return kOk; }

  int Sync(Handle h) override {
    return fsync(static_cast<int>(h)) == 0 ? kOk : MapErrno(errno, Op::kOther);
  }

#ifdef __linux__
  // One syncfs costs about what one fsync does, however many files wait.
  int SyncFileSystem(Handle h) override {
    return syncfs(static_cast<int>(h)) == 0 ? kOk : MapErrno(errno, Op::kOther);
  }

  // A syncfs reaches one file system only: an archive tree on a disk of
  // its own (a mount point below `logs`) is not reached through the log.
  bool SharesFileSystem(Handle a, Handle b) override {
    struct stat one, other;
    return fstat(static_cast<int>(a), &one) == 0 && fstat(static_cast<int>(b), &other) == 0 &&
           one.st_dev == other.st_dev;
  }
#else
  // Each file is synced on its own before its close.
  int SyncFileSystem(Handle h) override { return Sync(h); }
  // POSIX without syncfs: no sync reaches a file but its own.
  bool SharesFileSystem(Handle, Handle) override { return false; }
#endif

  int Close(Handle h) override {
    const int fd = static_cast<int>(h);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->second.fd == fd) {
        open_.erase(it);
        break;
      }
    }
    if (static_cast<std::size_t>(fd) < opened_.size()) opened_[fd] = Opened{};
    return close(fd) == 0 ? kOk : MapErrno(errno, Op::kOther);
  }

  Handle StdHandle(StdStream s) override {
    switch (s) {
      case StdStream::kInput:
        return STDIN_FILENO;
      case StdStream::kOutput:
        return STDOUT_FILENO;
      case StdStream::kError:
        return STDERR_FILENO;
    }
    return -1;
  }

  // A link is an entry of its own, whether or not its target exists.
  EntryKind StatAt(Dir dir, const std::string& name) override {
    if (!IsOneEntry(name)) return EntryKind::kMissing;
    struct stat st;
    if (StatOf(In(dir, name), st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kMissing;
    return KindOf(st.st_mode);
  }

  bool ReadOnlyAt(Dir dir, const std::string& name) override {
    if (!IsOneEntry(name)) return false;
    struct stat st;
    return StatOf(In(dir, name), st, AT_SYMLINK_NOFOLLOW) == 0 &&
           KindOf(st.st_mode) == EntryKind::kPlainFile && (st.st_mode & 0222) == 0;
  }

  // A level made below the held `logs` is private until it has the group
  // and bits of `logs` itself: whatever the umask, nobody gets more there
  // than `logs` gives (a umask of 000 would leave every level writable by
  // all, and an archive file in it deletable by anyone).
  int MakeDirAt(Dir dir, const std::string& name) override {
    if (!IsOneEntry(name)) return kInvalidName;
    const At at = In(dir, name);
    const int logs_fd = run_dirs_.logs_fd();
    const mode_t mode = logs_fd >= 0 ? S_IRWXU : 0777;
    const int made = InDir(at, [&](int in, const char* level) { return mkdirat(in, level, mode); });
    if (made != 0) return MapErrno(errno, Op::kCreate);
    if (logs_fd < 0) return kOk;
    const int fd = InDir(at, [](int in, const char* level) {
      return openat(in, level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) return MapErrno(errno, Op::kEnterDir);
    struct stat logs, level;
    int code =
        fstat(logs_fd, &logs) == 0 && fstat(fd, &level) == 0 ? kOk : MapErrno(errno, Op::kOther);
    // The run itself goes on making levels and files in it. No
    // set-group-ID bit: each file made there is given its log's group.
    if (code == kOk) {
      const mode_t bits = (logs.st_mode & (S_ISVTX | 0777)) | S_IRWXU;
      code = GiveGroup(run_dirs_.who(), fd, level.st_gid, logs.st_gid, bits);
    }
    close(fd);
    return code;
  }

  Result<Dir> OpenDirAt(Dir dir, const std::string& name) override {
    if (!IsOneEntry(name)) return {kNoDir, kInvalidName};
    const At at = In(dir, name);
    const int fd = InDir(at, [](int in, const char* level) {
      return openat(in, level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) {
      const int error = errno;
      struct stat st;
      // A missing name is no link; anything else may be one.
      if (error != ENOENT && StatOf(at, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return {kNoDir, kAccessDenied};
      }
      return {kNoDir, MapErrno(error, Op::kEnterDir)};
    }
    // The directory opened is the one names are looked up from: renaming a
    // level meanwhile leads nowhere else.
    return {Dir{fd}, kOk};
  }

  Result<Dir> OpenDirPath(const std::string& path) override {
    if (path.empty()) return {kNoDir, kPathNotFound};
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {kNoDir, MapErrno(errno, Op::kEnterDir)};
    struct stat st;
    int code = fstat(fd, &st) == 0 ? kOk : MapErrno(errno, Op::kOther);
    if (code == kOk && geteuid() == 0 &&
        (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
      code = kAccessDenied;
    }
    if (code != kOk) {
      close(fd);
      return {kNoDir, code};
    }
    return {Dir{fd}, kOk};
  }

  // The held `logs` stays open until the platform ends, and nothing is
  // held for kNoDir: neither is let go of here.
  int CloseDir(Dir dir) override {
    if (dir.handle < 0 || dir.handle == run_dirs_.logs_fd()) return kOk;
    if (const auto lock = locks_.find(static_cast<int>(dir.handle)); lock != locks_.end()) {
      close(lock->second);
      locks_.erase(lock);
    }
    return close(static_cast<int>(dir.handle)) == 0 ? kOk : MapErrno(errno, Op::kOther);
  }

  int EnterBase(const std::string& path) override {
    return chdir(path.c_str()) == 0 ? kOk : MapErrno(errno, Op::kEnterDir);
  }

  HeldDirs HoldRunDirs(const std::string& logs) override { return run_dirs_.Hold(logs); }

  int CopyOwnership(Dir dir, const std::string& model, Handle h) override {
    if (!IsOneEntry(model)) return kInvalidName;
    return TakeOver(run_dirs_.who(), In(dir, model), static_cast<int>(h));
  }

  // The file takes `model`'s group, and group and others get no more than
  // `model` gives them; the owner keeps reading and writing the file, as a
  // later run appends to an archive file. The model's group and bits are
  // those its open found: one log gives them to each of its many archive
  // files.
  int CopyMode(Handle model, Handle h) override {
    Opened from, to;
    if (int code = OpenedAs(model, from)) return code;
    if (int code = OpenedAs(h, to)) return code;
    const int code = GiveGroup(run_dirs_.who(), static_cast<int>(h), to.gid, from.gid,
                               (from.mode & 0066) | 0600);
    if (Opened* ours = Ours(h)) ours->gid = to.gid;
    return code;
  }

  // ReadOnly::kDelete is for a copy the run itself left and no longer
  // needs, whatever its permission bits.
  int DeleteAt(Dir dir, const std::string& name, ReadOnly read_only, const FileId* was) override {
    if (!IsOneEntry(name)) return kInvalidName;
    return Unlink(In(dir, name), read_only, was);
  }

  Result<FileId> IdentifyFile(Handle h) override {
    struct stat st;
    if (fstat(static_cast<int>(h), &st) != 0) return {{}, MapErrno(errno, Op::kOther)};
    return {IdOf(st), kOk};
  }

  int ReplaceFileAt(Dir dir, const std::string& from, const std::string& to,
                    const FileId& was) override {
    if (!IsOneEntry(from) || !IsOneEntry(to)) return kInvalidName;
    const At at = In(dir, to);
    struct stat st;
    if (StatOf(at, st, AT_SYMLINK_NOFOLLOW) != 0) return MapErrno(errno, Op::kOpen);
    // A log made anew meanwhile holds lines the file read never had.
    if (IdOf(st) != was) return kAccessDenied;
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0) return kAccessDenied;
    // A log another program holds open for writing is not replaced: what
    // it wrote after the swap would go into a file nobody reads again.
    if (HeldForWriting(at, {st.st_dev, st.st_ino})) return kAccessDenied;
    // The look for a writer may have waited: the name is looked at once
    // more right before the swap. POSIX has no rename that checks what it
    // replaces, so this is as close as it gets.
    if (StatOf(at, st, AT_SYMLINK_NOFOLLOW) != 0) return MapErrno(errno, Op::kOpen);
    if (IdOf(st) != was) return kAccessDenied;
    // Our own reader of the old log stays open on purpose: what a writer
    // appended to it at the last moment is read from it afterwards.
    return Moved(In(dir, from), at, 0) == 0 ? kOk : MapErrno(errno, Op::kOpen);
  }

  int LetOwnerWrite(Dir dir, const std::string& name) override {
    if (!IsOneEntry(name)) return kInvalidName;
    // Opened to be changed through its handle: never through a link, and
    // only a plain file with no other name.
    int fd = -1;
    struct stat st;
    const int error = OpenPlain(In(dir, name), O_RDONLY, 0, fd, st);
    if (error != 0) return MapErrno(error, Op::kOpen);
    int code = st.st_nlink > 1 ? kAccessDenied : kOk;
    if (code == kOk && (st.st_mode & S_IWUSR) == 0 &&
        fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) {
      code = MapErrno(errno, Op::kOther);
    }
    close(fd);
    return code;
  }

  int RenameAt(Dir dir, const std::string& from, const std::string& to) override {
    if (!IsOneEntry(from) || !IsOneEntry(to)) return kInvalidName;
    const At old_at = In(dir, from);
    const At new_at = In(dir, to);
    if (Moved(old_at, new_at, RENAME_NOREPLACE) == 0) return kOk;
    if (errno != EINVAL && errno != ENOSYS) return MapErrno(errno, Op::kOpen);
    // File systems without an atomic no-replace rename: a hard link never
    // replaces either.
    const int linked = InDir(old_at, [&](int old_dir, const char* old_name) {
      return InDir(new_at, [&](int new_dir, const char* new_name) {
        return linkat(old_dir, old_name, new_dir, new_name, 0);
      });
    });
    if (linked != 0) return MapErrno(errno, Op::kOpen);
    const int gone = InDir(old_at, [](int in, const char* name) { return unlinkat(in, name, 0); });
    return gone == 0 ? kOk : MapErrno(errno, Op::kOpen);
  }

  // flock on a file of the run's own in the directory: flock on the
  // directory itself could be taken by anyone who may read it, and a third
  // user's `flock -s logs sleep 1000` would hold every night. The file is
  // made by whoever may write in the directory, read and written by its
  // owner alone, and taken only as a plain file of the run's own user with
  // no other name: one that anyone else may open is never waited on. The
  // system drops the lock when the process ends, killed or not; the file
  // stays, empty. The lock goes with the open directory it is taken in (the
  // held `logs`, or one OpenDirAt gave), which stays the caller's.
  int LockDir(Dir dir, std::chrono::milliseconds wait) override {
    if (dir.handle < 0) return kFileNotFound;
    const int in = static_cast<int>(dir.handle);
    // A run that found a stranger's file under the lock's name removes it
    // and makes its own (OpenLockFile): a lock taken on a file that lost
    // the name meanwhile keeps nobody out, and is taken again on the file
    // that bears it.
    constexpr int kTries = 3;
    for (int tries = 1;; ++tries) {
      auto lock = locks_.find(in);
      if (lock == locks_.end()) {
        int fd = -1;
        if (int code = OpenLockFile(in, fd)) return code;
        lock = locks_.emplace(in, fd).first;
      }
      if (int code = AwaitLock(lock->second, wait)) return code;
      if (BearsLockName(in, lock->second)) return kOk;
      close(lock->second);
      locks_.erase(lock);
      if (tries == kTries) return kAccessDenied;
    }
  }

  // Every process's open descriptors, as /proc shows them, compared with
  // the file by device and inode; a process the run may not look into is
  // passed over.
  std::vector<std::string> Holders(Dir dir, const std::string& name) override {
    std::vector<std::string> holders;
    struct stat file;
    if (!IsOneEntry(name) ||
        fstatat(static_cast<int>(dir.handle), name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
      return holders;
    }
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return holders;
    const std::string self = std::to_string(getpid());
    while (const dirent* process = readdir(processes)) {
      const std::string pid = process->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
        continue;
      }
      const std::string fds = "/proc/" + pid + "/fd";
      DIR* open_files = opendir(fds.c_str());
      if (open_files == nullptr) continue;
      bool holds = false;
      while (const dirent* fd = readdir(open_files)) {
        struct stat st;
        if (fd->d_name[0] != '.' && stat((fds + "/" + fd->d_name).c_str(), &st) == 0 &&
            st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
          holds = true;
          break;
        }
      }
      closedir(open_files);
      if (!holds) continue;
      std::string command;
      if (std::FILE* comm = std::fopen(("/proc/" + pid + "/comm").c_str(), "re")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, comm) != nullptr) command = text;
        std::fclose(comm);
      }
      if (!command.empty() && command.back() == '\n') command.pop_back();
      holders.push_back(command.empty() ? pid : pid + " (" + command + ")");
      if (holders.size() == kMaxHolders) break;
    }
    closedir(processes);
    return holders;
  }

  int AwaitSoleOpener(Handle h) override { return AwaitLease(static_cast<int>(h), kNoOtherOpener); }

  CivilDate Today() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  }

  void Pause(std::chrono::milliseconds wait) override {
    const long long ms = std::max<long long>(wait.count(), 0);
    timespec left{static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000 * 1'000'000)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

  LocalTime Now() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(local.tm_gmtoff / 60)};
  }

 private:
  struct Holder {
    int fd;
    bool writing;
  };
  // Whether a handle is a file opened for reading here, and then whether
  // the last byte read from it was a line end.
  enum class Tail : std::uint8_t { kNotRead, kLineEnd, kMidLine };
  // What is known of each handle that Open gave out, by its number.
  struct Opened {
    Tail tail = Tail::kNotRead;
    mode_t mode = 0;  // the file's type and permission bits at the open
    gid_t gid = 0;    // its group, as this process last gave or found it
  };

  static Result<std::size_t> ReadSome(int fd, char* buf, std::size_t n) {
    for (;;) {
      const ssize_t got = read(fd, buf, n);
      if (got >= 0) return {static_cast<std::size_t>(got), kOk};
      if (errno != EINTR) return {0, MapErrno(errno, Op::kOther)};
    }
  }

  using InodeKey = std::pair<dev_t, ino_t>;

  static FileId IdOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }

  // Deletes the entry `at`, unless it is a directory, a file open here or,
  // heeding its bits (ReadOnly::kRefuse, as Windows heeds the read-only
  // attribute), one that nobody may write; with `was`, unless it is another
  // file than that.
  int Unlink(const At& at, ReadOnly read_only, const FileId* was) const {
    struct stat st;
    if (StatOf(at, st, AT_SYMLINK_NOFOLLOW) != 0) return MapErrno(errno, Op::kOpen);
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if (was != nullptr && IdOf(st) != *was) return kAccessDenied;
    // POSIX has no read-only attribute: a file that nobody may write counts
    // as read-only, and Windows refuses to delete those.
    if (read_only == ReadOnly::kRefuse && (st.st_mode & 0222) == 0) return kAccessDenied;
    // Windows refuses to delete a file that is open.
    if (open_.count({st.st_dev, st.st_ino}) != 0) return kAccessDenied;
    const int gone = InDir(at, [](int dir, const char* name) { return unlinkat(dir, name, 0); });
    return gone == 0 ? kOk : MapErrno(errno, Op::kOpen);
  }

  // The lock file in the directory `dir`, opened as `fd` or made there,
  // mode 0600. A run that may not make it may not change the directory
  // either: it goes on without the lock (kNotSupported), as on a read-only
  // file system. Anything else under the name - a link, FIFO, another
  // user's file, a second name of a file - would be a lock its maker holds
  // for ever. In a directory of the run's own user it is that user's to
  // remove, and goes: a lock file root made there before the directory was
  // given to the board, or one a third user planted in a shared directory
  // with the sticky bit, must not fail every later night. Elsewhere, or
  // where it cannot go (a directory), the lock is refused.
  int OpenLockFile(int dir, int& fd) const {
    const At at{dir, kLockName};
    for (bool removed = false;; removed = true) {
      struct stat st;
      const int error = OpenPlain(at, O_RDWR | O_CREAT, 0600, fd, st);
      if (error == EROFS ||
          ((error == EACCES || error == EPERM) && StatOf(at, st, AT_SYMLINK_NOFOLLOW) != 0)) {
        return kNotSupported;
      }
      const bool stranger = error == ELOOP || error == EISDIR || error == ENXIO ||
                            error == EACCES || error == EPERM ||
                            (error == 0 && (st.st_uid != geteuid() || st.st_nlink != 1));
      if (error != 0 && !stranger) return MapErrno(error, Op::kCreate);
      if (!stranger) break;
      if (fd >= 0) close(fd);
      fd = -1;
      struct stat in;
      if (removed || fstat(dir, &in) != 0 || in.st_uid != geteuid() ||
          unlinkat(dir, kLockName, 0) != 0) {
        return kLockRefused;
      }
    }
    // Made wider by a tool of the owner's (flock(1) under its umask): from
    // now on nobody else opens it.
    struct stat st;
    if (fstat(fd, &st) != 0 || ((st.st_mode & 0077) != 0 && fchmod(fd, 0600) != 0)) {
      const int code = MapErrno(errno, Op::kOther);
      close(fd);
      fd = -1;
      return code;
    }
    return kOk;
  }

  // Whether the lock's name in `dir` still leads to the file open as `fd`.
  static bool BearsLockName(int dir, int fd) {
    struct stat named, held;
    return fstatat(dir, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  }

  // What is known of a handle Open gave out; null for any other.
  Opened* Ours(Handle h) {
    const std::size_t slot = static_cast<std::size_t>(h);
    return h >= 0 && slot < opened_.size() && opened_[slot].mode != 0 ? &opened_[slot] : nullptr;
  }

  // The permission bits and group the open of `h` found, asked of the file
  // for a handle not opened here: a log's many archive files need not ask.
  int OpenedAs(Handle h, Opened& found) {
    if (const Opened* ours = Ours(h)) {
      found = *ours;
      return kOk;
    }
    struct stat st;
    if (fstat(static_cast<int>(h), &st) != 0) return MapErrno(errno, Op::kOther);
    found.mode = st.st_mode;
    found.gid = st.st_gid;
    return kOk;
  }

  // Moves `from` to `to` by renameat2 with `flags`.
  static int Moved(const At& from, const At& to, unsigned flags) {
    return InDir(from, [&](int old_dir, const char* old_name) {
      return InDir(to, [&](int new_dir, const char* new_name) {
        return renameat2(old_dir, old_name, new_dir, new_name, flags);
      });
    });
  }

  // `id` is the file `at` names. Our own reader of it, when there is one,
  // asks on its handle; otherwise the file is opened to ask, never through a
  // link and never without waiting (a FIFO or a device swapped in meanwhile
  // is not opened for real). Anything in its place but that very file
  // counts as held: the swap is not made.
  bool HeldForWriting(const At& at, const InodeKey& id) const {
    for (auto [it, last] = open_.equal_range(id); it != last; ++it) {
      if (!it->second.writing) return AwaitLease(it->second.fd, kNoWriter) == kAccessDenied;
    }
    int fd = -1;
    struct stat st;
    const int error = OpenPlain(at, O_RDONLY, 0, fd, st);
    if (error == ENOENT) return false;
    if (error != 0) return true;
    const bool held =
        InodeKey{st.st_dev, st.st_ino} != id || AwaitLease(fd, kNoWriter) == kAccessDenied;
    close(fd);
    return held;
  }

  Result<Handle> Open(const At& at, int flags, bool truncate) {
    int fd = -1;
    int error = 0;
    struct stat st;
    if (truncate) {
      // A new file is made afresh, never through a name that exists; it is
      // the owner's alone until it is given its log's permission bits.
      error = OpenPlain(at, flags | O_CREAT | O_EXCL, 0600, fd, st);
      if (error == EEXIST) error = OpenPlain(at, flags, 0, fd, st);
    } else {
      error = OpenPlain(at, flags, 0, fd, st);
    }
    if (fd < 0) return {-1, truncate ? MapErrno(error, Op::kCreate) : OpenFailure(error, at)};
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    // A hard link to a file elsewhere, put where an archive file or a
    // temporary file goes, would have us write that file: a file with more
    // than one name is never written.
    if (writing && st.st_nlink > 1) {
      close(fd);
      return {-1, kAccessDenied};
    }
    const InodeKey id{st.st_dev, st.st_ino};
    for (auto [it, last] = open_.equal_range(id); it != last; ++it) {
      if (writing || it->second.writing) {
        close(fd);
        return {-1, kAccessDenied};
      }
    }
    // Emptied only once the open is known to be allowed. A new file is left
    // alone: truncating it anyway makes ext4 write it out at its close.
    if (truncate && st.st_size > 0 && ftruncate(fd, 0) != 0) {
      const int error = errno;
      close(fd);
      return {-1, MapErrno(error, Op::kOther)};
    }
    open_.emplace(id, Holder{fd, writing});
    const std::size_t slot = static_cast<std::size_t>(fd);
    if (slot >= opened_.size()) opened_.resize(slot + 1);
    opened_[slot] = {writing ? Tail::kNotRead : Tail::kLineEnd, st.st_mode, st.st_gid};
    return {fd, kOk};
  }

  Result<std::vector<DirEntry>> ListDirAt(Dir dir, std::size_t most) override {
    std::vector<DirEntry> entries;
    if (dir.handle < 0) return {entries, kPathNotFound};
    // A handle of its own, so that reading the entries moves no position
    // the held one has.
    const int fd = openat(static_cast<int>(dir.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {entries, MapErrno(errno, Op::kEnterDir)};
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
      const int error = errno;
      close(fd);
      return {entries, MapErrno(error, Op::kEnterDir)};
    }
    int code = kOk;
    errno = 0;
    while (const dirent* entry = readdir(stream)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entries.size() == most) {
        code = kAccessDenied;
        break;
      }
      struct stat st;
      EntryKind kind = EntryKind::kMissing;
      if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = KindOf(st.st_mode);
      // One deleted since it was read is left out.
      if (kind != EntryKind::kMissing) entries.push_back({name, kind});
      errno = 0;
    }
    if (code == kOk && errno != 0) code = MapErrno(errno, Op::kOther);
    closedir(stream);
    if (code != kOk) entries.clear();
    return {entries, code};
  }

  int RemoveDirAt(Dir dir, const std::string& name) override {
    if (!IsOneEntry(name)) return kInvalidName;
    if (dir.handle < 0) return kFileNotFound;
    if (unlinkat(static_cast<int>(dir.handle), name.c_str(), AT_REMOVEDIR) == 0) return kOk;
    // A link is never followed by the removal: rmdir answers ENOTDIR.
    switch (errno) {
      case ENOENT:
        return kFileNotFound;
      case ENOTDIR:
      case ENOTEMPTY:
      case EEXIST:
      case EBUSY:
        return kAccessDenied;
      default:
        return MapErrno(errno, Op::kOther);
    }
  }

  Result<TempDir> MakeWorkDir() override {
    const char* from = std::getenv("TMPDIR");
    const std::string temp = from != nullptr && *from != '\0' ? from : "/tmp";
    const int parent = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return {{}, MapErrno(errno, Op::kEnterDir)};
    // From here on an interruption is noted, and the work directory
    // removed before the process ends; a second one ends it at once. Set
    // before the directory is made: one that came between would end the
    // process and leave it behind.
    struct sigaction action {};
    action.sa_handler = NoteStop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) (void)sigaction(sig, &action, nullptr);
    // The name is random: one that could be guessed could be planted first
    // (a link to a directory of the victim's) by anyone who may write in
    // the temporary directory. mkdirat never follows a link, and answers
    // EEXIST for one planted all the same.
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name;
      if (!RandomName(name)) break;
      if (mkdirat(parent, name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        const int error = errno;
        close(parent);
        return {{}, MapErrno(error, Op::kOther)};
      }
      const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid() || fchmod(fd, 0700) != 0) {
        if (fd >= 0) close(fd);
        close(parent);
        return {{}, kAccessDenied};
      }
      TempDir work;
      work.parent = Dir{parent};
      work.name = name;
      work.dir = Dir{fd};
      work.path = temp + "/" + name;
      return {work, kOk};
    }
    close(parent);
    return {{}, kAccessDenied};
  }

  Result<std::uint64_t> FreeBytes(Dir dir) override {
    struct statvfs room;
    if (dir.handle < 0) return {0, kPathNotFound};
    if (fstatvfs(static_cast<int>(dir.handle), &room) != 0) return {0, kNotSupported};
    return {static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize, kOk};
  }

  bool StopAsked() override { return stop_signalled != 0; }

  // The lock file of each directory locked, by the directory's handle.
  std::map<int, int> locks_;
  std::multimap<InodeKey, Holder> open_;
  std::vector<Opened> opened_;
  // `logs` and who the process is, from HoldRunDirs on; closed after the
  // locks taken in it.
  RunDirs run_dirs_;
};

}  // namespace

std::unique_ptr<Platform> MakeNativePlatform() { return std::make_unique<PosixPlatform>(); }

}  // namespace tarnwick
