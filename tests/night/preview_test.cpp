#include "tarnwick/night/preview.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/night/night.h"
#include "testing/fake.h"
#include "tests/night/record_lines.h"

namespace tarnwick {
namespace {

// The lines of a record that tell of a log: "node1.log: ...".
std::vector<std::string> LogLines(const std::vector<std::string>& record) {
  std::vector<std::string> logs;
  for (const std::string& line : record) {
    const std::size_t colon = line.find(".log: ");
    if (colon != std::string::npos && line.find(' ') > colon) logs.push_back(line);
  }
  return logs;
}

// Every file below the BBS directory with its bytes and last-write day.
using Snapshot = std::map<std::string, std::pair<std::string, CivilDate>>;
Snapshot Snap(const FakePlatform& os) {
  Snapshot snap;
  for (const std::string& path : os.FilesUnder("/bbs")) {
    snap[path] = {os.FileBytes(path), os.Modified(path)};
  }
  return snap;
}

class Previews : public testing::Test {
 protected:
  Previews() { os.AddDir("/tmp"); }
  // The record of one call, from where standard output stood.
  std::vector<std::string> Take(const std::vector<std::string>& words, int* status) {
    const std::size_t from = os.Stdout().size();
    *status = NightMain(os, words);
    return Lines(os.Stdout().substr(from));
  }
  // Nothing stays in the temporary directory, and nothing stays open.
  void ExpectWorkDirGone() {
    EXPECT_FALSE(os.HasDir("/tmp/tarnwick-night.1"));
    EXPECT_TRUE(os.FilesUnder("/tmp").empty());
    EXPECT_EQ(os.OpenCount(), 0u);
    for (const std::string& dir : os.OpenDirs()) {
      EXPECT_EQ(dir.find("/tmp"), std::string::npos) << dir;
    }
  }
  FakePlatform os;
};

TEST_F(Previews, TellWhatTheNightThenDoesAndChangeNothing) {
  os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
  os.AddFile("logs/node2.log", "Mar 14 2024 10:00 new\r\n");
  // A server line's year comes from its log's last-write time: a copy with
  // today's time would keep this line, a year old, as new.
  os.AddFile("logs/server_binkp.log", "Mar 14 10:00:00 a\r\nMar 14 11:00:00 b\r\n");
  os.SetModified("logs/server_binkp.log", {2023, 3, 14});
  os.AddFile("logs/node3.bak", "Jan 05 2024 10:00 found nowhere else\r\n");
  os.AddFile("logs/2024/Jan/02/node9.log", "not copied\r\n");
  const Snapshot before = Snap(os);
  int status = -1;
  const std::vector<std::string> preview = Take({"--preview", "/bbs", "30"}, &status);
  EXPECT_EQ(Snap(os), before);
  ExpectWorkDirGone();
  EXPECT_EQ(os.Stderr(), "");
  ASSERT_GE(preview.size(), 2u);
  EXPECT_EQ(preview[1],
            "Preview: tarnwick 30 on a copy of 4 files (145 bytes) of /bbs/logs; nothing in /bbs "
            "is changed");
  int night_status = -1;
  const std::vector<std::string> night = Take({"/bbs", "30"}, &night_status);
  EXPECT_EQ(status, night_status);
  EXPECT_FALSE(LogLines(night).empty());
  EXPECT_EQ(LogLines(preview), LogLines(night)) << os.Stdout();
  EXPECT_TRUE(HasLine(preview, "server_binkp.log: 2 -> 1 lines; archived into Mar/14 (1 day)"))
      << os.Stdout();
}

TEST_F(Previews, LeaveOutTheDaysTheRealTreeHoldsAsTheNightThen) {
  os.AddFile("logs/node1.log",
             "Feb 01 2024 10:00 old\r\nFeb 02 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
  int status = -1;
  (void)Take({"/bbs", "30"}, &status);
  // A later line for a day the real tree holds: the real file ends with
  // other lines than the copy's, so that day counts.
  os.AddFile("logs/node1.log", "Feb 02 2024 11:00 late\r\nMar 14 2024 10:00 new\r\n");
  const Snapshot before = Snap(os);
  const std::vector<std::string> preview = Take({"--preview", "/bbs", "30"}, &status);
  EXPECT_EQ(Snap(os), before);
  ExpectWorkDirGone();
  const std::vector<std::string> night = Take({"/bbs", "30"}, &status);
  EXPECT_EQ(LogLines(preview), LogLines(night)) << os.Stdout();
  EXPECT_TRUE(HasLine(night, "node1.log: 2 -> 1 lines; archived into 2024/Feb/02 (1 day)"))
      << os.Stdout();
  // Once more with the kept line only: the day it went to is the real
  // tree's already, and the night archives nothing.
  const std::vector<std::string> again = Take({"--preview", "/bbs", "30"}, &status);
  EXPECT_TRUE(HasLine(again, "node1.log: 1 -> 1 lines; nothing archived")) << os.Stdout();
  EXPECT_EQ(LogLines(again), LogLines(Take({"/bbs", "30"}, &status)));
}

// Where a log's ownership cannot be given to its copy (Windows has no
// permission bits to give), the copy still bears its read-only mark: the
// preview meets the read-only log the night meets.
TEST_F(Previews, KeepAReadOnlyLogReadOnlyWhereItsOwnershipIsNotGiven) {
  os.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
  os.SetReadOnly("logs/node1.log");
  os.FailOperation("CopyOwnership", kNotSupported, "/tmp/");
  const Snapshot before = Snap(os);
  int status = -1;
  const std::vector<std::string> preview = Take({"--preview", "/bbs", "30"}, &status);
  EXPECT_EQ(Snap(os), before);
  ExpectWorkDirGone();
  int night_status = -1;
  const std::vector<std::string> night = Take({"/bbs", "30"}, &night_status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(night_status, 1);
  EXPECT_EQ(LogLines(preview), LogLines(night)) << os.Stdout();
  const auto alarms = [](const std::vector<std::string>& record) {
    std::vector<std::string> found;
    for (const std::string& line : record) {
      if (line.starts_with("tarnwick: ")) found.push_back(line);
    }
    return found;
  };
  ASSERT_EQ(alarms(night).size(), 1u) << os.Stdout();
  EXPECT_NE(alarms(night)[0].find("node1.log was not replaced: it is read-only"),
            std::string::npos);
  // The copy's temporary file is named where the copy stood; the rest is
  // the night's own alarm.
  ASSERT_EQ(alarms(preview).size(), 1u) << os.Stdout();
  EXPECT_EQ(alarms(preview)[0].substr(0, 60), alarms(night)[0].substr(0, 60));
}

TEST_F(Previews, StopWithTheirAlarmInTheRecordAndRemoveTheirCopy) {
  const struct {
    const char* name;
    void (*set_up)(FakePlatform&);
    int status;
    const char* line;       // in the record
    bool real_changes;      // the set-up plays another program on the real logs
    const char* untouched;  // no operation names this, if given
  } rows[] = {
      {"a link or FIFO in a log's place is neither followed nor copied",
       [](FakePlatform& os) { os.AddOddEntry("logs/node2.log"); }, 0,
       "Preview: logs/node2.log is no plain file: it was neither followed nor copied", false,
       nullptr},
      {"a log put aside for a link after it was listed",
       [](FakePlatform& os) {
         os.AddFile("logs/node2.log", "Feb 01 2024 10:00 old\r\n");
         // Called through a copy: the count is kept outside it.
         auto opened = std::make_shared<int>(0);
         os.before_each = [&os, opened](const std::string& op, const std::string& name) {
           if (op == "OpenRead" && name == "/bbs/logs/node2.log" && ++*opened == 2) {
             os.before_each = nullptr;
             os.MakeAnew("logs/node2.log", "");
             os.AddOddEntry("logs/node2.log");
           }
         };
       },
       0, "Preview: logs/node2.log is no plain file", true, nullptr},
      {"a log that grows past the bound while it is copied",
       [](FakePlatform& os) {
         auto opened = std::make_shared<int>(0);
         os.before_each = [&os, opened](const std::string& op, const std::string& name) {
           if (op == "OpenRead" && name == "/bbs/logs/node1.log" && ++*opened == 2) {
             os.before_each = nullptr;
             os.AddFile("logs/node1.log", std::string(200000, 'x'));
           }
         };
       },
       2, "passed 92 bytes, twice their size when it began", true, nullptr},
      {"a temporary directory without room", [](FakePlatform& os) { os.SetFreeSpace(50); }, 2,
       "tarnwick: the preview needs 1 KB in /tmp/tarnwick-night.1 (a copy of the logs and what "
       "the run writes there), but only 1 KB are free there",
       false, nullptr},
      {"no temporary directory", [](FakePlatform& os) { os.SetTempDir("/elsewhere"); }, 2,
       "tarnwick: the preview could not make its work directory", false, nullptr},
      {"a failed write into the copy",
       [](FakePlatform& os) { os.FailOperation("Write", kDiskFull, "/tmp/"); }, 2,
       "tarnwick: the preview could not copy /bbs/logs/node1.log into /tmp/tarnwick-night.1", false,
       nullptr},
      {"an interruption while copying", [](FakePlatform& os) { os.AskStop(); }, 2,
       "tarnwick: the preview was interrupted while it copied the logs", false, nullptr},
      {"an interruption during the run",
       [](FakePlatform& os) {
         os.on_stop_asked = [&os] { return os.HasDir("/tmp/tarnwick-night.1/logs/2024"); };
       },
       2, "tarnwick: the preview was interrupted: its copy was removed", false, nullptr},
      // The run on the copy ends after the turn the interruption came in:
      // node2.log's turn would write its temporary file there.
      {"an interruption during a log's turn",
       [](FakePlatform& os) {
         os.AddFile("logs/node2.log", "Feb 02 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
         os.on_stop_asked = [&os] { return os.HasDir("/tmp/tarnwick-night.1/logs/2024/Feb/01"); };
       },
       2, "tarnwick: the preview was interrupted: its copy was removed", false,
       "/tmp/tarnwick-night.1/logs/node2.bak"},
      // As on a root run whose logs is a link of the board's to a directory
      // the board may not read: nothing is made nor copied.
      {"logs refused",
       [](FakePlatform& os) { os.FailOperation("HoldRunDirs", kAccessDenied, "/bbs/logs"); }, 2,
       "tarnwick: no logs directory in /bbs: tarnwick was not run", false, "/tmp"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePlatform night;
    night.AddDir("/tmp");
    night.AddFile("logs/node1.log", "Feb 01 2024 10:00 old\r\nMar 14 2024 10:00 new\r\n");
    row.set_up(night);
    const Snapshot before = Snap(night);
    EXPECT_EQ(NightMain(night, {"--preview", "/bbs", "30"}), row.status);
    const std::vector<std::string> record = Lines(night.Stdout());
    EXPECT_TRUE(HasLine(record, row.line)) << night.Stdout();
    EXPECT_TRUE(record.back().starts_with("exit status " + std::to_string(row.status)))
        << night.Stdout();
    // A preview's alarms are in its record; one that could not be made is
    // told on standard error too, as a night that was not run is.
    std::string told;
    for (const std::string& line : record) {
      if (line.starts_with("tarnwick: ")) told += line + "\n";
    }
    EXPECT_EQ(night.Stderr(), row.status == 0 ? std::string() : told);
    if (!row.real_changes) {
      EXPECT_EQ(Snap(night), before);
    }
    EXPECT_FALSE(night.HasDir("/tmp/tarnwick-night.1"));
    EXPECT_EQ(night.OpenCount(), 0u);
    if (row.untouched != nullptr) {
      for (const std::string& op : night.Journal()) {
        EXPECT_EQ(op.find(row.untouched), std::string::npos) << op;
      }
    }
  }
}

TEST(PreviewDays, TheDaysTheRealTreeHoldsAreTakenOutOfTheirLogsLine) {
  const LineDay dec20{"", "Dec", "20"}, dec31{"", "Dec", "31"}, jan02{"", "Jan", "02"};
  const LineDay feb01{"2024", "Feb", "01"}, feb13{"2024", "Feb", "13"};
  const struct {
    const char* name;
    const char* log;
    LineDay first, last;  // as the copy's run archived
    std::size_t count;
    std::vector<ArchiveDay> written, held;
    const char* text;
  } rows[] = {
      {"the first day held",
       "node1.log",
       feb01,
       feb13,
       2,
       {{"node1.log", feb01}, {"node1.log", feb13}},
       {{"node1.log", feb01}},
       "node1.log: 9 -> 1 lines; archived into 2024/Feb/13 (1 day)"},
      {"another log's day held",
       "node1.log",
       feb01,
       feb13,
       2,
       {{"node1.log", feb01}, {"node1.log", feb13}},
       {{"node2.log", feb01}},
       "node1.log: 9 -> 1 lines; archived into 2024/Feb/01 .. 2024/Feb/13 (2 days)"},
      {"every day held",
       "node1.log",
       feb01,
       feb01,
       1,
       {{"node1.log", feb01}},
       {{"node1.log", feb01}},
       "node1.log: 9 -> 1 lines; nothing archived"},
      // A server log's days have no year: December comes before the
      // January after it.
      {"across New Year",
       "server_binkp.log",
       dec20,
       jan02,
       3,
       {{"server_binkp.log", jan02}, {"server_binkp.log", dec31}, {"server_binkp.log", dec20}},
       {{"server_binkp.log", dec20}},
       "server_binkp.log: 9 -> 1 lines; archived into Dec/31 .. Jan/02 (2 days)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogLine line;
    line.log = row.log;
    line.lines_before = 9;
    line.lines_after = 1;
    line.days.first = row.first;
    line.days.last = row.last;
    line.days.count = row.count;
    std::vector<LogLine> logs{line};
    LeaveOut(logs, row.held, row.written);
    EXPECT_EQ(LogLineText(logs[0]), row.text);
  }
}

TEST(PreviewCopy, TakesTheMainLogsAndTheirTemporaryFilesOnly) {
  for (const char* name : {"node1.log", "mutil.log", "node1.bak", "node1.bak.2"}) {
    EXPECT_TRUE(IsCopied(name)) << name;
  }
  for (const char* name : {".log", "2024", "node1.txt", ".tarnwick-lock"}) {
    EXPECT_FALSE(IsCopied(name)) << name;
  }
}

}  // namespace
}  // namespace tarnwick
