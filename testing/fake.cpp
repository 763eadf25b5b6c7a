/*
 * Keeps a file system in one map from absolute path to entry and answers platform calls from it
 * with result codes, touching no disk. The program's names resolve against the current directory,
 * a test's setup names against the base directory, and both meet in the same map. Injected is the
 * gate where a call is journalled, shown to the test's hook and perhaps made to fail. An open
 * handle stores a path and not an entry, so code that takes a file off its name must also rewrite
 * the paths of open handles. Written bytes and synced bytes are kept apart, which lets a power cut
 * roll a file back.
 */
#include "testing/fake.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {
namespace {

// Handles given out by the opens count up from 10, so they never meet these three.
constexpr Handle kStdin = 0, kStdout = 1, kStderr = 2;

}  // namespace

FakePlatform::FakePlatform(CivilDate today) : today_(today) {
  // The root must exist: the loops that make missing parents climb until they find an entry, and
  // since the parent of "/" is "/" again they would otherwise never end.
  tree_["/"] = Entry{true, false, {}, {}};
  tree_[kBase] = Entry{true, false, {}, {}};
}

std::string FakePlatform::Absolute(const std::string& name) const { return Resolve(name, cwd_); }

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

void FakePlatform::FailOperation(const std::string& op, int code, const std::string& name_part) {
  injections_.push_back({op, code, name_part});
}

// The journal line comes first, so failed calls are recorded too. The hook runs before the
// injections are searched, so it may add a failure for the very call it is shown. The first match
// in the order added wins, and an empty name part matches any name. Open, Rename and the deletes
// look in the tree only after this returns, and so see what the hook changed.
int FakePlatform::Injected(const std::string& op, const std::string& name) {
  journal_.push_back(op + " " + name);
  if (before_each) before_each(op, name);
  for (const Injection& injection : injections_) {
    if (injection.op == op && name.find(injection.name_part) != std::string::npos) {
      return injection.code;
    }
  }
  return kOk;
}

Result<Handle> FakePlatform::Open(const std::string& op, const std::string& name, bool writing,
                                  bool create, bool truncate) {
  if (int code = Injected(op, name)) return {-1, code};
  const std::string path = Absolute(name);
  // A missing directory and a missing file give different codes, and even a creating open makes no
  // directories.
  auto parent = tree_.find(Parent(path));
  if (parent == tree_.end() || !parent->second.dir) return {-1, kPathNotFound};
  auto it = tree_.find(path);
  if (it == tree_.end() && !create) return {-1, kFileNotFound};
  if (it != tree_.end() &&
      (it->second.dir || it->second.odd || (writing && it->second.read_only))) {
    return {-1, kAccessDenied};
  }
  // This refuses reading as well as writing, unlike the read-only mark above, which stops only
  // writers.
  if (held_.count(path)) return {-1, kAccessDenied};
  // Among the program's own handles a file may have several readers or a single writer. Handles of
  // the other program are passed over, so they do not block an open.
  for (const auto& [handle, file] : handles_) {
    if (file.path == path && !file.other && (writing || file.writing)) return {-1, kAccessDenied};
  }
  // Must be noted before the next line, since indexing the map creates the entry.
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
  // The size is taken after any cut, so Create starts at 0, while appending to a file of 120 bytes
  // starts at 120. Reading starts at 0.
  handles_[handle] = OpenFile{path, writing, writing ? entry.bytes.size() : 0, false, entry.id};
  return {handle, kOk};
}

Result<Handle> FakePlatform::OpenRead(const std::string& name) {
  return Open("OpenRead", name, false, false, false);
}

Result<Handle> FakePlatform::Create(const std::string& name) {
  return Open("Create", name, true, true, true);
}

Result<Handle> FakePlatform::OpenAppend(const std::string& name) {
  return Open("OpenAppend", name, true, false, false);
}

Result<std::size_t> FakePlatform::Read(Handle h, char* buf, std::size_t n) {
  if (h == kStdin) {
    if (int code = Injected("Read", "<stdin>")) return {0, code};
    // Once the input is used up this is 0, and the read succeeds with no bytes, which is how the
    // end shows.
    const std::size_t got = std::min(n, stdin_.size() - stdin_pos_);
    std::memcpy(buf, stdin_.data() + stdin_pos_, got);
    stdin_pos_ += got;
    return {got, kOk};
  }
  auto it = handles_.find(h);
  if (it == handles_.end()) return {0, kInvalidHandle};
  if (int code = Injected("Read", it->second.path)) return {0, code};
  const std::string& bytes = tree_[it->second.path].bytes;
  // A position may lie past the end after a Seek, or after the file got fewer bytes. Without the
  // clamp the subtraction below would wrap round to a huge count.
  const std::size_t pos = std::min(it->second.pos, bytes.size());
  const std::size_t got = std::min(n, bytes.size() - pos);
  std::memcpy(buf, bytes.data() + pos, got);
  it->second.pos = pos + got;
  return {got, kOk};
}

