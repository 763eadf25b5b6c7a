// What the POSIX platform's two files share: the one errno table, who the
// process is, and RunDirs, the run's hold on `logs` (posix_run_dirs.cpp),
// which the file calls (posix.cpp) ask for the directory held and for the
// identity files are made with. Private to those two files.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick::posix {

// What the call did decides what a missing name means: a level on the way
// for what makes or enters a name, the file itself otherwise.
enum class Op { kOpen, kCreate, kEnterDir, kOther };

// The one table from errno to the program's failure codes, by meaning only:
// an errno without a meaning of its own here keeps its number.
inline int MapErrno(int error, Op op) {
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
      return op == Op::kCreate || op == Op::kEnterDir ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
    // A read-only file system refuses the write as a read-only file would.
    case EROFS:
    // A link where no link is followed: the entry may not be used.
    case ELOOP:
    // A FIFO without a reader or a device without its unit: no file to use.
    case ENXIO:
      return kAccessDenied;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
      return kDiskFull;
    default:
      return error;
  }
}

// Who the process is, as far as giving groups goes: fixed from the moment a
// run has taken on its user, and looked up once rather than for each of the
// many files a run makes.
struct Identity {
  bool root = false;
  gid_t group = 0;
  std::vector<gid_t> groups;

  static Identity OfProcess() {
    Identity who{geteuid() == 0, getegid(), {}};
    const int count = getgroups(0, nullptr);
    who.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    const int got = count > 0 ? getgroups(count, who.groups.data()) : 0;
    who.groups.resize(static_cast<std::size_t>(std::max(got, 0)));
    return who;
  }
  // Whether the process may give what it makes the group `gid`: root any,
  // any other user its own groups only.
  bool MayGive(gid_t gid) const {
    return root || gid == group || std::find(groups.begin(), groups.end(), gid) != groups.end();
  }
};

// `logs`, opened once and held until the platform ends, and who the
// process is: a run with the administrator's rights takes on the owner of
// `logs` for good (HoldRunDirs in platform.h says whose, and which links are
// followed).
class RunDirs {
 public:
  RunDirs() = default;
  RunDirs(const RunDirs&) = delete;
  RunDirs& operator=(const RunDirs&) = delete;
  ~RunDirs();

  // HoldRunDirs: once, from the current directory.
  Platform::HeldDirs Hold(const std::string& logs);
  // `logs`, held from Hold on; -1 before, and when it was missing.
  int logs_fd() const { return logs_fd_; }
  // Who the process is; again once Hold has taken on a user.
  const Identity& who() const { return who_; }

 private:
  Platform::HeldDirs HoldIn(int base, const std::string& logs);
  Platform::HeldDirs Become(uid_t uid);

  Identity who_ = Identity::OfProcess();
  int logs_fd_ = -1;
};

}  // namespace tarnwick::posix
