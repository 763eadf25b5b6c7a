#include "testing/fake.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef TARNWICK_TESTING_GTEST
#include <gtest/gtest.h>
#endif

namespace tarnwick {
namespace {

// Fails the test under way; without GoogleTest, as in the fuzzers, there is
// no test to fail but the process.
void ReportNeverFired(const std::string& text) {
#ifdef TARNWICK_TESTING_GTEST
  ADD_FAILURE() << text;
#else
  std::fputs(text.c_str(), stderr);
  std::abort();
#endif
}

constexpr Handle kStdin = 0, kStdout = 1, kStderr = 2;
// The longest name of one entry that file systems take (NAME_MAX).
constexpr std::size_t kLongestName = 255;

// Whether `path` is `dir` or lies below it.
bool Below(const std::string& path, const std::string& dir) {
  return path == dir ||
         (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

}  // namespace

FakePlatform::FakePlatform(CivilDate today) : today_(today) {
  // The root must exist: the loops that make missing parents climb until they find an entry, and
  // since the parent of "/" is "/" again they would otherwise never end.
  tree_["/"] = Entry{true, false, {}, {}};
  tree_[kBase] = Entry{true, false, {}, {}};
}

std::string FakePlatform::Inspected(const std::string& name) const { return Resolve(name, kBase); }

// Works on the text alone and does not ask whether the path exists. Backslashes count as slashes,
// so "logs\..\a.txt" from "/bbs" becomes the parts bbs, logs, then logs is dropped again, giving
// "/bbs/a.txt". An empty name gives `from` itself, and ".." at the root stays at the root.
std::string FakePlatform::Resolve(const std::string& name, const std::string& from) const {
  std::vector<std::string> parts;
  std::string text = name;
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty() || text[0] != '/') text = from + "/" + text;
  std::size_t start = 0;
  // The last part has no slash behind it, so `end` is set to the size and `start` then passes it,
  // which ends the loop. A trailing slash yields one empty part, which is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

std::string FakePlatform::MissingLogs() const { return base_ + "/logs"; }

FakePlatform::Place FakePlatform::At(Dir dir, const std::string& name) const {
  Place place;
  std::string from;
  if (dir == kNoDir) {
    from = MissingLogs();
    place.no_dir = true;
  } else if (auto it = dirs_.find(dir.handle); it != dirs_.end()) {
    from = it->second.path;
  } else {
    from = "<dir " + std::to_string(dir.handle) + ">";
    place.refused = kInvalidHandle;
  }
  place.path = (from == "/" ? std::string() : from) + "/" + name;
  // One entry, never a way through to another directory.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos) {
    place.refused = kInvalidName;
  } else if (name.size() > kLongestName) {
    // Longer than any file system takes: no such path, as both systems say.
    place.refused = kPathNotFound;
  }
  return place;
}

// Expects an absolute path as Resolve makes it. A slash at position 0 means the parent is the
// root, where the plain substring would be empty.
std::string FakePlatform::Parent(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes missing parent directories too, so a test can name a deep file directly. The new entry
// replaces the old one whole, which clears its read-only and odd marks, and the bytes count as
// already synced.
void FakePlatform::AddFile(const std::string& name, std::string bytes) {
  const std::string path = Inspected(name);
  for (std::string dir = Parent(path); !tree_.count(dir); dir = Parent(dir)) {
    tree_[dir] = Entry{true, false, {}, {}};
  }
  // A file that stands already is the same file with new bytes.
  auto it = tree_.find(path);
  // Ids start at 1, so 0 marks an entry that never got one, such as a directory. Keeping the old
  // id lets a file with new bytes still pass the identity checks of DeleteIfStill and ReplaceFile.
  const std::uint64_t id = it != tree_.end() && it->second.id != 0 ? it->second.id : next_id_++;
  // Copied first, because `bytes` is moved from in the next statement.
  const std::string durable = bytes;
  tree_[path] = Entry{false, false, std::move(bytes), durable};
  tree_[path].id = id;
  tree_[path].modified = today_;
}

void FakePlatform::MakeAnew(const std::string& name, std::string bytes) {
  const std::string path = Inspected(name);
  // With the old entry gone, AddFile finds nothing under the path and gives a fresh id, so an id
  // taken earlier no longer matches.
  if (tree_.count(path)) Unname(path);
  AddFile(name, std::move(bytes));
}

void FakePlatform::Unname(const std::string& path) {
  // Open handles stay with the old file, which lives on until they close.
  const std::string orphan = "orphan " + std::to_string(next_orphan_++);
  bool open = false;
  for (auto& [handle, file] : handles_) {
    if (file.path == path) {
      file.path = orphan;
      open = true;
    }
  }
  // The entry has to be moved before the erase below. If no handle was open on it, the file just
  // disappears.
  if (open) tree_[orphan] = std::move(tree_.at(path));
  tree_.erase(path);
}

// The longest mount point wins: with mounts "/bbs" and "/bbs/logs", the path "/bbs/logs/a" lies on
// "/bbs/logs". Comparing with the slash added keeps "/bbs/logs2" off that mount.
std::string FakePlatform::MountOf(const std::string& path) const {
  std::string found;
  for (const std::string& mount : mounts_) {
    if ((path == mount || path.starts_with(mount + "/")) && mount.size() > found.size()) {
      found = mount;
    }
  }
  return found;
}

void FakePlatform::SetModified(const std::string& name, CivilDate date) {
  // A name that is not in the tree throws here, so a mistake in a test's setup shows at once.
  tree_.at(Inspected(name)).modified = date;
}

CivilDate FakePlatform::Modified(const std::string& name) const {
  return tree_.at(Inspected(name)).modified;
}

void FakePlatform::AddDir(const std::string& name) {
  const std::string path = Inspected(name);
  for (std::string dir = path; !tree_.count(dir); dir = Parent(dir)) {
    tree_[dir] = Entry{true, false, {}, {}};
  }
}

void FakePlatform::SetReadOnly(const std::string& name, bool read_only) {
  tree_.at(Inspected(name)).read_only = read_only;
}

void FakePlatform::AddOddEntry(const std::string& name) {
  AddFile(name, {});
  tree_.at(Inspected(name)).odd = true;
}

bool FakePlatform::HasOddEntry(const std::string& name) const {
  auto it = tree_.find(Inspected(name));
  return it != tree_.end() && it->second.odd;
}

// An odd entry counts as a file here, as it does for FileExists; IsPlainFile is the call that
// tells them apart.
bool FakePlatform::HasFile(const std::string& name) const {
  auto it = tree_.find(Inspected(name));
  return it != tree_.end() && !it->second.dir;
}

bool FakePlatform::HasDir(const std::string& name) const {
  auto it = tree_.find(Inspected(name));
  return it != tree_.end() && it->second.dir;
}

// A missing file and an empty one both give an empty string, so a test that cares must ask HasFile
// as well.
std::string FakePlatform::FileBytes(const std::string& name) const {
  auto it = tree_.find(Inspected(name));
  return it == tree_.end() ? std::string() : it->second.bytes;
}

std::vector<std::string> FakePlatform::FilesUnder(const std::string& dir) const {
  const std::string prefix = Inspected(dir) + "/";
  std::vector<std::string> files;
  for (const auto& [path, entry] : tree_) {
    if (!entry.dir && path.compare(0, prefix.size(), prefix) == 0) files.push_back(path);
  }
  return files;
}

const char* FakePlatform::NameOf(Op op) {
  switch (op) {
    case Op::kOpenRead:
      return "OpenRead";
    case Op::kCreate:
      return "Create";
    case Op::kOpenAppend:
      return "OpenAppend";
    case Op::kRead:
      return "Read";
    case Op::kWrite:
      return "Write";
    case Op::kSeek:
      return "Seek";
    case Op::kFileSize:
      return "FileSize";
    case Op::kModifiedDate:
      return "ModifiedDate";
    case Op::kCopyModifiedTime:
      return "CopyModifiedTime";
    case Op::kCopyReadOnlyMark:
      return "CopyReadOnlyMark";
    case Op::kCopyMode:
      return "CopyMode";
    case Op::kSync:
      return "Sync";
    case Op::kSyncFileSystem:
      return "SyncFileSystem";
    case Op::kClose:
      return "Close";
    case Op::kMakeDir:
      return "MakeDir";
    case Op::kOpenDir:
      return "OpenDir";
    case Op::kCloseDir:
      return "CloseDir";
    case Op::kDelete:
      return "Delete";
    case Op::kDeleteIfStill:
      return "DeleteIfStill";
    case Op::kDeleteEvenReadOnly:
      return "DeleteEvenReadOnly";
    case Op::kRename:
      return "Rename";
    case Op::kReplaceFile:
      return "ReplaceFile";
    case Op::kLockDir:
      return "LockDir";
    case Op::kLockDirWait:
      return "LockDirWait";
    case Op::kEnterBase:
      return "EnterBase";
    case Op::kHoldRunDirs:
      return "HoldRunDirs";
    case Op::kCopyOwnership:
      return "CopyOwnership";
    case Op::kLetOwnerWrite:
      return "LetOwnerWrite";
    case Op::kIdentifyFile:
      return "IdentifyFile";
    case Op::kAwaitSoleOpener:
      return "AwaitSoleOpener";
    case Op::kListDir:
      return "ListDir";
    case Op::kRemoveDir:
      return "RemoveDir";
    case Op::kMakeWorkDir:
      return "MakeWorkDir";
    case Op::kFreeBytes:
      return "FreeBytes";
    case Op::kCount:
      break;
  }
  return "";
}

void FakePlatform::FailOperation(const std::string& op, int code, const std::string& name_part) {
  std::string known;
  for (int i = 0; i < static_cast<int>(Op::kCount); ++i) {
    const Op each = static_cast<Op>(i);
    if (op == NameOf(each)) {
      std::string part = name_part;
      std::replace(part.begin(), part.end(), '\\', '/');
      injections_.push_back({each, code, part});
      return;
    }
    known += std::string(" ") + NameOf(each);
  }
  throw std::invalid_argument("FailOperation: the fake fails no operation named \"" + op +
                              "\"; it knows" + known);
}

FakePlatform::~FakePlatform() {
  std::string unfired;
  for (const Injection& injection : injections_) {
    if (!injection.fired) {
      unfired += std::string("FailOperation(\"") + NameOf(injection.op) + "\", " +
                 std::to_string(injection.code) + ", \"" + injection.name_part +
                 "\") failed no operation\n";
    }
  }
  if (!unfired.empty()) ReportNeverFired(unfired);
}

int FakePlatform::Begin(Op op, const std::string& text, int refused) {
  if (refused == kOk) return Injected(op, text);
  journal_.push_back(NameOf(op) + (" " + text));
  return refused;
}

int FakePlatform::Injected(Op op, const std::string& name) {
  journal_.push_back(NameOf(op) + (" " + name));
  if (before_each) {
    // Called through a copy: a hook may clear or replace itself and still
    // use what it captured.
    const auto hook = before_each;
    hook(NameOf(op), name);
  }
  for (Injection& injection : injections_) {
    if (injection.op == op && name.find(injection.name_part) != std::string::npos) {
      injection.fired = true;
      return injection.code;
    }
  }
  return kOk;
}

Result<Handle> FakePlatform::Open(Op op, const Place& place, bool writing, bool create,
                                  bool truncate) {
  if (int code = Begin(op, place.path, place.refused)) return {-1, code};
  if (place.no_dir) return {-1, kPathNotFound};
  const std::string& path = place.path;
  auto parent = tree_.find(Parent(path));
  if (parent == tree_.end() || !parent->second.dir) return {-1, kPathNotFound};
  auto it = tree_.find(path);
  if (it == tree_.end() && !create) return {-1, kFileNotFound};
  if (it != tree_.end() &&
      (it->second.dir || it->second.odd || (writing && it->second.read_only))) {
    return {-1, kAccessDenied};
  }
  if (held_.count(path)) return {-1, kAccessDenied};
  for (const auto& [handle, file] : handles_) {
    if (file.path == path && !file.other && (writing || file.writing)) return {-1, kAccessDenied};
  }
  const bool made = it == tree_.end();
  Entry& entry = tree_[path];
  if (made) entry.id = next_id_++;
  if (truncate) {
    // Cutting a file short is a change of its length: it survives a power
    // cut like a rename does.
    entry.bytes.clear();
    entry.durable.clear();
    entry.modified = today_;
  }
  const Handle handle = next_handle_++;
  handles_[handle] = OpenFile{path, writing, writing ? entry.bytes.size() : 0, false, entry.id};
  return {handle, kOk};
}

Result<Handle> FakePlatform::OpenAt(Dir dir, const std::string& name, OpenMode mode) {
  const Place place = At(dir, name);
  switch (mode) {
    case OpenMode::kRead:
      return Open(Op::kOpenRead, place, false, false, false);
    case OpenMode::kCreate:
      return Open(Op::kCreate, place, true, true, true);
    case OpenMode::kAppend:
      return Open(Op::kOpenAppend, place, true, false, false);
  }
  return {-1, kInvalidName};
}

Result<std::size_t> FakePlatform::Read(Handle h, char* buf, std::size_t n) {
  if (h == kStdin) {
    if (int code = Injected(Op::kRead, "<stdin>")) return {0, code};
    const std::size_t got = std::min(n, stdin_.size() - stdin_pos_);
    std::memcpy(buf, stdin_.data() + stdin_pos_, got);
    stdin_pos_ += got;
    return {got, kOk};
  }
  auto it = handles_.find(h);
  if (it == handles_.end()) return {0, kInvalidHandle};
  if (int code = Injected(Op::kRead, it->second.path)) return {0, code};
  const std::string& bytes = tree_[it->second.path].bytes;
  const std::size_t pos = std::min(it->second.pos, bytes.size());
  const std::size_t got = std::min(n, bytes.size() - pos);
  std::memcpy(buf, bytes.data() + pos, got);
  it->second.pos = pos + got;
  return {got, kOk};
}

int FakePlatform::Write(Handle h, const char* buf, std::size_t n) {
  if (h == kStdout || h == kStderr) {
    if (int code = Injected(Op::kWrite, h == kStdout ? "<stdout>" : "<stderr>")) return code;
    (h == kStdout ? stdout_ : stderr_).append(buf, n);
    return kOk;
  }
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected(Op::kWrite, it->second.path)) return code;
  Entry& entry = tree_[it->second.path];
  entry.modified = today_;
  std::string& bytes = entry.bytes;
  const std::size_t put = static_cast<std::size_t>(std::min<std::uint64_t>(n, free_space_));
  free_space_ -= put;
  bytes.replace(std::min(it->second.pos, bytes.size()), put, buf, put);
  it->second.pos += put;
  return put == n ? kOk : kDiskFull;
}

int FakePlatform::Seek(Handle h, std::uint64_t offset) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected(Op::kSeek, it->second.path)) return code;
  it->second.pos = static_cast<std::size_t>(offset);
  return kOk;
}

