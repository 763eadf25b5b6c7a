#include "tests/platform/contract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace tarnwick {

void PrintTo(EntryKind kind, std::ostream* out) {
  switch (kind) {
    case EntryKind::kMissing:
      *out << "kMissing";
      return;
    case EntryKind::kPlainFile:
      *out << "kPlainFile";
      return;
    case EntryKind::kDirectory:
      *out << "kDirectory";
      return;
    case EntryKind::kOther:
      *out << "kOther";
      return;
  }
  *out << "EntryKind " << static_cast<int>(kind);
}

namespace contract {

void PrintTo(const HostKind& kind, std::ostream* out) { *out << kind.name; }
void PrintTo(const Case* row, std::ostream* out) { *out << row->name; }
void PrintTo(const SwapCase* row, std::ostream* out) { *out << row->name; }

std::string Named(int answer) {
  if (answer >= Scene::Kind(EntryKind::kMissing) && answer <= Scene::Kind(EntryKind::kOther)) {
    return testing::PrintToString(
        static_cast<EntryKind>(answer - Scene::Kind(EntryKind::kMissing)));
  }
  const char* name = "";
  switch (answer) {
    case kOk:
      name = " (kOk)";
      break;
    case kFileNotFound:
      name = " (kFileNotFound)";
      break;
    case kPathNotFound:
      name = " (kPathNotFound)";
      break;
    case kAccessDenied:
      name = " (kAccessDenied)";
      break;
    case kNotSupported:
      name = " (kNotSupported)";
      break;
    default:
      break;
  }
  return std::to_string(answer) + name;
}

Scene::~Scene() {
  for (const Handle h : handles_) os.Close(h);
  for (const Dir d : dirs_) os.CloseDir(d);
}

Result<Handle> Scene::Open(const std::string& name, OpenMode mode, Dir in) {
  Result<Handle> opened = os.OpenAt(in, name, mode);
  if (opened.ok()) handles_.push_back(opened.value);
  return opened;
}

Result<Dir> Scene::OpenDir(const std::string& name) {
  Result<Dir> opened = os.OpenDirAt(dir, name);
  if (opened.ok()) dirs_.push_back(opened.value);
  EXPECT_EQ(opened.value == kNoDir, !opened.ok()) << "a failure answers kNoDir";
  return opened;
}

int Scene::Close(Handle h) {
  std::erase(handles_, h);
  return os.Close(h);
}

int Scene::WriteThrough(const std::string& name, OpenMode mode, const std::string& bytes, Dir in) {
  const Result<Handle> opened = Open(name, mode, in);
  if (!opened.ok()) return opened.code;
  const int wrote = os.Write(opened.value, bytes.data(), bytes.size());
  const int closed = Close(opened.value);
  return wrote != kOk ? wrote : closed;
}

std::string Scene::ReadRest(Handle h) {
  std::string bytes;
  char block[7];  // several reads even for a short file
  for (;;) {
    const Result<std::size_t> got = os.Read(h, block, sizeof block);
    EXPECT_EQ(got.code, kOk);
    if (!got.ok() || got.value == 0) return bytes;
    bytes.append(block, got.value);
  }
}

FileId Scene::IdOf(const std::string& name) {
  const Result<Handle> opened = Open(name, OpenMode::kRead);
  EXPECT_EQ(opened.code, kOk) << name;
  if (!opened.ok()) return {};
  const Result<FileId> id = os.IdentifyFile(opened.value);
  EXPECT_EQ(id.code, kOk) << name;
  EXPECT_EQ(Close(opened.value), kOk);
  return id.value;
}

void Scene::ExpectBytes(const std::string& name, const std::string& bytes) {
  EXPECT_EQ(host.Bytes(name), std::optional<std::string>(bytes)) << name;
}

void Scene::ExpectKind(const std::string& name, EntryKind kind) {
  EXPECT_EQ(os.StatAt(dir, name), kind) << name;
}

namespace {

constexpr int kPlain = Scene::Kind(EntryKind::kPlainFile);
constexpr int kDirectory = Scene::Kind(EntryKind::kDirectory);
constexpr int kMissing = Scene::Kind(EntryKind::kMissing);
constexpr int kOther = Scene::Kind(EntryKind::kOther);

// The entries ListDirAt finds in the case's directory, "name:kind" in
// name order; a failure as its code.
std::string Listing(Scene& s, std::size_t most = 100) {
  Result<std::vector<DirEntry>> listed = s.os.ListDirAt(s.dir, most);
  if (!listed.ok()) return Named(listed.code);
  std::vector<std::string> names;
  for (const DirEntry& entry : listed.value) {
    names.push_back(entry.name + ":" + std::to_string(static_cast<int>(entry.kind)));
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}
std::string Entry(const char* name, EntryKind kind) {
  return std::string(name) + ":" + std::to_string(static_cast<int>(kind)) + " ";
}

// A work directory made, used and removed again through the handles it
// came with: 0 when all of it held.
int WorkDirRoundTrip(Scene& s) {
  const Result<TempDir> one = s.os.MakeWorkDir();
  const Result<TempDir> two = s.os.MakeWorkDir();
  if (!one.ok()) return one.code;
  if (!two.ok()) return two.code;
  EXPECT_NE(one.value.name, two.value.name) << "each name is fresh";
  EXPECT_TRUE(one.value.path.ends_with(one.value.name)) << one.value.path;
  const Result<std::vector<DirEntry>> empty = s.os.ListDirAt(one.value.dir, 10);
  EXPECT_EQ(empty.code, kOk);
  EXPECT_TRUE(empty.value.empty());
  const Result<Handle> file = s.os.OpenAt(one.value.dir, "f", OpenMode::kCreate);
  EXPECT_EQ(file.code, kOk);
  if (file.ok()) {
    EXPECT_EQ(s.os.Close(file.value), kOk);
  }
  EXPECT_EQ(s.os.MakeDirAt(one.value.dir, "sub"), kOk);
  // Not empty yet: refused.
  EXPECT_EQ(Named(s.os.RemoveDirAt(one.value.parent, one.value.name)), Named(kAccessDenied));
  EXPECT_EQ(s.os.DeleteAt(one.value.dir, "f", ReadOnly::kDelete), kOk);
  EXPECT_EQ(s.os.RemoveDirAt(one.value.dir, "sub"), kOk);
  int code = kOk;
  for (const TempDir& work : {one.value, two.value}) {
    EXPECT_EQ(s.os.CloseDir(work.dir), kOk);
    if (const int removed = s.os.RemoveDirAt(work.parent, work.name); removed != kOk) {
      code = removed;
    }
    EXPECT_EQ(Named(s.os.RemoveDirAt(work.parent, work.name)), Named(kFileNotFound));
    EXPECT_EQ(s.os.CloseDir(work.parent), kOk);
  }
  return code;
}

// Bytes that a translation of line ends, of a ^Z or of a NUL would change.
const std::string kAwkward("a\r\nb\nc\rd\x1a\xe9\0z", 11);

void File(Scene& s) { s.host.PutFile("file", "x"); }
void Directory(Scene& s) { s.host.PutDir("dir"); }
void FileAndDirectory(Scene& s) {
  File(s);
  Directory(s);
}
// A file with a second name elsewhere in the directory.
void HardLinked(Scene& s) {
  File(s);
  s.host.PutHardLink("file", "second");
}
void ReadOnlyFile(Scene& s) {
  File(s);
  s.host.SetReadOnly("file");
}
// Links to a file and to nothing.
void Links(Scene& s) {
  File(s);
  s.host.PutLink("link", "file");
  s.host.PutLink("dangling", "gone");
}
void DirLink(Scene& s) {
  Directory(s);
  s.host.PutLink("dirlink", "dir");
}
void Fifo(Scene& s) { s.host.PutFifo("fifo"); }
// "log", open for reading in `handle`.
void Reading(Scene& s) {
  s.host.PutFile("log", "line\n");
  const Result<Handle> reader = s.Open("log", OpenMode::kRead);
  ASSERT_EQ(reader.code, kOk);
  s.handle = reader.value;
}
// "log", made anew by this platform and open for writing in `handle`.
void Writing(Scene& s) {
  const Result<Handle> writer = s.Open("log", OpenMode::kCreate);
  ASSERT_EQ(writer.code, kOk);
  s.handle = writer.value;
}
// "log" with the permission bits `mode`.
template <unsigned mode>
void LogOfMode(Scene& s) {
  s.host.PutFile("log", "x");
  s.host.SetMode("log", mode);
}
// A new file "new" given the group and bits of "log" as it was opened.
int CopyModeOfLogToNew(Scene& s) {
  const Result<Handle> log = s.Open("log", OpenMode::kRead);
  const Result<Handle> made = s.Open("new", OpenMode::kCreate);
  return log.ok() && made.ok() ? s.os.CopyMode(log.value, made.value) : kAccessDenied;
}
void AnotherWrites(Scene& s) {
  s.host.PutFile("log", "line\n");
  s.host.HoldForWriting("log");
}
// "log" identified in `was`, then renamed to "log.1" and a new "log" put in
// its place, as a board's log rotation does.
void MadeAnew(Scene& s) {
  s.host.PutFile("log", "old");
  s.was = s.IdOf("log");
  ASSERT_TRUE(s.host.Rename("log", "log.1"));
  s.host.PutFile("log", "fresh");
}

// "log" last written on 4 July 2019, open for reading in `handle`.
void WrittenLongAgo(Scene& s) {
  s.host.PutFile("log", "line\n");
  s.host.SetModified("log", {2019, 7, 4});
  const Result<Handle> reader = s.Open("log", OpenMode::kRead);
  ASSERT_EQ(reader.code, kOk);
  s.handle = reader.value;
}
// A new file "new", written, given the last-write time of the file open in
// `handle`.
int CopyModifiedTimeToNew(Scene& s) {
  const Result<Handle> made = s.Open("new", OpenMode::kCreate);
  if (!made.ok()) return made.code;
  EXPECT_EQ(s.os.Write(made.value, "x", 1), kOk);
  const int code = s.os.CopyModifiedTime(s.handle, made.value);
  EXPECT_EQ(s.Close(made.value), kOk);
  return code;
}
// A new file "new", written, given the ownership of "log" and the read-only
// mark of the file open in `handle`, as a preview's copy of a log is.
int CopyReadOnlynessToNew(Scene& s) {
  const Result<Handle> made = s.Open("new", OpenMode::kCreate);
  if (!made.ok()) return made.code;
  EXPECT_EQ(s.os.Write(made.value, "x", 1), kOk);
  (void)s.os.CopyOwnership(s.dir, "log", made.value);
  const int code = s.os.CopyReadOnlyMark(s.handle, made.value);
  EXPECT_EQ(s.Close(made.value), kOk);
  return code;
}
// "log", read-only, open for reading in `handle`.
void ReadOnlyLogOpen(Scene& s) {
  s.host.PutFile("log", "line\n");
  s.host.SetReadOnly("log");
  const Result<Handle> reader = s.Open("log", OpenMode::kRead);
  ASSERT_EQ(reader.code, kOk);
  s.handle = reader.value;
}
// "new" was last written when "log" was, on `day` by the platform's reading.
void NewWrittenAsLogOn(Scene& s, CivilDate day) {
  EXPECT_EQ(s.host.Modified("new"), s.host.Modified("log"));
  s.ExpectBytes("new", "x");
  const Result<Handle> in = s.Open("new", OpenMode::kRead);
  ASSERT_EQ(in.code, kOk);
  const Result<CivilDate> read = s.os.ModifiedDate(in.value);
  EXPECT_EQ(read.code, kOk);
  EXPECT_TRUE(read.value == day) << read.value.year << "-" << read.value.month << "-"
                                 << read.value.day;
}

int Read(Scene& s, const char* name) { return s.Open(name, OpenMode::kRead).code; }
int Create(Scene& s, const char* name) { return s.Open(name, OpenMode::kCreate).code; }
int Append(Scene& s, const char* name) { return s.Open(name, OpenMode::kAppend).code; }

void FileUnchanged(Scene& s) { s.ExpectBytes("file", "x"); }
void LogUnchanged(Scene& s) { s.ExpectBytes("log", "line\n"); }

constexpr std::chrono::milliseconds kNoWait{0};

const Case kCases[] = {
    // OpenAt: what each mode finds, and the failure codes.
    {"ReadOfAMissingFileIs2", kNothing, nullptr, [](Scene& s) { return Read(s, "missing"); },
     kFileNotFound, nullptr},
    {"AppendToAMissingFileIs2", kNothing, nullptr, [](Scene& s) { return Append(s, "missing"); },
     kFileNotFound, [](Scene& s) { s.ExpectKind("missing", EntryKind::kMissing); }},
    {"ReadInNoDirIs3", kNothing, nullptr,
     [](Scene& s) { return s.Open("file", OpenMode::kRead, kNoDir).code; }, kPathNotFound,
     nullptr},
    {"CreateInNoDirIs3", kNothing, nullptr,
     [](Scene& s) { return s.Open("file", OpenMode::kCreate, kNoDir).code; }, kPathNotFound,
     nullptr},
    {"AppendInNoDirIs3", kNothing, nullptr,
     [](Scene& s) { return s.Open("file", OpenMode::kAppend, kNoDir).code; }, kPathNotFound,
     nullptr},
    // Longer than any file system takes.
    {"ReadOfANameTooLongIs3", kNothing, nullptr,
     [](Scene& s) { return Read(s, std::string(5000, 'n').c_str()); }, kPathNotFound, nullptr},
    {"ReadOfADirectoryIs5", kNothing, Directory, [](Scene& s) { return Read(s, "dir"); },
     kAccessDenied, nullptr},
    {"CreateOverADirectoryIs5", kNothing, Directory, [](Scene& s) { return Create(s, "dir"); },
     kAccessDenied, [](Scene& s) { s.ExpectKind("dir", EntryKind::kDirectory); }},
    {"AppendToADirectoryIs5", kNothing, Directory, [](Scene& s) { return Append(s, "dir"); },
     kAccessDenied, nullptr},
    {"CreateOverAFileWithASecondNameIs5", kHardLinks | kSecondNamesRefused, HardLinked,
     [](Scene& s) { return Create(s, "file"); }, kAccessDenied,
     [](Scene& s) {
       FileUnchanged(s);
       s.ExpectBytes("second", "x");
     }},
    {"AppendToAFileWithASecondNameIs5", kHardLinks | kSecondNamesRefused, HardLinked,
     [](Scene& s) { return Append(s, "second"); }, kAccessDenied, FileUnchanged},
    {"ReadOfAFileWithASecondNameIsAllowed", kHardLinks, HardLinked,
     [](Scene& s) { return Read(s, "second"); }, kOk, nullptr},
    {"CreateMakesANewFile", kNothing, nullptr,
     [](Scene& s) { return s.WriteThrough("new", OpenMode::kCreate, "ab"); }, kOk,
     [](Scene& s) {
       s.ExpectKind("new", EntryKind::kPlainFile);
       s.ExpectBytes("new", "ab");
     }},
    {"CreateEmptiesAFileThatStands", kNothing, [](Scene& s) { s.host.PutFile("f", "abc"); },
     [](Scene& s) { return s.WriteThrough("f", OpenMode::kCreate, ""); }, kOk,
     [](Scene& s) { s.ExpectBytes("f", ""); }},
    {"AppendWritesAfterTheLastByte", kNothing, [](Scene& s) { s.host.PutFile("f", "abc"); },
     [](Scene& s) { return s.WriteThrough("f", OpenMode::kAppend, "de"); }, kOk,
     [](Scene& s) { s.ExpectBytes("f", "abcde"); }},
    {"BytesWrittenReachTheFileUnchanged", kNothing, nullptr,
     [](Scene& s) {
       const Result<Handle> out = s.Open("f", OpenMode::kCreate);
       if (!out.ok()) return out.code;
       EXPECT_EQ(s.os.Write(out.value, kAwkward.data(), kAwkward.size()), kOk);
       EXPECT_EQ(s.os.Sync(out.value), kOk);
       return s.Close(out.value);
     },
     kOk, [](Scene& s) { s.ExpectBytes("f", kAwkward); }},
    {"BytesReadAreTheFilesUnchanged", kNothing, [](Scene& s) { s.host.PutFile("f", kAwkward); },
     [](Scene& s) {
       const Result<Handle> in = s.Open("f", OpenMode::kRead);
       if (!in.ok()) return in.code;
       EXPECT_EQ(s.os.FileSize(in.value).value, kAwkward.size());
       EXPECT_EQ(s.ReadRest(in.value), kAwkward);
       EXPECT_EQ(s.os.Seek(in.value, 2), kOk);
       EXPECT_EQ(s.ReadRest(in.value), kAwkward.substr(2));
       return s.Close(in.value);
     },
     kOk, nullptr},

    // StatAt, looked at without following a link.
    {"StatOfAPlainFile", kNothing, File, [](Scene& s) { return s.Stat("file"); }, kPlain,
     nullptr},
    {"StatOfADirectory", kNothing, Directory, [](Scene& s) { return s.Stat("dir"); }, kDirectory,
     nullptr},
    {"StatOfAMissingName", kNothing, nullptr, [](Scene& s) { return s.Stat("missing"); },
     kMissing, nullptr},
    {"StatInNoDirFindsNothing", kNothing, File,
     [](Scene& s) { return Scene::Kind(s.os.StatAt(kNoDir, "file")); }, kMissing, nullptr},
    // ReadOnlyAt: a plain file's read-only mark, as DeleteAt heeds it.
    {"ReadOnlyAtTellsOnlyAReadOnlyPlainFile", kNothing,
     [](Scene& s) {
       ReadOnlyFile(s);
       s.host.PutFile("writable", "x");
       Directory(s);
     },
     [](Scene& s) {
       EXPECT_TRUE(s.os.ReadOnlyAt(s.dir, "file"));
       EXPECT_FALSE(s.os.ReadOnlyAt(s.dir, "writable"));
       EXPECT_FALSE(s.os.ReadOnlyAt(s.dir, "dir"));
       EXPECT_FALSE(s.os.ReadOnlyAt(s.dir, "missing"));
       EXPECT_FALSE(s.os.ReadOnlyAt(kNoDir, "file"));
       // What it tells is what a deletion that heeds the mark meets.
       EXPECT_EQ(s.os.DeleteAt(s.dir, "file", ReadOnly::kRefuse), kAccessDenied);
       return s.os.DeleteAt(s.dir, "writable", ReadOnly::kRefuse);
     },
     kOk, nullptr},
    {"ReadOnlyAtFollowsNoLink", kLinks,
     [](Scene& s) {
       Links(s);
       s.host.SetReadOnly("file");
     },
     [](Scene& s) -> int { return s.os.ReadOnlyAt(s.dir, "link") ? kAccessDenied : kOk; }, kOk,
     [](Scene& s) { EXPECT_TRUE(s.os.ReadOnlyAt(s.dir, "file")); }},
    {"StatOfALinkToAFile", kLinks, Links, [](Scene& s) { return s.Stat("link"); }, kOther,
     nullptr},
    {"StatOfADanglingLink", kLinks, Links, [](Scene& s) { return s.Stat("dangling"); }, kOther,
     nullptr},
    {"StatOfALinkToADirectory", kDirLinks, DirLink, [](Scene& s) { return s.Stat("dirlink"); }, kOther,
     nullptr},
    {"StatOfAFifo", kFifos, Fifo, [](Scene& s) { return s.Stat("fifo"); }, kOther, nullptr},

    // MakeDirAt.
    {"MakeDirMakesADirectoryToOpen", kNothing, nullptr,
     [](Scene& s) { return s.os.MakeDirAt(s.dir, "new"); }, kOk,
     [](Scene& s) {
       s.ExpectKind("new", EntryKind::kDirectory);
       const Result<Dir> made = s.OpenDir("new");
       ASSERT_EQ(made.code, kOk);
       EXPECT_EQ(s.WriteThrough("inside", OpenMode::kCreate, "1", made.value), kOk);
       s.ExpectBytes("new/inside", "1");
     }},
    {"MakeDirOverADirectoryIs5", kNothing, Directory,
     [](Scene& s) { return s.os.MakeDirAt(s.dir, "dir"); }, kAccessDenied, nullptr},
    {"MakeDirOverAFileIs5", kNothing, File, [](Scene& s) { return s.os.MakeDirAt(s.dir, "file"); },
     kAccessDenied, FileUnchanged},
    {"MakeDirOverADanglingLinkIs5", kLinks, Links,
     [](Scene& s) { return s.os.MakeDirAt(s.dir, "dangling"); }, kAccessDenied,
     [](Scene& s) { s.ExpectKind("gone", EntryKind::kMissing); }},
    {"MakeDirInNoDirIs3", kNothing, nullptr, [](Scene& s) { return s.os.MakeDirAt(kNoDir, "new"); },
     kPathNotFound, nullptr},

    // OpenDirAt and CloseDir.
    {"OpenDirOfAMissingNameIs3", kNothing, nullptr,
     [](Scene& s) { return s.OpenDir("missing").code; }, kPathNotFound, nullptr},
    {"OpenDirInNoDirIs3", kNothing, nullptr,
     [](Scene& s) { return s.os.OpenDirAt(kNoDir, "dir").code; }, kPathNotFound, nullptr},
    {"OpenDirOfAPlainFileIs3", kNothing, File, [](Scene& s) { return s.OpenDir("file").code; },
     kPathNotFound, nullptr},
    {"OpenDirOfALinkToADirectoryIs5", kDirLinks, DirLink,
     [](Scene& s) { return s.OpenDir("dirlink").code; }, kAccessDenied, nullptr},
    {"OpenDirOfALinkToALinkToADirectoryIs5", kDirLinks,
     [](Scene& s) {
       DirLink(s);
       s.host.PutLink("linklink", "dirlink");
     },
     [](Scene& s) { return s.OpenDir("linklink").code; }, kAccessDenied, nullptr},
    {"OpenDirOfAFifoIs3", kFifos, Fifo, [](Scene& s) { return s.OpenDir("fifo").code; },
     kPathNotFound, nullptr},
    {"OpenDirOfADanglingLinkIs5", kLinks, Links,
     [](Scene& s) { return s.OpenDir("dangling").code; }, kAccessDenied, nullptr},
    {"OpenDirNamesTheEntriesOfTheDirectoryThenCloseDir", kNothing,
     [](Scene& s) {
       Directory(s);
       s.host.PutFile("dir/inside", "y");
     },
     [](Scene& s) -> int {
       const Result<Dir> level = s.os.OpenDirAt(s.dir, "dir");
       if (!level.ok()) return level.code;
       EXPECT_EQ(s.os.StatAt(level.value, "inside"), EntryKind::kPlainFile);
       EXPECT_EQ(s.os.StatAt(level.value, "dir"), EntryKind::kMissing);
       return s.os.CloseDir(level.value);
     },
     kOk, nullptr},
    {"CloseDirTwiceIs6", kNothing, Directory,
     [](Scene& s) {
       const Result<Dir> level = s.os.OpenDirAt(s.dir, "dir");
       EXPECT_EQ(level.code, kOk);
       EXPECT_EQ(s.os.CloseDir(level.value), kOk);
       return s.os.CloseDir(level.value);
     },
     kInvalidHandle, nullptr},
    {"MakeDirInAnOpenedDirectoryMakesItThere", kNothing, Directory,
     [](Scene& s) {
       const Result<Dir> level = s.OpenDir("dir");
       return level.ok() ? s.os.MakeDirAt(level.value, "sub") : level.code;
     },
     kOk,
     [](Scene& s) {
       s.ExpectKind("sub", EntryKind::kMissing);
       const Result<Dir> level = s.OpenDir("dir");
       ASSERT_EQ(level.code, kOk);
       EXPECT_EQ(s.os.StatAt(level.value, "sub"), EntryKind::kDirectory);
     }},
    // A level stays the directory opened, whatever takes its name. Windows
    // refuses to rename a directory held open: then nothing takes it.
    {"AnOpenedDirectoryIsTheOneReachedWhateverTakesItsName", kHeldDirsKept,
     [](Scene& s) {
       s.host.PutDir("month");
       s.host.PutFile("month/a", "held");
     },
     [](Scene& s) -> int {
       const Result<Dir> month = s.OpenDir("month");
       if (!month.ok()) return month.code;
       const bool moved = s.host.Rename("month", "moved");
       if (moved) s.host.PutDir("month");
       EXPECT_EQ(s.os.StatAt(month.value, "a"), EntryKind::kPlainFile);
       EXPECT_EQ(s.WriteThrough("b", OpenMode::kCreate, "2", month.value), kOk);
       EXPECT_EQ(s.os.MakeDirAt(month.value, "day"), kOk);
       if (moved) {
         s.ExpectBytes("moved/b", "2");
         s.ExpectKind("month", EntryKind::kDirectory);
         EXPECT_EQ(s.host.Bytes("month/a"), std::nullopt);
         EXPECT_EQ(s.host.Bytes("month/b"), std::nullopt);
       }
       return kOk;
     },
     kOk, nullptr},

    // Links are never followed: not by opens, not by OpenDirAt, not by a
    // deletion.
    {"ReadOfALinkIs5", kLinks, Links, [](Scene& s) { return Read(s, "link"); }, kAccessDenied,
     nullptr},
    {"CreateOverALinkIs5", kLinks, Links, [](Scene& s) { return Create(s, "link"); },
     kAccessDenied, FileUnchanged},
    {"AppendToALinkIs5", kLinks, Links, [](Scene& s) { return Append(s, "link"); }, kAccessDenied,
     FileUnchanged},
    {"ReadOfALinkToADirectoryIs5", kDirLinks, DirLink, [](Scene& s) { return Read(s, "dirlink"); },
     kAccessDenied, nullptr},
    {"CreateOverALinkToADirectoryIs5", kDirLinks, DirLink,
     [](Scene& s) { return Create(s, "dirlink"); }, kAccessDenied,
     [](Scene& s) { s.ExpectKind("dirlink", EntryKind::kOther); }},
    {"MakeDirOverALinkToADirectoryIs5", kDirLinks, DirLink,
     [](Scene& s) { return s.os.MakeDirAt(s.dir, "dirlink"); }, kAccessDenied, nullptr},
    {"AppendToALinkToADirectoryIs5", kDirLinks, DirLink,
     [](Scene& s) { return Append(s, "dirlink"); }, kAccessDenied, nullptr},
    {"ReadOfADanglingLinkIs5", kLinks, Links, [](Scene& s) { return Read(s, "dangling"); },
     kAccessDenied, nullptr},
    {"AppendToADanglingLinkIs5", kLinks, Links, [](Scene& s) { return Append(s, "dangling"); },
     kAccessDenied, [](Scene& s) { s.ExpectKind("gone", EntryKind::kMissing); }},
    {"CreateOverADanglingLinkIs5AndMakesNothing", kLinks, Links,
     [](Scene& s) { return Create(s, "dangling"); }, kAccessDenied,
     [](Scene& s) { s.ExpectKind("gone", EntryKind::kMissing); }},
    {"ReadOfAFifoIs5", kFifos, Fifo, [](Scene& s) { return Read(s, "fifo"); }, kAccessDenied,
     nullptr},
    {"CreateOverAFifoIs5", kFifos, Fifo, [](Scene& s) { return Create(s, "fifo"); },
     kAccessDenied, nullptr},
    {"AppendToAFifoIs5", kFifos, Fifo, [](Scene& s) { return Append(s, "fifo"); }, kAccessDenied,
     nullptr},
    {"DeleteOfALinkTakesTheLinkNotItsTarget", kLinks, Links,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "link", ReadOnly::kRefuse); }, kOk,
     [](Scene& s) {
       s.ExpectKind("link", EntryKind::kMissing);
       FileUnchanged(s);
     }},
    {"DeleteOfADanglingLink", kLinks, Links,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "dangling", ReadOnly::kRefuse); }, kOk,
     [](Scene& s) {
       s.ExpectKind("dangling", EntryKind::kMissing);
       FileUnchanged(s);
     }},
    // Whether the link itself goes differs: POSIX and the fake delete it,
    // Windows refuses (5), a link to a directory being a directory entry
    // there. Never does the directory it leads to go, nor what is in it.
    {"DeleteOfALinkToADirectoryLeavesTheDirectory", kDirLinks,
     [](Scene& s) {
       DirLink(s);
       s.host.PutFile("dir/inside", "x");
     },
     [](Scene& s) {
       const int code = s.os.DeleteAt(s.dir, "dirlink", ReadOnly::kDelete);
       EXPECT_TRUE(code == kOk || code == kAccessDenied) << Named(code);
       s.ExpectKind("dirlink", code == kOk ? EntryKind::kMissing : EntryKind::kOther);
       return s.Stat("dir");
     },
     kDirectory, [](Scene& s) { s.ExpectBytes("dir/inside", "x"); }},
    {"DeleteOfAFifo", kFifos, Fifo,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "fifo", ReadOnly::kRefuse); }, kOk,
     [](Scene& s) { s.ExpectKind("fifo", EntryKind::kMissing); }},

    // A name is one entry of its directory: one that would lead into
    // another directory, above it or to itself is refused (123) by every
    // call before anything is looked up, whatever stands there. The answer
    // is the first of all those calls that is not 123.
    {"NamesThatLeadElsewhereAreRefused", kNothing,
     [](Scene& s) {
       Directory(s);
       s.host.PutFile("dir/inside", "below");
     },
     [](Scene& s) {
       int first = kInvalidName;
       const auto expect = [&](const std::string& call, int code) {
         EXPECT_EQ(Named(code), Named(kInvalidName)) << call;
         if (first == kInvalidName) first = code;
       };
       for (const char* name : {"dir/inside", "../logs", "..", ".", ""}) {
         const std::string n = name;
         EXPECT_EQ(s.os.StatAt(s.dir, n), EntryKind::kMissing) << n;
         for (const OpenMode mode : {OpenMode::kRead, OpenMode::kCreate, OpenMode::kAppend}) {
           expect("open " + n, s.Open(n, mode).code);
         }
         expect("open dir " + n, s.OpenDir(n).code);
         expect("make dir " + n, s.os.MakeDirAt(s.dir, n));
         expect("delete " + n, s.os.DeleteAt(s.dir, n, ReadOnly::kDelete));
         expect("rename from " + n, s.os.RenameAt(s.dir, n, "moved"));
         expect("rename to " + n, s.os.RenameAt(s.dir, "dir", n));
       }
       return first;
     },
     kInvalidName,
     [](Scene& s) {
       s.ExpectBytes("dir/inside", "below");
       s.ExpectKind("dir", EntryKind::kDirectory);
       s.ExpectKind("moved", EntryKind::kMissing);
     }},

    // RenameAt never replaces.
    {"RenameToANewName", kNothing, File, [](Scene& s) { return s.os.RenameAt(s.dir, "file", "c"); },
     kOk,
     [](Scene& s) {
       s.ExpectKind("file", EntryKind::kMissing);
       s.ExpectBytes("c", "x");
     }},
    {"RenameOntoAFileIs5", kNothing,
     [](Scene& s) {
       s.host.PutFile("a", "1");
       s.host.PutFile("b", "2");
     },
     [](Scene& s) { return s.os.RenameAt(s.dir, "a", "b"); }, kAccessDenied,
     [](Scene& s) {
       s.ExpectBytes("a", "1");
       s.ExpectBytes("b", "2");
     }},
    {"RenameOntoADirectoryIs5", kNothing, FileAndDirectory,
     [](Scene& s) { return s.os.RenameAt(s.dir, "file", "dir"); }, kAccessDenied,
     [](Scene& s) {
       FileUnchanged(s);
       s.ExpectKind("dir", EntryKind::kDirectory);
     }},
    {"RenameOntoADanglingLinkIs5", kLinks, Links,
     [](Scene& s) { return s.os.RenameAt(s.dir, "file", "dangling"); }, kAccessDenied,
     [](Scene& s) {
       FileUnchanged(s);
       s.ExpectKind("dangling", EntryKind::kOther);
     }},
    {"RenameOfAMissingNameIs2", kNothing, nullptr,
     [](Scene& s) { return s.os.RenameAt(s.dir, "missing", "other"); }, kFileNotFound,
     [](Scene& s) { s.ExpectKind("other", EntryKind::kMissing); }},

    // DeleteAt: never a directory, heeding the read-only attribute when
    // told and `was` when given.
    {"DeleteOfAFile", kNothing, File,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "file", ReadOnly::kRefuse); }, kOk,
     [](Scene& s) { s.ExpectKind("file", EntryKind::kMissing); }},
    {"DeleteOfAMissingNameIs2", kNothing, nullptr,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "missing", ReadOnly::kRefuse); }, kFileNotFound,
     nullptr},
    {"DeleteOfADirectoryIs5", kNothing, Directory,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "dir", ReadOnly::kDelete); }, kAccessDenied,
     [](Scene& s) { s.ExpectKind("dir", EntryKind::kDirectory); }},
    {"DeleteOfAReadOnlyFileRefusedIs5", kNothing, ReadOnlyFile,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "file", ReadOnly::kRefuse); }, kAccessDenied,
     FileUnchanged},
    {"DeleteOfAReadOnlyFileEvenSo", kNothing, ReadOnlyFile,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "file", ReadOnly::kDelete); }, kOk,
     [](Scene& s) { s.ExpectKind("file", EntryKind::kMissing); }},
    {"DeleteOfTheFileThatWasThere", kNothing,
     [](Scene& s) {
       File(s);
       s.was = s.IdOf("file");
     },
     [](Scene& s) { return s.os.DeleteAt(s.dir, "file", ReadOnly::kRefuse, &s.was); }, kOk,
     [](Scene& s) { s.ExpectKind("file", EntryKind::kMissing); }},
    {"DeleteOfAnotherFileInTheNamesPlaceIs5", kNothing, MadeAnew,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "log", ReadOnly::kRefuse, &s.was); },
     kAccessDenied, [](Scene& s) { s.ExpectBytes("log", "fresh"); }},
    {"DeleteOfTheFileThatWasThereUnderItsNewName", kNothing, MadeAnew,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "log.1", ReadOnly::kRefuse, &s.was); }, kOk,
     [](Scene& s) {
       s.ExpectKind("log.1", EntryKind::kMissing);
       s.ExpectBytes("log", "fresh");
     }},
    {"DeleteOfAFileThatWasThereWhenNoneIsIs2", kNothing,
     [](Scene& s) {
       File(s);
       s.was = s.IdOf("file");
       ASSERT_TRUE(s.host.Rename("file", "moved"));
     },
     [](Scene& s) { return s.os.DeleteAt(s.dir, "file", ReadOnly::kRefuse, &s.was); },
     kFileNotFound, [](Scene& s) { s.ExpectBytes("moved", "x"); }},
    {"DeleteOfAReadOnlyFileThatWasThereIs5", kNothing,
     [](Scene& s) {
       ReadOnlyFile(s);
       s.was = s.IdOf("file");
     },
     [](Scene& s) { return s.os.DeleteAt(s.dir, "file", ReadOnly::kRefuse, &s.was); },
     kAccessDenied, FileUnchanged},
    {"DeleteOfAReadOnlyFileThatWasThereEvenSo", kNothing,
     [](Scene& s) {
       ReadOnlyFile(s);
       s.was = s.IdOf("file");
     },
     [](Scene& s) { return s.os.DeleteAt(s.dir, "file", ReadOnly::kDelete, &s.was); }, kOk,
     [](Scene& s) { s.ExpectKind("file", EntryKind::kMissing); }},
    {"DeleteOfAnotherFileInTheNamesPlaceEvenReadOnlyIs5", kNothing, MadeAnew,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "log", ReadOnly::kDelete, &s.was); },
     kAccessDenied, [](Scene& s) { s.ExpectBytes("log", "fresh"); }},
    {"DeleteOfADirectoryInTheNamesPlaceIs5", kNothing,
     [](Scene& s) {
       File(s);
       s.was = s.IdOf("file");
       ASSERT_TRUE(s.host.Rename("file", "moved"));
       s.host.PutDir("file");
     },
     [](Scene& s) { return s.os.DeleteAt(s.dir, "file", ReadOnly::kDelete, &s.was); },
     kAccessDenied, [](Scene& s) { s.ExpectKind("file", EntryKind::kDirectory); }},

    // Sharing among our own opens follows Windows: others may read what we
    // hold, nobody may write it.
    {"TwoReadersShare", kNothing, Reading, [](Scene& s) { return Read(s, "log"); }, kOk, nullptr},
    {"CreateWhileWeReadIs5", kNothing, Reading, [](Scene& s) { return Create(s, "log"); },
     kAccessDenied,
     [](Scene& s) {
       EXPECT_EQ(s.ReadRest(s.handle), "line\n") << "the refused create emptied nothing";
       LogUnchanged(s);
     }},
    {"AppendWhileWeReadIs5", kNothing, Reading, [](Scene& s) { return Append(s, "log"); },
     kAccessDenied, LogUnchanged},
    {"DeleteWhileWeReadIs5", kNothing, Reading,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "log", ReadOnly::kRefuse); }, kAccessDenied,
     LogUnchanged},
    {"ReadWhileWeWriteIs5", kNothing, Writing, [](Scene& s) { return Read(s, "log"); },
     kAccessDenied, nullptr},
    {"CreateWhileWeWriteIs5", kNothing, Writing, [](Scene& s) { return Create(s, "log"); },
     kAccessDenied, nullptr},
    {"AppendWhileWeWriteIs5", kNothing, Writing, [](Scene& s) { return Append(s, "log"); },
     kAccessDenied, nullptr},
    {"DeleteWhileWeWriteIs5", kNothing, Writing,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "log", ReadOnly::kDelete); }, kAccessDenied,
     [](Scene& s) { s.ExpectKind("log", EntryKind::kPlainFile); }},
    {"ReadOnceOurWriterIsClosed", kNothing, Writing,
     [](Scene& s) {
       EXPECT_EQ(s.Close(s.handle), kOk);
       return Read(s, "log");
     },
     kOk, nullptr},
    // Another program that writes a file keeps us from opening or deleting
    // it.
    {"ReadWhileAnotherWritesIs5", kNothing, AnotherWrites, [](Scene& s) { return Read(s, "log"); },
     kAccessDenied, nullptr},
    {"CreateWhileAnotherWritesIs5", kShareModes, AnotherWrites,
     [](Scene& s) { return Create(s, "log"); }, kAccessDenied, LogUnchanged},
    {"AppendWhileAnotherWritesIs5", kShareModes, AnotherWrites,
     [](Scene& s) { return Append(s, "log"); }, kAccessDenied, LogUnchanged},
    {"DeleteWhileAnotherWritesIs5", kShareModes, AnotherWrites,
     [](Scene& s) { return s.os.DeleteAt(s.dir, "log", ReadOnly::kDelete); }, kAccessDenied,
     LogUnchanged},

    // EnterBase: the one change of the current directory, which HoldRunDirs
    // then opens `logs` in.
    {"EnterBaseMakesADirectoryTheBase", kBasePaths, [](Scene& s) { s.host.PutDir("bbs"); },
     [](Scene& s) { return s.os.EnterBase(s.host.PathOf("bbs")); }, kOk,
     [](Scene& s) { EXPECT_TRUE(s.host.BaseIs("bbs")); }},
    {"EnterBaseOfAMissingDirectoryIs3", kBasePaths, nullptr,
     [](Scene& s) { return s.os.EnterBase(s.host.PathOf("missing")); }, kPathNotFound,
     [](Scene& s) { s.ExpectKind("missing", EntryKind::kMissing); }},
    {"EnterBaseOfAPlainFileIs3", kBasePaths, [](Scene& s) { s.host.PutFile("file", "x"); },
     [](Scene& s) { return s.os.EnterBase(s.host.PathOf("file")); }, kPathNotFound,
     [](Scene& s) {
       EXPECT_FALSE(s.host.BaseIs("file"));
       FileUnchanged(s);
     }},

    // LockDir.
    {"LockOfAFreeDirectory", kLocks, nullptr,
     [](Scene& s) { return s.os.LockDir(s.dir, kNoWait); }, kOk, nullptr},
    {"LockTakenAgainByItsHolder", kLocks, nullptr,
     [](Scene& s) {
       EXPECT_EQ(s.os.LockDir(s.dir, kNoWait), kOk);
       return s.os.LockDir(s.dir, std::chrono::hours(1));
     },
     kOk, nullptr},
    {"LockHeldByAnotherProcessIs5", kLocks, [](Scene& s) { s.host.LockElsewhere(); },
     [](Scene& s) { return s.os.LockDir(s.dir, kNoWait); }, kAccessDenied, nullptr},
    // A lock held beyond the wait is given up on, not waited for without end.
    {"LockHeldByAnotherProcessBeyondTheWaitIs5", kLocks, [](Scene& s) { s.host.LockElsewhere(); },
     [](Scene& s) { return s.os.LockDir(s.dir, std::chrono::milliseconds(300)); }, kAccessDenied,
     nullptr},
    {"LockOfNoDirIs2", kLocks, nullptr, [](Scene& s) { return s.os.LockDir(kNoDir, kNoWait); },
     kFileNotFound, nullptr},

    // What a read-only log gives the file made to take its place, and takes
    // back from a file that did not.
    {"CopyOwnershipGivesAReadOnlyModelsReadOnlyness", kReadOnlyCopies,
     [](Scene& s) {
       s.host.PutFile("log", "x");
       s.host.SetReadOnly("log");
     },
     [](Scene& s) {
       const Result<Handle> made = s.Open("new", OpenMode::kCreate);
       if (!made.ok()) return made.code;
       const int code = s.os.CopyOwnership(s.dir, "log", made.value);
       EXPECT_EQ(s.Close(made.value), kOk);
       return code;
     },
     kOk,
     [](Scene& s) {
       EXPECT_EQ(s.os.DeleteAt(s.dir, "new", ReadOnly::kRefuse), kAccessDenied);
       EXPECT_EQ(s.os.DeleteAt(s.dir, "new", ReadOnly::kDelete), kOk);
     }},
    {"CopyOwnershipOfAMissingModelIs2", kReadOnlyCopies, nullptr,
     [](Scene& s) {
       const Result<Handle> made = s.Open("new", OpenMode::kCreate);
       return made.ok() ? s.os.CopyOwnership(s.dir, "missing", made.value) : made.code;
     },
     kFileNotFound, nullptr},
    {"LetOwnerWriteTakesBackReadOnlyness", kReadOnlyCopies, ReadOnlyFile,
     [](Scene& s) { return s.os.LetOwnerWrite(s.dir, "file"); }, kOk,
     [](Scene& s) { EXPECT_EQ(s.os.DeleteAt(s.dir, "file", ReadOnly::kRefuse), kOk); }},

    // The last-write time a new log is given: the old log's, as it stands
    // when it is given, whatever was written meanwhile by whom.
    {"CopyModifiedTimeGivesTheModelsLastWriteTime", kNothing, WrittenLongAgo,
     CopyModifiedTimeToNew, kOk, [](Scene& s) { NewWrittenAsLogOn(s, {2019, 7, 4}); }},
    {"CopyModifiedTimeTakesTheModelsTimeAtTheCall", kNothing,
     [](Scene& s) {
       WrittenLongAgo(s);
       s.host.SetModified("log", {2021, 2, 3});
     },
     CopyModifiedTimeToNew, kOk, [](Scene& s) { NewWrittenAsLogOn(s, {2021, 2, 3}); }},

    // A copy of a log given its ownership and read-only mark is read-only
    // where the log is, whatever the platform marks it with.
    {"OwnershipAndReadOnlyMarkKeepAReadOnlyLogsCopyReadOnly", kNothing, ReadOnlyLogOpen,
     CopyReadOnlynessToNew, kOk,
     [](Scene& s) {
       s.ExpectBytes("new", "x");
       EXPECT_EQ(s.os.DeleteAt(s.dir, "new", ReadOnly::kRefuse), kAccessDenied);
       EXPECT_EQ(s.os.DeleteAt(s.dir, "new", ReadOnly::kDelete), kOk);
     }},
    {"OwnershipAndReadOnlyMarkLeaveAWritableLogsCopyWritable", kNothing, WrittenLongAgo,
     CopyReadOnlynessToNew, kOk,
     [](Scene& s) { EXPECT_EQ(s.os.DeleteAt(s.dir, "new", ReadOnly::kRefuse), kOk); }},

    // POSIX owners and permission bits.
    {"CreateMakesAFileForItsOwnerAlone", kModes, nullptr,
     [](Scene& s) { return Create(s, "new"); }, kOk,
     [](Scene& s) { EXPECT_EQ(s.host.Mode("new"), 0600u); }},
    {"CopyModeGivesNoExecuteBit", kModes, LogOfMode<0751>, CopyModeOfLogToNew, kOk,
     [](Scene& s) { EXPECT_EQ(s.host.Mode("new"), 0640u); }},
    // Its owner writes it on the next run.
    {"CopyModeLetsTheOwnerWrite", kModes, LogOfMode<0404>, CopyModeOfLogToNew, kOk,
     [](Scene& s) { EXPECT_EQ(s.host.Mode("new"), 0604u); }},
    {"CopyOwnershipGivesTheModelsBits", kModes, LogOfMode<0751>,
     [](Scene& s) {
       const Result<Handle> made = s.Open("new", OpenMode::kCreate);
       return made.ok() ? s.os.CopyOwnership(s.dir, "log", made.value) : made.code;
     },
     kOk, [](Scene& s) { EXPECT_EQ(s.host.Mode("new"), 0751u); }},
    {"LetOwnerWriteAddsTheOwnersWriteBitAlone", kModes,
     [](Scene& s) {
       File(s);
       s.host.SetMode("file", 0444);
     },
     [](Scene& s) { return s.os.LetOwnerWrite(s.dir, "file"); }, kOk,
     [](Scene& s) { EXPECT_EQ(s.host.Mode("file"), 0644u); }},
    {"LetOwnerWriteLeavesAFileWithASecondNameAlone", kModes | kHardLinks,
     [](Scene& s) {
       HardLinked(s);
       s.host.SetMode("file", 0444);
     },
     [](Scene& s) { return s.os.LetOwnerWrite(s.dir, "file"); }, kAccessDenied,
     [](Scene& s) { EXPECT_EQ(s.host.Mode("file"), 0444u); }},
    // Now: the local clock's date is today's, its time and offset in range.
    {"NowIsTodayAtATimeOfDay", kNothing, nullptr,
     [](Scene& s) -> int {
       const CivilDate before = s.os.Today();
       const LocalTime now = s.os.Now();
       const CivilDate after = s.os.Today();
       EXPECT_TRUE(now.date == before || now.date == after)
           << now.date.year << "-" << now.date.month << "-" << now.date.day;
       EXPECT_GE(now.hour, 0);
       EXPECT_LE(now.hour, 23);
       EXPECT_GE(now.minute, 0);
       EXPECT_LE(now.minute, 59);
       EXPECT_GE(now.second, 0);
       EXPECT_LE(now.second, 60);  // a leap second
       EXPECT_LE(std::abs(now.utc_offset_minutes), 18 * 60);
       return kOk;
     },
     kOk, nullptr},
    // Pause comes back, and leaves what it was handed alone.
    {"PauseComesBackAndChangesNothing", kNothing, File,
     [](Scene& s) -> int {
       s.os.Pause(std::chrono::milliseconds(1));
       s.os.Pause(kNoWait);
       return s.Stat("file");
     },
     Scene::Kind(EntryKind::kPlainFile), FileUnchanged},
    // OpenDirPath: a directory by its full name, its entries then named
    // from it.
    {"OpenDirPathOfADirectoryNamesItsEntries", kBasePaths,
     [](Scene& s) {
       s.host.PutDir("dir");
       s.host.PutFile("dir/inside", "x");
     },
     [](Scene& s) -> int {
       const Result<Dir> opened = s.os.OpenDirPath(s.host.PathOf("dir"));
       if (!opened.ok()) return opened.code;
       const int kind = Scene::Kind(s.os.StatAt(opened.value, "inside"));
       EXPECT_EQ(s.os.CloseDir(opened.value), kOk);
       return kind;
     },
     Scene::Kind(EntryKind::kPlainFile), nullptr},
    {"OpenDirPathOfAMissingDirectoryIs3", kBasePaths, nullptr,
     [](Scene& s) { return s.os.OpenDirPath(s.host.PathOf("missing")).code; }, kPathNotFound,
     nullptr},
    {"OpenDirPathOfAFileIs3", kBasePaths, File,
     [](Scene& s) { return s.os.OpenDirPath(s.host.PathOf("file")).code; }, kPathNotFound,
     nullptr},
    // Holders: this process, which has the file open, is never named.
    {"HoldersNeverNameThisProcess", kNothing, File,
     [](Scene& s) -> int {
       EXPECT_EQ(s.Open("file", OpenMode::kRead).code, kOk);
       return static_cast<int>(s.os.Holders(s.dir, "file").size());
     },
     0, FileUnchanged},
    {"HoldersOfAMissingFileAreNone", kNothing, nullptr,
     [](Scene& s) { return static_cast<int>(s.os.Holders(s.dir, "missing").size()); }, 0, nullptr},
    {"LetOwnerWriteThroughALinkIs5", kModes | kLinks,
     [](Scene& s) {
       Links(s);
       s.host.SetMode("file", 0444);
     },
     [](Scene& s) { return s.os.LetOwnerWrite(s.dir, "link"); }, kAccessDenied,
     [](Scene& s) { EXPECT_EQ(s.host.Mode("file"), 0444u); }},
    // ListDirAt: every entry by its kind, a link as what it is, never
    // followed; bounded.
    {"ListDirAtNamesFilesAndDirectories", kNothing, FileAndDirectory,
     [](Scene& s) -> int {
       EXPECT_EQ(Listing(s),
                 Entry("dir", EntryKind::kDirectory) + Entry("file", EntryKind::kPlainFile));
       return kOk;
     },
     kOk, nullptr},
    {"ListDirAtTellsLinksAsOther", kLinks, Links,
     [](Scene& s) -> int {
       EXPECT_EQ(Listing(s), Entry("dangling", EntryKind::kOther) +
                                 Entry("file", EntryKind::kPlainFile) +
                                 Entry("link", EntryKind::kOther));
       return kOk;
     },
     kOk, nullptr},
    {"ListDirAtTellsALinkToADirectoryAsOther", kDirLinks, DirLink,
     [](Scene& s) -> int {
       EXPECT_EQ(Listing(s),
                 Entry("dir", EntryKind::kDirectory) + Entry("dirlink", EntryKind::kOther));
       return kOk;
     },
     kOk, nullptr},
    {"ListDirAtTellsAFifoAsOther", kFifos, Fifo,
     [](Scene& s) -> int {
       EXPECT_EQ(Listing(s), Entry("fifo", EntryKind::kOther));
       return kOk;
     },
     kOk, nullptr},
    {"ListDirAtPastItsBoundIs5", kNothing, FileAndDirectory,
     [](Scene& s) { return s.os.ListDirAt(s.dir, 1).code; }, kAccessDenied, nullptr},
    {"ListDirAtInNoDirIs3", kNothing, nullptr,
     [](Scene& s) { return s.os.ListDirAt(kNoDir, 10).code; }, kPathNotFound, nullptr},
    // RemoveDirAt: an empty directory only, never through a link.
    {"RemoveDirAtRemovesAnEmptyDirectory", kNothing, Directory,
     [](Scene& s) { return s.os.RemoveDirAt(s.dir, "dir"); }, kOk,
     [](Scene& s) { s.ExpectKind("dir", EntryKind::kMissing); }},
    {"RemoveDirAtOfADirectoryWithEntriesIs5", kNothing,
     [](Scene& s) {
       Directory(s);
       s.host.PutFile("dir/inside", "x");
     },
     [](Scene& s) { return s.os.RemoveDirAt(s.dir, "dir"); }, kAccessDenied,
     [](Scene& s) { s.ExpectKind("dir", EntryKind::kDirectory); }},
    {"RemoveDirAtOfAFileIs5", kNothing, File,
     [](Scene& s) { return s.os.RemoveDirAt(s.dir, "file"); }, kAccessDenied,
     [](Scene& s) { s.ExpectBytes("file", "x"); }},
    {"RemoveDirAtOfALinkToADirectoryIs5", kDirLinks, DirLink,
     [](Scene& s) { return s.os.RemoveDirAt(s.dir, "dirlink"); }, kAccessDenied,
     [](Scene& s) {
       s.ExpectKind("dir", EntryKind::kDirectory);
       s.ExpectKind("dirlink", EntryKind::kOther);
     }},
    {"RemoveDirAtOfAMissingOneIs2", kNothing, nullptr,
     [](Scene& s) { return s.os.RemoveDirAt(s.dir, "missing"); }, kFileNotFound, nullptr},
    // MakeWorkDir: fresh, empty, held, and removed by its own name.
    {"MakeWorkDirMakesAFreshDirectoryThatCanBeRemoved", kNothing, nullptr, WorkDirRoundTrip, kOk,
     nullptr},
    {"FreeBytesIsKnownOrNotSupported", kNothing, nullptr,
     [](Scene& s) {
       const Result<std::uint64_t> room = s.os.FreeBytes(s.dir);
       if (room.ok()) {
         EXPECT_GT(room.value, 0u);
       }
       return room.ok() ? int{kNotSupported} : room.code;
     },
     kNotSupported, nullptr},
    {"StopAskedIsFalseWithoutAnInterruption", kNothing, nullptr,
     [](Scene& s) { return s.os.StopAsked() ? 1 : 0; }, 0, nullptr},};

