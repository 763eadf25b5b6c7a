// An in-memory platform for unit tests: a file tree, a fixed clock, captured
// console streams, and knobs that make chosen operations fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// Every name handed to the platform with a Dir is one entry of that
/// directory: a name holding a separator, an empty name, "." or ".." is
/// refused with 123 (StatAt answers kMissing for it), so that no path slips
/// through; a name longer than 255 bytes is refused with 3, as no file
/// system takes it. A Dir stays the directory it was opened on, as a directory
/// handle does: renamed, the directory is still reached through it, and one
/// made anew under the old name is not; deleted by another program, nothing
/// is found in it any more. Dir handles are numbered with file handles and
/// never equal one.
class FakePlatform final : public Platform {
 public:
  /// The base directory "/bbs" stands, and today's date is fixed.
  explicit FakePlatform(CivilDate today = {2024, 3, 15});
  /// Reports every FailOperation that never failed an operation.
  ~FakePlatform() override;
  // Each one's injections are its own, and reported once.
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  static constexpr char kBase[] = "/bbs";

  // Setting up and inspecting the tree; names relative to the base
  // directory or absolute, '\' and '/' both separating.
  /// A file that stands already keeps being the same file, with `bytes`.
  void AddFile(const std::string& name, std::string bytes);
  void AddDir(const std::string& name);
  void SetReadOnly(const std::string& name, bool read_only = true);
  /// The date the file was last written; adding or writing a file sets
  /// today's.
  void SetModified(const std::string& name, CivilDate date);
  CivilDate Modified(const std::string& name) const;
  /// An entry that is no plain file nor directory, as a link or a FIFO is:
  /// it exists under its name, may be renamed or deleted, and every open of
  /// it and every OpenDirAt of it is refused with 5.
  void AddOddEntry(const std::string& name);
  /// Whether the entry named is such an entry.
  bool HasOddEntry(const std::string& name) const;
  bool HasFile(const std::string& name) const;
  bool HasDir(const std::string& name) const;
  std::string FileBytes(const std::string& name) const;
  /// Every file below `dir`, by absolute name.
  std::vector<std::string> FilesUnder(const std::string& dir) const;

  /// Another program holds the file open for writing: our opens fail with 5.
  void HoldForWriting(const std::string& name) { held_.insert(Inspected(name)); }
  /// The programs Holders names for the file.
  void SetHolders(const std::string& name, std::vector<std::string> holders) {
    holders_[Inspected(name)] = std::move(holders);
  }
  /// That program lets go of the file.
  void LetGo(const std::string& name) { held_.erase(Inspected(name)); }
  /// Another process holds the lock of the directory `name` until this one
  /// waits for it (and the other run ends), or, `for_ever`, longer than any
  /// wait.
  void LockElsewhere(const std::string& name, bool for_ever = false) {
    (for_ever ? locked_for_ever_ : locked_elsewhere_).insert(Inspected(name));
  }
  /// Directories whose lock this process holds, by absolute name.
  const std::set<std::string>& Locked() const { return locked_; }
  /// The longest wait for a lock asked so far.
  std::chrono::milliseconds LongestLockWait() const { return longest_lock_wait_; }
  /// Whether ReplaceFileAt swaps in one step, as on POSIX, or is not
  /// supported, as on Windows (the default).
  void SetOneStepReplace(bool one_step) { one_step_replace_ = one_step; }
  /// Another program opens the file to append to it. It does not stop our
  /// opens, as on POSIX, but AwaitSoleOpener waits for it. Its handle
  /// follows the file, not the name, when the file is replaced.
  Handle OtherOpenAppend(const std::string& name);
  void OtherAppend(Handle h, const std::string& bytes);
  void OtherClose(Handle h);
  /// Another program deletes the entry `name` (a directory with all below
  /// it), as on POSIX: handles open on a file keep reading it, and a Dir of
  /// a directory deleted finds nothing.
  void OtherDelete(const std::string& name);
  /// The disk takes only this many more bytes; a write beyond is short.
  void SetFreeSpace(std::uint64_t bytes) { free_space_ = bytes; }
  /// Fails every operation named `op` whose absolute name contains
  /// `name_part` (in which '\' stands for '/') with `code`; the operation
  /// does nothing. The names, as the Journal shows them: OpenAt's
  /// "OpenRead", "Create" and "OpenAppend"; "MakeDir", "OpenDir",
  /// "CloseDir"; DeleteAt's "Delete", "DeleteIfStill" (given `was`) and
  /// "DeleteEvenReadOnly"; "Rename" and "ReplaceFile" (named "from -> to");
  /// "LockDir" and "LockDirWait"; "EnterBase", "HoldRunDirs", "CopyOwnership",
  /// "LetOwnerWrite", and each call on a handle by its own name ("Read",
  /// "Write", "Close", ...; the console as "<stdout>" and so on). StatAt is
  /// only journaled, and never fails.
  ///
  /// Any other `op` is refused at once with std::invalid_argument: a
  /// misspelt name would fail nothing and leave its test testing nothing.
  /// For the same reason an injection that has failed no operation by the
  /// time the fake is destroyed fails the test that made it (aborts, where
  /// there is no GoogleTest to tell).
  void FailOperation(const std::string& op, int code, const std::string& name_part = "");
  /// Runs before each operation that FailOperation can fail, with its name
  /// and the absolute name it works on.
  std::function<void(const std::string& op, const std::string& name)> before_each;