Result<CivilDate> FakePlatform::ModifiedDate(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return {{}, kInvalidHandle};
  if (int code = Injected(Op::kModifiedDate, it->second.path)) return {{}, code};
  return {tree_[it->second.path].modified, kOk};
}

int FakePlatform::CopyModifiedTime(Handle model, Handle h) {
  auto from = handles_.find(model), to = handles_.find(h);
  if (from == handles_.end() || to == handles_.end()) return kInvalidHandle;
  if (int code = Injected(Op::kCopyModifiedTime, to->second.path)) return code;
  tree_[to->second.path].modified = tree_[from->second.path].modified;
  return kOk;
}

int FakePlatform::CopyReadOnlyMark(Handle model, Handle h) {
  auto from = handles_.find(model), to = handles_.find(h);
  if (from == handles_.end() || to == handles_.end()) return kInvalidHandle;
  if (int code = Injected(Op::kCopyReadOnlyMark, to->second.path)) return code;
  if (tree_[from->second.path].read_only) tree_[to->second.path].read_only = true;
  return kOk;
}

int FakePlatform::CopyMode(Handle model, Handle h) {
  // No bits are kept, so the model is not looked at: a test may give none.
  (void)model;
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  return Injected(Op::kCopyMode, it->second.path);
}

Result<std::uint64_t> FakePlatform::FileSize(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return {0, kInvalidHandle};
  if (int code = Injected(Op::kFileSize, it->second.path)) return {0, code};
  return {tree_[it->second.path].bytes.size(), kOk};
}

