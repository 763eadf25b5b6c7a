#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "tarnwick/platform/platform.h"

namespace tarnwick {
namespace {

// Each test works in a fresh temporary directory made current.
class PosixPlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarnwick-posix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_), 0);
    ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
  }
  void Put(const char* name, const char* bytes) { std::ofstream(name) << bytes; }

  std::unique_ptr<Platform> os = MakeNativePlatform();
  std::string dir_;
  char old_[4096];
};

TEST_F(PosixPlatformTest, OpenFailuresMapToTheProgramsCodes) {
  Put("file", "x");
  ASSERT_EQ(mkdir("dir", 0777), 0);
  EXPECT_EQ(os->OpenRead("missing").code, kFileNotFound);
  EXPECT_EQ(os->OpenRead("nodir\\missing").code, kPathNotFound);
  EXPECT_EQ(os->Create("nodir\\new").code, kPathNotFound);
  EXPECT_EQ(os->OpenRead(std::string(5000, 'n')).code, kPathNotFound);
  EXPECT_EQ(os->OpenRead("dir").code, kAccessDenied);
  EXPECT_EQ(os->Create("dir").code, kAccessDenied);
  EXPECT_EQ(os->MakeDir("file"), kAccessDenied);
  EXPECT_EQ(os->ChangeDir("missing"), kPathNotFound);
  EXPECT_EQ(os->OpenRead("file\\below").code, kPathNotFound);
}

TEST_F(PosixPlatformTest, ExistenceTestsTellFilesFromDirectories) {
  Put("file", "x");
  ASSERT_EQ(mkdir("dir", 0777), 0);
  EXPECT_TRUE(os->FileExists("file"));
  EXPECT_FALSE(os->FileExists("dir"));
  EXPECT_FALSE(os->FileExists("missing"));
  EXPECT_TRUE(os->DirExists("dir"));
  EXPECT_FALSE(os->DirExists("file"));
  EXPECT_EQ(os->MakeDir("dir\\sub"), kOk);
  EXPECT_TRUE(os->DirExists("dir\\sub"));
}

TEST_F(PosixPlatformTest, OurOwnOpensFollowWindowsSharing) {
  Put("log", "line\n");
  Result<Handle> reader = os->OpenRead("log");
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(os->OpenRead("log").ok()) << "two readers share";
  EXPECT_EQ(os->Create("log").code, kAccessDenied) << "no writer while we read";
  char buf[16];
  Result<std::size_t> got = os->Read(reader.value, buf, sizeof buf);
  EXPECT_EQ(got.value, 5u) << "the refused create emptied nothing";
  EXPECT_EQ(os->Delete("log"), kAccessDenied) << "an open file is not deleted";
  Result<Handle> writer = os->Create("other");
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(os->OpenRead("other").code, kAccessDenied);
  ASSERT_EQ(os->Close(writer.value), kOk);
  EXPECT_TRUE(os->OpenRead("other").ok());
}

// The main log stays open for reading while its replacement takes its
// place; another program's writer still stops the swap, and the signal that
// tells of a lease broken meanwhile does not end the run.
TEST_F(PosixPlatformTest, AWriterOfTheLogWeReadStopsItsReplacement) {
  Put("log", "old\n");
  Put("new", "new\n");
  Result<Handle> reader = os->OpenRead("log");
  ASSERT_TRUE(reader.ok());
  const FileId read = os->IdentifyFile(reader.value).value;
  const int writer = open("log", O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(os->ReplaceFile("new", "log", read), kAccessDenied);
  ASSERT_EQ(close(writer), 0);
  ASSERT_EQ(raise(SIGIO), 0);
  EXPECT_EQ(os->ReplaceFile("new", "log", read), kOk);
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
    EXPECT_EQ(os->ReplaceFile("new", "log", was), kAccessDenied);
    EXPECT_TRUE(os->FileExists("new"));
    EXPECT_FALSE(os->IsPlainFile("log")) << "the planted entry stays";
  }
  std::ifstream in("target");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "theirs");
}