  /// The process ended, however: the system closes what it held open,
  /// directories and the held `logs` too.
  void Restart();
  /// The power failed: besides Restart, every file keeps only the bytes that
  /// a sync reached. Creating, deleting and renaming count as done at once,
  /// as a journalling file system keeps them.
  void PowerCut();
  /// Whether SyncFileSystem reaches every file (Linux) or only its own
  /// (Windows, where each file must be synced before its close).
  void SetSyncsWholeFileSystem(bool whole) { syncs_whole_fs_ = whole; }
  /// The directory `name` and all below it lie on a file system of their
  /// own, as below a mount point: a SyncFileSystem reaches only the files of
  /// the file system it is called on.
  void AddMount(const std::string& name) { mounts_.insert(Inspected(name)); }
  /// A new file in the place of `name`, as a board's log rotation makes it:
  /// the old one, open or not, no longer has the name.
  void MakeAnew(const std::string& name, std::string bytes);

  void SetToday(CivilDate today) { today_ = today; }
  void SetStdin(std::string bytes) { stdin_ = std::move(bytes); }
  const std::string& Stdout() const { return stdout_; }
  /// Standard output and error lead to one file, as under a scheduler's
  /// 2>&1: IdentifyFile answers the same file for both (else it refuses
  /// the console, 6). They are still kept apart here, to be looked at.
  void ShareConsole(bool shared = true) { console_shared_ = shared; }
  const std::string& Stderr() const { return stderr_; }
  std::size_t StdinConsumed() const { return stdin_pos_; }
  /// The operations done so far, one "Op absolute-name" text each; a name
  /// in kNoDir as if below /bbs/logs, the `logs` that was missing.
  const std::vector<std::string>& Journal() const { return journal_; }
  /// Files and directories open: every handle not yet closed and every
  /// OpenDirAt not yet let go of; the held `logs` is not counted.
  std::size_t OpenCount() const;
  /// The directories OpenDirAt opened and CloseDir has not let go of, by
  /// absolute name, in the order they were opened.
  std::vector<std::string> OpenDirs() const;

