#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/platform/platform.h"
#include "tests/platform/win32_links.h"

namespace tarnwick {
namespace {

// Each test works in a fresh temporary directory made current, the base,
// with `logs` in it held by the platform under test as `logs_`. Another
// program's handles are stood in for by handles opened here directly with
// CreateFileA: Windows checks sharing per handle, whoever holds it.
class Win32PlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = win32_links::MadeTempDir(std::string("tw"));
    ASSERT_FALSE(dir_.empty());
    ASSERT_NE(GetCurrentDirectoryA(sizeof old_, old_), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
    ASSERT_TRUE(CreateDirectoryA("logs", nullptr));
    const Platform::HeldDirs held = os->HoldRunDirs("logs");
    ASSERT_EQ(held.code, kOk);
    ASSERT_NE(held.logs, kNoDir);
    logs_ = held.logs;
  }
  void TearDown() override {
    os.reset();
    for (HANDLE h : held_) CloseHandle(h);
    ASSERT_TRUE(SetCurrentDirectoryA(old_));
    win32_links::RemoveTree(dir_);
  }
  // The name of `name` in logs, as seen from the base.
  static std::string In(const std::string& name) { return "logs\\" + name; }
  void Put(const std::string& name, const std::string& bytes) {
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    CloseHandle(h);
  }
  std::string Get(const std::string& name) {
    std::string bytes;
    const HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char block[256];
    DWORD got = 0;
    while (ReadFile(h, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(h);
    return bytes;
  }
  static bool Exists(const std::string& name) {
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // Opens `name` the way another program would, with the share mode given.
  HANDLE Hold(const std::string& name, DWORD access, DWORD share) {
    const HANDLE h = CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
    held_.push_back(h);
    return h;
  }
  void Release(HANDLE h) {
    CloseHandle(h);
    std::erase(held_, h);
  }

  std::unique_ptr<Platform> os = MakeNativePlatform();
  Dir logs_;
  std::string dir_;
  char old_[MAX_PATH];
  std::vector<HANDLE> held_;
};

// Wine answers its own version through ntdll; Windows does not.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Another program that holds a file open: the tests' helper hold_open.exe,
// which lies beside this test program, started with `how` and the file's
// name. It says "held" once it holds the file and keeps it until its
// standard input ends, that is, until LetGo or the end of the scope.
class OtherProgram {
 public:
  OtherProgram(const char* how, const std::string& file) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return;
    std::wstring helper(self, length);
    helper = helper.substr(0, helper.find_last_of(L"\\/") + 1) + L"hold_open.exe";
    std::wstring command = L"\"" + helper + L"\" " + std::wstring(how, how + std::strlen(how)) +
                           L" \"" + std::wstring(file.begin(), file.end()) + L"\"";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    if (!CreatePipe(&child_in, &input_, &inherited, 0)) return;
    if (!CreatePipe(&output_, &child_out, &inherited, 0)) {
      CloseHandle(child_in);
      return;
    }
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = child_in;
    start.hStdOutput = child_out;
    start.hStdError = child_out;
    PROCESS_INFORMATION started{};
    const bool made = CreateProcessW(helper.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                     nullptr, nullptr, &start, &started);
    CloseHandle(child_in);
    CloseHandle(child_out);
    if (!made) return;
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    id_ = started.dwProcessId;
    char said[5];
    DWORD got = 0;
    DWORD all = 0;
    while (all < sizeof said &&
           ReadFile(output_, said + all, static_cast<DWORD>(sizeof said - all), &got, nullptr) &&
           got > 0) {
      all += got;
    }
    holding_ = all == sizeof said && std::memcmp(said, "held\n", sizeof said) == 0;
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  ~OtherProgram() {
    LetGo();
    if (output_ != nullptr) CloseHandle(output_);
  }

  bool holding() const { return holding_; }
  DWORD id() const { return id_; }
  void LetGo() {
    if (input_ != nullptr) CloseHandle(input_);
    input_ = nullptr;
    if (process_ != nullptr) {
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    process_ = nullptr;
    holding_ = false;
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  bool holding_ = false;
};

// The failure codes every platform shares are in contract_test.cpp; a
// name Windows takes for no name at all is 123.
TEST_F(Win32PlatformTest, ANameWindowsRefusesIsInvalid) {
  EXPECT_EQ(os->OpenAt(logs_, "bad<name", OpenMode::kCreate).code, kInvalidName);
}

// A name handed over with a directory is one entry of it: one that would
// lead into another directory, or to the directory itself or the one above,
// is refused before Windows sees it, whatever stands there.
TEST_F(Win32PlatformTest, NamesAreSingleEntriesOfTheirDirectory) {
  ASSERT_TRUE(CreateDirectoryA(In("sub").c_str(), nullptr));
  Put(In("sub\\f"), "below");
  Put("f", "in the base");
  for (const char* name : {"sub\\f", "sub/f", "..\\f", "..", ".", "...", " ", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(os->StatAt(logs_, name), EntryKind::kMissing);
    EXPECT_EQ(os->OpenAt(logs_, name, OpenMode::kRead).code, kInvalidName);
    EXPECT_EQ(os->OpenAt(logs_, name, OpenMode::kCreate).code, kInvalidName);
    EXPECT_EQ(os->OpenAt(logs_, name, OpenMode::kAppend).code, kInvalidName);
    EXPECT_EQ(os->OpenDirAt(logs_, name).code, kInvalidName);
    EXPECT_EQ(os->MakeDirAt(logs_, name), kInvalidName);
    EXPECT_EQ(os->DeleteAt(logs_, name, ReadOnly::kDelete), kInvalidName);
    EXPECT_EQ(os->RenameAt(logs_, name, "moved"), kInvalidName);
    EXPECT_EQ(os->RenameAt(logs_, "sub", name), kInvalidName);
  }
  EXPECT_EQ(Get(In("sub\\f")), "below");
  EXPECT_EQ(Get("f"), "in the base");
  EXPECT_FALSE(Exists(In("moved")));
}

TEST_F(Win32PlatformTest, StatAtLooksInLogsAndLogsStaysHeld) {
  ASSERT_TRUE(CreateDirectoryA(In("dir").c_str(), nullptr));
  Put("base", "x");
  EXPECT_EQ(os->StatAt(logs_, "base"), EntryKind::kMissing) << "looked up in logs, not the base";
  EXPECT_EQ(os->CloseDir(logs_), kInvalidHandle) << "logs stays held to the end";
  EXPECT_EQ(os->StatAt(logs_, "dir"), EntryKind::kDirectory);
}

// The run opens logs\<year>\<month>\<day> level by level, each from the one
// above, and names the archive file from the day: nothing goes through the
// current directory, and nothing changes it.
TEST_F(Win32PlatformTest, LevelsOpenedFromAHeldDirNameTheirFiles) {
  char before[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(sizeof before, before), 0u);
  Put("node1.log", "the base's own");
  Dir level = logs_;
  std::vector<Dir> opened;
  for (const char* name : {"2024", "Feb", "13"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(os->OpenDirAt(level, name).code, kPathNotFound) << "missing, so it is made";
    ASSERT_EQ(os->MakeDirAt(level, name), kOk);
    const Result<Dir> next = os->OpenDirAt(level, name);
    ASSERT_TRUE(next.ok());
    EXPECT_NE(next.value, level);
    opened.push_back(next.value);
    level = next.value;
  }
  Result<Handle> out = os->OpenAt(level, "node1.log", OpenMode::kCreate);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(os->Write(out.value, "archived", 8), kOk);
  EXPECT_EQ(os->Close(out.value), kOk);
  EXPECT_EQ(Get(In("2024\\Feb\\13\\node1.log")), "archived");
  EXPECT_EQ(Get("node1.log"), "the base's own");
  EXPECT_EQ(os->StatAt(opened[1], "13"), EntryKind::kDirectory);
  EXPECT_EQ(os->StatAt(opened[0], "13"), EntryKind::kMissing);
  // A level opened again is a Dir of its own: closing one leaves the other.
  const Result<Dir> again = os->OpenDirAt(opened[1], "13");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(os->CloseDir(opened[2]), kOk);
  EXPECT_EQ(os->StatAt(again.value, "node1.log"), EntryKind::kPlainFile);
  EXPECT_EQ(os->CloseDir(again.value), kOk);
  EXPECT_EQ(os->CloseDir(opened[1]), kOk);
  EXPECT_EQ(os->CloseDir(opened[0]), kOk);
  char after[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(sizeof after, after), 0u);
  EXPECT_STREQ(after, before);
  EXPECT_STREQ(after, dir_.c_str());
}

// A server log's lines are dated from the day it was last written: the local
// date of its last write time, read from the open file.
TEST_F(Win32PlatformTest, ModifiedDateIsTheLocalDateTheFileWasLastWritten) {
  const SYSTEMTIME cases[] = {
      {2024, 3, 5, 15, 23, 59, 0, 0},
      {2024, 2, 4, 29, 0, 1, 0, 0},
      {1999, 12, 5, 31, 12, 0, 0, 0},
      {2040, 6, 5, 1, 12, 0, 0, 0},
  };
  Put(In("log"), "Mar 15 10:00:00 x\r\n");
  for (const SYSTEMTIME& local : cases) {
    SYSTEMTIME utc;
    FILETIME written;
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &written));
    const HANDLE file = CreateFileA(In("log").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    Result<Handle> h = os->OpenAt(logs_, "log", OpenMode::kRead);
    ASSERT_TRUE(h.ok());
    const Result<CivilDate> modified = os->ModifiedDate(h.value);
    EXPECT_EQ(modified.code, kOk);
    const CivilDate date{local.wYear, local.wMonth, local.wDay};
    EXPECT_EQ(modified.value, date) << local.wYear << "-" << local.wMonth << "-" << local.wDay;
    EXPECT_EQ(os->Close(h.value), kOk);
  }
}

// Our own opens share among themselves as contract_test.cpp has it; with
// another program's handles, Windows itself keeps the rule.
TEST_F(Win32PlatformTest, OurOpensLetOthersReadButNotWrite) {
  Put(In("log"), "line\n");
  Result<Handle> reader = os->OpenAt(logs_, "log", OpenMode::kRead);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(os->RenameAt(logs_, "log", "moved"), kAccessDenied) << "an open file is not renamed";
  const HANDLE other =
      CreateFileA(In("log").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "another program may not write it";
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  EXPECT_EQ(os->Close(reader.value), kOk);

  Result<Handle> writer = os->OpenAt(logs_, "new", OpenMode::kCreate);
  ASSERT_TRUE(writer.ok());
  const HANDLE peek =
      CreateFileA(In("new").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(peek, INVALID_HANDLE_VALUE) << "another program may read what we write";
  if (peek != INVALID_HANDLE_VALUE) CloseHandle(peek);
  EXPECT_EQ(os->Close(writer.value), kOk);
}

TEST_F(Win32PlatformTest, AnotherProgramsOpensRefuseOursByTheirShareMode) {
  Put(In("log"), "line\n");
  const HANDLE writing = Hold(In("log"), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(os->OpenAt(logs_, "log", OpenMode::kRead).code, kAccessDenied)
      << "held open for writing";
  EXPECT_EQ(os->OpenAt(logs_, "log", OpenMode::kCreate).code, kAccessDenied);
  Release(writing);

  const HANDLE exclusive = Hold(In("log"), GENERIC_READ, 0);
  EXPECT_EQ(os->OpenAt(logs_, "log", OpenMode::kRead).code, kAccessDenied)
      << "held without any sharing";
  EXPECT_EQ(os->DeleteAt(logs_, "log", ReadOnly::kRefuse), kAccessDenied);
  Release(exclusive);

  const HANDLE reading = Hold(In("log"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  Result<Handle> ours = os->OpenAt(logs_, "log", OpenMode::kRead);
  ASSERT_TRUE(ours.ok()) << "a reader that shares does not stop ours";
  EXPECT_EQ(os->Close(ours.value), kOk);
  EXPECT_EQ(os->DeleteAt(logs_, "log", ReadOnly::kRefuse), kAccessDenied)
      << "without delete sharing it stays";
  EXPECT_EQ(Get(In("log")), "line\n");
  Release(reading);
  EXPECT_EQ(os->DeleteAt(logs_, "log", ReadOnly::kRefuse), kOk);
}

// Who may open the file `name` for data, as its security descriptor says:
// true when it is owned by this process's user and its list, inherited from
// nothing, lets that user alone in.
bool OnlyTheRunsUserMayOpen(const std::string& name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  const bool got = GetTokenInformation(token, TokenUser, user.data(),
                                       static_cast<DWORD>(user.size()), &size) != 0;
  CloseHandle(token);
  if (!got) return false;
  const PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(name.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  bool alone = owner != nullptr && EqualSid(owner, me) && dacl != nullptr;
  for (DWORD i = 0; alone && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    alone = GetAce(dacl, i, &ace) &&
            static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
            (EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, me) ||
             IsWellKnownSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, WinLocalSystemSid));
  }
  LocalFree(sd);
  return alone;
}

// Whether a file has more names than one.
bool HasOneName(const std::string& name) {
  const HANDLE h = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool one =
      GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1 &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  CloseHandle(h);
  return one;
}

constexpr std::chrono::milliseconds kNoWait{0};

// The lock is a file in the directory, held sharing nothing: another run
// (a second platform) cannot take it while it is held, is not kept waiting
// past its wait, and takes it once the holder is gone however it ended.
TEST_F(Win32PlatformTest, DirectoryLockIsAFileOnlyTheRunsUserMayOpen) {
  ASSERT_EQ(os->LockDir(logs_, kNoWait), kOk);
  EXPECT_TRUE(HasOneName(In(".tarnwick-lock")));
  EXPECT_TRUE(OnlyTheRunsUserMayOpen(In(".tarnwick-lock")));
  EXPECT_EQ(CreateFileA(In(".tarnwick-lock").c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE)
      << "nobody opens it for data while it is held";
  std::unique_ptr<Platform> other = MakeNativePlatform();
  // Spelt otherwise, the same directory has the same lock.
  const Dir others_logs = other->HoldRunDirs("LOGS").logs;
  ASSERT_NE(others_logs, kNoDir);
  EXPECT_EQ(other->LockDir(others_logs, kNoWait), kAccessDenied);
  EXPECT_EQ(other->LockDir(others_logs, std::chrono::milliseconds(600)), kAccessDenied)
      << "a lock held beyond the wait is given up on";
  os.reset();
  EXPECT_EQ(other->LockDir(others_logs, kNoWait), kOk) << "let go of when its run ended";
}

// Whatever else stands under the lock's name in the board's own `logs` is
// taken away and the lock made anew where it can be - a link, a second name
// of a file (its other name keeps the file), a file of the board's that
// others may open - and a lock anyone could be holding is refused at once,
// not waited for.
TEST_F(Win32PlatformTest, WhatStandsUnderTheLockNameIsTakenOrRefused) {
  struct Row {
    const char* what;
    std::function<bool()> make;  // false where this system cannot make it
    int code;
  };
  const std::string lock = In(".tarnwick-lock");
  const std::vector<Row> rows = {
      {"a file of ours others may open",
       [&] {
         Put(lock, "");
         return true;
       },
       kOk},
      {"a second name of a file",
       [&] { return CreateHardLinkA(lock.c_str(), "elsewhere", nullptr) != 0; }, kOk},
      // One nobody else may open, but reached by a name out of logs too.
      {"a lock file of ours with a second name",
       [&] {
         {
           std::unique_ptr<Platform> earlier = MakeNativePlatform();
           if (earlier->LockDir(earlier->HoldRunDirs("logs").logs, kNoWait) != kOk) return false;
         }
         return CreateHardLinkA("also", lock.c_str(), nullptr) != 0;
       },
       kOk},
      // Wine shows a link to a file as the file, and deletes what it leads
      // to for it: not made there.
      {"a link to a file",
       [&] {
         return !win32_links::UnderWine() &&
                win32_links::MakeLink("logs", ".tarnwick-lock", "..\\elsewhere", false);
       },
       kOk},
      // Wine opens what a Unix link leads to even as the link itself, and
      // would remove that: the lock is refused there instead.
      {"a link to a directory",
       [&] { return win32_links::MakeLink("logs", ".tarnwick-lock", "..\\aside", true); },
       win32_links::UnderWine() ? kLockRefused : kOk},
      {"a directory", [&] { return CreateDirectoryA(lock.c_str(), nullptr) != 0; }, kLockRefused},
      {"a file others may open, held open by another program",
       [&] {
         Put(lock, "");
         Hold(lock, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
         return true;
       },
       kLockRefused},
  };
  // Each row in a board of its own beside the fixture's, left for the
  // fixture to remove.
  int board = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string top = "board" + std::to_string(++board);
    ASSERT_TRUE(CreateDirectoryA(top.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(top.c_str()));
    ASSERT_TRUE(CreateDirectoryA("logs", nullptr));
    ASSERT_TRUE(CreateDirectoryA("aside", nullptr));
    Put("elsewhere", "kept\n");
    std::unique_ptr<Platform> run = MakeNativePlatform();
    const Dir logs = run->HoldRunDirs("logs").logs;
    ASSERT_NE(logs, kNoDir);
    if (row.make()) {
      EXPECT_EQ(run->LockDir(logs, kNoWait), row.code);
      if (row.code == kOk) {
        EXPECT_TRUE(HasOneName(lock));
        EXPECT_TRUE(OnlyTheRunsUserMayOpen(lock));
        std::unique_ptr<Platform> other = MakeNativePlatform();
        EXPECT_EQ(other->LockDir(other->HoldRunDirs("logs").logs, kNoWait), kAccessDenied);
      }
      EXPECT_EQ(Get("elsewhere"), "kept\n");
      EXPECT_TRUE(Exists("aside"));
    } else {
      std::printf("skipped: %s cannot be made here\n", row.what);
    }
    run.reset();
    for (HANDLE h : held_) CloseHandle(h);
    held_.clear();
    ASSERT_TRUE(SetCurrentDirectoryA(".."));
  }
}

// A lock the board's own tools hold (the restore script, a backup reading
// the lock file) is waited for.
TEST_F(Win32PlatformTest, TheBoardsOwnLockFileHeldElsewhereIsWaitedFor) {
  ASSERT_EQ(os->LockDir(logs_, kNoWait), kOk);
  std::unique_ptr<Platform> other = MakeNativePlatform();
  const Dir others_logs = other->HoldRunDirs("logs").logs;
  os.reset();
  Hold(In(".tarnwick-lock"), GENERIC_READ, 0);
  EXPECT_EQ(other->LockDir(others_logs, kNoWait), kAccessDenied);
  Release(held_.back());
  EXPECT_EQ(other->LockDir(others_logs, kNoWait), kOk);
}

// A level's lock is its own, and a later call drops the lock taken before.
TEST_F(Win32PlatformTest, ALaterLockDropsTheOneBefore) {
  ASSERT_EQ(os->MakeDirAt(logs_, "level"), kOk);
  const Result<Dir> level = os->OpenDirAt(logs_, "level");
  ASSERT_TRUE(level.ok());
  std::unique_ptr<Platform> other = MakeNativePlatform();
  const Dir others_logs = other->HoldRunDirs("logs").logs;
  const Result<Dir> others_level = other->OpenDirAt(others_logs, "level");
  ASSERT_TRUE(others_level.ok());
  EXPECT_EQ(os->LockDir(level.value, kNoWait), kOk);
  EXPECT_EQ(other->LockDir(others_level.value, kNoWait), kAccessDenied);
  EXPECT_EQ(os->LockDir(logs_, kNoWait), kOk);
  EXPECT_EQ(other->LockDir(others_logs, kNoWait), kAccessDenied);
  EXPECT_EQ(other->LockDir(others_level.value, kNoWait), kOk) << "dropped";
  EXPECT_EQ(os->CloseDir(level.value), kOk);
  EXPECT_EQ(os->LockDir(level.value, kNoWait), kInvalidHandle) << "closed";
}

// Whoever may write in the BBS directory must not be able to remove or
// rename logs, or the base, or put another directory in their place while a
// run goes on.
TEST_F(Win32PlatformTest, HeldBaseAndLogsCannotBeRemovedOrRenamed) {
  ASSERT_TRUE(CreateDirectoryA("bbs", nullptr));
  ASSERT_TRUE(CreateDirectoryA("bbs\\logs", nullptr));
  std::unique_ptr<Platform> run = MakeNativePlatform();
  ASSERT_TRUE(SetCurrentDirectoryA("bbs"));
  const Platform::HeldDirs held = run->HoldRunDirs("logs");
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  ASSERT_EQ(held.code, kOk);
  // Nobody may open either for deleting or renaming it, and Windows then
  // refuses to remove or rename them. Wine keeps no share modes for
  // directories at all: there only the rest of this test holds.
  if (!win32_links::UnderWine()) {
    for (const char* dir : {"bbs", "bbs\\logs"}) {
      SCOPED_TRACE(dir);
      const HANDLE h =
          CreateFileA(dir, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    EXPECT_FALSE(RemoveDirectoryA("bbs\\logs"));
    EXPECT_FALSE(MoveFileA("bbs\\logs", "bbs\\moved"));
    EXPECT_FALSE(MoveFileA("bbs", "moved"));
  }
  // Named from the held logs, whatever the current directory is by now.
  Result<Handle> out = run->OpenAt(held.logs, "a.log", OpenMode::kCreate);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(run->Write(out.value, "x", 1), kOk);
  EXPECT_EQ(run->Close(out.value), kOk);
  EXPECT_EQ(Get("bbs\\logs\\a.log"), "x");
  EXPECT_FALSE(Exists(In("a.log")));
  run.reset();
  const HANDLE h = CreateFileA("bbs\\logs", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << "only while held";
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// A logs that was missing holds nothing: every call answers as for a
// missing directory, and nothing is looked up anywhere else (a file of the
// same name in the base stays unseen and untouched).
TEST_F(Win32PlatformTest, AMissingLogsHoldsNothing) {
  std::unique_ptr<Platform> run = MakeNativePlatform();
  const Platform::HeldDirs missing = run->HoldRunDirs("nologs");
  EXPECT_EQ(missing.code, kFileNotFound);
  EXPECT_EQ(missing.logs, kNoDir);
  Put("node1.log", "base");
  Put("other", "base");
  ASSERT_TRUE(CreateDirectoryA("2024", nullptr));
  const FileId any{};
  for (const OpenMode mode : {OpenMode::kRead, OpenMode::kCreate, OpenMode::kAppend}) {
    EXPECT_EQ(run->OpenAt(kNoDir, "node1.log", mode).code, kPathNotFound);
  }
  EXPECT_EQ(run->StatAt(kNoDir, "node1.log"), EntryKind::kMissing);
  EXPECT_EQ(run->StatAt(kNoDir, "2024"), EntryKind::kMissing);
  EXPECT_EQ(run->MakeDirAt(kNoDir, "2025"), kPathNotFound);
  EXPECT_EQ(run->OpenDirAt(kNoDir, "2024").code, kPathNotFound);
  EXPECT_EQ(run->DeleteAt(kNoDir, "node1.log", ReadOnly::kRefuse), kPathNotFound);
  EXPECT_EQ(run->DeleteAt(kNoDir, "node1.log", ReadOnly::kDelete), kPathNotFound);
  EXPECT_EQ(run->DeleteAt(kNoDir, "node1.log", ReadOnly::kRefuse, &any), kPathNotFound);
  EXPECT_EQ(run->RenameAt(kNoDir, "node1.log", "moved"), kPathNotFound);
  EXPECT_EQ(run->RenameAt(kNoDir, "other", "node1.log"), kPathNotFound);
  EXPECT_EQ(run->LockDir(kNoDir, std::chrono::milliseconds(0)), kFileNotFound);
  EXPECT_EQ(run->CloseDir(kNoDir), kInvalidHandle);
  EXPECT_EQ(Get("node1.log"), "base");
  EXPECT_EQ(Get("other"), "base");
  EXPECT_FALSE(Exists("2025"));
  EXPECT_FALSE(Exists("moved"));
}

// Whoever may write among the logs can put a link or junction where a
// level is wanted: it is never followed, and nothing is made through it.
TEST_F(Win32PlatformTest, LinksAreNeitherOpenedAsLevelsNorFollowed) {
  ASSERT_TRUE(CreateDirectoryA(In("dir").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA("elsewhere", nullptr));
  Put(In("file"), "x");
  char full[MAX_PATH];
  ASSERT_NE(GetFullPathNameA("logs", sizeof full, full, nullptr), 0u);
  if (!win32_links::MakeLink(full, "dirlink", "..\\elsewhere", /*to_dir=*/true)) {
    GTEST_SKIP() << "this system lets no program here make a link";
  }
  EXPECT_EQ(os->StatAt(logs_, "dirlink"), EntryKind::kOther);
  EXPECT_EQ(os->OpenDirAt(logs_, "dirlink").code, kAccessDenied);
  EXPECT_EQ(os->OpenAt(logs_, "dirlink", OpenMode::kRead).code, kAccessDenied);
  EXPECT_EQ(os->OpenAt(logs_, "dirlink", OpenMode::kCreate).code, kAccessDenied);
  EXPECT_EQ(os->MakeDirAt(logs_, "dirlink"), kAccessDenied) << "its name is taken";
  EXPECT_EQ(os->OpenDirAt(logs_, "missing").code, kPathNotFound);
  EXPECT_EQ(os->OpenDirAt(logs_, "file").code, kPathNotFound) << "no directory there";
  const Result<Dir> dir = os->OpenDirAt(logs_, "dir");
  ASSERT_TRUE(dir.ok()) << "a directory itself opens";
  EXPECT_EQ(os->CloseDir(dir.value), kOk);
  EXPECT_EQ(win32_links::EntriesIn("elsewhere"), 2) << "nothing made where the link leads";
}

// The deletions themselves are in contract_test.cpp: one refused keeps the
// read-only attribute that refused it.
TEST_F(Win32PlatformTest, ARefusedDeletionKeepsTheReadOnlyAttribute) {
  Put(In("log"), "old");
  Result<Handle> reader = os->OpenAt(logs_, "log", OpenMode::kRead);
  ASSERT_TRUE(reader.ok());
  const Result<FileId> was = os->IdentifyFile(reader.value);
  ASSERT_TRUE(was.ok());
  EXPECT_EQ(os->Close(reader.value), kOk);
  ASSERT_TRUE(SetFileAttributesA(In("log").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(os->DeleteAt(logs_, "log", ReadOnly::kRefuse, &was.value), kAccessDenied);
  EXPECT_EQ(GetFileAttributesA(In("log").c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Get(In("log")), "old");
}

// Windows never writes a read-only file, and the platform keeps that rule
// where Wine run by root would not.
TEST_F(Win32PlatformTest, AReadOnlyFileIsNeitherEmptiedNorAppendedTo) {
  Put(In("b"), "2");
  ASSERT_TRUE(SetFileAttributesA(In("b").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(os->OpenAt(logs_, "b", OpenMode::kCreate).code, kAccessDenied);
  EXPECT_EQ(os->OpenAt(logs_, "b", OpenMode::kAppend).code, kAccessDenied);
  EXPECT_EQ(Get(In("b")), "2");
}

// The Restart Manager names the other program that holds a log, by its id
// and its program's file name, and never this process, which holds the
// log too; once it lets go, nobody is named.
TEST_F(Win32PlatformTest, HoldersNameTheOtherProgramThatHasTheFileOpen) {
  Put(In("node1.log"), "line\r\n");
  Hold(In("node1.log"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  OtherProgram board("read", In("node1.log"));
  ASSERT_TRUE(board.holding());
  const std::vector<std::string> holders = os->Holders(logs_, "node1.log");
  if (holders.empty() && UnderWine()) {
    GTEST_SKIP() << "Wine's Restart Manager names no process at all, not even one that holds "
                    "the file for certain";
  }
  EXPECT_EQ(holders, std::vector<std::string>{std::to_string(board.id()) + " (hold_open.exe)"});
  board.LetGo();
  EXPECT_EQ(os->Holders(logs_, "node1.log"), std::vector<std::string>{})
      << "only this process has it open any more";
}

// Only the entry named is asked about: a file nobody else holds names
// nobody, even beside one another program holds, and a name that is not
// one entry of the directory names nobody, even where it would reach a
// file another program holds.
TEST_F(Win32PlatformTest, HoldersOfAFileNobodyHoldsOrOfNoEntryAreNone) {
  ASSERT_TRUE(CreateDirectoryA(In("sub").c_str(), nullptr));
  Put("node1.log", "in the base\r\n");
  Put(In("sub\\node1.log"), "below\r\n");
  Put(In("node1.log"), "in logs\r\n");
  Put(In("node2.log"), "in logs\r\n");
  Hold(In("node2.log"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  OtherProgram in_base("write", "node1.log");
  OtherProgram below("write", In("sub\\node1.log"));
  OtherProgram beside("write", In("node1.log"));
  ASSERT_TRUE(in_base.holding());
  ASSERT_TRUE(below.holding());
  ASSERT_TRUE(beside.holding());
  const struct {
    const char* name;
    const char* why;
  } kCases[] = {
      {"node2.log", "only this process holds it"},
      {"node3.log", "missing"},
      {"..\\node1.log", "the base's file, another program's"},
      {"../node1.log", "the base's file, through the other separator"},
      {"sub\\node1.log", "a file below, another program's"},
      {"sub/node1.log", "a file below, through the other separator"},
      {"node1.log:stream", "a stream of the file another program holds"},
      {"node1.log.", "the held file, as Windows' other programs drop the dot"},
      {"", "no name"},
      {".", "the directory itself"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(os->Holders(logs_, c.name), std::vector<std::string>{}) << c.name << ": " << c.why;
  }
  EXPECT_EQ(os->Holders(kNoDir, "node1.log"), std::vector<std::string>{}) << "no logs";
}

}  // namespace
}  // namespace tarnwick
