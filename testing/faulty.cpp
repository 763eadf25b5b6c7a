#include "testing/faulty.h"

namespace tarnwick {

// Handle names and console handles are kept, since files may be open across a new arming. `code`
// must not be kOk: the fault would be recorded as fired, yet the call would go on.
void FaultyPlatform::Arm(Mode mode, std::uint64_t n, int code) {
  mode_ = mode;
  at_ = n;
  code_ = code;
  count_ = 0;
  fired_ = false;
  fired_at_.clear();
}

// With n = 3, calls 1 and 2 pass and call 3 is hit. Call 4 is hit only under kFailFromThenOn, and
// only if it is not on the console. Calls are counted under kNone too, so an undisturbed run tells
// how many points there are to walk.
int FaultyPlatform::Next(const char* op, const std::string& name, bool console) {
  ++count_;
  const bool here = count_ == at_;
  const bool after = count_ > at_;
  if (mode_ == Mode::kNone || !(here || (after && mode_ == Mode::kFailFromThenOn))) return kOk;
  // A failing disk leaves the console working: the report can still be read.
  if (after && console) return kOk;
  // Under kFailFromThenOn many calls fail, but only the first is kept, as that is the point being
  // tested.
  if (!fired_) {
    fired_ = true;
    fired_at_ = std::string(op) + " " + name;
  }
  if (mode_ == Mode::kCrash || mode_ == Mode::kCrashTearing) throw ProcessKilled{fired_at_};
  return code_;
}

// A standard stream is known only once StdHandle has handed it out through this wrapper; before
// that its handle gives "<unknown>", and IsConsole answers false.
std::string FaultyPlatform::NameOf(Handle h) const {
  auto it = names_.find(h);
  if (it != names_.end()) return it->second;
  auto std_it = console_.find(h);
  if (std_it == console_.end()) return "<unknown>";
  switch (std_it->second) {
    case StdStream::kInput:
      return "<stdin>";
    case StdStream::kOutput:
      return "<stdout>";
    case StdStream::kError:
      return "<stderr>";
  }
  return "<unknown>";
}

bool FaultyPlatform::IsConsole(Handle h) const { return console_.count(h) != 0; }

Result<Handle> FaultyPlatform::Opened(Result<Handle> opened, const std::string& name) {
  // A failed open carries no usable handle, so nothing is recorded for it.
  if (opened.ok()) names_[opened.value] = name;
  return opened;
}

std::string FaultyPlatform::NameIn(Dir dir, const std::string& name) const {
  auto it = dir_names_.find(dir.handle);
  const std::string where = it != dir_names_.end() ? it->second : "<unknown>";
  return where + "\\" + name;
}

Result<Handle> FaultyPlatform::OpenAt(Dir dir, const std::string& name, OpenMode mode) {
  const std::string named = NameIn(dir, name);
  const char* op = mode == OpenMode::kRead     ? "OpenRead"
                   : mode == OpenMode::kCreate ? "Create"
                                               : "OpenAppend";
  if (int code = Next(op, named)) return {-1, code};
  return Opened(inner_.OpenAt(dir, name, mode), named);
}

Result<std::size_t> FaultyPlatform::Read(Handle h, char* buf, std::size_t n) {
  if (int code = Next("Read", NameOf(h), IsConsole(h))) return {0, code};
  return inner_.Read(h, buf, n);
}

// In the fail modes nothing is written. In kCrashTearing the first n / 2 bytes reach the inner
// platform before the exception goes on: 5 bytes leave 2, and a single byte leaves none.
int FaultyPlatform::Write(Handle h, const char* buf, std::size_t n) {
  try {
    if (int code = Next("Write", NameOf(h), IsConsole(h))) return code;
  } catch (const ProcessKilled&) {
    // A process killed in the middle of a write, or a disk that took only
    // part of it: the file ends inside a line.
    if (mode_ == Mode::kCrashTearing) (void)inner_.Write(h, buf, n / 2);
    throw;
  }
  return inner_.Write(h, buf, n);
}

int FaultyPlatform::Seek(Handle h, std::uint64_t offset) {
  if (int code = Next("Seek", NameOf(h))) return code;
  return inner_.Seek(h, offset);
}

Result<std::uint64_t> FaultyPlatform::FileSize(Handle h) {
  if (int code = Next("FileSize", NameOf(h))) return {0, code};
  return inner_.FileSize(h);
}

Result<CivilDate> FaultyPlatform::ModifiedDate(Handle h) {
  if (int code = Next("ModifiedDate", NameOf(h))) return {{}, code};
  return inner_.ModifiedDate(h);
}

int FaultyPlatform::Sync(Handle h) {
  if (int code = Next("Sync", NameOf(h))) return code;
  return inner_.Sync(h);
}

int FaultyPlatform::SyncFileSystem(Handle h) {
  if (int code = Next("SyncFileSystem", NameOf(h))) return code;
  return inner_.SyncFileSystem(h);
}

int FaultyPlatform::Close(Handle h) {
  // The code is held back rather than returned at once, because the inner close must still happen.
  // A crash throws from here, so the handle then stays open and keeps its name, as nothing after
  // this line runs.
  const int code = Next("Close", NameOf(h));
  names_.erase(h);
  // A close that fails still gives the handle back, as POSIX close does.
  const int closed = inner_.Close(h);
  // The armed code wins over the inner result, so the caller sees the fault that was asked for.
  return code != kOk ? code : closed;
}

// Asking for a stream is no fault point, but it must pass through here: the console exemption in
// Next relies on this record.
Handle FaultyPlatform::StdHandle(StdStream s) {
  const Handle h = inner_.StdHandle(s);
  console_[h] = s;
  return h;
}

int FaultyPlatform::MakeDirAt(Dir dir, const std::string& name) {
  if (int code = Next("MakeDir", NameIn(dir, name))) return code;
  return inner_.MakeDirAt(dir, name);
}

Result<Dir> FaultyPlatform::OpenDirAt(Dir dir, const std::string& name) {
  const std::string named = NameIn(dir, name);
  if (int code = Next("OpenDir", named)) return {kNoDir, code};
  const Result<Dir> opened = inner_.OpenDirAt(dir, name);
  if (opened.ok()) dir_names_[opened.value.handle] = named;
  return opened;
}

int FaultyPlatform::CloseDir(Dir dir) {
  auto it = dir_names_.find(dir.handle);
  const int code = Next("CloseDir", it != dir_names_.end() ? it->second : "<unknown>");
  // As Close: a failure still lets the directory go.
  if (it != dir_names_.end()) dir_names_.erase(it);
  const int closed = inner_.CloseDir(dir);
  return code != kOk ? code : closed;
}

int FaultyPlatform::DeleteAt(Dir dir, const std::string& name, ReadOnly read_only,
                             const FileId* was) {
  const char* op = was != nullptr                   ? "DeleteIfStill"
                   : read_only == ReadOnly::kDelete ? "DeleteEvenReadOnly"
                                                    : "Delete";
  if (int code = Next(op, NameIn(dir, name))) return code;
  return inner_.DeleteAt(dir, name, read_only, was);
}

int FaultyPlatform::RenameAt(Dir dir, const std::string& from, const std::string& to) {
  if (int code = Next("Rename", NameIn(dir, from) + " -> " + NameIn(dir, to))) return code;
  return inner_.RenameAt(dir, from, to);
}

int FaultyPlatform::EnterBase(const std::string& path) {
  if (int code = Next("EnterBase", path)) return code;
  return inner_.EnterBase(path);
}

Platform::HeldDirs FaultyPlatform::HoldRunDirs(const std::string& logs) {
  if (int code = Next("HoldRunDirs", logs)) return {code, OwnerStep::kNone, {}, kNoDir};
  const HeldDirs held = inner_.HoldRunDirs(logs);
  // kNoDir too: the missing `logs` it stands for.
  dir_names_[held.logs.handle] = logs;
  return held;
}

Result<Dir> FaultyPlatform::OpenDirPath(const std::string& path) {
  if (int code = Next("OpenDirPath", path)) return {kNoDir, code};
  const Result<Dir> opened = inner_.OpenDirPath(path);
  if (opened.ok()) dir_names_[opened.value.handle] = path;
  return opened;
}

int FaultyPlatform::CopyOwnership(Dir dir, const std::string& model, Handle h) {
  if (int code = Next("CopyOwnership", NameOf(h))) return code;
  return inner_.CopyOwnership(dir, model, h);
}

int FaultyPlatform::CopyModifiedTime(Handle model, Handle h) {
  if (int code = Next("CopyModifiedTime", NameOf(h))) return code;
  return inner_.CopyModifiedTime(model, h);
}

int FaultyPlatform::CopyReadOnlyMark(Handle model, Handle h) {
  if (int code = Next("CopyReadOnlyMark", NameOf(h))) return code;
  return inner_.CopyReadOnlyMark(model, h);
}

int FaultyPlatform::CopyMode(Handle model, Handle h) {
  if (int code = Next("CopyMode", NameOf(h))) return code;
  return inner_.CopyMode(model, h);
}

int FaultyPlatform::ReplaceFileAt(Dir dir, const std::string& from, const std::string& to,
                                  const FileId& was) {
  if (int code = Next("ReplaceFile", NameIn(dir, from) + " -> " + NameIn(dir, to))) return code;
  return inner_.ReplaceFileAt(dir, from, to, was);
}

Result<FileId> FaultyPlatform::IdentifyFile(Handle h) {
  if (int code = Next("IdentifyFile", NameOf(h))) return {{}, code};
  return inner_.IdentifyFile(h);
}

int FaultyPlatform::LetOwnerWrite(Dir dir, const std::string& name) {
  if (int code = Next("LetOwnerWrite", NameIn(dir, name))) return code;
  return inner_.LetOwnerWrite(dir, name);
}

int FaultyPlatform::AwaitSoleOpener(Handle h) {
  if (int code = Next("AwaitSoleOpener", NameOf(h))) return code;
  return inner_.AwaitSoleOpener(h);
}

Result<std::vector<DirEntry>> FaultyPlatform::ListDirAt(Dir dir, std::size_t most) {
  if (int code = Next("ListDir", NameIn(dir, "."))) return {{}, code};
  return inner_.ListDirAt(dir, most);
}

int FaultyPlatform::RemoveDirAt(Dir dir, const std::string& name) {
  if (int code = Next("RemoveDir", NameIn(dir, name))) return code;
  return inner_.RemoveDirAt(dir, name);
}

Result<TempDir> FaultyPlatform::MakeWorkDir() {
  if (int code = Next("MakeWorkDir", "")) return {{}, code};
  Result<TempDir> made = inner_.MakeWorkDir();
  if (made.ok()) {
    dir_names_[made.value.parent.handle] = "<temp>";
    dir_names_[made.value.dir.handle] = made.value.path;
  }
  return made;
}

Result<std::uint64_t> FaultyPlatform::FreeBytes(Dir dir) {
  if (int code = Next("FreeBytes", NameIn(dir, "."))) return {0, code};
  return inner_.FreeBytes(dir);
}

}  // namespace tarnwick
