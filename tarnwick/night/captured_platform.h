// The platform a night's run stands on: every call goes on to the real
// platform, except the console. The run's standard output and error are
// kept in memory for the night's record (bounded: the first and the last
// part of an enormous output, and how much was left out between), and its
// standard input is empty, as under cron. Along the way it notes what the
// record needs and the run's text must never be parsed for: which file a
// failed call named, and the directory `logs` the run held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// Text kept up to a bound: its first `head` bytes and its last `tail`
/// bytes, however much more passes.
class BoundedText {
 public:
  BoundedText(std::size_t head, std::size_t tail) : head_limit_(head), tail_limit_(tail) {}
  void Add(std::string_view bytes);
  /// What was kept; where bytes were left out, a line in their place says
  /// how many.
  std::string Text() const;
  std::uint64_t LeftOut() const { return left_out_; }

 private:
  std::size_t head_limit_, tail_limit_;
  std::string head_, tail_;
  std::uint64_t left_out_ = 0;
};

/// A call that failed, with the file it named (its name in its directory)
/// and the levels below `logs` of that directory (none for `logs` itself
/// and for a directory not opened below it).
struct FailedCall {
  const char* op = "";
  std::string name;
  int code = kOk;
  std::vector<std::string> levels;
};

class CapturedPlatform final : public Platform {
 public:
  /// Keeps this much of the start and of the end of the run's output.
  static constexpr std::size_t kKeptHead = 64 << 10;
  static constexpr std::size_t kKeptTail = 64 << 10;

  explicit CapturedPlatform(Platform& real) : real_(real) {}
  /// A run given the `logs` it is to hold: a preview's copy, held by the
  /// night, which the run's HoldRunDirs answers in place of the base's.
  CapturedPlatform(Platform& real, HeldDirs held) : real_(real), held_(std::move(held)) {}

  /// A run begins: what an earlier run wrote and failed is forgotten.
  void StartRun();
  /// A run ended: what it left open is closed, as the system closes what a
  /// process held when it ends, so that a run after it finds every file
  /// as a new process would. The held `logs` stays.
  void EndRun();

  /// Standard output and error together, in the order written (2>&1).
  std::string Output() const { return output_.Text(); }
  /// Standard error alone: the run's failure report.
  std::string Errors() const { return errors_.Text(); }
  /// The last call that failed with a name, if any.
  const std::optional<FailedCall>& LastFailure() const { return last_failure_; }
  /// The answer of the first HoldRunDirs; later calls are given the same,
  /// as `logs` is held once for the process.
  const std::optional<HeldDirs>& Held() const { return held_; }

  Result<Handle> OpenAt(Dir dir, const std::string& name, OpenMode mode) override;
  Result<std::size_t> Read(Handle h, char* buf, std::size_t n) override;
  int Write(Handle h, const char* buf, std::size_t n) override;
  int Seek(Handle h, std::uint64_t offset) override { return real_.Seek(h, offset); }
  Result<std::uint64_t> FileSize(Handle h) override { return real_.FileSize(h); }
  Result<CivilDate> ModifiedDate(Handle h) override { return real_.ModifiedDate(h); }
  int CopyModifiedTime(Handle model, Handle h) override { return real_.CopyModifiedTime(model, h); }
  int CopyReadOnlyMark(Handle model, Handle h) override { return real_.CopyReadOnlyMark(model, h); }
  int Sync(Handle h) override { return Noted("Sync", h, real_.Sync(h)); }
  int SyncFileSystem(Handle h) override {
    return Noted("SyncFileSystem", h, real_.SyncFileSystem(h));
  }
  int Close(Handle h) override;
  Handle StdHandle(StdStream s) override { return real_.StdHandle(s); }
  EntryKind StatAt(Dir dir, const std::string& name) override { return real_.StatAt(dir, name); }
  bool ReadOnlyAt(Dir dir, const std::string& name) override { return real_.ReadOnlyAt(dir, name); }
  int MakeDirAt(Dir dir, const std::string& name) override {
    return Noted("MakeDir", dir, name, real_.MakeDirAt(dir, name));
  }
  Result<Dir> OpenDirAt(Dir dir, const std::string& name) override;
  Result<Dir> OpenDirPath(const std::string& path) override { return real_.OpenDirPath(path); }
  int CloseDir(Dir dir) override;
  int DeleteAt(Dir dir, const std::string& name, ReadOnly read_only,
               const FileId* was = nullptr) override {
    return Noted("Delete", dir, name, real_.DeleteAt(dir, name, read_only, was));
  }
  Result<FileId> IdentifyFile(Handle h) override { return real_.IdentifyFile(h); }
  int RenameAt(Dir dir, const std::string& from, const std::string& to) override {
    return Noted("Rename", dir, from, real_.RenameAt(dir, from, to));
  }
  int ReplaceFileAt(Dir dir, const std::string& from, const std::string& to,
                    const FileId& was) override {
    return Noted("Replace", dir, to, real_.ReplaceFileAt(dir, from, to, was));
  }
  int LockDir(Dir dir, std::chrono::milliseconds wait) override { return real_.LockDir(dir, wait); }
  HeldDirs HoldRunDirs(const std::string& logs) override;
  int EnterBase(const std::string& path) override { return real_.EnterBase(path); }
  int CopyOwnership(Dir dir, const std::string& model, Handle h) override {
    return real_.CopyOwnership(dir, model, h);
  }
  int LetOwnerWrite(Dir dir, const std::string& name) override {
    return real_.LetOwnerWrite(dir, name);
  }
  bool SharesFileSystem(Handle a, Handle b) override { return real_.SharesFileSystem(a, b); }
  int CopyMode(Handle model, Handle h) override { return real_.CopyMode(model, h); }
  int AwaitSoleOpener(Handle h) override { return real_.AwaitSoleOpener(h); }
  std::vector<std::string> Holders(Dir dir, const std::string& name) override {
    return real_.Holders(dir, name);
  }
  CivilDate Today() override { return real_.Today(); }
  LocalTime Now() override { return real_.Now(); }
  void Pause(std::chrono::milliseconds wait) override { real_.Pause(wait); }
  Result<std::vector<DirEntry>> ListDirAt(Dir dir, std::size_t most) override {
    return real_.ListDirAt(dir, most);
  }
  int RemoveDirAt(Dir dir, const std::string& name) override {
    return Noted("RemoveDir", dir, name, real_.RemoveDirAt(dir, name));
  }
  Result<TempDir> MakeWorkDir() override { return real_.MakeWorkDir(); }
  Result<std::uint64_t> FreeBytes(Dir dir) override { return real_.FreeBytes(dir); }
  bool StopAsked() override { return real_.StopAsked(); }

 private:
  int Noted(const char* op, Dir dir, const std::string& name, int code);
  int Noted(const char* op, Handle h, int code);
  std::vector<std::string> LevelsOf(Dir dir) const;

  struct Named {
    std::string name;
    std::vector<std::string> levels;
  };

  Platform& real_;
  BoundedText output_{kKeptHead, kKeptTail};
  BoundedText errors_{kKeptHead, kKeptTail};
  // The names of the files open, for a failure on a handle, and the levels
  // below `logs` of the directories open.
  std::map<Handle, Named> names_;
  std::map<Handle, std::vector<std::string>> dirs_;
  std::optional<FailedCall> last_failure_;
  std::optional<HeldDirs> held_;
};

}  // namespace tarnwick