int FakePlatform::Sync(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected(Op::kSync, it->second.path)) return code;
  Entry& entry = tree_[it->second.path];
  entry.durable = entry.bytes;
  return kOk;
}

int FakePlatform::SyncFileSystem(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (!syncs_whole_fs_) return Sync(h);
  if (int code = Injected(Op::kSyncFileSystem, it->second.path)) return code;
  const std::string mount = MountOf(it->second.path);
  for (auto& [path, entry] : tree_) {
    if (MountOf(path) == mount) entry.durable = entry.bytes;
  }
  return kOk;
}

// True means that one SyncFileSystem on either handle reaches both files. It is therefore false
// whenever syncs reach a single file, even for two files side by side.
bool FakePlatform::SharesFileSystem(Handle a, Handle b) {
  auto one = handles_.find(a), other = handles_.find(b);
  return syncs_whole_fs_ && one != handles_.end() && other != handles_.end() &&
         MountOf(one->second.path) == MountOf(other->second.path);
}

void FakePlatform::Restart() {
  base_ = kBase;
  handles_.clear();
  dirs_.clear();
  locked_.clear();
  std::erase_if(tree_, [](const auto& entry) { return entry.first[0] != '/'; });
}

void FakePlatform::PowerCut() {
  Restart();
  // Names are left alone, so a file created and written but never synced comes back under its
  // name, empty.
  for (auto& [path, entry] : tree_) entry.bytes = entry.durable;
}

