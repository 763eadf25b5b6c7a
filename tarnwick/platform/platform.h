// The one door to the operating system: files, directories, console, clock.
//
// Every call that can fail answers with one of the failure codes below, the
// same numbers on every platform; each implementation maps its own error
// numbers onto them in one place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick {

/// Failure codes as the failure report prints them.
enum FailureCode : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kDiskFull = 101,
  kNotAssigned = 102,
  kNotOpen = 103,
  kNotOpenForInput = 104,
  kNotOpenForOutput = 105,
  kInvalidName = 123,
  // Never reported: the platform has no such operation.
  kNotSupported = -1,
};

/// A value or a failure code; `code` is 0 when `value` holds the answer.
template <typename T>
struct Result {
  T value{};
  int code = kOk;
  bool ok() const { return code == kOk; }
};

struct CivilDate {
  int year = 1;
  int month = 1;
  int day = 1;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

/// An open file, as the platform numbers it. Negative is never valid.
using Handle = std::intptr_t;

/// Which file a name led to when it was opened: equal for the very same
/// file only, however it is named or renamed meanwhile (device and inode,
/// or volume and file index).
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

enum class StdStream { kInput, kOutput, kError };

class Platform {
 public:
  virtual ~Platform() = default;

  /// Opens an existing file for reading at its first byte. Others may read
  /// it meanwhile, nobody may write it. 2 when missing, 3 when a directory on
  /// the way is missing, 5 when refused or held open for writing. A writer
  /// that only appends a line is given a short bounded wait to let go.
  virtual Result<Handle> OpenRead(const std::string& name) = 0;
  /// Creates a file for writing, or cuts an existing one to length zero.
  /// Same sharing and codes as OpenRead. An existing file that has other
  /// names too (hard links) is refused with 5: writing it would write every
  /// file of those names, wherever they are.
  virtual Result<Handle> Create(const std::string& name) = 0;
  /// Opens an existing file for writing after its last byte; refused as
  /// Create refuses.
  virtual Result<Handle> OpenAppend(const std::string& name) = 0;
  /// Reads up to `n` bytes; 0 bytes means the end of the file.
  virtual Result<std::size_t> Read(Handle h, char* buf, std::size_t n) = 0;
  /// Writes all `n` bytes or fails; a short write (a full disk) is 101.
  virtual int Write(Handle h, const char* buf, std::size_t n) = 0;
  /// Moves the read or write position to `offset` bytes from the start.
  virtual int Seek(Handle h, std::uint64_t offset) = 0;
  /// The file's length in bytes, so that its end can be read without
  /// reading all that comes before.
  virtual Result<std::uint64_t> FileSize(Handle h) = 0;
  /// The local date on which the file open as `h` was last written.
  virtual Result<CivilDate> ModifiedDate(Handle h) = 0;
  /// Pushes what was written to `h` onto stable storage.
  virtual int Sync(Handle h) = 0;
  /// Pushes what was written to `h` onto stable storage and, where the
  /// platform syncs whole file systems, everything else written to the file
  /// system that holds it (SharesFileSystem): one call instead of one for
  /// each file.
  virtual int SyncFileSystem(Handle h) = 0;
  virtual int Close(Handle h) = 0;
  /// The console streams; open from the start, never closed.
  virtual Handle StdHandle(StdStream s) = 0;

  /// True for an entry that is not a directory; a link is an entry of its
  /// own, never its target. Never fails.
  virtual bool FileExists(const std::string& name) = 0;
  /// True for an existing directory only; never fails.
  virtual bool DirExists(const std::string& name) = 0;
  /// 5 when an entry of that name exists already. Where files have POSIX
  /// owners, once HoldRunDirs holds `logs`, a directory made gets the group
  /// and permission bits of `logs` as CopyMode gives a log's (its owner
  /// keeps every right), whatever the process's default for new files
  /// would add or take.
  virtual int MakeDir(const std::string& name) = 0;
  virtual int ChangeDir(const std::string& name) = 0;
  /// The current directory as an absolute name, for returning to it later.
  virtual Result<std::string> CurrentDir() = 0;
  /// 5 for a read-only file or one another program holds open.
  virtual int Delete(const std::string& name) = 0;
  /// Deletes `name` as Delete does, only while it still leads to the file
  /// `was`: 5 when another entry stands there, 2 when none does. Checked
  /// as close to the deletion as the platform allows.
  virtual int DeleteIfStill(const std::string& name, const FileId& was) = 0;
  /// Deletes `name` as Delete does, a read-only file too: a copy the run
  /// itself left and no longer needs, whatever its permission bits.
  virtual int DeleteEvenReadOnly(const std::string& name) = 0;
  /// The file open as `h`.
  virtual Result<FileId> IdentifyFile(Handle h) = 0;
  /// Never replaces: 5 while an entry named `to` exists.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  /// Puts `from` in the place of `to` in one step, as deleting `to` and
  /// renaming `from` would, with no moment in which `to` is missing. Fails
  /// with the deletion's code when `to` may not be deleted; kNotSupported
  /// where the platform has no such step. A handle open on the old `to`
  /// keeps reading it. Like the deletion, refused with 5 while another
  /// program holds `to` open for writing, after the same wait as OpenRead,
  /// and refused with 5 unless `to` still leads to the file `was`, looked
  /// at as close to the swap as the platform allows.
  virtual int ReplaceFile(const std::string& from, const std::string& to, const FileId& was) {
    (void)from;
    (void)to;
    (void)was;
    return kNotSupported;
  }
  /// Takes this process's exclusive lock on the directory `name` (the one
  /// HoldRunDirs holds, when it is that name). It leaves nothing on disk and
  /// ends with the process, however the process ends; a later call drops the
  /// lock taken before. While another process holds it, waits at most
  /// `wait` (none at all for zero) and then answers 5. The wait is counted
  /// in steps, not read off the clock, which may be set anywhere. 2 or 3
  /// when there is no such directory; kNotSupported where the platform has
  /// no such lock.
  virtual int LockDir(const std::string& name, std::chrono::milliseconds wait) {
    (void)name;
    (void)wait;
    return kNotSupported;
  }

