// The POSIX platform's hold on `logs`: the directory opened once for the
// whole run and, for a run with the administrator's rights, which user the
// run becomes and how a link in `logs`'s place is followed.
//
// A run started by root may work in a directory another user owns. That
// user, or anyone else who may write along the way, can put a link where
// `logs` stands, rename a directory on the way or move one of root's links
// into its place, to have a run with every right write where they could
// not. So the run becomes the user whose directory it is before it reads or
// writes anything there, and follows a link of root's only along a way that
// nobody else can change.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/platform/platform.h"
#include "tarnwick/platform/posix_internal.h"

namespace tarnwick::posix {
namespace {

using HeldDirs = Platform::HeldDirs;
using OwnerStep = Platform::OwnerStep;

// The process takes on user `uid` for good, as su and runuser do: the
// user's own primary group and supplementary groups first, while the right
// to change them remains, then the user; each step is checked, and the way
// back must be closed. Answers the user's name. Never the group of the
// directory that led here: its owner may not be one of its members, and the
// user's own group, missing, would make every log's group one the run may
// not give. A user the system knows no entry for has no groups of its own
// to take on and is not taken on at all.
Platform::HeldDirs TakeOn(uid_t uid) {
  std::string user = std::to_string(uid);
  struct passwd entry;
  struct passwd* found = nullptr;
  std::string text(16384, '\0');
  getpwuid_r(uid, &entry, text.data(), text.size(), &found);
  if (found == nullptr) return {kAccessDenied, Platform::OwnerStep::kCouldNotTakeOn, user};
  user = found->pw_name;
  const gid_t gid = found->pw_gid;
  const bool switched = initgroups(found->pw_name, gid) == 0 && setgid(gid) == 0 &&
                        setuid(uid) == 0 && getuid() == uid && geteuid() == uid &&
                        getgid() == gid && getegid() == gid && setuid(0) != 0;
  if (!switched) return {kAccessDenied, Platform::OwnerStep::kCouldNotTakeOn, user};
  return {kOk, Platform::OwnerStep::kTookOn, user};
}

// The name a link open as `fd` (O_PATH) holds, read from the link itself.
int ReadLink(int fd, std::string& target) {
  target.assign(PATH_MAX, '\0');
  const ssize_t length = readlinkat(fd, "", target.data(), target.size());
  if (length < 0) return errno;
  if (static_cast<std::size_t>(length) >= target.size()) return ENAMETOOLONG;
  target.resize(static_cast<std::size_t>(length));
  return 0;
}

// Opens what `target` names from the directory `dir`, as the process may,
// following whatever links are on the way; O_PATH, so nothing is read yet.
int FollowLink(int dir, int link, int& fd) {
  std::string target;
  if (int error = ReadLink(link, target)) return error;
  fd = openat(dir, target.c_str(), O_PATH | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

// The steps of a link's target still to be walked, the next one last.
// Empty steps and "." lead nowhere and are left out.
void PushSteps(const std::string& path, std::vector<std::string>& steps) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    std::string step = path.substr(begin, end - begin);
    if (!step.empty() && step != ".") steps.push_back(std::move(step));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// Whether the links of /proc (to open files, working directories and
// roots, which lead wherever their process is) hold the directory `dir`.
bool OnProc(int dir) {
#ifdef __linux__
  struct statfs fs;
  return fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
  (void)dir;
  return false;
#endif
}

// Whether only its owner and root can rename or replace the entries of the
// directory described by `in`: neither group nor others may write in it, or
// the sticky bit keeps them to entries of their own.
bool OwnersAlone(const struct stat& in) {
  return (in.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (in.st_mode & S_ISVTX) != 0;
}

// Whether only root can change which entries the directory described by
// `in`, open as `dir`, holds. /proc is never counted so: its links lead
// wherever their process is.
bool RootsAlone(const struct stat& in, int dir) {
  return in.st_uid == 0 && OwnersAlone(in) && !OnProc(dir);
}

// Whether the link described by `link`, standing in the directory `dir`, is
// root's alone: root owns it, it has no other name (with hard links to
// links allowed, another user can give one of root's links a name where it
// may write), and only root can change the entries of its directory, so
// nobody but root could have put it there.
bool RootsAlone(const struct stat& link, const struct stat& in, int dir) {
  return link.st_uid == 0 && link.st_nlink == 1 && RootsAlone(in, dir);
}

// As many links as the system itself follows in one name, `logs` counted.
constexpr int kMaxLinks = 40;

// Who besides root can change the directories a root link's walk looks
// names up in. One other user at most, who must own the directory the walk
// ends in and so becomes the run: renaming entries there can then lead the
// run only to that user's own directories, never to root's or a third
// user's.
struct Way {
  static constexpr uid_t kRootAlone = 0;
  uid_t user = kRootAlone;

  // Looks at the directory `dir` before a name is looked up in it; EACCES
  // where a user but root and `user` may change its entries: a group or
  // everyone (the board's group in a shared directory of root's: one
  // rename there picks where the run goes), or a second user.
  int Pass(int dir) {
    struct stat in;
    if (fstat(dir, &in) != 0) return errno;
    if (RootsAlone(in, dir)) return 0;
    if (in.st_uid == 0 || !OwnersAlone(in) || OnProc(dir)) return EACCES;
    if (user != kRootAlone && user != in.st_uid) return EACCES;
    user = in.st_uid;
    return 0;
  }
  // The directory the walk ended in, open as `dir`: it must be that user's
  // where one was met on the way.
  int End(int dir) const {
    struct stat in;
    if (fstat(dir, &in) != 0) return errno;
    return user == kRootAlone || in.st_uid == user ? 0 : EACCES;
  }
};

// Opens what root's own link `link`, standing in the base `dir`, leads to,
// following on the way only links that are root's alone, and through
// directories that nobody but root and the user the run becomes can
// change: the board, who may write where the link leads or in the base,
// could otherwise replace a directory on the way by a link, rename another
// directory or another of root's links into its place, and have the run
// work in a directory of root's or of a third user's. Levels are opened one
// at a time, never following a link, each link's target taken up where the
// link stood. Answers 0 or an errno; EACCES for a way not followed.
int FollowRootsLink(int dir, int link, int& fd) {
  std::string target;
  if (int error = ReadLink(link, target)) return error;
  Way way;
  // The base holds the link: whoever may rename entries there picks which
  // of root's links is `logs`.
  if (int error = way.Pass(dir)) return error;
  std::vector<std::string> steps;
  PushSteps(target, steps);
  int at = target.starts_with('/') ? open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                   : fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (at < 0) return errno;
  int links = 1;
  int error = 0;
  while (error == 0 && !steps.empty()) {
    if ((error = way.Pass(at)) != 0) break;
    const std::string step = std::move(steps.back());
    steps.pop_back();
    const int next = openat(at, step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st, in;
    if (next < 0 || fstat(next, &st) != 0) {
      error = errno;
    } else if (!S_ISLNK(st.st_mode)) {
      close(at);
      at = next;
      continue;
    } else if (fstat(at, &in) != 0) {
      error = errno;
    } else if (!RootsAlone(st, in, at) || ++links > kMaxLinks) {
      error = EACCES;
    } else if ((error = ReadLink(next, target)) == 0) {
      PushSteps(target, steps);
      if (target.starts_with('/')) {
        close(at);
        at = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (at < 0) error = errno;
      }
    }
    if (next >= 0) close(next);
  }
  if (error == 0) error = way.End(at);
  if (error != 0) {
    if (at >= 0) close(at);
    return error;
  }
  fd = at;
  return 0;
}

}  // namespace

RunDirs::~RunDirs() {
  if (logs_fd_ >= 0) close(logs_fd_);
}

// The base is opened once, only to look `logs` up from and to follow a
// link there from; the current directory itself is never changed.
HeldDirs RunDirs::Hold(const std::string& logs) {
  const int base = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base < 0) return {MapErrno(errno, Op::kEnterDir), OwnerStep::kNone, {}};
  HeldDirs held = HoldIn(base, logs);
  close(base);
  if (held.code == kOk) held.logs = Dir{logs_fd_};
  return held;
}

// Opens `logs` in the directory `base` and holds it as logs_fd_, taking
// on its owner where the run has the administrator's rights.
HeldDirs RunDirs::HoldIn(int base, const std::string& logs) {
  // Looked at as it stands, a link included, and never again by name.
  int at = openat(base, logs.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  // Missing (2) is the one failure that leaves nothing to do.
  if (at < 0) return {MapErrno(errno, Op::kOpen), OwnerStep::kNone, {}};
  HeldDirs held;
  struct stat st;
  int error = fstat(at, &st) == 0 ? 0 : errno;
  const bool root = geteuid() == 0;
  if (error == 0 && S_ISLNK(st.st_mode)) {
    // Another name for a link, given where another user may write (with
    // hard links to links allowed): only the name `logs` shows it is not
    // the one its owner made, root or a third user whom the run would
    // become.
    if (root && st.st_nlink != 1) {
      close(at);
      return {kAccessDenied, OwnerStep::kNone, {}};
    }
    // Whoever could plant the link is who the run becomes before it
    // follows it: a link to a directory of root's or of a third user's
    // then leads only where its maker could go anyway.
    if (root && st.st_uid != 0) held = Become(st.st_uid);
    if (held.code != kOk) {
      close(at);
      return held;
    }
    const int link = at;
    at = -1;
    error = !root || held.owner == OwnerStep::kTookOn ? FollowLink(base, link, at)
                                                      : FollowRootsLink(base, link, at);
    close(link);
    if (error != 0) return {MapErrno(error, Op::kOpen), held.owner, held.user};
    error = fstat(at, &st) == 0 ? 0 : errno;
  }
  if (error == 0 && !S_ISDIR(st.st_mode)) error = ENOTDIR;
  // The owner of the very directory held decides, unless a link's owner
  // has already been taken on.
  if (error == 0 && root && held.owner == OwnerStep::kNone) {
    if (st.st_uid != 0) {
      held = Become(st.st_uid);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      // Anyone who may write there could plant a name that leads a run
      // with every right anywhere.
      held = {kAccessDenied, OwnerStep::kRootsButOpen, {}};
    }
  }
  // The same directory opened again, now as the user the run is: one that
  // user may not read is a failure, not an empty `logs`.
  if (error == 0 && held.code == kOk) {
    logs_fd_ = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (logs_fd_ < 0) error = errno;
  }
  close(at);
  if (error != 0) held.code = MapErrno(error, Op::kOpen);
  return held;
}

// TakeOn, and the identity that files are made with from then on.
HeldDirs RunDirs::Become(uid_t uid) {
  HeldDirs held = TakeOn(uid);
  who_ = Identity::OfProcess();
  return held;
}

}  // namespace tarnwick::posix