int FakePlatform::Close(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  const std::string path = it->second.path;
  handles_.erase(it);
  DropOrphan(path);
  return Injected(Op::kClose, path);
}

Handle FakePlatform::StdHandle(StdStream s) {
  switch (s) {
    case StdStream::kInput:
      return kStdin;
    case StdStream::kOutput:
      return kStdout;
    case StdStream::kError:
      return kStderr;
  }
  return -1;
}

EntryKind FakePlatform::StatAt(Dir dir, const std::string& name) {
  const Place place = At(dir, name);
  journal_.push_back("StatAt " + place.path);
  if (place.refused != kOk || place.no_dir) return EntryKind::kMissing;
  auto it = tree_.find(place.path);
  if (it == tree_.end()) return EntryKind::kMissing;
  if (it->second.dir) return EntryKind::kDirectory;
  return it->second.odd ? EntryKind::kOther : EntryKind::kPlainFile;
}

bool FakePlatform::ReadOnlyAt(Dir dir, const std::string& name) {
  const Place place = At(dir, name);
  journal_.push_back("ReadOnlyAt " + place.path);
  if (place.refused != kOk || place.no_dir) return false;
  auto it = tree_.find(place.path);
  return it != tree_.end() && !it->second.dir && !it->second.odd && it->second.read_only;
}

