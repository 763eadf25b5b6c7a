#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick {
namespace {

// Each test works in a fresh temporary directory made current, where it
// sets up by relative names. `here` is that directory, held by a platform of
// its own so that `os` holds no `logs` unless a test has it hold one.
class PosixPlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnwick-posix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir("/tmp"), 0);
    const Platform::HeldDirs held = holder_->HoldRunDirs(dir_.substr(std::strlen("/tmp/")));
    ASSERT_EQ(held.code, kOk);
    here = held.logs;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_), 0);
    ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
  }
  void Put(const char* name, const char* bytes) { std::ofstream(name) << bytes; }
  static std::string CurrentDir() {
    char now[4096];
    return getcwd(now, sizeof now) == now ? now : "";
  }

  std::unique_ptr<Platform> holder_ = MakeNativePlatform();
  std::unique_ptr<Platform> os = MakeNativePlatform();
  Dir here;
  std::string dir_;
  char old_[4096];
};

// Another process that has the file open is named by its id and name, where
// /proc tells; this one never is.
TEST_F(PosixPlatformTest, HoldersNameAnotherProcessThatHasTheFileOpen) {
  if (access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "no /proc";
  Put("log", "line\n");
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open((dir_ + "/log").c_str(), O_WRONLY | O_APPEND);
    char c = fd >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  const std::vector<std::string> holders = os->Holders(here, "log");
  c = 'x';
  EXPECT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  for (const int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_TRUE(holders[0].starts_with(std::to_string(child) + " (")) << holders[0];
  EXPECT_TRUE(os->Holders(here, "log").empty()) << "nobody has it open any more";
}

// The main log stays open for reading while its replacement takes its
// place; another program's writer still stops the swap, and the signal that
// tells of a lease broken meanwhile does not end the run.
TEST_F(PosixPlatformTest, AWriterOfTheLogWeReadStopsItsReplacement) {
  Put("log", "old\n");
  Put("new", "new\n");
  Result<Handle> reader = os->OpenAt(here, "log", OpenMode::kRead);
  ASSERT_TRUE(reader.ok());
  const FileId read = os->IdentifyFile(reader.value).value;
  const int writer = open("log", O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(os->ReplaceFileAt(here, "new", "log", read), kAccessDenied);
  ASSERT_EQ(close(writer), 0);
  ASSERT_EQ(raise(SIGIO), 0);
  EXPECT_EQ(os->ReplaceFileAt(here, "new", "log", read), kOk);
  char buf[16];
  Result<std::size_t> got = os->Read(reader.value, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, got.value), "old\n") << "our reader keeps the old log";
  EXPECT_EQ(os->Close(reader.value), kOk);
  std::ifstream in("log");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "new");
}

// The look for a writer before the swap opens only the very file that is
// to be replaced: a link or FIFO put in the log's place meanwhile is never
// opened through, and the swap is refused.
TEST_F(PosixPlatformTest, ALogReplacedByALinkOrFifoIsNotSwappedOrOpened) {
  Put("target", "theirs\n");
  for (const char* plant : {"ln -s target log", "mkfifo log"}) {
    SCOPED_TRACE(plant);
    ASSERT_EQ(std::system((std::string("rm -f log; ") + plant).c_str()), 0);
    Put("new", "new\n");
    struct stat planted;
    ASSERT_EQ(lstat("log", &planted), 0);
    const FileId was{static_cast<std::uint64_t>(planted.st_dev),
                     static_cast<std::uint64_t>(planted.st_ino)};
    EXPECT_EQ(os->ReplaceFileAt(here, "new", "log", was), kAccessDenied);
    EXPECT_EQ(os->StatAt(here, "new"), EntryKind::kPlainFile);
    EXPECT_EQ(os->StatAt(here, "log"), EntryKind::kOther) << "the planted entry stays";
  }
  std::ifstream in("target");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "theirs");
}

