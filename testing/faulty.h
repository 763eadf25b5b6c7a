// A platform that passes every call on to another one and interrupts the
// run at a chosen operation: the operation fails with a chosen code, once or
// from then on, or the process dies there. Tests walk every such point of a
// run to see that no log line is lost, whatever happens where.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// Thrown where a crash cuts the run off. Deliberately no tarnwick
/// Exception: the run's failure handling never sees it, so nothing that the
/// program still held in its buffers is written out, as when a process is
/// killed.
struct ProcessKilled {
  std::string operation;  // the operation that never happened, with its name
};

class FaultyPlatform final : public Platform {
 public:
  enum class Mode {
    kNone,
    kFailOnce,        // the N-th operation fails, later ones work again
    kFailFromThenOn,  // the N-th and every later file operation fail
    kCrash,           // the process dies before the N-th operation
    kCrashTearing,    // as kCrash; a write there puts half of its bytes first
  };

  explicit FaultyPlatform(Platform& inner) : inner_(inner) {}

  /// Arms the wrapper: counting starts again at 1 with the next operation.
  /// `code` is the failure code given in the kFail modes.
  void Arm(Mode mode, std::uint64_t n, int code = kAccessDenied);

  /// Operations that can fail, counted since Arm: every call but StatAt,
  /// LockDir, SharesFileSystem, StdHandle, StopAsked, Today, Now and Pause.
  std::uint64_t Count() const { return count_; }
  /// Whether the armed fault or crash has happened.
  bool Fired() const { return fired_; }
  /// The first operation it hit: its kind and the name of what it works on,
  /// spelled from the base, as "Write logs\node1.bak" or "OpenDir
  /// logs\2024\Feb" ("Rename logs\a -> logs\b").
  const std::string& FiredAt() const { return fired_at_; }

  Result<Handle> OpenAt(Dir dir, const std::string& name, OpenMode mode) override;
  Result<std::size_t> Read(Handle h, char* buf, std::size_t n) override;
  int Write(Handle h, const char* buf, std::size_t n) override;
  int Seek(Handle h, std::uint64_t offset) override;
  Result<std::uint64_t> FileSize(Handle h) override;
  Result<CivilDate> ModifiedDate(Handle h) override;
  int CopyModifiedTime(Handle model, Handle h) override;
  int CopyReadOnlyMark(Handle model, Handle h) override;
  int Sync(Handle h) override;
  int SyncFileSystem(Handle h) override;
  int Close(Handle h) override;
  Handle StdHandle(StdStream s) override;
  EntryKind StatAt(Dir dir, const std::string& name) override { return inner_.StatAt(dir, name); }
  bool ReadOnlyAt(Dir dir, const std::string& name) override {
    return inner_.ReadOnlyAt(dir, name);
  }
  int MakeDirAt(Dir dir, const std::string& name) override;
  Result<Dir> OpenDirAt(Dir dir, const std::string& name) override;
  Result<Dir> OpenDirPath(const std::string& path) override;
  int CloseDir(Dir dir) override;
  int DeleteAt(Dir dir, const std::string& name, ReadOnly read_only,
               const FileId* was = nullptr) override;
  Result<FileId> IdentifyFile(Handle h) override;
  int RenameAt(Dir dir, const std::string& from, const std::string& to) override;
  int ReplaceFileAt(Dir dir, const std::string& from, const std::string& to,
                    const FileId& was) override;
  int LockDir(Dir dir, std::chrono::milliseconds wait) override {
    return inner_.LockDir(dir, wait);
  }
  int EnterBase(const std::string& path) override;
  HeldDirs HoldRunDirs(const std::string& logs) override;
  int CopyOwnership(Dir dir, const std::string& model, Handle h) override;
  int LetOwnerWrite(Dir dir, const std::string& name) override;
  bool SharesFileSystem(Handle a, Handle b) override { return inner_.SharesFileSystem(a, b); }
  int CopyMode(Handle model, Handle h) override;
  int AwaitSoleOpener(Handle h) override;
  std::vector<std::string> Holders(Dir dir, const std::string& name) override {
    return inner_.Holders(dir, name);
  }
  CivilDate Today() override { return inner_.Today(); }
  LocalTime Now() override { return inner_.Now(); }
  void Pause(std::chrono::milliseconds wait) override { inner_.Pause(wait); }
  Result<std::vector<DirEntry>> ListDirAt(Dir dir, std::size_t most) override;
  int RemoveDirAt(Dir dir, const std::string& name) override;
  Result<TempDir> MakeWorkDir() override;
  Result<std::uint64_t> FreeBytes(Dir dir) override;
  bool StopAsked() override { return inner_.StopAsked(); }

 private:
  // Counts one operation; answers the code it must fail with, 0 to go on.
  // Throws ProcessKilled at a crash.
  int Next(const char* op, const std::string& name, bool console = false);
  std::string NameOf(Handle h) const;
  // `name` in `dir` as the run would spell it from the base: "logs\node1.bak".
  std::string NameIn(Dir dir, const std::string& name) const;
  bool IsConsole(Handle h) const;
  Result<Handle> Opened(Result<Handle> opened, const std::string& name);

  Platform& inner_;
  Mode mode_ = Mode::kNone;
  std::uint64_t at_ = 0;
  int code_ = kOk;
  std::uint64_t count_ = 0;
  bool fired_ = false;
  std::string fired_at_;
  // Open files and directories by their names from the base: "logs",
  // "logs\2024\Feb", "logs\node1.bak".
  std::map<Handle, std::string> names_;
  std::map<Handle, std::string> dir_names_;
  std::map<Handle, StdStream> console_;
};

}  // namespace tarnwick