  /// What HoldRunDirs did about the owner of the directory it holds.
  enum class OwnerStep {
    kNone,            ///< the run goes on as the user it is
    kTookOn,          ///< `user` from now on, for good
    kCouldNotTakeOn,  ///< `user` was to be taken on and could not be
    kRootsButOpen,    ///< the administrator's, but others may write in it
  };
  struct HeldDirs {
    int code = kOk;  ///< 2 when there is no such directory
    OwnerStep owner = OwnerStep::kNone;
    std::string user;
  };
  /// Opens the current directory (the base) and the directory `logs` in it,
  /// once, and holds both until the platform ends: every later name that
  /// begins with `logs\` is reached through the held directory, and
  /// EnterRunDir enters one of the two, however either is renamed or
  /// replaced meanwhile. Where a run with the administrator's rights finds
  /// the directory it opened owned by another user, the process takes on
  /// that user for good, with that user's own groups, and then reaches the
  /// directory only as that user. A link in `logs`'s place that another
  /// user owns makes the run that user before the link is followed; one the
  /// administrator owns is followed only through links that the
  /// administrator alone controls, else 5. Any failure to open `logs`
  /// answers its code; 2 only when there is no such entry (or the link leads
  /// nowhere), and then every name under `logs` is missing.
  virtual HeldDirs HoldRunDirs(const std::string& logs) = 0;
  enum class RunDir { kBase, kLogs };
  /// Makes the held base or `logs` directory the current one.
  virtual int EnterRunDir(RunDir dir) = 0;

  /// True for a plain file only: no directory, link, FIFO, device or
  /// socket. FileExists also answers true for those others, a link counting
  /// as an entry of its own whether or not its target exists. Never fails.
  virtual bool IsPlainFile(const std::string& name) { return FileExists(name); }
  /// Enters the directory `name` inside the current one; 5 when `name` is a
  /// link, which is never followed there.
  virtual int EnterDir(const std::string& name) { return ChangeDir(name); }
  /// Opens the current directory, to be made current again by EnterDirHandle
  /// however it is reached by name meanwhile, and closed by Close. Saves
  /// walking down from a base directory again to a level entered before.
  /// kNotSupported where the platform has no such handle.
  virtual Result<Handle> OpenCurrentDir() { return {-1, kNotSupported}; }
  /// Makes the directory `h` opened by OpenCurrentDir the current one.
  virtual int EnterDirHandle(Handle h) {
    (void)h;
    return kNotSupported;
  }
  /// Gives the file open as `h` the owner, group and permission bits of
  /// file `model`; 5 when the owner may not be given away. Where the group
  /// may not be given, the file gets the process's own group and none of
  /// the group's bits.
  virtual int CopyOwnership(const std::string& model, Handle h) {
    (void)model;
    (void)h;
    return kOk;
  }
  /// Lets the owner write the plain file `name` again, its other
  /// permission bits as they are: a file given a read-only log's bits that
  /// did not take the log's place. A file with other names is left alone.
  virtual int LetOwnerWrite(const std::string& name) {
    (void)name;
    return kOk;
  }
  /// True when SyncFileSystem through `a` also brings to stable storage
  /// what was written to `b`, after `b` is closed: the platform syncs whole
  /// file systems and both files lie on the same one.
  virtual bool SharesFileSystem(Handle a, Handle b) {
    (void)a;
    (void)b;
    return false;
  }
  /// Gives the file open as `h` the group of the file open as `model`, and
  /// group and others no more access than `model` gave them when it was
  /// opened; its owner reads and writes it. Where the group may not be
  /// given, the process's own group and none of the group's bits.
  virtual int CopyMode(Handle model, Handle h) {
    (void)model;
    (void)h;
    return kOk;
  }

  /// Waits a short bounded time, normally not at all, until no other
  /// program has the file behind `h` open: then nothing more can be written
  /// to it. 5 when one still has it open after the wait; kNotSupported where
  /// the platform cannot tell.
  virtual int AwaitSoleOpener(Handle h) {
    (void)h;
    return kNotSupported;
  }

  /// Today's date on the local clock.
  virtual CivilDate Today() = 0;
};

/// The platform this program was built for.
std::unique_ptr<Platform> MakeNativePlatform();

}  // namespace tarnwick