// "log" (old), open for reading in `handle` and identified in `was`, and
// "new" to take its place.
void LogAndNew(Scene& s) {
  s.host.PutFile("log", "old\n");
  s.host.PutFile("new", "new\n");
  const Result<Handle> reader = s.Open("log", OpenMode::kRead);
  ASSERT_EQ(reader.code, kOk);
  s.handle = reader.value;
  const Result<FileId> read = s.os.IdentifyFile(reader.value);
  ASSERT_EQ(read.code, kOk);
  s.was = read.value;
}
// As LogAndNew, the reader closed again.
void LogAndNewClosed(Scene& s) {
  LogAndNew(s);
  EXPECT_EQ(s.Close(s.handle), kOk);
}
void NewStays(Scene& s) { s.ExpectBytes("new", "new\n"); }
void NothingSwapped(Scene& s) {
  s.ExpectBytes("log", "old\n");
  NewStays(s);
}
// "log" identified in `was`, then a link or a FIFO planted in its place.
void Unnamed(Scene& s) {
  LogAndNewClosed(s);
  s.host.PutFile("target", "theirs\n");
  ASSERT_TRUE(s.host.Rename("log", "log.1"));
}
void LinkPlanted(Scene& s) {
  Unnamed(s);
  s.host.PutLink("log", "target");
}
void FifoPlanted(Scene& s) {
  Unnamed(s);
  s.host.PutFifo("log");
}

