#include "tarnwick/restore/restore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwick/archive/archive_file.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

const std::string kNodeHeader = ArchiveHeader(41);
const std::string kServerHeader = ArchiveHeader(39);

// node1.log's days around a new year as runs left them: one day missing,
// one file without its header (as a sysop may have joined it by hand).
void LayNodeDays(FakePlatform& os) {
  os.AddFile("logs/2023/Dec/30/node1.log", kNodeHeader + "Dec 30 2023 a\r\nDec 30 2023 b\r\n");
  os.AddFile("logs/2024/Jan/01/node1.log", "Jan 01 2024 c\r\n");
  os.AddFile("logs/2024/Jan/31/node1.log", kNodeHeader + "Jan 31 2024 d\r\n");
  os.AddFile("logs/2024/Feb/01/node1.log", kNodeHeader + "Feb 01 2024 e\n");
  // Another log's days are not this one's.
  os.AddFile("logs/2024/Jan/31/node2.log", kNodeHeader + "Jan 31 2024 other\r\n");
}

int Restore(FakePlatform& os, std::vector<std::string> params) {
  return RestoreProgram(os, params);
}

struct RangeCase {
  const char* why;
  std::vector<std::string> params;
  std::string out;
};

TEST(Restore, CopiesTheDaysInCalendarOrderWithoutTheirHeaders) {
  const RangeCase cases[] = {
      {"across the year's and a month's end, a missing day passed over",
       {"/bbs", "node1", "2023-12-30", "2024-02-01"},
       "Dec 30 2023 a\r\nDec 30 2023 b\r\nJan 01 2024 c\r\nJan 31 2024 d\r\nFeb 01 2024 e\n"},
      {"TO defaults to FROM", {"/bbs", "node1.log", "2024-01-31"}, "Jan 31 2024 d\r\n"},
      {"a file without the header is copied whole",
       {"/bbs", "node1", "2024-01-01", "2024-01-01"},
       "Jan 01 2024 c\r\n"},
      {"only missing days", {"/bbs", "node1", "2023-12-31", "2023-12-31"}, ""},
      {"a base given relative to where it starts",
       {"../bbs", "node1", "2024-02-01"},
       "Feb 01 2024 e\n"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.why);
    FakePlatform os;
    LayNodeDays(os);
    EXPECT_EQ(Restore(os, c.params), kRestored);
    EXPECT_EQ(os.Stdout(), c.out);
    EXPECT_EQ(os.Stderr(), "");
    EXPECT_EQ(os.OpenCount(), 0u);
  }
}

TEST(Restore, AHeaderOfAnotherWidthOrCutShortIsNoHeader) {
  FakePlatform os;
  os.AddFile("logs/2024/Mar/01/node1.log", kServerHeader + "Mar 01 2024 a\r\n");
  os.AddFile("logs/2024/Mar/02/node1.log", kNodeHeader.substr(0, 10));
  EXPECT_EQ(Restore(os, {"/bbs", "node1", "2024-03-01", "2024-03-02"}), kRestored);
  EXPECT_EQ(os.Stdout(), kServerHeader + "Mar 01 2024 a\r\n" + kNodeHeader.substr(0, 10));
}

TEST(Restore, ServerDaysWithoutAYearLevelWantNoYear) {
  FakePlatform os;
  os.AddFile("logs/Mar/14/server_binkp.log", kServerHeader + "Mar 14 no year\r\n");
  os.AddFile("logs/2024/Mar/14/server_binkp.log", kServerHeader + "Mar 14 2024 year\r\n");
  EXPECT_EQ(Restore(os, {"--no-year", "/bbs", "server_binkp", "2024-03-14"}), kRestored);
  EXPECT_EQ(os.Stdout(), "Mar 14 no year\r\n");
  FakePlatform with_year;
  with_year.AddFile("logs/Mar/14/server_binkp.log", kServerHeader + "Mar 14 no year\r\n");
  EXPECT_EQ(Restore(with_year, {"/bbs", "server_binkp", "2024-03-14"}), kRestored);
  EXPECT_EQ(with_year.Stdout(), "");
}