int FakePlatform::MakeDirAt(Dir dir, const std::string& name) {
  const Place place = At(dir, name);
  if (int code = Begin(Op::kMakeDir, place.path, place.refused)) return code;
  if (place.no_dir) return kPathNotFound;
  if (tree_.count(place.path)) return kAccessDenied;
  auto parent = tree_.find(Parent(place.path));
  if (parent == tree_.end() || !parent->second.dir) return kPathNotFound;
  if (free_space_ == 0) return kDiskFull;
  tree_[place.path] = Entry{true, false, {}, {}};
  return kOk;
}

Result<Dir> FakePlatform::OpenDirAt(Dir dir, const std::string& name) {
  const Place place = At(dir, name);
  if (int code = Begin(Op::kOpenDir, place.path, place.refused)) return {kNoDir, code};
  if (place.no_dir) return {kNoDir, kPathNotFound};
  auto it = tree_.find(place.path);
  if (it != tree_.end() && it->second.odd) return {kNoDir, kAccessDenied};
  if (it == tree_.end() || !it->second.dir) return {kNoDir, kPathNotFound};
  const Handle h = next_handle_++;
  dirs_[h] = OpenDir{place.path, false};
  return {Dir{h}, kOk};
}

int FakePlatform::CloseDir(Dir dir) {
  auto it = dirs_.find(dir.handle);
  if (it == dirs_.end() || it->second.held) return kInvalidHandle;
  const std::string path = it->second.path;
  dirs_.erase(it);
  return Injected(Op::kCloseDir, path);
}

int FakePlatform::LockDir(Dir dir, std::chrono::milliseconds wait) {
  const bool waits = wait.count() > 0;
  const OpenDir* opened = nullptr;
  if (dir != kNoDir) {
    auto it = dirs_.find(dir.handle);
    if (it == dirs_.end()) return kInvalidHandle;
    opened = &it->second;
  }
  const std::string path = opened != nullptr ? opened->path : MissingLogs();
  if (int code = Injected(waits ? Op::kLockDirWait : Op::kLockDir, path)) return code;
  longest_lock_wait_ = std::max(longest_lock_wait_, wait);
  if (opened == nullptr) return kFileNotFound;
  auto it = tree_.find(path);
  if (it == tree_.end()) return tree_.count(Parent(path)) ? kFileNotFound : kPathNotFound;
  if (!it->second.dir) return kPathNotFound;
  if (locked_for_ever_.count(path)) return kAccessDenied;
  if (locked_elsewhere_.count(path)) {
    if (!waits) return kAccessDenied;
    locked_elsewhere_.erase(path);
  }
  locked_ = {path};
  return kOk;
}

