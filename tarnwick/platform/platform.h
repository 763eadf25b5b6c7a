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
#include <vector>

#include "tarnwick/base/civil_date.h"
#include "tarnwick/base/result.h"

namespace tarnwick {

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

/// A directory held open: every name handed to the platform with it is one
/// entry of that directory, looked up from it and never through the current
/// directory or a separator (the run hands no other; where the platform
/// would join names into a path, Windows, it refuses one with 123). kNoDir
/// stands for a directory that was missing when it was to be held: nothing
/// is found in it.
struct Dir {
  Handle handle = -1;
  friend bool operator==(const Dir&, const Dir&) = default;
};
inline constexpr Dir kNoDir{};

/// How OpenAt opens a file.
enum class OpenMode {
  kRead,    ///< an existing file, at its first byte
  kCreate,  ///< a new file, or an existing one cut to length zero
  kAppend,  ///< an existing file, after its last byte
};

/// What stands under a name, looked at without following a link.
enum class EntryKind {
  kMissing,
  kPlainFile,
  kDirectory,
  kOther,  ///< a link (whether or not its target exists), FIFO, device or socket
};

/// A moment on the local clock, to the second, with how far the local clock
/// stood ahead of UTC then (negative west of Greenwich).
struct LocalTime {
  CivilDate date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int utc_offset_minutes = 0;
};

/// One entry of a directory as ListDirAt answers it.
struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::kMissing;
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

/// A work directory MakeWorkDir made: held open as `dir`, its full name
/// `path`, and the directory it stands in held as `parent`, so that it is
/// removed by its own name from there (RemoveDirAt).
struct TempDir {
  Dir parent = kNoDir;
  std::string name;
  Dir dir = kNoDir;
  std::string path;
};

/// Whether a deletion heeds the read-only attribute (on POSIX: a file
/// nobody may write).
enum class ReadOnly { kRefuse, kDelete };

class Platform {
 public:
  virtual ~Platform() = default;

  /// Opens the file `name` in `dir`. Others may read it meanwhile, nobody
  /// may write it. kRead: 2 when missing, 3 when `dir` is kNoDir, 5 when
  /// refused or held open for writing; a writer that only appends a line is
  /// given a short bounded wait to let go. kCreate and kAppend: the same
  /// codes; 5 while this process holds the file open, and, where the
  /// platform has share modes (Windows), while another program holds it
  /// open. An existing file that has other names too (hard links) is
  /// refused with 5: writing it would write every file of those names,
  /// wherever they are. A link, FIFO, device or
  /// directory in the file's place is never opened (5).
  virtual Result<Handle> OpenAt(Dir dir, const std::string& name, OpenMode mode) = 0;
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
  /// Gives the file open as `h` the last-write time of the file open as
  /// `model`, as it stands at this call, to the finest step the system
  /// keeps; the time it was last read is left alone. Given after the last
  /// write to `h`: a later one may set the time anew.
  virtual int CopyModifiedTime(Handle model, Handle h) = 0;
  /// Marks the file open as `h` read-only where the file open as `model`
  /// bears the system's read-only mark of its own (Windows's read-only
  /// attribute), so that nobody may then write or delete it unasked; where
  /// the system has none beside the permission bits (POSIX, whose bits
  /// CopyOwnership gives), nothing is done. Given after the last write to
  /// `h`. The run never calls it: the file that takes a log's place stays
  /// writable, so that the next run may replace it.
  virtual int CopyReadOnlyMark(Handle model, Handle h) = 0;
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