// An archive tree on a file system of its own (here a tmpfs mounted in the
// test's directory) is not reached by a sync of the file system of `logs`.
TEST_F(PosixPlatformTest, FilesOnAnotherFileSystemDoNotShareItsSync) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_EQ(mkdir("mnt", 0755), 0);
  if (std::system("mount -t tmpfs tarnwick-test mnt 2>/dev/null") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  Put("log", "1");
  Put("beside", "2");
  Put("mnt/there", "3");
  Result<Dir> mnt = os->OpenDirAt(here, "mnt");
  ASSERT_TRUE(mnt.ok());
  Result<Handle> log = os->OpenAt(here, "log", OpenMode::kRead),
                 beside = os->OpenAt(here, "beside", OpenMode::kRead),
                 there = os->OpenAt(mnt.value, "there", OpenMode::kRead);
  ASSERT_TRUE(log.ok() && beside.ok() && there.ok());
  // Linux syncs whole file systems; mounting a tmpfs here takes Linux too.
  EXPECT_TRUE(os->SharesFileSystem(log.value, beside.value));
  EXPECT_FALSE(os->SharesFileSystem(log.value, there.value));
  for (const Handle h : {log.value, beside.value, there.value}) EXPECT_EQ(os->Close(h), kOk);
  EXPECT_EQ(os->CloseDir(mnt.value), kOk);
  EXPECT_EQ(std::system("umount mnt"), 0);
}