Result<Dir> FakePlatform::OpenDirPath(const std::string& path) {
  const std::string to = Resolve(path, base_);
  if (int code = Begin(Op::kOpenDir, to, kOk)) return {kNoDir, code};
  auto it = tree_.find(to);
  if (it == tree_.end() || (!it->second.dir && !it->second.odd)) return {kNoDir, kPathNotFound};
  if (it->second.odd) return {kNoDir, kAccessDenied};
  const Handle h = next_handle_++;
  dirs_[h] = OpenDir{to, false};
  return {Dir{h}, kOk};
}

std::vector<std::string> FakePlatform::Holders(Dir dir, const std::string& name) {
  const Place place = At(dir, name);
  if (place.refused != kOk || place.no_dir) return {};
  const auto it = holders_.find(place.path);
  return it == holders_.end() ? std::vector<std::string>() : it->second;
}

int FakePlatform::EnterBase(const std::string& path) {
  const std::string to = path.empty() ? std::string() : Resolve(path, base_);
  if (int code = Injected(Op::kEnterBase, to.empty() ? path : to)) return code;
  auto it = tree_.find(to);
  if (it == tree_.end()) return kPathNotFound;
  if (it->second.odd) return kAccessDenied;
  if (!it->second.dir) return kPathNotFound;
  base_ = to;
  return kOk;
}

Platform::HeldDirs FakePlatform::HoldRunDirs(const std::string& logs) {
  const std::string path = Resolve(logs, base_);
  if (int code = Injected(Op::kHoldRunDirs, path)) return {code, OwnerStep::kNone, {}, kNoDir};
  auto it = tree_.find(path);
  if (it == tree_.end()) return {kFileNotFound, OwnerStep::kNone, {}, kNoDir};
  if (!it->second.dir) return {kPathNotFound, OwnerStep::kNone, {}, kNoDir};
  const Handle h = next_handle_++;
  dirs_[h] = OpenDir{path, true};
  return {kOk, OwnerStep::kNone, {}, Dir{h}};
}

int FakePlatform::CopyOwnership(Dir dir, const std::string& model, Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  const Place from = At(dir, model);
  if (from.refused != kOk) return Begin(Op::kCopyOwnership, from.path, from.refused);
  if (int code = Injected(Op::kCopyOwnership, it->second.path)) return code;
  if (from.no_dir) return kFileNotFound;
  auto found = tree_.find(from.path);
  if (found == tree_.end()) return kFileNotFound;
  tree_[it->second.path].read_only = found->second.read_only;
  return kOk;
}

int FakePlatform::LetOwnerWrite(Dir dir, const std::string& name) {
  const Place place = At(dir, name);
  if (int code = Begin(Op::kLetOwnerWrite, place.path, place.refused)) return code;
  if (place.no_dir) return kFileNotFound;
  auto it = tree_.find(place.path);
  if (it == tree_.end()) return kFileNotFound;
  if (it->second.dir || it->second.odd) return kAccessDenied;
  it->second.read_only = false;
  return kOk;
}

Result<FileId> FakePlatform::IdentifyFile(Handle h) {
  if (console_shared_ && (h == kStdout || h == kStderr)) return {{0, 0}, kOk};
  auto it = handles_.find(h);
  if (it == handles_.end()) return {{}, kInvalidHandle};
  if (int code = Injected(Op::kIdentifyFile, it->second.path)) return {{}, code};
  return {{0, it->second.id}, kOk};
}