  /// 3 in kNoDir, as in a missing directory.
  Result<Handle> OpenAt(Dir dir, const std::string& name, OpenMode mode) override;
  Result<std::size_t> Read(Handle h, char* buf, std::size_t n) override;
  int Write(Handle h, const char* buf, std::size_t n) override;
  int Seek(Handle h, std::uint64_t offset) override;
  Result<std::uint64_t> FileSize(Handle h) override;
  Result<CivilDate> ModifiedDate(Handle h) override;
  /// Journaled and failed as "CopyModifiedTime" with the name of `h`.
  int CopyModifiedTime(Handle model, Handle h) override;
  /// Journaled and failed as "CopyReadOnlyMark" with the name of `h`: the
  /// file open as `h` is made read-only where `model`'s is.
  int CopyReadOnlyMark(Handle model, Handle h) override;
  /// Journaled and failed as "CopyMode" with the name of `h`; keeps no
  /// permission bits, and so takes any `model`.
  int CopyMode(Handle model, Handle h) override;
  int Sync(Handle h) override;
  int SyncFileSystem(Handle h) override;
  int Close(Handle h) override;
  Handle StdHandle(StdStream s) override;
  /// Journaled as "StatAt name"; kOther for an odd entry.
  EntryKind StatAt(Dir dir, const std::string& name) override;
  /// Journaled as "ReadOnlyAt" with the file's path.
  bool ReadOnlyAt(Dir dir, const std::string& name) override;
  int MakeDirAt(Dir dir, const std::string& name) override;
  /// 3 when missing or no directory, 5 for an odd entry.
  Result<Dir> OpenDirAt(Dir dir, const std::string& name) override;
  /// Relative to the base; 3 when missing or no directory, 5 for an odd
  /// entry. The fake never has the administrator's rights.
  Result<Dir> OpenDirPath(const std::string& path) override;
  /// 6 for a Dir OpenDirAt did not open or that was let go of already: the
  /// held `logs` is held until the process ends.
  int CloseDir(Dir dir) override;
  /// 2 in kNoDir, as for a missing file.
  int DeleteAt(Dir dir, const std::string& name, ReadOnly read_only,
               const FileId* was = nullptr) override;
  /// Moves a directory with all below it; handles open on a file and Dirs
  /// follow what they opened. 2 in kNoDir.
  int RenameAt(Dir dir, const std::string& from, const std::string& to) override;
  int ReplaceFileAt(Dir dir, const std::string& from, const std::string& to,
                    const FileId& was) override;
  /// Locks the directory by its name; 2 or 3 when nothing stands under that
  /// name any more.
  int LockDir(Dir dir, std::chrono::milliseconds wait) override;
  /// Makes `path`, resolved from the base entered so far, the base that
  /// HoldRunDirs looks in; 3 when it is missing or no directory, 5 for an
  /// odd entry. The names the tests set up and inspect stay relative to
  /// kBase.
  int EnterBase(const std::string& path) override;
  /// The base EnterBase entered, by absolute name; kBase until then.
  const std::string& Base() const { return base_; }
  /// The Dir of `logs` in the base; 2 without it, 3 for a `logs` that is no
  /// directory; no owner is ever taken on.
  HeldDirs HoldRunDirs(const std::string& logs) override;
  /// Fails as FailOperation("CopyOwnership", …) tells, or with 2 when
  /// `model` is missing; keeps no owners.
  /// Gives `h` the read-only attribute of `model`, as a read-only log's
  /// permission bits are given to its new log.
  int CopyOwnership(Dir dir, const std::string& model, Handle h) override;
  Result<FileId> IdentifyFile(Handle h) override;
  int LetOwnerWrite(Dir dir, const std::string& name) override;
  bool SharesFileSystem(Handle a, Handle b) override;
  int AwaitSoleOpener(Handle h) override;
  /// As SetHolders told, for the file that name leads to.
  std::vector<std::string> Holders(Dir dir, const std::string& name) override;
  Result<std::vector<DirEntry>> ListDirAt(Dir dir, std::size_t most) override;
  int RemoveDirAt(Dir dir, const std::string& name) override;
  /// Makes tarnwick-night.N in the temporary directory (SetTempDir), which
  /// must exist; the names follow one another, and nothing here guesses.
  Result<TempDir> MakeWorkDir() override;
  /// What SetFreeSpace set; kNotSupported while it is unlimited.
  Result<std::uint64_t> FreeBytes(Dir dir) override;
  /// True once AskStop was called, or once on_stop_asked answered true.
  bool StopAsked() override;
  void AskStop() { stop_asked_ = true; }
  std::function<bool()> on_stop_asked;
  void SetTempDir(const std::string& path) { temp_dir_ = Inspected(path); }
  CivilDate Today() override { return today_; }
  /// Today at the fixed time of day, 03:00:00 UTC unless SetTimeOfDay.
  LocalTime Now() override {
    return {today_, time_.hour, time_.minute, time_.second, time_.utc_offset_minutes};
  }
  /// Waits no time at all: counts the pauses and runs `on_pause` with
  /// each, which may play another program meanwhile.
  void Pause(std::chrono::milliseconds wait) override {
    paused_ += wait;
    if (on_pause) {
      const auto hook = on_pause;
      hook(wait);
    }
  }
  std::function<void(std::chrono::milliseconds)> on_pause;
  /// All Pause calls' waits together.
  std::chrono::milliseconds Paused() const { return paused_; }
  /// The time of day Now answers (its date is today's) and its offset.
  void SetTimeOfDay(int hour, int minute, int second, int utc_offset_minutes) {
    time_ = {{}, hour, minute, second, utc_offset_minutes};
  }

