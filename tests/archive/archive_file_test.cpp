#include "tarnwick/archive/archive_file.h"

#include <gtest/gtest.h>

#include "tarnwick/archive/day_dirs.h"
#include "tarnwick/run/run_state.h"
#include "tarnwick/turn/log_table.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

// One log's archive file on its own, in the day directories of a run, as
// its turn would make it.
class ArchiveFileTest : public testing::Test {
 protected:
  FakePlatform os;
  Failures failures;
  DayDirs days{os, failures};
  Dir logs = [this] {
    os.AddDir("logs");
    return os.HoldRunDirs("logs").logs;
  }();
  ArchiveFile archive{os, failures, days, logs, "mutil.log", 39, -1};

  void Enter(const char* year, const char* month, const char* day) {
    archive.CREATEDIRECTORIES({year, month, day});
  }
};

TEST_F(ArchiveFileTest, TheLogBeingReadSelectsItsOwnArchiveFileAndRule) {
  struct Case {
    const LogRow& row;
    const char* file;
    int rule;
  } cases[] = {
      {kMutilRow, "mutil.log", 39},          {kBinkpRow, "server_binkp.log", 39},
      {kFidopollRow, "fidopoll.log", 39},    {kTelnetRow, "server_telnet.log", 39},
      {kEventsRow, "server_events.log", 39}, {kNntpRow, "server_nntp.log", 41},
      {kNodeRow, "node42.log", 41},
  };
  int day = 1;
  for (const Case& c : cases) {
    FakePlatform os;
    os.AddDir("logs");
    Failures failures;
    DayDirs days(os, failures);
    const Dir logs = os.HoldRunDirs("logs").logs;
    ArchiveFile archive(os, failures, days, logs, LogName(c.row, 42), c.row.rule_width, -1);
    const std::string day_text = {'0', static_cast<char>('0' + day++)};
    archive.CREATEDIRECTORIES({"2024", "Jun", day_text});
    const std::vector<std::string> made = os.FilesUnder("logs");
    ASSERT_EQ(made.size(), 1u) << c.file;
    EXPECT_EQ(made[0], "/bbs/logs/2024/Jun/" + day_text + "/" + c.file);
    ASSERT_NO_THROW(archive.Close());
    EXPECT_EQ(os.FileBytes(made[0]), ArchiveHeader(c.rule));
    EXPECT_EQ(os.FileBytes(made[0]).size(), 162u);
  }
}

TEST_F(ArchiveFileTest, MissingLevelsAreMadeAndEachDayIsLetGoOf) {
  os.AddDir("logs\\2024");
  Enter("2024", "Feb", " 5");
  ASSERT_TRUE(archive.entered());
  EXPECT_EQ(archive.entered()->day, " 5");
  EXPECT_EQ(std::count_if(os.Journal().begin(), os.Journal().end(),
                          [](const std::string& op) { return op.starts_with("MakeDir"); }),
            2);
  archive.EndDay();
  EXPECT_TRUE(os.HasFile("logs\\2024\\Feb\\ 5\\mutil.log"));
  EXPECT_FALSE(archive.entered());
  archive.GOBACKDIR();  // let go of already: nothing more happens
  // The next day of the month is opened from the month level held.
  const std::size_t before = os.Journal().size();
  Enter("2024", "Feb", "06");
  const std::vector<std::string> next(os.Journal().begin() + static_cast<long>(before),
                                      os.Journal().end());
  EXPECT_EQ(std::count_if(next.begin(), next.end(),
                          [](const std::string& op) { return op.starts_with("OpenDir"); }),
            2)
      << "the day opened, and once more after it was made";
  archive.EndDay();
  EXPECT_EQ(days.EndRun(), kOk);
  EXPECT_TRUE(os.HasFile("logs\\2024\\Feb\\06\\mutil.log"));
}

TEST_F(ArchiveFileTest, EmptyYearPutsTheDayUnderTheMonth) {
  Enter("", "Feb", "05");
  archive.EndDay();
  EXPECT_EQ(days.EndRun(), kOk);
  EXPECT_TRUE(os.HasFile("logs\\Feb\\05\\mutil.log"));
}