// A link in an archive file's place (the fake's odd entry stands for one),
// or in a level's, could lead to any file: it is never read, the other
// days still are, and the restore ends with 1.
TEST(Restore, ALinkOrDirectoryInTheTreeIsNotFollowed) {
  struct Case {
    const char* why;
    void (*plant)(FakePlatform&);
    const char* said;
  };
  const Case cases[] = {
      {"a link as the file", [](FakePlatform& os) { os.AddOddEntry("logs/2024/Jan/02/node1.log"); },
       "tarnwick-restore: logs/2024/Jan/02/node1.log is no plain file: not read\n"},
      {"a directory as the file", [](FakePlatform& os) { os.AddDir("logs/2024/Jan/02/node1.log"); },
       "tarnwick-restore: logs/2024/Jan/02/node1.log is no plain file: not read\n"},
      {"a link as the day", [](FakePlatform& os) { os.AddOddEntry("logs/2024/Jan/02"); },
       "tarnwick-restore: cannot open logs/2024/Jan/02: Access denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakePlatform os;
    LayNodeDays(os);
    os.AddDir("logs/2024/Jan");
    c.plant(os);
    EXPECT_EQ(Restore(os, {"/bbs", "node1", "2024-01-01", "2024-01-31"}), kNotRestored);
    EXPECT_EQ(os.Stdout(), "Jan 01 2024 c\r\nJan 31 2024 d\r\n");
    EXPECT_EQ(os.Stderr(), c.said);
    EXPECT_EQ(os.OpenCount(), 0u);
  }
}

TEST(Restore, AnUnreadableDayIsSaidAndEndsWith1) {
  FakePlatform os;
  LayNodeDays(os);
  os.FailOperation("Read", kAccessDenied, "2024/Jan/01");
  EXPECT_EQ(Restore(os, {"/bbs", "node1", "2024-01-01", "2024-01-31"}), kNotRestored);
  EXPECT_EQ(os.Stdout(), "Jan 31 2024 d\r\n");
  EXPECT_EQ(os.Stderr(),
            "tarnwick-restore: cannot read logs/2024/Jan/01/node1.log: Access denied\n");
}

TEST(Restore, ABaseWithoutLogsEndsWith1) {
  struct Case {
    const char* base;
    const char* said;
  };
  const Case cases[] = {
      {"/elsewhere", "tarnwick-restore: no directory /elsewhere\n"},
      {"/", "tarnwick-restore: / has no logs directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    FakePlatform os;
    LayNodeDays(os);
    EXPECT_EQ(Restore(os, {c.base, "node1", "2024-01-01"}), kNotRestored);
    EXPECT_EQ(os.Stderr(), c.said);
    EXPECT_EQ(os.Stdout(), "");
  }
}

TEST(Restore, UsageErrorsTouchNothing) {
  const std::string usage =
      "usage: tarnwick-restore [--put-back] [--no-year] BBS-DIRECTORY LOG FROM [TO]\n";
  struct Case {
    std::vector<std::string> params;
    std::string said;  // before the usage line
  };
  const Case cases[] = {
      {{}, ""},
      {{"/bbs", "node1"}, ""},
      {{"/bbs", "node1", "2024-01-01", "2024-01-02", "2024-01-03"}, ""},
      {{"--put-it-back", "/bbs", "node1", "2024-01-01"}, "no option --put-it-back"},
      {{"/bbs", "node256", "2024-01-01"}, "no log named node256"},
      {{"/bbs", "node01", "2024-01-01"}, "no log named node01"},
      {{"/bbs", "server_ftp.log", "2024-01-01"}, "no log named server_ftp.log"},
      {{"/bbs", "node1.bak", "2024-01-01"}, "no log named node1.bak"},
      {{"/bbs", "node1", "2024-02-30"}, "2024-02-30 is no date (YYYY-MM-DD)"},
      {{"/bbs", "node1", "2024-1-01"}, "2024-1-01 is no date (YYYY-MM-DD)"},
      {{"/bbs", "node1", "2024-01-01", "yesterday"}, "yesterday is no date (YYYY-MM-DD)"},
      {{"/bbs", "node1", "2024-01-02", "2024-01-01"}, "2024-01-01 is before 2024-01-02"},
      {{"--no-year", "/bbs", "node1", "2024-01-01"}, "--no-year is for the server logs only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    FakePlatform os;
    LayNodeDays(os);
    os.AddFile("logs/node1.log", "Feb 02 2024 f\r\n");
    std::vector<std::string> params = c.params;
    params.insert(params.begin(), "--put-back");
    for (const auto& each : {c.params, params}) {
      EXPECT_EQ(Restore(os, each), kRestoreUsage);
    }
    EXPECT_EQ(os.Stdout(), "");
    const std::string said = c.said.empty() ? usage : "tarnwick-restore: " + c.said;
    EXPECT_EQ(os.Stderr().substr(0, said.size()), said);
    EXPECT_TRUE(os.Stderr().ends_with(usage));
    for (const std::string& done : os.Journal()) EXPECT_EQ(done, "Write <stderr>");
    EXPECT_EQ(os.FileBytes("logs/node1.log"), "Feb 02 2024 f\r\n");
  }
}

// The days of LayNodeDays in front of a main log a run left: its first line
// is the last line of its day's archive file, and stands once.
constexpr char kMainLog[] = "Feb 01 2024 e\r\nFeb 02 2024 f\r\n";
constexpr char kRestoredThenMain[] = "Jan 31 2024 d\r\nFeb 01 2024 e\nFeb 02 2024 f\r\n";

TEST(RestorePutBack, PutsTheDaysOnTopOfTheMainLogUnderTheRunsLock) {
  for (const bool one_step : {true, false}) {
    SCOPED_TRACE(one_step ? "one-step swap" : "no swap");
    FakePlatform os;
    os.SetOneStepReplace(one_step);
    LayNodeDays(os);
    os.AddFile("logs/node1.log", kMainLog);
    EXPECT_EQ(Restore(os, {"--put-back", "/bbs", "node1", "2024-01-31", "2024-02-01"}), kRestored);
    EXPECT_EQ(os.FileBytes("logs/node1.log"), kRestoredThenMain);
    EXPECT_FALSE(os.HasFile("logs/node1.bak"));
    EXPECT_EQ(os.Locked(), std::set<std::string>{"/bbs/logs"});
    EXPECT_EQ(os.Stdout(), "");
    EXPECT_EQ(os.Stderr(), "");
    // The archive files stay as they were.
    EXPECT_EQ(os.FileBytes("logs/2024/Jan/31/node1.log"), kNodeHeader + "Jan 31 2024 d\r\n");
  }
}

TEST(RestorePutBack, AFirstLineThatRepeatsNoRestoredLineStays) {
  FakePlatform os;
  LayNodeDays(os);
  os.AddFile("logs/node1.log", "Feb 01 2024 e and more\r\nFeb 02 2024 f\r\n");
  EXPECT_EQ(Restore(os, {"--put-back", "/bbs", "node1", "2024-02-01"}), kRestored);
  EXPECT_EQ(os.FileBytes("logs/node1.log"),
            "Feb 01 2024 e\nFeb 01 2024 e and more\r\nFeb 02 2024 f\r\n");
}

// The board goes on logging while the new log is written and swapped in:
// none of its lines is lost.
TEST(RestorePutBack, KeepsTheLinesTheBoardAppendsMeanwhile) {
  struct Case {
    const char* why;
    const char* op;  // the operation before which the board writes
    const char* on;
    bool one_step;
  };
  const Case cases[] = {
      {"while the new log is synced", "SyncFileSystem", "node1.bak", false},
      {"in the instant of the swap", "ReplaceFile", "node1.bak", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakePlatform os;
    os.SetOneStepReplace(c.one_step);
    LayNodeDays(os);
    os.AddFile("logs/node1.log", kMainLog);
    const Handle board = os.OtherOpenAppend("logs/node1.log");
    bool appended = false;
    os.before_each = [&](const std::string& op, const std::string& name) {
      if (appended || op != c.op || name.find(c.on) == std::string::npos) return;
      appended = true;
      os.OtherAppend(board, "Feb 02 2024 late\r\n");
      os.OtherClose(board);
    };
    EXPECT_EQ(Restore(os, {"--put-back", "/bbs", "node1", "2024-01-31", "2024-02-01"}), kRestored);
    EXPECT_TRUE(appended);
    EXPECT_EQ(os.FileBytes("logs/node1.log"),
              std::string(kRestoredThenMain) + "Feb 02 2024 late\r\n");
    EXPECT_FALSE(os.HasFile("logs/node1.bak"));
  }
}

TEST(RestorePutBack, AMissingMainLogIsMadeFromTheDays) {
  FakePlatform os;
  LayNodeDays(os);
  EXPECT_EQ(Restore(os, {"--put-back", "/bbs", "node1", "2023-12-30", "2024-01-01"}), kRestored);
  EXPECT_EQ(os.FileBytes("logs/node1.log"), "Dec 30 2023 a\r\nDec 30 2023 b\r\nJan 01 2024 c\r\n");
  EXPECT_FALSE(os.HasFile("logs/node1.bak"));
}

TEST(RestorePutBack, ADayUnreadOrALogHeldLeavesTheLogAsItWas) {
  struct Case {
    const char* why;
    void (*set_up)(FakePlatform&);
    const char* said;
  };
  const Case cases[] = {
      {"a day unread", [](FakePlatform& os) { os.AddOddEntry("logs/2024/Jan/01/node1.log"); },
       "tarnwick-restore: logs/2024/Jan/01/node1.log is no plain file: not read\n"
       "tarnwick-restore: nothing put back into logs/node1.log\n"},
      {"the log held by another program",
       [](FakePlatform& os) { os.HoldForWriting("logs/node1.log"); },
       "tarnwick-restore: cannot put the lines back into logs/node1.log: Access denied\n"},
      {"the disk full", [](FakePlatform& os) { os.FailOperation("Write", kDiskFull, "node1.bak"); },
       "tarnwick-restore: cannot put the lines back into logs/node1.log: Disk Full\n"},
      {"another run for ever", [](FakePlatform& os) { os.LockElsewhere("logs", true); },
       "tarnwick-restore: waiting for another run in this directory to finish\n"
       "tarnwick-restore: another run holds logs: Access denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakePlatform os;
    LayNodeDays(os);
    os.AddFile("logs/node1.log", kMainLog);
    c.set_up(os);
    EXPECT_EQ(Restore(os, {"--put-back", "/bbs", "node1", "2023-12-30", "2024-02-01"}),
              kNotRestored);
    EXPECT_EQ(os.Stderr(), c.said);
    EXPECT_EQ(os.FileBytes("logs/node1.log"), kMainLog);
    EXPECT_FALSE(os.HasFile("logs/node1.bak"));
  }
}

TEST(RestorePutBack, WaitsForARunUnderWay) {
  FakePlatform os;
  LayNodeDays(os);
  os.AddFile("logs/node1.log", kMainLog);
  os.LockElsewhere("logs");
  EXPECT_EQ(Restore(os, {"--put-back", "/bbs", "node1", "2024-01-31", "2024-02-01"}), kRestored);
  EXPECT_EQ(os.Stderr(), "tarnwick-restore: waiting for another run in this directory to finish\n");
  EXPECT_EQ(os.LongestLockWait(), std::chrono::hours(1));
  EXPECT_EQ(os.FileBytes("logs/node1.log"), kRestoredThenMain);
}

}  // namespace
}  // namespace tarnwick