 private:
  struct Entry {
    bool dir = false;
    bool read_only = false;
    std::string bytes;
    std::string durable;   // what a power cut leaves of `bytes`
    bool odd = false;      // neither a plain file nor a directory
    std::uint64_t id = 0;  // which file it is, whatever its name
    CivilDate modified{};  // the day it was last written
  };
  struct OpenFile {
    std::string path;
    bool writing = false;
    std::size_t pos = 0;
    bool other = false;    // another program's
    std::uint64_t id = 0;  // the file opened
  };
  struct OpenDir {
    std::string path;   // the directory's absolute name, as renames moved it
    bool held = false;  // the `logs` HoldRunDirs holds
  };
  // Where a name given with a Dir leads.
  struct Place {
    std::string path;     // its absolute name, as journaled
    int refused = kOk;    // 123 for no single entry, 6 for a Dir not open
    bool no_dir = false;  // named in kNoDir: nothing is found there
  };

  std::string Inspected(const std::string& name) const;
  std::string Resolve(const std::string& name, const std::string& from) const;
  std::string Parent(const std::string& path) const;
  Place At(Dir dir, const std::string& name) const;
  // The operations FailOperation can fail. Every call that journals one and
  // lets it be failed names it from here, so that FailOperation knows every
  // name the journal shows and no other.
  enum class Op {
    kOpenRead,
    kCreate,
    kOpenAppend,
    kRead,
    kWrite,
    kSeek,
    kFileSize,
    kModifiedDate,
    kCopyModifiedTime,
    kCopyReadOnlyMark,
    kCopyMode,
    kSync,
    kSyncFileSystem,
    kClose,
    kMakeDir,
    kOpenDir,
    kCloseDir,
    kDelete,
    kDeleteIfStill,
    kDeleteEvenReadOnly,
    kRename,
    kReplaceFile,
    kLockDir,
    kLockDirWait,
    kEnterBase,
    kHoldRunDirs,
    kCopyOwnership,
    kLetOwnerWrite,
    kIdentifyFile,
    kAwaitSoleOpener,
    kListDir,
    kRemoveDir,
    kMakeWorkDir,
    kFreeBytes,
    kCount,  // none: how many there are
  };
  static const char* NameOf(Op op);

  // The name kNoDir stands for in the Journal: the `logs` that was missing.
  std::string MissingLogs() const;
  // Journals the operation on `text` and answers the code it fails with:
  // `refused` (a name or Dir refused), else what FailOperation asked for.
  int Begin(Op op, const std::string& text, int refused);
  int Injected(Op op, const std::string& name);
  // The file system a path lies on: the mount point it is below, or "".
  std::string MountOf(const std::string& path) const;
  Result<Handle> Open(Op op, const Place& place, bool writing, bool create, bool truncate);
  std::set<std::string> mounts_;
  std::uint64_t next_id_ = 1;

  std::map<std::string, Entry> tree_;
  std::string base_ = kBase;
  std::map<Handle, OpenFile> handles_;
  std::map<Handle, OpenDir> dirs_;
  // Files and directories are numbered alike: no Dir equals a file handle.
  Handle next_handle_ = 10;
  CivilDate today_;
  LocalTime time_{{}, 3, 0, 0, 0};
  std::chrono::milliseconds paused_{0};
  std::set<std::string> held_;
  std::map<std::string, std::vector<std::string>> holders_;
  std::set<std::string> locked_, locked_elsewhere_, locked_for_ever_;
  std::chrono::milliseconds longest_lock_wait_{0};
  std::uint64_t free_space_ = UINT64_MAX;
  bool syncs_whole_fs_ = true;
  bool one_step_replace_ = false;
  // A replaced file that is still open lives on under a name no path has.
  int next_orphan_ = 0;
  void DropOrphan(const std::string& path);
  // Takes the file at `path` off its name; handles open on it keep it.
  void Unname(const std::string& path);
  struct Injection {
    Op op;
    int code;
    std::string name_part;
    bool fired = false;  // it has failed an operation
  };
  std::vector<Injection> injections_;
  std::vector<std::string> journal_;
  std::string stdout_, stderr_, stdin_;
  std::size_t stdin_pos_ = 0;
  bool console_shared_ = false;
  std::string temp_dir_ = "/tmp";
  int next_work_dir_ = 1;
  bool stop_asked_ = false;
};

}  // namespace tarnwick