TEST_F(ArchiveFileTest, FailuresOfTheTreeEndTheRun) {
  struct Case {
    const char* why;
    std::function<void(FakePlatform&)> setup;
    const char* message;
  } cases[] = {
      {"level exists as a file", [](FakePlatform& os) { os.AddFile("logs\\2024", "x"); },
       "Access denied"},
      {"archive name is a directory",
       [](FakePlatform& os) { os.AddDir("logs\\2024\\Feb\\01\\node1.log"); }, "Access denied"},
      {"disk full while the header is written", [](FakePlatform& os) { os.SetFreeSpace(100); },
       "Disk Full"},
      {"refused level name", [](FakePlatform& os) { os.FailOperation("MakeDir", 123, "Feb"); },
       "Unknown Run-Time error : 123"},
  };
  for (const Case& c : cases) {
    FakePlatform os;
    os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 02 2024 b\r\n");
    c.setup(os);
    EXPECT_EQ(RunProgram(os, {"30"}), 217) << c.why;
    EXPECT_NE(os.Stderr().find(std::string("EInOutError: ") + c.message + "\r\n"),
              std::string::npos)
        << c.why << ": " << os.Stderr();
    EXPECT_EQ(os.FileBytes("logs\\node1.log"), "Feb 01 2024 a\r\nMar 02 2024 b\r\n") << c.why;
  }
}

// An existing archive file of any size is compared from its end only: what
// the coming lines repeat there is not written again, and a line is never
// dropped for standing further back than that end reaches.
TEST(LongArchiveFile, OnlyItsEndIsReadAndCompared) {
  std::string filler;
  for (int i = 0; filler.size() < (8u << 20); ++i) {
    filler += "Feb 13 2024 filler line " + std::to_string(i) + "\r\n";
  }
  const std::string head = ArchiveHeader(41);
  struct Case {
    const char* why;
    std::string file;   // the archive file of 13 February before the run
    const char* log;    // node4.log before the run
    std::string added;  // what the run appends to the archive file
  } cases[] = {
      {"the boundary line kept last night", head + filler + "Feb 13 2024 a\r\n",
       "Feb 13 2024 a\r\nFeb 13 2024 b\r\nMar 10 2024 c\r\n", "Feb 13 2024 b\r\n"},
      {"a last line cut short is completed", head + filler + "Feb 13 2024 a\r\nFeb 13 20",
       "Feb 13 2024 a\r\nFeb 13 2024 b\r\nMar 10 2024 c\r\n", "24 b\r\n"},
      {"every line stands near the end", head + filler + "Feb 13 2024 a\r\nFeb 13 2024 b\r\nx\r\n",
       "Feb 13 2024 a\r\nFeb 13 2024 b\r\nMar 10 2024 c\r\n", ""},
      {"lines standing only far back are written again", head + filler,
       "Feb 13 2024 filler line 0\r\nMar 10 2024 c\r\n", "Feb 13 2024 filler line 0\r\n"},
      {"one line longer than the end that is read", std::string(8u << 20, '\0'),
       "Feb 13 2024 a\r\nMar 10 2024 c\r\n", "\r\nFeb 13 2024 a\r\n"},
  };
  for (const Case& c : cases) {
    FakePlatform os;
    os.AddFile("logs\\2024\\Feb\\13\\node4.log", c.file);
    os.AddFile("logs\\node4.log", c.log);
    int reads = 0;
    os.before_each = [&](const std::string& op, const std::string& name) {
      if (op == "Read" && name.ends_with("13/node4.log")) ++reads;
    };
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << c.why << ": " << os.Stderr();
    const std::string after = os.FileBytes("logs\\2024\\Feb\\13\\node4.log");
    ASSERT_EQ(after.size(), c.file.size() + c.added.size()) << c.why;
    EXPECT_EQ(after.substr(c.file.size()), c.added) << c.why;
    EXPECT_EQ(after.compare(0, c.file.size(), c.file), 0) << c.why;
    EXPECT_LT(reads, 100) << c.why << ": 8 MB would take 128 reads of 64 KB";
    EXPECT_EQ(os.FileBytes("logs\\node4.log"), "Mar 10 2024 c\r\n") << c.why;
  }
}

}  // namespace
}  // namespace tarnwick