int FakePlatform::DeleteAt(Dir dir, const std::string& name, ReadOnly read_only,
                           const FileId* was) {
  // The names the three deletions had before they became one call.
  const Op op = was != nullptr                   ? Op::kDeleteIfStill
                : read_only == ReadOnly::kDelete ? Op::kDeleteEvenReadOnly
                                                 : Op::kDelete;
  const Place place = At(dir, name);
  if (int code = Begin(op, place.path, place.refused)) return code;
  if (place.no_dir) return kFileNotFound;
  const std::string& path = place.path;
  auto it = tree_.find(path);
  if (it == tree_.end()) return kFileNotFound;
  if (was != nullptr && it->second.id != was->file) return kAccessDenied;
  if (it->second.dir || (read_only == ReadOnly::kRefuse && it->second.read_only) ||
      held_.count(path)) {
    return kAccessDenied;
  }
  for (const auto& [handle, file] : handles_) {
    if (file.path == path) return kAccessDenied;
  }
  tree_.erase(it);
  return kOk;
}

int FakePlatform::RenameAt(Dir dir, const std::string& from, const std::string& to) {
  const Place source = At(dir, from), target = At(dir, to);
  const int refused = source.refused != kOk ? source.refused : target.refused;
  if (int code = Begin(Op::kRename, source.path + " -> " + target.path, refused)) return code;
  if (source.no_dir) return kFileNotFound;
  const std::string &old_path = source.path, &new_path = target.path;
  if (!tree_.count(old_path)) return kFileNotFound;
  if (tree_.count(new_path)) return kAccessDenied;
  // A directory takes everything below it along; open files follow their
  // file and Dirs their directory.
  auto moved = [&](const std::string& path) {
    return Below(path, old_path) ? new_path + path.substr(old_path.size()) : path;
  };
  std::map<std::string, Entry> tree;
  for (auto& [path, entry] : tree_) tree[moved(path)] = std::move(entry);
  tree_ = std::move(tree);
  for (auto& [handle, file] : handles_) file.path = moved(file.path);
  for (auto& [handle, opened] : dirs_) opened.path = moved(opened.path);
  return kOk;
}

// Called after a handle is removed. Ordinary paths return at once; an orphan is erased when its
// last handle has gone.
void FakePlatform::DropOrphan(const std::string& path) {
  if (path[0] == '/') return;
  for (const auto& [handle, file] : handles_) {
    if (file.path == path) return;
  }
  tree_.erase(path);
}

int FakePlatform::ReplaceFileAt(Dir dir, const std::string& from, const std::string& to,
                                const FileId& was) {
  const Place source = At(dir, from), target = At(dir, to);
  const int refused = source.refused != kOk ? source.refused : target.refused;
  if (int code = Begin(Op::kReplaceFile, source.path + " -> " + target.path, refused)) return code;
  if (!one_step_replace_) return kNotSupported;
  if (source.no_dir) return kFileNotFound;
  const std::string &old_path = source.path, &new_path = target.path;
  auto from_entry = tree_.find(old_path);
  auto to_entry = tree_.find(new_path);
  if (from_entry == tree_.end() || to_entry == tree_.end()) return kFileNotFound;
  if (to_entry->second.id != was.file || to_entry->second.dir || to_entry->second.read_only ||
      held_.count(new_path)) {
    return kAccessDenied;
  }
  Unname(new_path);
  for (auto& [handle, file] : handles_) {
    if (file.path == old_path) file.path = new_path;
  }
  Entry entry = std::move(tree_.at(old_path));
  tree_.erase(old_path);
  tree_[new_path] = std::move(entry);
  return kOk;
}

int FakePlatform::AwaitSoleOpener(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected(Op::kAwaitSoleOpener, it->second.path)) return code;
  const std::string& path = it->second.path;
  for (const auto& [handle, file] : handles_) {
    if (handle != h && file.path == path) return kAccessDenied;
  }
  return kOk;
}

Handle FakePlatform::OtherOpenAppend(const std::string& name) {
  const std::string path = Inspected(name);
  const Handle handle = next_handle_++;
  // The `other` mark is what lets Open pass this handle over, while AwaitSoleOpener and the
  // deletes still count it. The file must exist, or the lookup throws.
  handles_[handle] = OpenFile{path, true, 0, true, tree_.at(path).id};
  return handle;
}

void FakePlatform::OtherAppend(Handle h, const std::string& bytes) {
  Entry& entry = tree_.at(handles_.at(h).path);
  // Goes to the end whatever the handle's position, and uses no free space. The durable bytes are
  // untouched, so a power cut loses this text unless a sync follows.
  entry.bytes += bytes;
  entry.modified = today_;
}