const SwapCase kSwapCases[] = {
    // Our reader of the old log keeps reading it.
    {"SwapsInOneStep", kNothing, LogAndNew, kOk,
     [](Scene& s) {
       s.ExpectBytes("log", "new\n");
       s.ExpectKind("new", EntryKind::kMissing);
       EXPECT_EQ(s.ReadRest(s.handle), "old\n") << "our reader keeps the old log";
     }},
    {"SwapOverAFileMadeAnewIs5", kNothing,
     [](Scene& s) {
       LogAndNewClosed(s);
       ASSERT_TRUE(s.host.Rename("log", "log.1"));
       s.host.PutFile("log", "fresh\n");
     },
     kAccessDenied,
     [](Scene& s) {
       s.ExpectBytes("log", "fresh\n");
       NewStays(s);
     }},
    // What another program would write after the swap would go into a file
    // nobody reads again.
    {"SwapOverALogAnotherProgramWritesIs5", kNothing,
     [](Scene& s) {
       LogAndNewClosed(s);
       s.host.HoldForWriting("log");
     },
     kAccessDenied, NothingSwapped},
    {"SwapOverALogWeReadAndAnotherProgramWritesIs5", kWritersBesideOurReader,
     [](Scene& s) {
       LogAndNew(s);
       s.host.HoldForWriting("log");
     },
     kAccessDenied, NothingSwapped},
    {"SwapOverAReadOnlyLogIs5", kNothing,
     [](Scene& s) {
       LogAndNewClosed(s);
       s.host.SetReadOnly("log");
     },
     kAccessDenied, NothingSwapped},
    {"SwapOverAMissingLogIs2", kNothing,
     [](Scene& s) {
       LogAndNewClosed(s);
       ASSERT_TRUE(s.host.Rename("log", "log.1"));
     },
     kFileNotFound,
     [](Scene& s) {
       s.ExpectKind("log", EntryKind::kMissing);
       NewStays(s);
     }},
    // The look for a writer opens only the very file to be replaced: a
    // planted entry is neither opened through nor swapped out.
    {"SwapOverALinkIs5", kLinks, LinkPlanted, kAccessDenied,
     [](Scene& s) {
       s.ExpectKind("log", EntryKind::kOther);
       s.ExpectBytes("target", "theirs\n");
       NewStays(s);
     }},
    {"SwapOverAFifoIs5", kFifos, FifoPlanted, kAccessDenied,
     [](Scene& s) {
       s.ExpectKind("log", EntryKind::kOther);
       NewStays(s);
     }},
};