int FakePlatform::Write(Handle h, const char* buf, std::size_t n) {
  if (h == kStdout || h == kStderr) {
    if (int code = Injected("Write", h == kStdout ? "<stdout>" : "<stderr>")) return code;
    (h == kStdout ? stdout_ : stderr_).append(buf, n);
    return kOk;
  }
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected("Write", it->second.path)) return code;
  Entry& entry = tree_[it->second.path];
  entry.modified = today_;
  std::string& bytes = entry.bytes;
  // With 10 bytes free, a write of 25 stores the first 10, moves the position by 10 and answers
  // kDiskFull, so a caller meets a partly written file. Console output does not draw on this
  // space.
  const std::size_t put = static_cast<std::size_t>(std::min<std::uint64_t>(n, free_space_));
  free_space_ -= put;
  // Overwrites from the position and grows the file where it runs past the end: "XYZ" at position
  // 4 of "abcdef" gives "abcdXYZ". The durable copy stays as it was until a sync.
  bytes.replace(std::min(it->second.pos, bytes.size()), put, buf, put);
  it->second.pos += put;
  return put == n ? kOk : kDiskFull;
}

// The offset is not checked against the size; Read copes with one past the end.
int FakePlatform::Seek(Handle h, std::uint64_t offset) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected("Seek", it->second.path)) return code;
  it->second.pos = static_cast<std::size_t>(offset);
  return kOk;
}

Result<CivilDate> FakePlatform::ModifiedDate(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return {{}, kInvalidHandle};
  if (int code = Injected("ModifiedDate", it->second.path)) return {{}, code};
  return {tree_[it->second.path].modified, kOk};
}

Result<std::uint64_t> FakePlatform::FileSize(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return {0, kInvalidHandle};
  if (int code = Injected("FileSize", it->second.path)) return {0, code};
  return {tree_[it->second.path].bytes.size(), kOk};
}

int FakePlatform::Sync(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected("Sync", it->second.path)) return code;
  Entry& entry = tree_[it->second.path];
  entry.durable = entry.bytes;
  return kOk;
}