void FakePlatform::OtherDelete(const std::string& name) {
  const std::string path = Inspected(name);
  std::vector<std::string> gone;
  for (const auto& [entry, unused] : tree_) {
    if (Below(entry, path)) gone.push_back(entry);
  }
  for (const std::string& entry : gone) Unname(entry);
  // A Dir of a directory deleted reaches nothing, not even one made anew
  // under its name: no name of the tree is below a name without a '/'.
  for (auto& [handle, opened] : dirs_) {
    if (Below(opened.path, path)) opened.path = "<deleted " + opened.path + ">";
  }
}

std::size_t FakePlatform::OpenCount() const {
  return handles_.size() + std::count_if(dirs_.begin(), dirs_.end(),
                                         [](const auto& dir) { return !dir.second.held; });
}

std::vector<std::string> FakePlatform::OpenDirs() const {
  std::vector<std::string> open;
  for (const auto& [handle, dir] : dirs_) {
    if (!dir.held) open.push_back(dir.path);
  }
  return open;
}

void FakePlatform::OtherClose(Handle h) {
  const std::string path = handles_.at(h).path;
  handles_.erase(h);
  // If the file was replaced while this handle was open, its old bytes vanish here once no other
  // handle holds them.
  DropOrphan(path);
}

}  // namespace tarnwick

namespace tarnwick {

Result<std::vector<DirEntry>> FakePlatform::ListDirAt(Dir dir, std::size_t most) {
  std::vector<DirEntry> entries;
  if (dir == kNoDir) return {entries, kPathNotFound};
  const auto open = dirs_.find(dir.handle);
  if (open == dirs_.end()) return {entries, kInvalidHandle};
  const std::string path = open->second.path;
  if (int code = Injected(Op::kListDir, path)) return {entries, code};
  const std::string prefix = path == "/" ? "/" : path + "/";
  for (auto it = tree_.lower_bound(prefix); it != tree_.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string rest = it->first.substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string::npos) continue;
    if (entries.size() == most) return {{}, kAccessDenied};
    const EntryKind kind = it->second.dir   ? EntryKind::kDirectory
                           : it->second.odd ? EntryKind::kOther
                                            : EntryKind::kPlainFile;
    entries.push_back({rest, kind});
  }
  return {entries, kOk};
}

int FakePlatform::RemoveDirAt(Dir dir, const std::string& name) {
  const Place place = At(dir, name);
  if (int code = Begin(Op::kRemoveDir, place.path, place.refused)) return code;
  if (place.no_dir) return kFileNotFound;
  const auto it = tree_.find(place.path);
  if (it == tree_.end()) return kFileNotFound;
  if (!it->second.dir) return kAccessDenied;
  const auto next = std::next(it);
  if (next != tree_.end() && Below(next->first, place.path)) return kAccessDenied;
  tree_.erase(it);
  return kOk;
}

Result<TempDir> FakePlatform::MakeWorkDir() {
  if (int code = Injected(Op::kMakeWorkDir, temp_dir_)) return {{}, code};
  const auto temp = tree_.find(temp_dir_);
  if (temp == tree_.end() || !temp->second.dir) return {{}, kPathNotFound};
  const std::string name = "tarnwick-night." + std::to_string(next_work_dir_++);
  const std::string path = (temp_dir_ == "/" ? std::string() : temp_dir_) + "/" + name;
  if (tree_.count(path)) return {{}, kAccessDenied};
  tree_[path] = Entry{true, false, {}, {}};
  TempDir work;
  work.name = name;
  work.path = path;
  work.parent = Dir{next_handle_++};
  dirs_[work.parent.handle] = OpenDir{temp_dir_, false};
  work.dir = Dir{next_handle_++};
  dirs_[work.dir.handle] = OpenDir{path, false};
  return {work, kOk};
}

Result<std::uint64_t> FakePlatform::FreeBytes(Dir dir) {
  const auto open = dirs_.find(dir.handle);
  if (open == dirs_.end()) return {0, kInvalidHandle};
  if (int code = Injected(Op::kFreeBytes, open->second.path)) return {0, code};
  if (free_space_ == UINT64_MAX) return {0, kNotSupported};
  return {free_space_, kOk};
}

bool FakePlatform::StopAsked() {
  if (on_stop_asked) {
    const auto hook = on_stop_asked;
    if (hook()) stop_asked_ = true;
  }
  return stop_asked_;
}

}  // namespace tarnwick