// Each platform object stands for a process here: flock tells apart every
// open of the lock file, even within one process.
TEST_F(PosixPlatformTest, DirectoryLockExcludesOthersAndEndsWithItsHolder) {
  constexpr std::chrono::milliseconds kNoWait{0};
  // Not 0777: a run as root refuses a `logs` of root's that others may write in.
  ASSERT_EQ(mkdir("logs", 0755), 0);
  const Platform::HeldDirs held = os->HoldRunDirs("logs");
  ASSERT_EQ(held.code, kOk);
  ASSERT_EQ(os->LockDir(held.logs, kNoWait), kOk);
  std::unique_ptr<Platform> other = MakeNativePlatform();
  const Dir others = other->HoldRunDirs("logs").logs;
  ASSERT_NE(others, kNoDir);
  EXPECT_EQ(other->LockDir(others, kNoWait), kAccessDenied);
  // A lock held beyond the wait is given up on, not waited for without end.
  EXPECT_EQ(other->LockDir(others, std::chrono::milliseconds(300)), kAccessDenied);
  struct stat st;
  ASSERT_EQ(lstat("logs/.tarnwick-lock", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "nobody else may open it";
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(std::system("ls -A logs | grep -qvx .tarnwick-lock"), 256) << "nothing else in logs";
  os.reset();
  EXPECT_EQ(other->LockDir(others, kNoWait), kOk);
  EXPECT_EQ(other->LockDir(others, std::chrono::hours(1)), kOk)
      << "a second call keeps its own lock";
}

// The lock is a file only the run's own user can open: whoever may merely
// read the directory holds nothing by locking it, and a lock file that
// anyone else could hold (or one that leads elsewhere) is refused at once,
// never waited for (a lock held answers 5, after the wait).
TEST_F(PosixPlatformTest, TheLockIsTakenOnAPlainFileOfTheRunsOwnOnly) {
  constexpr std::chrono::milliseconds kWait{300};
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    const char* setup;  // run in a fresh logs, 0755
    int answer;
  };
  const Case cases[] = {
      // flock on the directory, as anyone who may read it can take it.
      {"the directory locked", "", kOk},
      // In the run's own directory whatever else bears the name goes, and
      // the run makes its own file; what a link led to stays as it was.
      {"a link to a file of ours", "touch ../mine && ln -s ../mine .tarnwick-lock", kOk},
      {"a dangling link", "ln -s ../nowhere .tarnwick-lock", kOk},
      {"a FIFO", "mkfifo .tarnwick-lock", kOk},
      {"a second name of a file", "touch .tarnwick-lock && ln .tarnwick-lock ../also", kOk},
      {"another user's file",
       root ? "touch .tarnwick-lock && chown nobody .tarnwick-lock" : nullptr, kOk},
      // Nothing that can be removed by unlinking it.
      {"a directory", "mkdir .tarnwick-lock", kLockRefused},
      // As flock(1) makes it under a umask of 022: narrowed, then taken.
      {"a file of ours others may read", "touch .tarnwick-lock && chmod 644 .tarnwick-lock", kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setup == nullptr) continue;
    ASSERT_EQ(std::system("rm -rf logs mine also && mkdir -m 755 logs"), 0);
    ASSERT_EQ(std::system((std::string("cd logs && ") + (*c.setup ? c.setup : ":")).c_str()), 0);
    const int dir = open("logs", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(flock(dir, LOCK_EX | LOCK_NB), 0);
    std::unique_ptr<Platform> run = MakeNativePlatform();
    const Platform::HeldDirs held = run->HoldRunDirs("logs");
    ASSERT_EQ(held.code, kOk);
    EXPECT_EQ(run->LockDir(held.logs, kWait), c.answer);
    struct stat st;
    if (std::strstr(c.setup, "../mine") != nullptr) {
      EXPECT_EQ(lstat("mine", &st), 0) << "what the link led to stays";
    }
    if (c.answer == kOk) {
      ASSERT_EQ(lstat("logs/.tarnwick-lock", &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(st.st_nlink, 1u);
    }
    close(dir);
  }
  EXPECT_EQ(std::system("test ! -e nowhere"), 0) << "nothing made through a link";
}

// A level opened with OpenDirAt is locked as it is open: the lock excludes
// another open of that directory, a refusal leaves the caller's directory
// open, and the lock goes with CloseDir.
TEST_F(PosixPlatformTest, ALockOnAnOpenedDirectoryEndsWithItsClose) {
  constexpr std::chrono::milliseconds kNoWait{0};
  ASSERT_EQ(mkdir("level", 0755), 0);
  Put("level/a.log", "x");
  std::unique_ptr<Platform> other = MakeNativePlatform();
  Result<Dir> mine = os->OpenDirAt(here, "level");
  Result<Dir> theirs = other->OpenDirAt(here, "level");
  ASSERT_TRUE(mine.ok() && theirs.ok());
  ASSERT_EQ(os->LockDir(mine.value, kNoWait), kOk);
  EXPECT_EQ(other->LockDir(theirs.value, kNoWait), kAccessDenied);
  EXPECT_EQ(other->StatAt(theirs.value, "a.log"), EntryKind::kPlainFile)
      << "the refused directory is still open";
  EXPECT_EQ(os->CloseDir(mine.value), kOk);
  EXPECT_EQ(other->LockDir(theirs.value, kNoWait), kOk);
  EXPECT_EQ(other->CloseDir(theirs.value), kOk);
}

// A run that removed a stranger's lock file made a new one under the name:
// a lock another run then gets on the old file keeps nobody out, and is
// taken again on the file that bears the name.
TEST_F(PosixPlatformTest, ALockOnAFileThatLostItsNameIsTakenAgain) {
  constexpr std::chrono::milliseconds kNoWait{0};
  ASSERT_EQ(mkdir("level", 0755), 0);
  std::unique_ptr<Platform> second = MakeNativePlatform();
  std::unique_ptr<Platform> third = MakeNativePlatform();
  Result<Dir> first_dir = os->OpenDirAt(here, "level");
  Result<Dir> second_dir = second->OpenDirAt(here, "level");
  Result<Dir> third_dir = third->OpenDirAt(here, "level");
  ASSERT_TRUE(first_dir.ok() && second_dir.ok() && third_dir.ok());
  ASSERT_EQ(os->LockDir(first_dir.value, kNoWait), kOk);
  // The second has opened the first's file and waits for it.
  ASSERT_EQ(second->LockDir(second_dir.value, kNoWait), kAccessDenied);
  ASSERT_EQ(unlink("level/.tarnwick-lock"), 0);
  ASSERT_EQ(os->CloseDir(first_dir.value), kOk);
  ASSERT_EQ(third->LockDir(third_dir.value, kNoWait), kOk);
  EXPECT_EQ(second->LockDir(second_dir.value, kNoWait), kAccessDenied)
      << "two runs would hold the night at once";
  ASSERT_EQ(third->CloseDir(third_dir.value), kOk);
  EXPECT_EQ(second->LockDir(second_dir.value, kNoWait), kOk);
  EXPECT_EQ(second->CloseDir(second_dir.value), kOk);
}

// Whoever owns the base may rename logs or put a link or another directory
// in its place at any moment: what the run does goes on in the one held.
TEST_F(PosixPlatformTest, HeldLogsIsTheOneReachedWhateverTakesItsName) {
  ASSERT_EQ(mkdir("logs", 0755), 0);
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  Put("logs/a.log", "held");
  const Platform::HeldDirs held = os->HoldRunDirs("logs");
  ASSERT_EQ(held.code, kOk);
  const Dir logs = held.logs;
  ASSERT_NE(logs, kNoDir);
  ASSERT_EQ(rename("logs", "moved"), 0);
  ASSERT_EQ(symlink("elsewhere", "logs"), 0);
  EXPECT_EQ(os->StatAt(logs, "a.log"), EntryKind::kPlainFile);
  Result<Handle> h = os->OpenAt(logs, "b.log", OpenMode::kCreate);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(os->Close(h.value), kOk);
  EXPECT_EQ(os->RenameAt(logs, "b.log", "c.log"), kOk);
  EXPECT_EQ(os->MakeDirAt(logs, "2024"), kOk);
  Result<Dir> year = os->OpenDirAt(logs, "2024");
  ASSERT_TRUE(year.ok());
  EXPECT_EQ(os->MakeDirAt(year.value, "01"), kOk);
  EXPECT_EQ(os->CloseDir(year.value), kOk);
  EXPECT_EQ(os->StatAt(logs, "c.log"), EntryKind::kPlainFile);
  EXPECT_EQ(os->DeleteAt(logs, "c.log", ReadOnly::kRefuse), kOk);
  EXPECT_EQ(std::system("test -d moved/2024/01 && test ! -e moved/c.log && "
                        "test ! -e elsewhere/2024 && test -z \"$(ls -A elsewhere)\""),
            0);
  // The platform holds `logs` until it ends, whoever asks to let it go.
  EXPECT_EQ(os->CloseDir(logs), kOk);
  EXPECT_EQ(os->StatAt(logs, "a.log"), EntryKind::kPlainFile);
  EXPECT_EQ(CurrentDir(), dir_);
}

TEST_F(PosixPlatformTest, LogsThatCannotBeHeldAnswersWhy) {
  struct Case {
    const char* made;  // shell commands that make logs
    int code;
  };
  const Case cases[] = {
      {"true", kFileNotFound},
      {"ln -s gone logs", kFileNotFound},
      {"echo x > logs", kPathNotFound},
      {"ln -s file logs; echo x > file", kPathNotFound},
      {"mkdir logs", kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    ASSERT_EQ(std::system(("rm -rf logs file; " + std::string(c.made)).c_str()), 0);
    std::unique_ptr<Platform> fresh = MakeNativePlatform();
    const Platform::HeldDirs held = fresh->HoldRunDirs("logs");
    EXPECT_EQ(held.code, c.code);
    EXPECT_EQ(held.logs == kNoDir, c.code != kOk);
    // Nothing in a logs other than the one held, if any, is ever found.
    ASSERT_EQ(std::system("rm -rf logs file; mkdir logs; echo x > logs/a.log"), 0);
    EXPECT_EQ(fresh->StatAt(held.logs, "a.log"), EntryKind::kMissing);
  }
}

// A log, an archive file or a leftover temporary file may pass 2 and 4 GB,
// and the clock runs past 2038: on 32-bit Linux (armhf) both need the 64-bit
// off_t and time_t that the build asks glibc for. A sparse file holds the
// far byte.
TEST_F(PosixPlatformTest, FilesPastFourGigabytesAreSizedAndSeekedInto) {
  static_assert(sizeof(off_t) == 8 && sizeof(std::time_t) == 8);
  constexpr std::uint64_t kFar = (std::uint64_t{5} << 30) + 3;
  const int fd = open("big", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "z", 1, static_cast<off_t>(kFar)), 1);
  ASSERT_EQ(close(fd), 0);
  Result<Handle> h = os->OpenAt(here, "big", OpenMode::kRead);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(os->FileSize(h.value).value, kFar + 1);
  EXPECT_EQ(os->Seek(h.value, kFar), kOk);
  char byte = 0;
  EXPECT_EQ(os->Read(h.value, &byte, 1).value, 1u);
  EXPECT_EQ(byte, 'z');
  EXPECT_EQ(os->Close(h.value), kOk);
}

// A server log's lines are dated from the day it was last written: the local
// date of its modification time, read from the open file, past 2038 too.
TEST_F(PosixPlatformTest, ModifiedDateIsTheLocalDateTheFileWasLastWritten) {
  const struct {
    CivilDate date;
    int hour, minute;
  } cases[] = {
      {{2024, 3, 15}, 23, 59},
      {{2024, 2, 29}, 0, 1},
      {{1999, 12, 31}, 12, 0},
      {{2040, 6, 1}, 12, 0},
  };
  Put("log", "Mar 15 10:00:00 x\n");
  for (const auto& c : cases) {
    std::tm local{};
    local.tm_year = c.date.year - 1900;
    local.tm_mon = c.date.month - 1;
    local.tm_mday = c.date.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_isdst = -1;
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "log", times, 0), 0);
    Result<Handle> h = os->OpenAt(here, "log", OpenMode::kRead);
    ASSERT_TRUE(h.ok());
    const Result<CivilDate> modified = os->ModifiedDate(h.value);
    EXPECT_EQ(modified.code, kOk);
    EXPECT_EQ(modified.value, c.date) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    EXPECT_EQ(os->Close(h.value), kOk);
  }
}

// A link is never followed by OpenDirAt, not even an absolute one out of
// the tree (contract_test.cpp has the links within it), and a failure
// leaves kNoDir.
TEST_F(PosixPlatformTest, OpenDirAtFollowsNoLinkOutOfTheTree) {
  ASSERT_EQ(symlink("/", "rootlink"), 0);
  const Result<Dir> opened = os->OpenDirAt(here, "rootlink");
  EXPECT_EQ(opened.code, kAccessDenied);
  EXPECT_EQ(opened.value, kNoDir);
}

// Each name is one entry of the directory it is handed with: looked up from
// that directory however it is renamed or replaced meanwhile, never from the
// current directory, and a backslash in it leads to no other level.
TEST_F(PosixPlatformTest, ANameIsLookedUpFromItsDirectoryOnly) {
  ASSERT_EQ(mkdir("year", 0755), 0);
  Put("year/a.log", "opened\n");
  Result<Dir> year = os->OpenDirAt(here, "year");
  ASSERT_TRUE(year.ok());
  ASSERT_EQ(rename("year", "moved"), 0);
  ASSERT_EQ(mkdir("year", 0755), 0);
  Put("year/a.log", "anew\n");
  // The current directory holds an a.log too, and so does the new year.
  Put("a.log", "current\n");
  ASSERT_EQ(chdir("year"), 0);
  Result<Handle> h = os->OpenAt(year.value, "a.log", OpenMode::kRead);
  ASSERT_TRUE(h.ok());
  char buf[16];
  const Result<std::size_t> got = os->Read(h.value, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, got.value), "opened\n");
  EXPECT_EQ(os->Close(h.value), kOk);
  EXPECT_EQ(os->MakeDirAt(year.value, "01"), kOk);
  EXPECT_EQ(os->RenameAt(year.value, "a.log", "b.log"), kOk);
  EXPECT_EQ(os->DeleteAt(year.value, "b.log", ReadOnly::kRefuse), kOk);
  EXPECT_EQ(os->StatAt(year.value, "01"), EntryKind::kDirectory);
  EXPECT_EQ(os->StatAt(year.value, "b.log"), EntryKind::kMissing);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(std::system("test -d moved/01 && test -z \"$(ls -A moved | grep -v '^01$')\" && "
                        "test \"$(ls -A year)\" = a.log && test \"$(cat year/a.log)\" = anew && "
                        "test \"$(cat a.log)\" = current"),
            0);
  EXPECT_EQ(os->StatAt(here, "moved\\01"), EntryKind::kMissing);
  EXPECT_EQ(os->OpenAt(here, "year\\a.log", OpenMode::kRead).code, kFileNotFound);
  EXPECT_EQ(os->CloseDir(year.value), kOk);
}

// kNoDir stands for a `logs` that was missing: every call finds nothing in
// it and answers as for a missing directory, and nothing is looked up, made
// or changed in the current directory instead, not even for a handle that
// stands for the current directory itself.
TEST_F(PosixPlatformTest, NoDirIsAMissingDirectoryForEveryCall) {
  Put("x", "1");
  Put("y", "2");
  ASSERT_EQ(mkdir("d", 0755), 0);
  Result<Handle> made = os->OpenAt(here, "made", OpenMode::kCreate);
  ASSERT_TRUE(made.ok());
  const FileId id = os->IdentifyFile(made.value).value;
  constexpr std::chrono::milliseconds kNoWait{0};
  for (const Dir none : {kNoDir, Dir{AT_FDCWD}}) {
    SCOPED_TRACE(none.handle);
    for (const char* name : {"x", "d", "made"}) {
      EXPECT_EQ(os->StatAt(none, name), EntryKind::kMissing) << name;
    }
    const struct {
      const char* call;
      int code, expected;
    } cases[] = {
        {"OpenAt kRead", os->OpenAt(none, "x", OpenMode::kRead).code, kPathNotFound},
        {"OpenAt kCreate", os->OpenAt(none, "new", OpenMode::kCreate).code, kPathNotFound},
        {"OpenAt kAppend", os->OpenAt(none, "x", OpenMode::kAppend).code, kPathNotFound},
        {"MakeDirAt", os->MakeDirAt(none, "new"), kPathNotFound},
        {"OpenDirAt", os->OpenDirAt(none, "d").code, kPathNotFound},
        {"DeleteAt", os->DeleteAt(none, "x", ReadOnly::kRefuse), kFileNotFound},
        {"DeleteAt kDelete", os->DeleteAt(none, "y", ReadOnly::kDelete), kFileNotFound},
        {"DeleteAt was", os->DeleteAt(none, "made", ReadOnly::kRefuse, &id), kFileNotFound},
        {"RenameAt", os->RenameAt(none, "x", "z"), kFileNotFound},
        {"ReplaceFileAt", os->ReplaceFileAt(none, "y", "made", id), kFileNotFound},
        {"LockDir", os->LockDir(none, kNoWait), kFileNotFound},
        {"CopyOwnership", os->CopyOwnership(none, "x", made.value), kFileNotFound},
        {"LetOwnerWrite", os->LetOwnerWrite(none, "x"), kFileNotFound},
        {"CloseDir", os->CloseDir(none), kOk},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, c.expected) << c.call;
  }
  EXPECT_EQ(os->Close(made.value), kOk);
  EXPECT_EQ(std::system("test \"$(ls -A | tr '\\n' ' ')\" = 'd made x y ' && "
                        "test -z \"$(ls -A d)\" && test \"$(cat x)$(cat y)\" = 12"),
            0);
}

// The run names everything from directories it holds: no call, HoldRunDirs
// included, makes another directory the current one.
TEST_F(PosixPlatformTest, NoCallChangesTheCurrentDirectory) {
  ASSERT_EQ(mkdir("logs", 0755), 0);
  struct stat before;
  ASSERT_EQ(stat(".", &before), 0);
  const auto unmoved = [&](const char* call) {
    struct stat now;
    ASSERT_EQ(stat(".", &now), 0);
    EXPECT_EQ(CurrentDir(), dir_) << call;
    EXPECT_TRUE(now.st_dev == before.st_dev && now.st_ino == before.st_ino) << call;
  };
  const Platform::HeldDirs held = os->HoldRunDirs("logs");
  ASSERT_EQ(held.code, kOk);
  unmoved("HoldRunDirs");
  EXPECT_EQ(os->LockDir(held.logs, std::chrono::milliseconds(0)), kOk);
  EXPECT_EQ(os->MakeDirAt(held.logs, "2024"), kOk);
  unmoved("MakeDirAt");
  Result<Dir> year = os->OpenDirAt(held.logs, "2024");
  ASSERT_TRUE(year.ok());
  unmoved("OpenDirAt");
  Result<Handle> h = os->OpenAt(year.value, "a.log", OpenMode::kCreate);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(os->Write(h.value, "a\n", 2), kOk);
  EXPECT_EQ(os->Close(h.value), kOk);
  h = os->OpenAt(year.value, "a.log", OpenMode::kAppend);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(os->Close(h.value), kOk);
  h = os->OpenAt(year.value, "a.log", OpenMode::kRead);
  ASSERT_TRUE(h.ok());
  const FileId id = os->IdentifyFile(h.value).value;
  EXPECT_EQ(os->Close(h.value), kOk);
  unmoved("OpenAt");
  EXPECT_EQ(os->StatAt(year.value, "a.log"), EntryKind::kPlainFile);
  EXPECT_EQ(os->RenameAt(year.value, "a.log", "b.log"), kOk);
  EXPECT_EQ(os->LetOwnerWrite(year.value, "b.log"), kOk);
  Put("logs/2024/c.log", "c\n");
  EXPECT_EQ(os->ReplaceFileAt(year.value, "c.log", "b.log", id), kOk);
  EXPECT_EQ(os->DeleteAt(year.value, "b.log", ReadOnly::kRefuse), kOk);
  unmoved("RenameAt, ReplaceFileAt, DeleteAt");
  EXPECT_EQ(os->CloseDir(year.value), kOk);
  os.reset();
  unmoved("the platform's end");
}

// The bits a log gives are those its open found; a handle opened past the
// platform is asked what it has now.
TEST_F(PosixPlatformTest, CopyModeAsksAHandleOpenedElsewhere) {
  Put("log", "x");
  ASSERT_EQ(chmod("log", 0751), 0);
  Result<Handle> made = os->OpenAt(here, "new", OpenMode::kCreate);
  ASSERT_TRUE(made.ok());
  const int outside = open("log", O_RDONLY);
  ASSERT_GE(outside, 0);
  ASSERT_EQ(chmod("log", 0640), 0);
  EXPECT_EQ(os->CopyMode(outside, made.value), kOk);
  struct stat st;
  ASSERT_EQ(stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(close(outside), 0);
  ASSERT_EQ(os->Close(made.value), kOk);
}

// The levels of the archive tree get what `logs` gives, never what the
// umask would add or take: under umask 000 a level open to all would let
// anyone delete an archive file in it.
TEST_F(PosixPlatformTest, LevelsMadeBelowHeldLogsTakeItsBitsWhateverTheUmask) {
  struct Case {
    mode_t umask, logs, level;
  };
  // None open to others: a run as root refuses a `logs` of root's that is.
  const Case cases[] = {
      {000, 0755, 0755},
      {077, 0755, 0755},
      {000, 0750, 0750},
      // Its owner still makes levels and files in it.
      {022, 0500, 0700},
      // Each file made in it is given its log's group instead.
      {022, 02750, 0750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.umask << " " << c.logs);
    // Only root makes a level where the owner may not write.
    if ((c.logs & S_IWUSR) == 0 && geteuid() != 0) continue;
    ASSERT_EQ(std::system("rm -rf logs; mkdir logs"), 0);
    ASSERT_EQ(chmod("logs", c.logs), 0);
    std::unique_ptr<Platform> fresh = MakeNativePlatform();
    const Platform::HeldDirs held = fresh->HoldRunDirs("logs");
    ASSERT_EQ(held.code, kOk);
    // A level made below a level gets them too, not only one made in logs.
    const mode_t old = umask(c.umask);
    EXPECT_EQ(fresh->MakeDirAt(held.logs, "2024"), kOk);
    Result<Dir> year = fresh->OpenDirAt(held.logs, "2024");
    EXPECT_TRUE(year.ok());
    EXPECT_EQ(fresh->MakeDirAt(year.value, "01"), kOk);
    umask(old);
    EXPECT_EQ(fresh->CloseDir(year.value), kOk);
    for (const char* level : {"logs/2024", "logs/2024/01"}) {
      struct stat st;
      ASSERT_EQ(stat(level, &st), 0) << level;
      EXPECT_EQ(st.st_mode & 07777, c.level) << level;
    }
  }
}

// A new main log whose owner is already its log's still takes the log's
// group: a log kept for one group's readers stays theirs alone.
TEST_F(PosixPlatformTest, ANewFileTakesItsModelsGroupWhoeverOwnsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the model another group";
  constexpr gid_t kReaders = 4321;
  Put("log", "x");
  ASSERT_EQ(chown("log", geteuid(), kReaders), 0);
  ASSERT_EQ(chmod("log", 0640), 0);
  Result<Handle> made = os->OpenAt(here, "new", OpenMode::kCreate);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(os->CopyOwnership(here, "log", made.value), kOk);
  Result<Handle> archived = os->OpenAt(here, "archived", OpenMode::kCreate);
  ASSERT_TRUE(archived.ok());
  Result<Handle> log = os->OpenAt(here, "log", OpenMode::kRead);
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(os->CopyMode(log.value, archived.value), kOk);
  for (const char* name : {"new", "archived"}) {
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_gid, kReaders) << name;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
  for (const Handle h : {made.value, archived.value, log.value}) ASSERT_EQ(os->Close(h), kOk);
}

// The work directory is made in TMPDIR, for its user alone, and from then
// on the first SIGTERM is only noted (the directory can then be removed)
// while a second ends the process. Taken in a child: the handler and its
// flag are the process's.
TEST_F(PosixPlatformTest, TheWorkDirectoryIsPrivateAndASignalIsNotedOnce) {
  ASSERT_EQ(setenv("TMPDIR", dir_.c_str(), 1), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<Platform> own = MakeNativePlatform();
    if (own->StopAsked()) _exit(10);
    const Result<TempDir> work = own->MakeWorkDir();
    if (!work.ok() || work.value.path != dir_ + "/" + work.value.name) _exit(11);
    struct stat st;
    if (stat(work.value.path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0700 ||
        st.st_uid != geteuid()) {
      _exit(12);
    }
    raise(SIGTERM);
    if (!own->StopAsked()) _exit(13);
    (void)own->CloseDir(work.value.dir);
    if (own->RemoveDirAt(work.value.parent, work.value.name) != kOk) _exit(14);
    raise(SIGTERM);
    _exit(15);
  }
  unsetenv("TMPDIR");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir_ + ")\"").c_str()), 0)
      << "the work directory was removed";
}

}  // namespace
}  // namespace tarnwick