int FakePlatform::SyncFileSystem(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  // This comes before the injection check, so in this mode the call is journalled as "Sync" and
  // fails by what was set for "Sync", not for "SyncFileSystem".
  if (!syncs_whole_fs_) return Sync(h);
  if (int code = Injected("SyncFileSystem", it->second.path)) return code;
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

// The journal, the injected failures and the locks held elsewhere stay, so a test can go on with
// the next run under the same conditions.
void FakePlatform::Restart() {
  handles_.clear();
  locked_.clear();
  // Only open handles kept the orphans alive, and those are gone now.
  std::erase_if(tree_, [](const auto& entry) { return entry.first[0] != '/'; });
  cwd_ = kBase;
}

void FakePlatform::PowerCut() {
  Restart();
  // Names are left alone, so a file created and written but never synced comes back under its
  // name, empty.
  for (auto& [path, entry] : tree_) entry.bytes = entry.durable;
}

// The handle is gone before a failure can be reported, so after a failed close it must not be used
// or closed again.
int FakePlatform::Close(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  const std::string path = it->second.path;
  handles_.erase(it);
  // Has to follow the erase, or the handle being closed would still count as a user of the orphan.
  DropOrphan(path);
  return Injected("Close", path);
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

// Journalled but not passed through Injected: the hook does not run and FailOperation has no
// effect on this call, nor on DirExists and IsPlainFile.
bool FakePlatform::FileExists(const std::string& name) {
  journal_.push_back("FileExists " + name);
  auto it = tree_.find(Absolute(name));
  return it != tree_.end() && !it->second.dir;
}

bool FakePlatform::DirExists(const std::string& name) {
  journal_.push_back("DirExists " + name);
  auto it = tree_.find(Absolute(name));
  return it != tree_.end() && it->second.dir;
}

// Makes one level only, unlike AddDir. Any entry under the name, file or directory, is refused as
// kAccessDenied. A directory takes no space but cannot be made on a full disk.
int FakePlatform::MakeDir(const std::string& name) {
  if (int code = Injected("MakeDir", name)) return code;
  const std::string path = Absolute(name);
  if (tree_.count(path)) return kAccessDenied;
  auto parent = tree_.find(Parent(path));
  if (parent == tree_.end() || !parent->second.dir) return kPathNotFound;
  if (free_space_ == 0) return kDiskFull;
  tree_[path] = Entry{true, false, {}, {}};
  return kOk;
}

int FakePlatform::ChangeDir(const std::string& name) {
  if (int code = Injected("ChangeDir", name)) return code;
  const std::string path = Absolute(name);
  auto it = tree_.find(path);
  if (it == tree_.end() || !it->second.dir) return kPathNotFound;
  cwd_ = path;
  return kOk;
}

// Nothing really waits. A lock held elsewhere refuses a call with no wait, then gives way to the
// first call that has one, as if the other run had ended meanwhile; one held for ever refuses
// both.
int FakePlatform::LockDir(const std::string& name, std::chrono::milliseconds wait) {
  const bool waits = wait.count() > 0;
  // The two operation names let a test fail the long wait while the first quick try goes through.
  if (int code = Injected(waits ? "LockDirWait" : "LockDir", name)) return code;
  longest_lock_wait_ = std::max(longest_lock_wait_, wait);
  const std::string path = Absolute(name);
  auto it = tree_.find(path);
  if (it == tree_.end()) return tree_.count(Parent(path)) ? kFileNotFound : kPathNotFound;
  if (!it->second.dir) return kPathNotFound;
  if (locked_for_ever_.count(path)) return kAccessDenied;
  if (locked_elsewhere_.count(path)) {
    if (!waits) return kAccessDenied;
    locked_elsewhere_.erase(path);
  }
  // Assigning the whole set means that a new lock takes the place of the one held before.
  locked_ = {path};
  return kOk;
}

Platform::HeldDirs FakePlatform::HoldRunDirs(const std::string& logs) {
  if (int code = Injected("HoldRunDirs", logs)) return {code, OwnerStep::kNone, {}};
  auto it = tree_.find(Absolute(logs));
  if (it == tree_.end()) return {kFileNotFound, OwnerStep::kNone, {}};
  return {it->second.dir ? kOk : kPathNotFound, OwnerStep::kNone, {}};
}

int FakePlatform::EnterRunDir(RunDir dir) {
  // Both names are absolute, so the way back works from whatever directory is current.
  const std::string name = dir == RunDir::kBase ? kBase : std::string(kBase) + "/logs";
  if (int code = Injected("EnterRunDir", name)) return code;
  auto it = tree_.find(name);
  if (it == tree_.end() || !it->second.dir) return kPathNotFound;
  cwd_ = name;
  return kOk;
}

int FakePlatform::EnterDir(const std::string& name) {
  auto it = tree_.find(Absolute(name));
  // The call is journalled and the hook runs, but the injected code is dropped: an odd entry is
  // refused with kAccessDenied regardless. Other names go on to ChangeDir and are journalled under
  // that name.
  if (it != tree_.end() && it->second.odd) return Injected("EnterDir", name), kAccessDenied;
  return ChangeDir(name);
}

Result<Handle> FakePlatform::OpenCurrentDir() {
  if (int code = Injected("OpenCurrentDir", cwd_)) return {-1, code};
  const Handle h = next_handle_++;
  // The directory handle sits among the file handles, so it shows in OpenCount until it is closed.
  handles_[h] = OpenFile{cwd_, false, 0, false};
  return {h, kOk};
}

int FakePlatform::EnterDirHandle(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected("EnterDirHandle", it->second.path)) return code;
  auto dir = tree_.find(it->second.path);
  if (dir == tree_.end() || !dir->second.dir) return kPathNotFound;
  cwd_ = it->second.path;
  return kOk;
}

bool FakePlatform::IsPlainFile(const std::string& name) {
  journal_.push_back("IsPlainFile " + name);
  auto it = tree_.find(Absolute(name));
  return it != tree_.end() && !it->second.dir && !it->second.odd;
}

int FakePlatform::CopyOwnership(const std::string& model, Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected("CopyOwnership", it->second.path)) return code;
  auto from = tree_.find(Absolute(model));
  if (from == tree_.end()) return kFileNotFound;
  // The read-only mark is looked at when a file is opened, not when it is written, so `h` can go
  // on writing after this.
  tree_[it->second.path].read_only = from->second.read_only;
  return kOk;
}

