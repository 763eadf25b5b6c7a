/*
 * Runs the Windows build of the Platform interface against real files and directories and checks
 * both the codes it returns and what is left on disk. SetUp makes a new directory current, so the
 * tests can use bare relative names, and TearDown leaves it before deleting the tree. Put and Get
 * go straight to Win32, so the platform object's work is checked by a route that does not depend
 * on it. Hold and Release keep the foreign handles in a list, which lets TearDown close those a
 * test did not get to.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick {
namespace {

// Each test works in a fresh temporary directory made current. Another
// program's handles are stood in for by handles opened here directly with
// CreateFileA: Windows checks sharing per handle, whoever holds it.
class Win32PlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    char unique[MAX_PATH];
    ASSERT_NE(GetTempFileNameA(temp, "tw", 0, unique), 0u);
    // GetTempFileNameA with a zero number not only picks a free name but also creates an empty
    // file there. That file has to go before a directory can take the name.
    ASSERT_TRUE(DeleteFileA(unique));
    dir_ = unique;
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
    ASSERT_NE(GetCurrentDirectoryA(sizeof old_, old_), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  }
  // The order matters: Windows does not delete a file held open without delete sharing, nor remove
  // the directory that is current for the process. So handles go first, then the current
  // directory, then the tree.
  void TearDown() override {
    for (HANDLE h : held_) CloseHandle(h);
    ASSERT_TRUE(SetCurrentDirectoryA(old_));
    Remove(dir_);
  }
  // Works depth first, since RemoveDirectoryA takes only an empty directory. Results are not
  // checked, so an entry that cannot be deleted stays behind without failing the test.
  static void Remove(const std::string& dir) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        // Following these two would send the recursion back into the same directory or up into its
        // parent.
        if (name == "." || name == "..") continue;
        const std::string path = dir + "\\" + name;
        // DeleteFileA refuses read-only files, and some tests leave one behind. The directory test
        // below uses the attributes found by the search, which this call does not change.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(path);
        } else {
          DeleteFileA(path.c_str());
        }
      } while (FindNextFileA(search, &found));
      // The search keeps the directory open, so it ends before the directory is removed.
      FindClose(search);
    }
    RemoveDirectoryA(dir.c_str());
  }
  // Makes the file or replaces its content, sharing with nobody, so it fails while another handle
  // is open on the name. A failed ASSERT here leaves only this helper: the failure is recorded but
  // the calling test goes on.
  void Put(const char* name, const std::string& bytes) {
    const HANDLE h =
        CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    CloseHandle(h);
  }
  // Shares reading and writing, so it can look at a file that a test still holds open with the
  // same sharing. If the open fails the result is empty, but the failure is recorded, so it cannot
  // pass for an empty file.
  std::string Get(const char* name) {
    std::string bytes;
    const HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char block[256];
    DWORD got = 0;
    while (ReadFile(h, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(h);
    return bytes;
  }
  // Opens `name` the way another program would, with the share mode given.
  HANDLE Hold(const char* name, DWORD access, DWORD share) {
    const HANDLE h =
        CreateFileA(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
    // Listed so that the handle is closed even when an ASSERT ends the test before its Release.
    held_.push_back(h);
    return h;
  }
  void Release(HANDLE h) {
    CloseHandle(h);
    // Taken off the list because TearDown would otherwise close the value a second time, when it
    // may already stand for another handle.
    std::erase(held_, h);
  }

  // Fixture members are destroyed after TearDown, so whatever a test leaves held through this
  // object is still held while the tree is being deleted.
  std::unique_ptr<Platform> os = MakeNativePlatform();
  std::string dir_;
  char old_[MAX_PATH];
  std::vector<HANDLE> held_;
};

// A missing last name gives kFileNotFound when opening, deleting or renaming, while a missing
// parent gives kPathNotFound. ChangeDir answers kPathNotFound even when only the last name is
// missing, and MakeDir answers kAccessDenied for a taken name, be it a file or a directory.
TEST_F(Win32PlatformTest, FailuresMapToTheProgramsCodes) {
  Put("file", "x");
  ASSERT_TRUE(CreateDirectoryA("dir", nullptr));
  EXPECT_EQ(os->OpenRead("missing").code, kFileNotFound);
  EXPECT_EQ(os->OpenRead("nodir\\missing").code, kPathNotFound);
  EXPECT_EQ(os->Create("nodir\\new").code, kPathNotFound);
  EXPECT_EQ(os->OpenAppend("nodir\\old").code, kPathNotFound);
  EXPECT_EQ(os->OpenRead(std::string(5000, 'n')).code, kPathNotFound);
  EXPECT_EQ(os->OpenRead("dir").code, kAccessDenied);
  EXPECT_EQ(os->Create("dir").code, kAccessDenied);
  EXPECT_EQ(os->MakeDir("file"), kAccessDenied);
  EXPECT_EQ(os->MakeDir("dir"), kAccessDenied);
  EXPECT_EQ(os->MakeDir("nodir\\sub"), kPathNotFound);
  EXPECT_EQ(os->ChangeDir("missing"), kPathNotFound);
  // Windows allows no < in a file name, and this has a code of its own, apart from the one for the
  // overlong name above.
  EXPECT_EQ(os->Create("bad<name").code, kInvalidName);
  EXPECT_EQ(os->Delete("missing"), kFileNotFound);
  EXPECT_EQ(os->Rename("missing", "other"), kFileNotFound);
}

TEST_F(Win32PlatformTest, ExistenceTestsTellFilesFromDirectories) {
  Put("file", "x");
  ASSERT_TRUE(CreateDirectoryA("dir", nullptr));
  EXPECT_TRUE(os->FileExists("file"));
  EXPECT_FALSE(os->FileExists("dir"));
  EXPECT_FALSE(os->FileExists("missing"));
  EXPECT_TRUE(os->DirExists("dir"));
  EXPECT_FALSE(os->DirExists("file"));
  EXPECT_FALSE(os->DirExists("missing"));
  EXPECT_EQ(os->MakeDir("dir\\sub"), kOk);
  EXPECT_TRUE(os->DirExists("dir\\sub"));
}

TEST_F(Win32PlatformTest, DirectoriesAreEnteredByRelativeNamesAndLeftByAbsoluteOnes) {
  ASSERT_TRUE(CreateDirectoryA("logs", nullptr));
  const Result<std::string> base = os->CurrentDir();
  ASSERT_TRUE(base.ok());
  EXPECT_EQ(os->ChangeDir("logs"), kOk);
  // Put uses a bare name with CreateFileA, so the file lands in logs only if ChangeDir moved the
  // current directory of the whole process.
  Put("inside", "x");
  EXPECT_EQ(os->ChangeDir(".."), kOk);
  EXPECT_TRUE(os->FileExists("logs\\inside"));
  EXPECT_EQ(os->ChangeDir("logs"), kOk);
  EXPECT_EQ(os->ChangeDir(base.value), kOk);
  EXPECT_EQ(os->CurrentDir().value, base.value);
  EXPECT_TRUE(os->DirExists("logs"));
}

TEST_F(Win32PlatformTest, BytesGoInAndOutUnchanged) {
  // The length is given because a string built from the bare literal would stop at the NUL. The
  // other bytes are ones that text mode would change or stop at: lone and paired line ends, and
  // \x1a, which it takes for the end of the file.
  const std::string bytes = std::string("a\r\nb\nc\rd\x1a\xe9\0z", 11);
  Result<Handle> out = os->Create("f");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(os->Write(out.value, bytes.data(), bytes.size()), kOk);
  EXPECT_EQ(os->Sync(out.value), kOk);
  EXPECT_EQ(os->Close(out.value), kOk);
  EXPECT_EQ(Get("f"), bytes);

  Result<Handle> in = os->OpenRead("f");
  ASSERT_TRUE(in.ok());
  char buf[64];
  // Offset 2 skips the a and the \r, so 9 of the 11 bytes remain, which fit the 64-byte buffer in
  // one Read.
  EXPECT_EQ(os->Seek(in.value, 2), kOk);
  Result<std::size_t> got = os->Read(in.value, buf, sizeof buf);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buf, got.value), bytes.substr(2));
  // The end of the file is a success with a count of zero, not an error code, so a reading loop
  // can tell it from a failure.
  got = os->Read(in.value, buf, sizeof buf);
  EXPECT_TRUE(got.ok());
  EXPECT_EQ(got.value, 0u) << "the end of the file reads nothing";
  EXPECT_EQ(os->Close(in.value), kOk);
}

// A server log's lines are dated from the day it was last written: the local
// date of its last write time, read from the open file.
TEST_F(Win32PlatformTest, ModifiedDateIsTheLocalDateTheFileWasLastWritten) {
  // The third field is the day of the week: {2024, 3, 5, 15, 23, 59} is Friday 15 March 2024,
  // 23:59. Times next to midnight show up a date taken in UTC: 23:59 at five hours behind UTC is
  // already the 16th there, and 0:01 at one hour ahead is still the day before.
  const SYSTEMTIME cases[] = {
      {2024, 3, 5, 15, 23, 59, 0, 0},
      {2024, 2, 4, 29, 0, 1, 0, 0},
      {1999, 12, 5, 31, 12, 0, 0, 0},
      {2040, 6, 5, 1, 12, 0, 0, 0},
  };
  Put("log", "Mar 15 10:00:00 x\r\n");
  for (const SYSTEMTIME& local : cases) {
    SYSTEMTIME utc;
    FILETIME written;
    // A null zone means the one set on this machine, so the expected dates hold wherever the test
    // runs.
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &written));
    const HANDLE file = CreateFileA("log", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Only the last write time is set; the two nulls leave the creation and access times alone, so
    // a date read from either of those would not match.
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    Result<Handle> h = os->OpenRead("log");
    ASSERT_TRUE(h.ok());
    const Result<CivilDate> modified = os->ModifiedDate(h.value);
    EXPECT_EQ(modified.code, kOk);
    const CivilDate date{local.wYear, local.wMonth, local.wDay};
    EXPECT_EQ(modified.value, date) << local.wYear << "-" << local.wMonth << "-" << local.wDay;
    EXPECT_EQ(os->Close(h.value), kOk);
  }
}

TEST_F(Win32PlatformTest, CreateEmptiesAndAppendWritesAfterTheLastByte) {
  Put("f", "abc");
  Result<Handle> h = os->OpenAppend("f");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(os->Write(h.value, "de", 2), kOk);
  EXPECT_EQ(os->Close(h.value), kOk);
  EXPECT_EQ(Get("f"), "abcde");
  // Appending needs a file that is already there; unlike Create, it makes none.
  EXPECT_EQ(os->OpenAppend("missing").code, kFileNotFound);
  // Nothing is written after this open, so the empty content read back comes from Create alone.
  h = os->Create("f");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(os->Close(h.value), kOk);
  EXPECT_EQ(Get("f"), "");
}

TEST_F(Win32PlatformTest, OurOpensLetOthersReadButNotWrite) {
  Put("log", "line\n");
  Result<Handle> reader = os->OpenRead("log");
  ASSERT_TRUE(reader.ok());
  Result<Handle> second = os->OpenRead("log");
  ASSERT_TRUE(second.ok()) << "two readers share";
  EXPECT_EQ(os->Close(second.value), kOk);
  EXPECT_EQ(os->Create("log").code, kAccessDenied) << "no writer while we read";
  EXPECT_EQ(os->OpenAppend("log").code, kAccessDenied);
  // The 5 bytes expected are "line\n" whole; a Create that emptied the file before finding it in
  // use would leave 0.
  char buf[16];
  EXPECT_EQ(os->Read(reader.value, buf, sizeof buf).value, 5u)
      << "the refused create emptied nothing";
  EXPECT_EQ(os->Delete("log"), kAccessDenied) << "an open file is not deleted";
  EXPECT_EQ(os->Rename("log", "moved"), kAccessDenied) << "nor renamed";
  // This open itself allows both readers and writers, so its refusal can come only from the share
  // mode of our reader.
  const HANDLE other = CreateFileA("log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "another program may not write it";
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  EXPECT_EQ(os->Close(reader.value), kOk);

  Result<Handle> writer = os->Create("new");
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(os->OpenRead("new").code, kAccessDenied) << "our own writer shares with nobody writing";
  // Unlike the OpenRead just refused, this open accepts that a writer is already there, and our
  // writer in turn lets readers in.
  const HANDLE peek = CreateFileA("new", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(peek, INVALID_HANDLE_VALUE) << "another program may read what we write";
  if (peek != INVALID_HANDLE_VALUE) CloseHandle(peek);
  EXPECT_EQ(os->Close(writer.value), kOk);
}

TEST_F(Win32PlatformTest, AnotherProgramsOpensRefuseOursByTheirShareMode) {
  Put("log", "line\n");
  // The foreign handle shares both ways, so the refusals come from our opens, which do not put up
  // with a writer.
  const HANDLE writing = Hold("log", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(os->OpenRead("log").code, kAccessDenied) << "held open for writing";
  EXPECT_EQ(os->Create("log").code, kAccessDenied);
  // Released first because the next Hold, which shares nothing, would fail while this handle is
  // open.
  Release(writing);

  const HANDLE exclusive = Hold("log", GENERIC_READ, 0);
  EXPECT_EQ(os->OpenRead("log").code, kAccessDenied) << "held without any sharing";
  EXPECT_EQ(os->Delete("log"), kAccessDenied);
  Release(exclusive);

  const HANDLE reading = Hold("log", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  Result<Handle> ours = os->OpenRead("log");
  ASSERT_TRUE(ours.ok()) << "a reader that shares does not stop ours";
  EXPECT_EQ(os->Close(ours.value), kOk);
  EXPECT_EQ(os->Delete("log"), kAccessDenied) << "without delete sharing it stays";
  EXPECT_EQ(Get("log"), "line\n");
  Release(reading);
  EXPECT_EQ(os->Delete("log"), kOk);
}

// A mutex belongs to the thread that took it: a thread of its own stands in
// for the other run, and its end without letting go for a run killed.
TEST_F(Win32PlatformTest, DirectoryLockExcludesOthersAndOutlivesNoHolder) {
  ASSERT_TRUE(CreateDirectoryA("logs", nullptr));
  std::unique_ptr<Platform> other = MakeNativePlatform();
  constexpr std::chrono::milliseconds kNoWait{0};
  // The thread ends while it owns the lock, which leaves the mutex abandoned, and join makes sure
  // that this has happened before the next attempt.
  std::thread([&] { EXPECT_EQ(other->LockDir("logs", kNoWait), kOk); }).join();
  // Hides the fixture's object for the rest of this test. It is destroyed at the end of the body,
  // on the thread that took the lock; a mutex can be released only by its owner.
  std::unique_ptr<Platform> os = MakeNativePlatform();
  EXPECT_EQ(os->LockDir("missing", kNoWait), kPathNotFound);
  // Spelt otherwise, the same directory has the same lock.
  EXPECT_EQ(os->LockDir(".\\LOGS", kNoWait), kOk) << "abandoned by a thread that ended";
  // Asked from another thread because a mutex lets its owner take it again, so the same question
  // on this thread would not be refused.
  std::thread([&] { EXPECT_EQ(other->LockDir("logs", kNoWait), kAccessDenied); }).join();
  // A lock held beyond the wait is given up on, not waited for without end.
  std::thread([&] {
    EXPECT_EQ(other->LockDir("logs", std::chrono::milliseconds(300)), kAccessDenied);
  }).join();
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA("logs\\*", &found);
  int entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      ++entries;
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  EXPECT_EQ(entries, 2) << "only . and .., nothing written into logs";
}

// Wine keeps no share modes for directories; Windows does.
bool UnderWine() {
  // ntdll is loaded in every Windows process, so its handle is only looked up and needs no
  // release. Wine exports this extra function from it and Windows does not.
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whoever may write in the BBS directory must not be able to remove or
// rename logs, or the base, or put another directory in their place while a
// run goes on.
TEST_F(Win32PlatformTest, HeldBaseAndLogsCannotBeRemovedOrRenamed) {
  ASSERT_TRUE(CreateDirectoryA("bbs", nullptr));
  ASSERT_TRUE(CreateDirectoryA("bbs\\logs", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA("bbs"));
  ASSERT_EQ(os->HoldRunDirs("logs").code, kOk);
  // The current directory is itself kept open by the process. Stepping out of bbs leaves the holds
  // as the only reason for the refusals below.
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  // Nobody may open either for deleting or renaming it, and Windows then
  // refuses to remove or rename them. Wine keeps no share modes for
  // directories at all: there only the rest of this test holds.
  if (!UnderWine()) {
    for (const char* held : {"bbs", "bbs\\logs"}) {
      SCOPED_TRACE(held);
      // Shares everything, deletion included, so only a handle that withholds delete sharing can
      // stand in its way. The backup flag is what lets CreateFileA open a directory at all.
      const HANDLE h =
          CreateFileA(held, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      // Tells a refusal by share mode from other failures, such as a wrong path or missing rights.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    // At this point logs is still empty, so its content cannot be what stops the removal.
    EXPECT_FALSE(RemoveDirectoryA("bbs\\logs"));
    EXPECT_FALSE(MoveFileA("bbs\\logs", "bbs\\moved"));
    EXPECT_FALSE(MoveFileA("bbs", "moved"));
  }
  EXPECT_EQ(os->EnterRunDir(Platform::RunDir::kLogs), kOk);
  // Put names no directory, so finding the file below as logs\a.log from the base proves both
  // EnterRunDir calls moved to the right place.
  Put("a.log", "x");
  EXPECT_EQ(os->EnterRunDir(Platform::RunDir::kBase), kOk);
  EXPECT_TRUE(os->FileExists("logs\\a.log"));
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  // Destroying the object must let go of both directories: the same kind of open that was refused
  // above now succeeds, and TearDown can remove the tree.
  os.reset();
  const HANDLE h = CreateFileA("bbs\\logs", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "only while held";
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Only the very file read is deleted: one made anew under its name stays,
// and so does a read-only one. A copy the run no longer needs goes even
// with the read-only attribute set.
TEST_F(Win32PlatformTest, DeletionsHeedTheFileReadAndTheReadOnlyAttribute) {
  Put("log", "old");
  Result<Handle> reader = os->OpenRead("log");
  ASSERT_TRUE(reader.ok());
  // The identity is taken from the open handle and is used after that handle is closed.
  const Result<FileId> was = os->IdentifyFile(reader.value);
  ASSERT_TRUE(was.ok());
  EXPECT_EQ(os->Close(reader.value), kOk);
  // The move carries the identity along to log.1, while the Put that follows makes a different
  // file under the old name.
  ASSERT_TRUE(MoveFileA("log", "log.1"));
  Put("log", "fresh");
  EXPECT_EQ(os->DeleteIfStill("log", was.value), kAccessDenied);
  EXPECT_EQ(Get("log"), "fresh");
  ASSERT_TRUE(SetFileAttributesA("log.1", FILE_ATTRIBUTE_READONLY));
  // The identity matches here, so the attribute alone accounts for the refusal; once it is
  // cleared, the same call succeeds.
  EXPECT_EQ(os->DeleteIfStill("log.1", was.value), kAccessDenied) << "read-only";
  ASSERT_TRUE(SetFileAttributesA("log.1", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(os->DeleteIfStill("log.1", was.value), kOk);
  EXPECT_FALSE(os->FileExists("log.1"));
  EXPECT_EQ(os->DeleteIfStill("log.1", was.value), kFileNotFound);

  Put("copy", "1");
  ASSERT_TRUE(SetFileAttributesA("copy", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(os->Delete("copy"), kAccessDenied);
  EXPECT_EQ(os->DeleteEvenReadOnly("copy"), kOk);
  EXPECT_FALSE(os->FileExists("copy"));
}

TEST_F(Win32PlatformTest, RenameNeverReplacesAndReadOnlyFilesAreNotDeleted) {
  Put("a", "1");
  Put("b", "2");
  EXPECT_EQ(os->Rename("a", "b"), kAccessDenied);
  // The refused rename must also leave the content of the target alone, not just return the code.
  EXPECT_EQ(Get("b"), "2");
  EXPECT_EQ(os->Rename("a", "c"), kOk);
  EXPECT_FALSE(os->FileExists("a"));
  EXPECT_EQ(Get("c"), "1");
  ASSERT_TRUE(SetFileAttributesA("b", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(os->Delete("b"), kAccessDenied);
  EXPECT_TRUE(os->FileExists("b"));
  EXPECT_EQ(os->Create("b").code, kAccessDenied) << "a read-only file is not emptied";
  EXPECT_EQ(os->OpenAppend("b").code, kAccessDenied);
  EXPECT_EQ(Get("b"), "2");
  EXPECT_EQ(os->Delete("c"), kOk);
  // A missing file has its own code, so a caller can tell "already gone" from "not allowed".
  EXPECT_EQ(os->Delete("c"), kFileNotFound);
}

}  // namespace
}  // namespace tarnwick