  /// What stands under `name` in `dir`; kMissing in kNoDir. Never fails.
  virtual EntryKind StatAt(Dir dir, const std::string& name) = 0;
  /// Whether `name` in `dir` is a plain file that is read-only as DeleteAt
  /// heeds it with ReadOnly::kRefuse (Windows's read-only attribute; on
  /// POSIX, no write bit for anybody), whoever asks; looked at without
  /// following a link. False for anything else, missing included.
  virtual bool ReadOnlyAt(Dir dir, const std::string& name) = 0;
  /// Makes the directory `name` in `dir`; 5 when an entry of that name
  /// exists already, 3 in kNoDir. Where files have POSIX owners, a directory
  /// made below the `logs` HoldRunDirs holds gets the group and permission
  /// bits of `logs` as CopyMode gives a log's (its owner keeps every right),
  /// whatever the process's default for new files would add or take.
  virtual int MakeDirAt(Dir dir, const std::string& name) = 0;
  /// Opens the directory `name` in `dir` to name entries from, until
  /// CloseDir; it stays the directory opened however it is renamed or
  /// replaced meanwhile. 2 or 3 when missing (3 in kNoDir), 5 when `name`
  /// is a link, which is never followed here.
  virtual Result<Dir> OpenDirAt(Dir dir, const std::string& name) = 0;
  /// Opens the directory `path`, a full name or one from the current
  /// directory, to name entries from as OpenDirAt does, for a file the
  /// program keeps outside `logs` (the night's record). 3 when missing or
  /// no directory. Where the process has the administrator's rights
  /// (POSIX root), 5 for a directory that another user owns or that group
  /// or others may write in: a name planted there could lead the
  /// administrator's writes to any file.
  virtual Result<Dir> OpenDirPath(const std::string& path) = 0;
  /// Lets go of a directory OpenDirAt or OpenDirPath opened, and of a lock LockDir took
  /// through it. The `logs` HoldRunDirs holds is held to the end.
  virtual int CloseDir(Dir dir) = 0;
  /// Deletes the file `name` in `dir`; never a directory (5). With
  /// ReadOnly::kRefuse, 5 for a read-only file; 5 for one this process
  /// holds open, or, where the platform has share modes, another program. With `was`, only while
  /// the name still leads to the file `was`: 5 when another entry stands there, 2 when none does,
  /// checked as close to the deletion as the platform allows.
  virtual int DeleteAt(Dir dir, const std::string& name, ReadOnly read_only,
                       const FileId* was = nullptr) = 0;
  /// The file open as `h`.
  virtual Result<FileId> IdentifyFile(Handle h) = 0;
  /// Renames `from` in `dir` to `to` in the same directory. Never
  /// replaces: 5 while an entry named `to` exists.
  virtual int RenameAt(Dir dir, const std::string& from, const std::string& to) = 0;
  /// Puts `from` in the place of `to`, both in `dir`, in one step, as
  /// deleting `to` and renaming `from` would, with no moment in which `to`
  /// is missing. Fails with the deletion's code when `to` may not be
  /// deleted; kNotSupported where the platform has no such step. A handle
  /// open on the old `to` keeps reading it. Like the deletion, refused with
  /// 5 while another program holds `to` open for writing, after the same
  /// wait as OpenAt, and refused with 5 unless `to` still leads to the file
  /// `was`, looked at as close to the swap as the platform allows. Where
  /// the platform has no such step for a file that is open (Windows without
  /// POSIX rename semantics), the old `to` is renamed aside and the new one
  /// into its place at once: kNotRenamed when another program made `to`
  /// anew in that instant, the old file then deleted, `from` left as it is.
  virtual int ReplaceFileAt(Dir dir, const std::string& from, const std::string& to,
                            const FileId& was) = 0;
  /// Takes this process's exclusive lock on the directory `dir`. It ends
  /// with the process, however the process ends, or when `dir` is let go
  /// of. Only a process of the directory's owner or the administrator can
  /// hold it (on POSIX a file `.tarnwick-lock` in `dir`, the run's user's
  /// own, mode 0600; on Windows the same file held open sharing nothing,
  /// which only the run's user may open). While another process holds it,
  /// waits at most `wait` (none at all for zero) and then answers 5. The
  /// wait is counted in steps, not read off the clock, which may be set
  /// anywhere. kLockRefused at once for a lock that anyone else could hold
  /// (a lock file of another owner, a link in its place). 2 for kNoDir;
  /// kNotSupported where the platform has no such lock, or the process may
  /// not make it.
  virtual int LockDir(Dir dir, std::chrono::milliseconds wait) = 0;

  /// Makes the directory `path` (a path as the user typed it, relative to
  /// where the process was started or absolute) the base that HoldRunDirs
  /// opens `logs` in. Called once, at the start, by a program that is
  /// handed its BBS directory; nothing else changes the current directory.
  /// 2 or 3 when it is missing, 3 when it is no directory, 5 when refused;
  /// a path the ANSI code page cannot spell is 123 (Windows).
  virtual int EnterBase(const std::string& path) = 0;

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
    /// The directory held; kNoDir unless `code` is 0.
    Dir logs = kNoDir;
  };
  /// Opens the directory `logs` in the current directory (the base), once,
  /// and holds it until the platform ends: the run names everything from
  /// the directory answered, however `logs` is renamed or replaced
  /// meanwhile. The current directory is only read, here, and never
  /// changed. Where a run with the administrator's rights finds the
  /// directory it opened owned by another user, the process takes on that
  /// user for good, with that user's own groups, and then reaches the
  /// directory only as that user. A link in `logs`'s place that another
  /// user owns makes the run that user before the link is followed; one the
  /// administrator owns is followed only along a way that nobody but the
  /// administrator and the user the run becomes can change (its
  /// directories, the base included, the administrator's or that user's and
  /// open to no one else; its links the administrator's alone), else 5. A
  /// link with a second name in `logs`'s place is 5, whoever owns it. Any failure to open `logs`
  /// answers its code; 2 only when there is no such entry (or the link leads
  /// nowhere).
  virtual HeldDirs HoldRunDirs(const std::string& logs) = 0;