int FakePlatform::LetOwnerWrite(const std::string& name) {
  if (int code = Injected("LetOwnerWrite", name)) return code;
  auto it = tree_.find(Absolute(name));
  if (it == tree_.end()) return kFileNotFound;
  if (it->second.dir || it->second.odd) return kAccessDenied;
  it->second.read_only = false;
  return kOk;
}

Result<FileId> FakePlatform::IdentifyFile(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return {{}, kInvalidHandle};
  if (int code = Injected("IdentifyFile", it->second.path)) return {{}, code};
  // The id was stored when the handle was opened, so it names that file even after another one has
  // taken its path.
  return {{0, it->second.id}, kOk};
}

Result<std::string> FakePlatform::CurrentDir() { return {cwd_, kOk}; }

int FakePlatform::Delete(const std::string& name) { return Unlink("Delete", name, true, nullptr); }

int FakePlatform::DeleteIfStill(const std::string& name, const FileId& was) {
  return Unlink("DeleteIfStill", name, true, &was);
}

int FakePlatform::DeleteEvenReadOnly(const std::string& name) {
  return Unlink("DeleteEvenReadOnly", name, false, nullptr);
}

int FakePlatform::Unlink(const std::string& op, const std::string& name, bool heed_read_only,
                         const FileId* was) {
  if (int code = Injected(op, name)) return code;
  const std::string path = Absolute(name);
  auto it = tree_.find(path);
  if (it == tree_.end()) return kFileNotFound;
  // If the file had id 4 when it was identified and a log rotation has since put one with id 5
  // under the name, the newcomer is refused and stays.
  if (was != nullptr && it->second.id != was->file) return kAccessDenied;
  if (it->second.dir || (heed_read_only && it->second.read_only) || held_.count(path)) {
    return kAccessDenied;
  }
  // Any open handle blocks the delete, the other program's included, so the program must close a
  // file before deleting it.
  for (const auto& [handle, file] : handles_) {
    if (file.path == path) return kAccessDenied;
  }
  tree_.erase(it);
  return kOk;
}

// Never overwrites: an existing target is refused. The id and the durable bytes move along with
// the entry, so a file renamed before its sync keeps the new name after a power cut but loses the
// unsynced bytes.
int FakePlatform::Rename(const std::string& from, const std::string& to) {
  if (int code = Injected("Rename", from + " -> " + to)) return code;
  const std::string old_path = Absolute(from), new_path = Absolute(to);
  auto it = tree_.find(old_path);
  if (it == tree_.end()) return kFileNotFound;
  if (tree_.count(new_path)) return kAccessDenied;
  Entry entry = it->second;
  tree_.erase(it);
  tree_[new_path] = std::move(entry);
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

int FakePlatform::ReplaceFile(const std::string& from, const std::string& to, const FileId& was) {
  if (int code = Injected("ReplaceFile", from + " -> " + to)) return code;
  // Comes after Injected, so an attempt is journalled even where the one-step swap is not
  // supported.
  if (!one_step_replace_) return kNotSupported;
  const std::string old_path = Absolute(from), new_path = Absolute(to);
  auto source = tree_.find(old_path);
  auto target = tree_.find(new_path);
  if (source == tree_.end() || target == tree_.end()) return kFileNotFound;
  // The identity check keeps a file that took the name after `was` was read from being replaced by
  // mistake.
  if (target->second.id != was.file || target->second.dir || target->second.read_only ||
      held_.count(new_path)) {
    return kAccessDenied;
  }
  // The order matters: handles on the old target must move to the orphan before those on the
  // source take over new_path. The other way round, both groups would share one path and the new
  // file's handles would be swept off with the old.
  Unname(new_path);
  for (auto& [handle, file] : handles_) {
    if (file.path == old_path) file.path = new_path;
  }
  Entry entry = std::move(source->second);
  tree_.erase(source);
  tree_[new_path] = std::move(entry);
  return kOk;
}

// Answers at once: kAccessDenied stands for a wait that ended with another opener still there.
// Handles are compared by path, and one on a replaced file no longer counts because Unname has
// rewritten its path.
int FakePlatform::AwaitSoleOpener(Handle h) {
  auto it = handles_.find(h);
  if (it == handles_.end()) return kInvalidHandle;
  if (int code = Injected("AwaitSoleOpener", it->second.path)) return code;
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

void FakePlatform::OtherClose(Handle h) {
  const std::string path = handles_.at(h).path;
  handles_.erase(h);
  // If the file was replaced while this handle was open, its old bytes vanish here once no other
  // handle holds them.
  DropOrphan(path);
}

}  // namespace tarnwick
