#include "tarnwick/night/night.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnwick/night/captured_platform.h"
#include "tarnwick/night/record.h"
#include "testing/fake.h"
#include "tests/night/record_lines.h"

namespace tarnwick {
namespace {

LineDay Day(const char* year, const char* month, const char* day) { return {year, month, day}; }

TEST(RecordText, EachLogLineAsTheRecordHasAlwaysSpeltIt) {
  using State = LogLine::State;
  const struct {
    LogLine line;
    const char* text;
  } rows[] = {
      {{"node1.log",
        State::kHandled,
        120,
        30,
        {Day("2024", "Feb", "01"), Day("2024", "Feb", "13"), 13}},
       "node1.log: 120 -> 30 lines; archived into 2024/Feb/01 .. 2024/Feb/13 (13 days)"},
      {{"node2.log",
        State::kHandled,
        5,
        4,
        {Day("2024", "Feb", "01"), Day("2024", "Feb", "01"), 1}},
       "node2.log: 5 -> 4 lines; archived into 2024/Feb/01 (1 day)"},
      {{"node3.log", State::kHandled, 7, 7, {}}, "node3.log: 7 -> 7 lines; nothing archived"},
      // A server log's days without a year level, across New Year: in the
      // order the lines came, never sorted by name.
      {{"server_binkp.log", State::kHandled, 9, 1, {Day("", "Dec", "20"), Day("", "Jan", "02"), 5}},
       "server_binkp.log: 9 -> 1 lines; archived into Dec/20 .. Jan/02 (5 days)"},
      {{"node4.log", State::kFailedAt, 40, 0, {}},
       "node4.log: 40 lines; not handled (the run failed at it)"},
      {{"node5.log", State::kNotHandled, 0, 0, {}}, "node5.log: 0 lines; not handled"},
      {{"node6.log", State::kFailedAt, std::nullopt, 0, {}},
       "node6.log: lines not counted; not handled (the run failed at it)"},
  };
  for (const auto& row : rows) EXPECT_EQ(LogLineText(row.line), row.text);
}

TEST(RecordText, StampEscapesAndStatus) {
  EXPECT_EQ(Stamp({{2024, 3, 15}, 3, 0, 0, 0}), "2024-03-15 03:00:00 +0000");
  EXPECT_EQ(Stamp({{2024, 7, 1}, 23, 59, 7, -270}), "2024-07-01 23:59:07 -0430");
  EXPECT_EQ(Stamp({{2024, 7, 1}, 1, 2, 3, 120}), "2024-07-01 01:02:03 +0200");
  EXPECT_EQ(Escaped(std::string("a\\b\nc\033[2J\177d\0e", 13)), "a\\b\\012c\\033[2J\\177d\\000e");
  EXPECT_EQ(OutputLines("one\r\ntwo\nthree\rstill"),
            (std::vector<std::string>{"one", "two", "three\\015still"}));
  EXPECT_EQ(StatusLine(0, 0), "exit status 0");
  EXPECT_EQ(StatusLine(1, 0), "exit status 1 (the run's: 0)");
  EXPECT_EQ(StatusLine(2, std::nullopt), "exit status 2");
}

// A backslash reads as itself unless an escape could be read into it:
// every escaped text reads back as exactly one text.
TEST(RecordText, ABackslashIsEscapedOnlyWhereItCouldStartAnEscape) {
  const struct {
    std::string text, shown;
  } rows[] = {
      {"C:\\Mystic BBS\\logs", "C:\\Mystic BBS\\logs"},
      {"C:\\2024\\7", "C:\\1342024\\1347"},
      {"C:\\8\\9", "C:\\8\\9"},
      {"trailing\\", "trailing\\134"},
      {"\\012", "\\134012"},
      {"\\\\n", "\\\\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(Escaped(row.text), row.shown) << row.text;
  // Two texts put side by side read as the two of them.
  EXPECT_EQ(Escaped("a\\") + Escaped("012"), "a\\134012");
}

TEST(RecordText, APathIsShownWithTheSeparatorItsDirectoryIsWrittenWith) {
  EXPECT_EQ(ShownPath("/opt/mystic", {"logs", "node1.bak"}), "/opt/mystic/logs/node1.bak");
  EXPECT_EQ(ShownPath("/opt/mystic/", {"logs"}), "/opt/mystic/logs");
  EXPECT_EQ(ShownPath("/opt/my\nstic", {"logs"}), "/opt/my\\012stic/logs");
  EXPECT_EQ(ShownBelow("/opt/mystic", {"logs", "node1.log"}), "logs/node1.log");
#ifdef _WIN32
  EXPECT_EQ(ShownPath("C:\\Mystic BBS", {"logs", "node1.bak"}), "C:\\Mystic BBS\\logs\\node1.bak");
  EXPECT_EQ(ShownPath("C:\\", {"logs"}), "C:\\logs");
  EXPECT_EQ(ShownPath("C:", {"logs"}), "C:logs");
  EXPECT_EQ(ShownPath("mystic", {"logs"}), "mystic\\logs");
  EXPECT_EQ(ShownPath("C:/Mystic", {"logs"}), "C:/Mystic/logs");
  EXPECT_EQ(ShownBelow("C:\\Mystic", {"logs", "node1.log"}), "logs\\node1.log");
#else
  EXPECT_EQ(ShownPath("mystic", {"logs"}), "mystic/logs");
  EXPECT_EQ(ShownPath("dir\\\\", {"logs"}), "dir\\\\/logs");
#endif
}

TEST(RecordText, AnEnormousOutputKeepsItsStartAndEndAndSaysWhatWasLeftOut) {
  BoundedText text(10, 10);
  for (int i = 0; i < 1000; ++i) text.Add("0123456789");
  text.Add("the end.\n");
  const std::string kept = text.Text();
  EXPECT_TRUE(kept.starts_with("0123456789\n[")) << kept;
  EXPECT_TRUE(kept.ends_with("\n9the end.\n")) << kept;
  EXPECT_NE(kept.find("[9989 bytes of the run's output left out]"), std::string::npos) << kept;
  EXPECT_LT(kept.size(), 80u);
}

TEST(Arguments, TheCommandLinesTaken) {
  EXPECT_FALSE(ParseNightArgs({}));
  EXPECT_FALSE(ParseNightArgs({"/bbs"}));
  EXPECT_FALSE(ParseNightArgs({"/bbs", "30", "x"}));
  const auto plain = ParseNightArgs({"/bbs", "30"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->directory, "/bbs");
  EXPECT_EQ(plain->days, "30");
  EXPECT_FALSE(plain->preview);
  for (const char* flag : {"--preview", "/preview"}) {
    const auto preview = ParseNightArgs({flag, "/bbs", "30"});
    ASSERT_TRUE(preview) << flag;
    EXPECT_TRUE(preview->preview) << flag;
  }
}

// Whole nights over the in-memory platform: today is 15 March 2024 and the
// nights keep 30 days.
class Nights : public testing::Test {
 protected:
  int Night() { return NightMain(os, {"/bbs", "30"}); }
  std::vector<std::string> Record() const { return Lines(os.Stdout()); }
  FakePlatform os;
};

TEST_F(Nights, AGoodNightRecordsEachLogAndRaisesNoAlarm) {
  os.AddFile("logs/node1.log",
             "Feb 01 2024 10:00 old\r\nFeb 02 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
  os.AddFile("logs/node2.log", "Mar 14 2024 10:00 new\r\n");
  EXPECT_EQ(Night(), 0) << os.Stderr();
  const std::vector<std::string> record = Record();
  ASSERT_GE(record.size(), 4u);
  EXPECT_EQ(record.front(), "2024-03-15 03:00:00 +0000");
  EXPECT_TRUE(
      HasLine(record, "node1.log: 3 -> 1 lines; archived into 2024/Feb/01 .. 2024/Mar/14 (3 days)"))
      << os.Stdout();
  EXPECT_TRUE(HasLine(record, "node2.log: 1 -> 1 lines; archived into 2024/Mar/14 (1 day)"))
      << os.Stdout();
  EXPECT_EQ(record.back(), "exit status 0");
  EXPECT_EQ(os.Stderr(), "");
  EXPECT_EQ(os.Base(), "/bbs");
}

TEST_F(Nights, EachCauseRaisesItsAlarmInTheRecordAndOnStandardError) {
  const struct {
    const char* name;
    void (*set_up)(FakePlatform&);
    int status;
    const char* alarm;
    const char* log_line;
  } rows[] = {
      {"read-only log",
       [](FakePlatform& os) {
         os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
         os.SetReadOnly("logs/node1.log");
       },
       1, "node1.log was not replaced: it is read-only", "node1.log: 2 -> 2 lines"},
      {"log held open by another program",
       [](FakePlatform& os) {
         os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\n");
         os.AddFile("logs/node2.log", "Feb 01 2024 10:00 old\r\nFeb 01 2024 11:00 old\r\n");
         os.HoldForWriting("logs/node1.log");
         os.SetHolders("logs/node1.log", {"1234 (mystic)", "99 (a\033b)"});
       },
       217, "node1.log is held open by another program (1234 (mystic), 99 (a\\033b)), so",
       "node2.log: 2 lines; not handled"},
      {"an earlier temporary file holding lines the log lacks",
       [](FakePlatform& os) {
         os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
         os.AddFile("logs/node1.bak", "Jan 05 2024 10:00 found nowhere else\r\n");
       },
       1,
       "an earlier temporary file of node1.log was set aside as /bbs/logs/node1.bak.1: it may hold",
       "node1.log: 2 -> 1 lines"},
      {"a log deleted whose temporary file could not take its name",
       [](FakePlatform& os) {
         os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
         os.FailOperation("Rename", kAccessDenied, "node1.bak");
       },
       1,
       "node1.log was deleted but its temporary file could not take its name: its kept lines "
       "are in /bbs/logs/node1.bak, which the next run puts back",
       "node1.log: 2 -> 2 lines"},
      {"a log made anew by another program in the swap",
       [](FakePlatform& os) {
         os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
         os.FailOperation("ReplaceFile", kNotRenamed, "node1");
         os.before_each = [&os](const std::string& op, const std::string&) {
           if (op != "ReplaceFile") return;
           os.MakeAnew("logs/node1.log", "Mar 15 2024 02:59 anew\r\n");
           os.before_each = nullptr;
         };
       },
       1,
       "node1.log was made anew by another program during the run, or moved away once replaced: "
       "its temporary file /bbs/logs/node1.bak holds lines the log lacks. The next run sets that "
       "file aside and names it again",
       "node1.log: 2 -> 2 lines"},
      {"a fixed log held open at the start",
       [](FakePlatform& os) {
         os.AddFile("logs/mutil.log", "");
         os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\n");
         os.HoldForWriting("logs/mutil.log");
       },
       217, "mutil.log is held open by another program", "node1.log: 1 lines; not handled"},
      {"a log held open after one that is read-only",
       [](FakePlatform& os) {
         os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
         os.SetReadOnly("logs/node1.log");
         os.AddFile("logs/node2.log", "Feb 01 2024 10:00 old\r\n");
         os.HoldForWriting("logs/node2.log");
       },
       217, "node2.log is held open by another program",
       "node1.log was not replaced: it is read-only"},
      {"an empty line in a node log",
       [](FakePlatform& os) {
         os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\n\r\nMar 14 2024 10:00 new\r\n");
         os.AddFile("logs/node3.log", "Feb 01 2024 10:00 old\r\n");
       },
       217, "at line 2 of node1.log: EConvertError", "node3.log: 1 lines; not handled"},
      {"a full disk",
       [](FakePlatform& os) {
         os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
         os.SetFreeSpace(20);
       },
       217, "the disk is full, writing /bbs/logs/2024/Feb/01/node1.log",
       "node1.log: 2 lines; not handled (the run failed at it)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform night;
    row.set_up(night);
    EXPECT_EQ(NightMain(night, {"/bbs", "30"}), row.status);
    const std::vector<std::string> record = Lines(night.Stdout());
    EXPECT_TRUE(HasLine(record, row.alarm)) << night.Stdout();
    EXPECT_TRUE(HasLine(Lines(night.Stderr()), row.alarm)) << night.Stderr();
    EXPECT_TRUE(HasLine(record, row.log_line)) << night.Stdout();
    EXPECT_TRUE(record.back().starts_with("exit status " + std::to_string(row.status)))
        << night.Stdout();
    if (row.status == 217) {
      EXPECT_NE(night.Stderr().find("An unhandled exception occurred"), std::string::npos)
          << "the run's failure report follows the alarms";
    }
  }
}

TEST_F(Nights, NothingIsRunWithoutLogsOrWithAWrongCommandLine) {
  EXPECT_EQ(NightMain(os, {"/bbs", "30"}), 2);
  EXPECT_TRUE(
      HasLine(Lines(os.Stderr()), "tarnwick: no logs directory in /bbs: tarnwick was not run"));
  EXPECT_EQ(Record().back(), "exit status 2");
  FakePlatform other;
  EXPECT_EQ(NightMain(other, {"30"}), 2);
  EXPECT_TRUE(HasLine(Lines(other.Stderr()), "usage: tarnwick-night"));
  EXPECT_EQ(other.Stdout(), "");
  // A preview that could not be made tells it in its record and, as a
  // night that was not run, on standard error.
  EXPECT_EQ(NightMain(other, {"--preview", "/bbs", "30"}), 2);
  EXPECT_TRUE(HasLine(Lines(other.Stdout()), "tarnwick: no logs directory in /bbs"));
  EXPECT_TRUE(HasLine(Lines(other.Stderr()), "tarnwick: no logs directory in /bbs"))
      << other.Stderr();
}

TEST_F(Nights, ATemporaryFileSetAsideIsNamedOnTheNightThatSetItAsideOnly) {
  os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
  os.AddFile("logs/node1.bak", "Jan 05 2024 10:00 found nowhere else\r\n");
  EXPECT_EQ(Night(), 1);
  ASSERT_TRUE(os.HasFile("logs/node1.bak.1"));
  FakePlatform next;
  next.AddFile("logs/node1.log", os.FileBytes("logs/node1.log"));
  next.AddFile("logs/node1.bak.1", os.FileBytes("logs/node1.bak.1"));
  EXPECT_EQ(NightMain(next, {"/bbs", "30"}), 0) << next.Stderr();
  EXPECT_EQ(next.Stderr(), "");
}

TEST_F(Nights, AnAlarmIsToldOnceWhereStandardOutputAndErrorAreOneFile) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "one file" : "two");
    FakePlatform night;
    night.ShareConsole(shared);
    night.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
    night.SetReadOnly("logs/node1.log");
    EXPECT_EQ(NightMain(night, {"/bbs", "30"}), 1);
    EXPECT_TRUE(HasLine(Lines(night.Stdout()), "tarnwick: node1.log was not replaced"));
    EXPECT_EQ(HasLine(Lines(night.Stderr()), "tarnwick: node1.log was not replaced"), !shared)
        << night.Stderr();
  }
}

TEST_F(Nights, TheRunGetsAnEmptyStandardInputAndItsConsoleIsKept) {
  os.SetStdin("a line nobody should read\n");
  os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
  os.SetReadOnly("logs/node1.log");
  EXPECT_EQ(Night(), 1);
  EXPECT_EQ(os.StdinConsumed(), 0u);
  EXPECT_TRUE(HasLine(Record(), "Could not delete file")) << os.Stdout();
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// node1.log is handled on every try, node2.log is held open by another
// program until `free_after` pauses have passed (never, for -1).
struct BusyNight {
  explicit BusyNight(int free_after) {
    os.AddFile("logs/node1.log", "Feb 01 2024 10:00 one old\r\nMar 14 2024 10:00 one new\r\n");
    os.AddFile("logs/node2.log", "Feb 01 2024 10:00 two old\r\nMar 14 2024 10:00 two new\r\n");
    os.HoldForWriting("logs/node2.log");
    os.on_pause = [this, free_after](std::chrono::milliseconds) {
      if (++pauses == free_after) os.LetGo("logs/node2.log");
    };
  }
  FakePlatform os;
  int pauses = 0;
};

TEST(BusyLogs, ANightWaitsForALogHeldOpenAndTakesTheRunAgainWithoutDoublingAnything) {
  BusyNight night(3);
  EXPECT_EQ(NightMain(night.os, {"--wait-busy", "600", "/bbs", "30"}), 0) << night.os.Stdout();
  EXPECT_EQ(night.pauses, 3);
  EXPECT_EQ(night.os.Paused(), std::chrono::milliseconds(3 * kBusyStep));
  const std::vector<std::string> record = Lines(night.os.Stdout());
  EXPECT_TRUE(HasLine(record, "The run was taken 4 times")) << night.os.Stdout();
  EXPECT_TRUE(HasLine(record, "node2.log: 2 -> 1 lines; archived into")) << night.os.Stdout();
  EXPECT_EQ(record.back(), "exit status 0");
  EXPECT_EQ(night.os.Stderr(), "") << "a log let go in time raises no alarm";
  EXPECT_EQ(Count(night.os.FileBytes("logs/2024/Feb/01/node1.log"), "one old"), 1u);
  EXPECT_EQ(Count(night.os.FileBytes("logs/2024/Feb/01/node2.log"), "two old"), 1u);
  EXPECT_EQ(night.os.OpenCount(), 0u) << "every try's files are closed";
}

TEST(BusyLogs, ALogHeldForGoodEndsTheNightAfterTheWaitWithItsAlarm) {
  const struct {
    const char* wait;
    int pauses;
  } rows[] = {{"60", 6}, {"0", 0}, {"5", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.wait);
    BusyNight night(-1);
    EXPECT_EQ(NightMain(night.os, {"--wait-busy", row.wait, "/bbs", "30"}), 217);
    EXPECT_EQ(night.pauses, row.pauses);
    EXPECT_TRUE(HasLine(Lines(night.os.Stderr()), "node2.log is held open by another program"));
  }
  FakePlatform os;
  EXPECT_EQ(NightMain(os, {"--wait-busy", "soon", "/bbs", "30"}), 2);
  EXPECT_EQ(NightMain(os, {"--wait-busy", "9999999", "/bbs", "30"}), 2);
}

}  // namespace
}  // namespace tarnwick

#include "tarnwick/night/record_file.h"

namespace tarnwick {
namespace {

struct RecordedNight {
  RecordedNight() {
    os.AddDir("records");
    os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
  }
  int Night() { return NightMain(os, {"--record", "records/nights", "/bbs", "30"}); }
  FakePlatform os;
};

TEST(RecordFiles, NightsAreAppendedToTheFileAndNotPrinted) {
  RecordedNight night;
  EXPECT_EQ(night.Night(), 0) << night.os.Stderr();
  night.os.SetToday({2024, 3, 16});
  EXPECT_EQ(night.Night(), 0) << night.os.Stderr();
  EXPECT_EQ(night.os.Stdout(), "");
  const std::vector<std::string> lines = Lines(night.os.FileBytes("records/nights"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "2024-03-15 03:00:00 +0000");
  EXPECT_TRUE(HasLine(lines, "2024-03-16 03:00:00 +0000"));
  EXPECT_EQ(lines.back(), "exit status 0");
  EXPECT_TRUE(HasLine(lines, "node1.log: 2 -> 1 lines; archived into"));
}

TEST(RecordFiles, AFileGrownPastItsBoundKeepsItsLastNightsWhole) {
  for (const bool one_step : {false, true}) {
    SCOPED_TRACE(one_step ? "one-step swap" : "delete and rename");
    FakePlatform os;
    os.SetOneStepReplace(one_step);
    os.AddDir("records");
    RecordFile file(os);
    ASSERT_EQ(file.Open("records/nights"), kOk);
    const std::string body(1000, 'x');
    int nights = 0;
    std::uint64_t largest = 0;
    while (nights < 3000) {
      const std::string stamp = "2024-03-15 03:00:00 +0000\nnight " + std::to_string(++nights);
      ASSERT_EQ(file.Append(stamp + "\n" + body + "\nexit status 0\n", ""), kOk);
      largest = std::max<std::uint64_t>(largest, os.FileBytes("records/nights").size());
    }
    const std::string kept = os.FileBytes("records/nights");
    EXPECT_LE(largest, RecordFile::kMaxBytes);
    EXPECT_GE(kept.size(), RecordFile::kKeptBytes / 2);
    EXPECT_TRUE(IsNightStart(kept.substr(0, 26))) << kept.substr(0, 40);
    EXPECT_TRUE(kept.ends_with("night 3000\n" + body + "\nexit status 0\n"));
    EXPECT_FALSE(os.HasFile("records/nights.new"));
  }
}

TEST(RecordFiles, ARecordThatCannotBeKeptLeavesTheAlarmsOnStandardError) {
  const struct {
    const char* name;
    void (*set_up)(FakePlatform&);
    const char* alarm;
  } rows[] = {
      {"a link in the record's place", [](FakePlatform& os) { os.AddOddEntry("records/nights"); },
       "the night's record could not be written to records/nights"},
      {"no such directory", [](FakePlatform& os) { os.OtherDelete("records"); },
       "the record file records/nights cannot be kept"},
      {"a full disk",
       [](FakePlatform& os) {
         // Full once the run is over and the record is written.
         os.before_each = [&os](const std::string&, const std::string& name) {
           if (name.ends_with("records/nights")) os.SetFreeSpace(0);
         };
       },
       "the night's record could not be written"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedNight night;
    night.os.SetReadOnly("logs/node1.log");  // an alarm of the night itself
    row.set_up(night.os);
    EXPECT_EQ(night.Night(), 1);
    const std::vector<std::string> errors = Lines(night.os.Stderr());
    EXPECT_TRUE(HasLine(errors, "node1.log was not replaced")) << night.os.Stderr();
    EXPECT_TRUE(HasLine(errors, row.alarm)) << night.os.Stderr();
    EXPECT_TRUE(HasLine(Lines(night.os.Stdout()), "node1.log: 2 -> 2 lines")) << night.os.Stdout();
  }
}

TEST(RecordFiles, ANightCutShortByAFullDiskIsClosedBeforeTheNextOneBegins) {
  FakePlatform os;
  os.AddDir("records");
  RecordFile file(os);
  ASSERT_EQ(file.Open("records/nights"), kOk);
  ASSERT_EQ(file.Append("2024-03-14 03:00:00 +0000\nexit status 0\n", "closing\n"), kOk);
  os.SetFreeSpace(30);
  EXPECT_EQ(file.Append("2024-03-15 03:00:00 +0000\nnode1.log: 2 -> 1 lines\n", "closing\n"),
            kDiskFull);
  os.SetFreeSpace(UINT64_MAX);
  ASSERT_EQ(file.Append("2024-03-16 03:00:00 +0000\nexit status 0\n", "closing\n"), kOk);
  const std::vector<std::string> lines = Lines(os.FileBytes("records/nights"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "(the record of the night before was cut short)");
  EXPECT_EQ(lines[lines.size() - 2], "2024-03-16 03:00:00 +0000");
  EXPECT_EQ(lines.back(), "exit status 0");
}

TEST(RecordFiles, NightStarts) {
  EXPECT_TRUE(IsNightStart("2024-03-15 03:00:00 +0000"));
  EXPECT_TRUE(IsNightStart("2024-03-15 03:00:00 -0430\nmore"));
  EXPECT_FALSE(IsNightStart("2024-03-15 03:00:00 +0000 trailing"));
  EXPECT_FALSE(IsNightStart("node1.log: 2 -> 1 lines"));
  EXPECT_FALSE(IsNightStart("2024-03-15 03:00:00"));
}

}  // namespace
}  // namespace tarnwick