  /// Gives the file open as `h` the owner, group and permission bits of
  /// the file `model` in `dir`; 2 when `model` is missing, 5 when the owner
  /// may not be given away. Where the group may not be given, the file gets
  /// the process's own group and none of the group's bits.
  virtual int CopyOwnership(Dir dir, const std::string& model, Handle h) = 0;
  /// Lets the owner write the plain file `name` in `dir` again, its other
  /// permission bits as they are: a file given a read-only log's bits that
  /// did not take the log's place. A file with other names is left alone.
  virtual int LetOwnerWrite(Dir dir, const std::string& name) = 0;
  /// True when SyncFileSystem through `a` also brings to stable storage
  /// what was written to `b`, after `b` is closed: the platform syncs whole
  /// file systems and both files lie on the same one.
  virtual bool SharesFileSystem(Handle a, Handle b) = 0;
  /// Gives the file open as `h` the group of the file open as `model`, and
  /// group and others no more access than `model` gave them when it was
  /// opened; its owner reads and writes it. Where the group may not be
  /// given, the process's own group and none of the group's bits.
  virtual int CopyMode(Handle model, Handle h) = 0;

  /// Waits a short bounded time, normally not at all, until no other
  /// program has the file behind `h` open: then nothing more can be written
  /// to it. 5 when one still has it open after the wait; kNotSupported where
  /// the platform cannot tell.
  virtual int AwaitSoleOpener(Handle h) = 0;

  /// The other programs that have the file `name` in `dir` open, each as
  /// its process id and name, "1234 (mystic)" (on Windows the program's
  /// file name, "1234 (mystic.exe)"; the id alone where the name cannot be
  /// told), where the system tells (Linux's /proc, Windows' Restart
  /// Manager); none where it cannot, when nobody has, or when `name` is not
  /// one entry. This process is never named, nor more than kMaxHolders.
  virtual std::vector<std::string> Holders(Dir dir, const std::string& name) = 0;
  static constexpr std::size_t kMaxHolders = 8;

  /// The entries of the directory `dir` (never "." or ".."), each looked
  /// at without following a link, in no particular order; at most `most`:
  /// 5 when it holds more, so that no directory of any size is held in
  /// memory whole. 3 in kNoDir.
  virtual Result<std::vector<DirEntry>> ListDirAt(Dir dir, std::size_t most) = 0;
  /// Deletes the empty directory `name` in `dir`; 5 when it is not empty,
  /// is no directory or is a link (never followed), 2 when missing.
  virtual int RemoveDirAt(Dir dir, const std::string& name) = 0;
  /// Makes a new directory with a fresh name nobody can guess in the
  /// temporary directory (TMPDIR, else the system's; on Windows the user's
  /// own temporary folder), that only this process's user may enter (POSIX
  /// mode 0700), and holds it and the directory it stands in. From this
  /// call on, an interruption (SIGINT, SIGTERM, SIGHUP; Ctrl-C on Windows)
  /// no longer ends the process at once, but is told by StopAsked, so that
  /// the directory can be removed first; a second one ends it. 3 when the
  /// temporary directory is missing, 5 when refused.
  virtual Result<TempDir> MakeWorkDir() = 0;
  /// The bytes free for this process's user on the file system that holds
  /// `dir`; kNotSupported where the platform cannot tell.
  virtual Result<std::uint64_t> FreeBytes(Dir dir) = 0;
  /// Whether an interruption came since MakeWorkDir.
  virtual bool StopAsked() = 0;

  /// Today's date on the local clock.
  virtual CivilDate Today() = 0;
  /// The date and time on the local clock now, and its offset from UTC.
  virtual LocalTime Now() = 0;
  /// Waits about `wait` and comes back; a wait is counted in such steps,
  /// never read off the clock, which may be set anywhere meanwhile.
  virtual void Pause(std::chrono::milliseconds wait) = 0;
};

/// The platform this program was built for.
std::unique_ptr<Platform> MakeNativePlatform();

}  // namespace tarnwick