template <typename Row, std::size_t n>
std::vector<const Row*> Rows(const Row (&rows)[n]) {
  std::vector<const Row*> all;
  for (const Row& row : rows) all.push_back(&row);
  return all;
}

const char* NameOf(Need need) {
  switch (need) {
    case kLinks:
      return "symbolic links to files";
    case kDirLinks:
      return "symbolic links to directories";
    case kWritersBesideOurReader:
      return "writers of a file we read";
    case kFifos:
      return "FIFOs";
    case kHardLinks:
      return "hard links";
    case kSwap:
      return "a one-step swap";
    case kLocks:
      return "directory locks";
    case kModes:
      return "owners and permission bits";
    case kReadOnlyCopies:
      return "read-only-ness given by CopyOwnership";
    case kHeldDirsKept:
      return "directories kept from being renamed while open";
    case kShareModes:
      return "share modes that refuse our writing beside another writer";
    case kSecondNamesRefused:
      return "writes refused to a file with a second name";
    case kBasePaths:
      return "a path to the case's directory to enter";
    case kNothing:
      break;
  }
  return "?";
}

// What of `needs` the host lacks, if anything: the case is then skipped.
std::string Lacking(const Host& host, unsigned needs) {
  for (unsigned bit = 1; bit != 0 && bit <= needs; bit <<= 1) {
    if ((needs & bit) != 0 && !host.Has(static_cast<Need>(bit))) {
      return std::string("no ") + NameOf(static_cast<Need>(bit));
    }
  }
  return {};
}

}  // namespace