// A log made anew under its name (the board's log rotation, a sysop's mv)
// is another file than the one read: it is neither swapped out nor deleted.
TEST_F(PosixPlatformTest, AFileMadeAnewUnderTheNameIsNeitherReplacedNorDeleted) {
  Put("log", "old\n");
  Result<Handle> reader = os->OpenRead("log");
  ASSERT_TRUE(reader.ok());
  const FileId was = os->IdentifyFile(reader.value).value;
  ASSERT_EQ(rename("log", "log.1"), 0);
  Put("log", "fresh\n");
  Put("new", "new\n");
  EXPECT_EQ(os->ReplaceFile("new", "log", was), kAccessDenied);
  EXPECT_EQ(os->Close(reader.value), kOk);
  EXPECT_EQ(os->DeleteIfStill("log", was), kAccessDenied);
  std::ifstream in("log");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "fresh");
  EXPECT_TRUE(os->FileExists("new"));
  // The very file read goes, under whatever name it now has.
  EXPECT_EQ(os->DeleteIfStill("log.1", was), kOk);
  EXPECT_FALSE(os->FileExists("log.1"));
}

// A copy the run left and no longer needs goes whatever its bits; one the
// run must keep is made writable by its owner again, never through a link
// or a second name.
TEST_F(PosixPlatformTest, ReadOnlyCopiesGoOrAreMadeWritable) {
  Put("copy", "1");
  ASSERT_EQ(chmod("copy", 0444), 0);
  EXPECT_EQ(os->Delete("copy"), kAccessDenied);
  EXPECT_EQ(os->DeleteEvenReadOnly("copy"), kOk);
  EXPECT_FALSE(os->FileExists("copy"));

  Put("kept", "2");
  ASSERT_EQ(chmod("kept", 0444), 0);
  EXPECT_EQ(os->LetOwnerWrite("kept"), kOk);
  struct stat st;
  ASSERT_EQ(stat("kept", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(chmod("kept", 0444), 0);
  ASSERT_EQ(link("kept", "second"), 0);
  EXPECT_EQ(os->LetOwnerWrite("kept"), kAccessDenied);
  ASSERT_EQ(symlink("second", "link"), 0);
  EXPECT_EQ(os->LetOwnerWrite("link"), kAccessDenied);
  ASSERT_EQ(stat("kept", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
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
  Put("here", "2");
  Put("mnt/there", "3");
  Result<Handle> log = os->OpenRead("log"), here = os->OpenRead("here"),
                 there = os->OpenRead("mnt\\there");
  ASSERT_TRUE(log.ok() && here.ok() && there.ok());
  // Linux syncs whole file systems; mounting a tmpfs here takes Linux too.
  EXPECT_TRUE(os->SharesFileSystem(log.value, here.value));
  EXPECT_FALSE(os->SharesFileSystem(log.value, there.value));
  for (const Handle h : {log.value, here.value, there.value}) EXPECT_EQ(os->Close(h), kOk);
  EXPECT_EQ(std::system("umount mnt"), 0);
}

TEST_F(PosixPlatformTest, RenameNeverReplacesAndReadOnlyFilesAreNotDeleted) {
  Put("a", "1");
  Put("b", "2");
  EXPECT_EQ(os->Rename("a", "b"), kAccessDenied);
  EXPECT_EQ(os->Rename("a", "c"), kOk);
  EXPECT_FALSE(os->FileExists("a"));
  EXPECT_EQ(os->Rename("a", "d"), kFileNotFound);
  ASSERT_EQ(chmod("b", 0444), 0);
  EXPECT_EQ(os->Delete("b"), kAccessDenied);
  EXPECT_TRUE(os->FileExists("b"));
  EXPECT_EQ(os->Delete("c"), kOk);
  EXPECT_EQ(os->Delete("c"), kFileNotFound);
}

// Each platform object stands for a process here: flock tells apart every
// open of the directory, even within one process.
TEST_F(PosixPlatformTest, DirectoryLockExcludesOthersLeavesNoFileAndEndsWithItsHolder) {
  constexpr std::chrono::milliseconds kNoWait{0};
  ASSERT_EQ(mkdir("logs", 0777), 0);
  Put("file", "x");
  EXPECT_EQ(os->LockDir("missing", kNoWait), kFileNotFound);
  EXPECT_EQ(os->LockDir("file", kNoWait), kPathNotFound);
  ASSERT_EQ(os->LockDir("logs", kNoWait), kOk);
  std::unique_ptr<Platform> other = MakeNativePlatform();
  EXPECT_EQ(other->LockDir("logs", kNoWait), kAccessDenied);
  // A lock held beyond the wait is given up on, not waited for without end.
  EXPECT_EQ(other->LockDir("logs", std::chrono::milliseconds(300)), kAccessDenied);
  EXPECT_EQ(std::system("ls -A logs | grep -q ."), 256) << "nothing written into logs";
  os.reset();
  EXPECT_EQ(other->LockDir("logs", kNoWait), kOk);
  EXPECT_EQ(other->LockDir("logs", std::chrono::hours(1)), kOk)
      << "a second call replaces its own lock";
}

// Whoever owns the base may rename logs or put a link or another directory
// in its place at any moment: what the run does goes on in the one held.
TEST_F(PosixPlatformTest, HeldLogsIsTheOneReachedWhateverTakesItsName) {
  ASSERT_EQ(mkdir("logs", 0755), 0);
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  Put("logs/a.log", "held");
  ASSERT_EQ(os->HoldRunDirs("logs").code, kOk);
  ASSERT_EQ(rename("logs", "moved"), 0);
  ASSERT_EQ(symlink("elsewhere", "logs"), 0);
  EXPECT_TRUE(os->IsPlainFile("logs\\a.log"));
  Result<Handle> h = os->Create("logs\\b.log");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(os->Close(h.value), kOk);
  EXPECT_EQ(os->Rename("logs\\b.log", "logs\\c.log"), kOk);
  EXPECT_EQ(os->MakeDir("logs\\2024"), kOk);
  EXPECT_EQ(os->EnterRunDir(Platform::RunDir::kLogs), kOk);
  EXPECT_TRUE(os->IsPlainFile("c.log"));
  EXPECT_EQ(os->EnterRunDir(Platform::RunDir::kBase), kOk);
  EXPECT_EQ(os->Delete("logs\\c.log"), kOk);
  EXPECT_EQ(std::system(
                "test -d moved/2024 && test ! -e elsewhere/2024 && test -z \"$(ls -A elsewhere)\""),
            0);
  EXPECT_EQ(os->CurrentDir().value, dir_);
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
    // Nothing below a logs other than the one held, if any, is ever found.
    ASSERT_EQ(std::system("rm -rf logs file; mkdir logs; echo x > logs/a.log"), 0);
    EXPECT_FALSE(fresh->IsPlainFile("logs\\a.log"));
  }
}

TEST_F(PosixPlatformTest, AppendWritesAfterTheLastByte) {
  Put("f", "abc");
  Result<Handle> h = os->OpenAppend("f");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(os->Write(h.value, "de", 2), kOk);
  EXPECT_EQ(os->Close(h.value), kOk);
  std::ifstream in("f");
  std::string all;
  std::getline(in, all);
  EXPECT_EQ(all, "abcde");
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
  Result<Handle> h = os->OpenRead("big");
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
    Result<Handle> h = os->OpenRead("log");
    ASSERT_TRUE(h.ok());
    const Result<CivilDate> modified = os->ModifiedDate(h.value);
    EXPECT_EQ(modified.code, kOk);
    EXPECT_EQ(modified.value, c.date) << c.date.year << "-" << c.date.month << "-" << c.date.day;
    EXPECT_EQ(os->Close(h.value), kOk);
  }
}

// Whoever may write among the logs can plant links and FIFOs there: none of
// them is written through, entered, or waited on.
TEST_F(PosixPlatformTest, LinksAndSpecialFilesAreNeitherFollowedNorWaitedOn) {
  Put("file", "x");
  ASSERT_EQ(mkdir("dir", 0777), 0);
  ASSERT_EQ(symlink("file", "link"), 0);
  ASSERT_EQ(symlink("elsewhere", "dangling"), 0);
  ASSERT_EQ(symlink("dir", "dirlink"), 0);
  ASSERT_EQ(mkfifo("fifo", 0666), 0);
  Result<Handle> plain = os->OpenRead("file");
  ASSERT_TRUE(plain.ok());
  for (const char* odd : {"link", "dangling", "fifo"}) {
    SCOPED_TRACE(odd);
    EXPECT_TRUE(os->FileExists(odd)) << "the entry itself counts";
    EXPECT_FALSE(os->IsPlainFile(odd));
    EXPECT_EQ(os->OpenRead(odd).code, kAccessDenied);
    EXPECT_EQ(os->Create(odd).code, kAccessDenied);
    EXPECT_EQ(os->OpenAppend(odd).code, kAccessDenied);
  }
  ASSERT_EQ(os->Close(plain.value), kOk);
  EXPECT_TRUE(os->IsPlainFile("file"));
  EXPECT_FALSE(os->IsPlainFile("dir"));
  EXPECT_FALSE(os->FileExists("elsewhere")) << "nothing made through the dangling link";
  std::ifstream in("file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
  EXPECT_EQ(os->EnterDir("dirlink"), kAccessDenied);
  EXPECT_EQ(os->EnterDir("missing"), kPathNotFound);
  EXPECT_EQ(os->Rename("file", "dangling"), kAccessDenied) << "a dangling link takes its name";
  EXPECT_EQ(os->Delete("dangling"), kOk);
  EXPECT_FALSE(os->FileExists("dangling"));
  EXPECT_TRUE(os->FileExists("file"));
  EXPECT_EQ(os->EnterDir("dir"), kOk);
  Result<std::string> now = os->CurrentDir();
  EXPECT_EQ(now.value, dir_ + "/dir");
}

// A level held open is entered again as the directory it was, whatever
// its name leads to by then: a link put in its place leads nowhere else.
TEST_F(PosixPlatformTest, AHeldDirectoryIsEnteredAgainWhateverItsNameNowLeadsTo) {
  Put("file", "x");
  ASSERT_EQ(mkdir("month", 0777), 0);
  ASSERT_EQ(mkdir("other", 0777), 0);
  EXPECT_EQ(os->EnterDir("file"), kPathNotFound) << "no directory there, so one is made";
  ASSERT_EQ(os->EnterDir("month"), kOk);
  Result<Handle> month = os->OpenCurrentDir();
  ASSERT_TRUE(month.ok());
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ASSERT_EQ(rename("month", "moved"), 0);
  ASSERT_EQ(symlink("other", "month"), 0);
  EXPECT_EQ(os->EnterDirHandle(month.value), kOk);
  EXPECT_EQ(os->CurrentDir().value, dir_ + "/moved");
  EXPECT_EQ(os->Close(month.value), kOk);
  EXPECT_EQ(os->EnterDirHandle(month.value), kInvalidHandle);
  EXPECT_EQ(os->CurrentDir().value, dir_ + "/moved");
}

TEST_F(PosixPlatformTest, NewFilesStayPrivateUntilGivenTheirLogsBits) {
  Put("log", "x");
  ASSERT_EQ(chmod("log", 0751), 0);
  Result<Handle> made = os->Create("new");
  ASSERT_TRUE(made.ok());
  struct stat st;
  ASSERT_EQ(stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Result<Handle> log = os->OpenRead("log");
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(os->CopyMode(log.value, made.value), kOk);
  ASSERT_EQ(stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "no execute bit for an archive file";
  ASSERT_EQ(os->Close(log.value), kOk);
  ASSERT_EQ(chmod("log", 0404), 0);
  log = os->OpenRead("log");
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(os->CopyMode(log.value, made.value), kOk);
  ASSERT_EQ(stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u) << "its owner writes it on the next run";
  ASSERT_EQ(os->Close(log.value), kOk);
  const int outside = open("log", O_RDONLY);
  ASSERT_GE(outside, 0);
  ASSERT_EQ(chmod("log", 0640), 0);
  EXPECT_EQ(os->CopyMode(outside, made.value), kOk) << "a handle opened elsewhere is asked";
  ASSERT_EQ(stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(close(outside), 0);
  ASSERT_EQ(chmod("log", 0751), 0);
  EXPECT_EQ(os->CopyOwnership("log", made.value), kOk);
  ASSERT_EQ(stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);
  EXPECT_EQ(os->CopyOwnership("missing", made.value), kFileNotFound);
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
    ASSERT_EQ(fresh->HoldRunDirs("logs").code, kOk);
    const mode_t old = umask(c.umask);
    EXPECT_EQ(fresh->MakeDir("logs\\2024"), kOk);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat("logs/2024", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.level);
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
  Result<Handle> made = os->Create("new");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(os->CopyOwnership("log", made.value), kOk);
  Result<Handle> archived = os->Create("archived");
  ASSERT_TRUE(archived.ok());
  Result<Handle> log = os->OpenRead("log");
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

}  // namespace
}  // namespace tarnwick
