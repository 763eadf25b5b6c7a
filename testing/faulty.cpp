/*
 * Stands between the program and a real or fake platform and counts the calls that can fail. Each
 * counted call first asks Next, which lets it pass, hands back a failure code or throws to end the
 * run; the inner platform is reached only when it passes, except in Close and in a torn write.
 * Handles are remembered by name as they are opened, so that a fault on a handle can be reported
 * with its file. The queries forwarded in the header and StdHandle are not counted.
 */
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

Result<Handle> FaultyPlatform::OpenRead(const std::string& name) {
  if (int code = Next("OpenRead", name)) return {-1, code};
  return Opened(inner_.OpenRead(name), name);
}

Result<Handle> FaultyPlatform::Create(const std::string& name) {
  if (int code = Next("Create", name)) return {-1, code};
  return Opened(inner_.Create(name), name);
}

Result<Handle> FaultyPlatform::OpenAppend(const std::string& name) {
  if (int code = Next("OpenAppend", name)) return {-1, code};
  return Opened(inner_.OpenAppend(name), name);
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

int FaultyPlatform::MakeDir(const std::string& name) {
  if (int code = Next("MakeDir", name)) return code;
  return inner_.MakeDir(name);
}

int FaultyPlatform::ChangeDir(const std::string& name) {
  if (int code = Next("ChangeDir", name)) return code;
  return inner_.ChangeDir(name);
}

Result<std::string> FaultyPlatform::CurrentDir() {
  // The empty name still leaves a space after the operation in FiredAt, where Coverage::Add cuts.
  if (int code = Next("CurrentDir", "")) return {{}, code};
  return inner_.CurrentDir();
}

int FaultyPlatform::Delete(const std::string& name) {
  if (int code = Next("Delete", name)) return code;
  return inner_.Delete(name);
}

int FaultyPlatform::Rename(const std::string& from, const std::string& to) {
  if (int code = Next("Rename", from + " -> " + to)) return code;
  return inner_.Rename(from, to);
}

int FaultyPlatform::EnterDir(const std::string& name) {
  if (int code = Next("EnterDir", name)) return code;
  return inner_.EnterDir(name);
}

Result<Handle> FaultyPlatform::OpenCurrentDir() {
  if (int code = Next("OpenCurrentDir", ".")) return {-1, code};
  return Opened(inner_.OpenCurrentDir(), ".");
}

int FaultyPlatform::EnterDirHandle(Handle h) {
  if (int code = Next("EnterDirHandle", NameOf(h))) return code;
  return inner_.EnterDirHandle(h);
}

Platform::HeldDirs FaultyPlatform::HoldRunDirs(const std::string& logs) {
  // On a fault the inner platform is never asked, so the answer names no owner step.
  if (int code = Next("HoldRunDirs", logs)) return {code, OwnerStep::kNone, {}};
  return inner_.HoldRunDirs(logs);
}

int FaultyPlatform::EnterRunDir(RunDir dir) {
  if (int code = Next("EnterRunDir", dir == RunDir::kBase ? "base" : "logs")) return code;
  return inner_.EnterRunDir(dir);
}

int FaultyPlatform::CopyOwnership(const std::string& model, Handle h) {
  // The fault is reported under the file being changed, not the model; CopyMode does the same.
  if (int code = Next("CopyOwnership", NameOf(h))) return code;
  return inner_.CopyOwnership(model, h);
}

int FaultyPlatform::CopyMode(Handle model, Handle h) {
  if (int code = Next("CopyMode", NameOf(h))) return code;
  return inner_.CopyMode(model, h);
}

// `was` goes to the inner platform unchanged and takes no part in the reported name, which shows
// both paths as Rename does.
int FaultyPlatform::ReplaceFile(const std::string& from, const std::string& to, const FileId& was) {
  if (int code = Next("ReplaceFile", from + " -> " + to)) return code;
  return inner_.ReplaceFile(from, to, was);
}

int FaultyPlatform::DeleteIfStill(const std::string& name, const FileId& was) {
  if (int code = Next("DeleteIfStill", name)) return code;
  return inner_.DeleteIfStill(name, was);
}

int FaultyPlatform::DeleteEvenReadOnly(const std::string& name) {
  if (int code = Next("DeleteEvenReadOnly", name)) return code;
  return inner_.DeleteEvenReadOnly(name);
}

Result<FileId> FaultyPlatform::IdentifyFile(Handle h) {
  if (int code = Next("IdentifyFile", NameOf(h))) return {{}, code};
  return inner_.IdentifyFile(h);
}

int FaultyPlatform::LetOwnerWrite(const std::string& name) {
  if (int code = Next("LetOwnerWrite", name)) return code;
  return inner_.LetOwnerWrite(name);
}

int FaultyPlatform::AwaitSoleOpener(Handle h) {
  if (int code = Next("AwaitSoleOpener", NameOf(h))) return code;
  return inner_.AwaitSoleOpener(h);
}

}  // namespace tarnwick