const std::vector<const Case*>& Cases() {
  static const std::vector<const Case*> all = Rows(kCases);
  return all;
}

const std::vector<const SwapCase*>& SwapCases() {
  static const std::vector<const SwapCase*> all = Rows(kSwapCases);
  return all;
}

TEST_P(PlatformContract, Holds) {
  const auto& [kind, row] = GetParam();
  const std::unique_ptr<Host> host = kind.make();
  ASSERT_FALSE(HasFatalFailure());
  const std::string lacking = Lacking(*host, row->needs);
  if (!lacking.empty()) GTEST_SKIP() << kind.name << ": " << lacking;
  Scene s(*host);
  if (row->set_up != nullptr) row->set_up(s);
  ASSERT_FALSE(HasFatalFailure()) << "set-up";
  EXPECT_EQ(Named(row->call(s)), Named(row->answer));
  if (row->then != nullptr) row->then(s);
}

TEST_P(PlatformSwapContract, Holds) {
  const auto& [kind, row] = GetParam();
  const std::unique_ptr<Host> host = kind.make();
  ASSERT_FALSE(HasFatalFailure());
  const std::string lacking = Lacking(*host, row->needs);
  if (!lacking.empty()) GTEST_SKIP() << kind.name << ": " << lacking;
  Scene s(*host);
  row->set_up(s);
  ASSERT_FALSE(HasFatalFailure()) << "set-up";
  if (!host->Has(kSwap)) {
    const std::optional<std::string> log = host->Bytes("log"), made = host->Bytes("new");
    EXPECT_EQ(Named(s.os.ReplaceFileAt(s.dir, "new", "log", s.was)), Named(kNotSupported));
    EXPECT_EQ(host->Bytes("log"), log) << "nothing swapped";
    EXPECT_EQ(host->Bytes("new"), made) << "nothing swapped";
    return;
  }
  EXPECT_EQ(Named(s.os.ReplaceFileAt(s.dir, "new", "log", s.was)), Named(row->answer));
  row->then(s);
}

}  // namespace contract
}  // namespace tarnwick
