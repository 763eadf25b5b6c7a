#include "tarnwick/turn/turn.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/archive/day_dirs.h"
#include "tarnwick/dates/cutoff.h"
#include "tarnwick/turn/log_table.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

// One log's turn on its own, as the run hands it out: read on 15 March 2024
// keeping 30 days, so that the cutoff is 14 February 2024.
struct TurnCase {
  const char* why;
  const LogRow& row;
  std::string log;
  std::function<void(FakePlatform&)> setup = {};
  std::string run_year = {};  // the mutil log's, handed to a server log
  LogOutcome outcome = LogOutcome::kReplaced;
  std::optional<std::string> kept = {};
  std::string year = {};
  std::uint64_t lines_before = 0;
  std::uint64_t lines_after = 0;
  std::optional<LineDay> first = {};
  std::optional<LineDay> last = {};
  std::optional<std::size_t> day_count = {};  // checked where given
  std::vector<std::string> set_aside = {};
  // The failure's step, line and what it raised, when the turn fails.
  const char* step = nullptr;
  std::uint64_t line = 0;
  const char* raised = nullptr;
  // The main log afterwards; nothing where it is as it was.
  std::optional<std::string> log_after = {};
};

std::string Shown(const std::optional<LineDay>& day) {
  return day ? day->year + "/" + day->month + "/" + day->day : "none";
}

// What a failure raised, by kind, failure code and message.
std::string Described(const std::exception_ptr& raised) {
  if (!raised) return "nothing raised";
  try {
    std::rethrow_exception(raised);
  } catch (const EInOutError& e) {
    return "EInOutError " + std::to_string(e.code()) + ": " + e.message();
  } catch (const Exception& e) {
    return std::string(e.kind()) + ": " + e.message();
  } catch (...) {
  }
  return "something the run does not raise";
}

void ExpectTurn(const TurnCase& c) {
  SCOPED_TRACE(c.why);
  FakePlatform os;
  const std::int32_t number = c.row.layout == Layout::kNode ? 9 : 0;
  const std::string name = LogName(c.row, number);
  os.AddFile("logs\\" + name, c.log);
  if (c.setup) c.setup(os);
  Failures failures;
  Cutoff cutoff(os);
  cutoff.Set(30);
  DayDirs days(os, failures);
  TextFile out(os, failures), in(os, failures);
  out.AttachConsole(StdStream::kOutput);
  in.AttachConsole(StdStream::kInput);
  const Dir logs = os.HoldRunDirs("logs").logs;
  TextFile main(os, failures);
  main.Assign(logs, name);
  // The run opens these logs before any turn; the others open in theirs.
  if (c.row.opening == Opening::kAtStart) main.Reset();
  const TurnNeeds needs{os, failures, logs, cutoff, days, out, in};

  const TurnReport report = Turn(needs, c.row, number, main, c.run_year).Take();
  os.before_each = nullptr;
  EXPECT_EQ(report.log, name);
  EXPECT_EQ(report.outcome, c.outcome);
  EXPECT_EQ(report.kept.has_value(), c.kept.has_value());
  if (report.kept && c.kept) {
    EXPECT_EQ(report.kept->text, *c.kept);
  }
  EXPECT_EQ(Shown(report.days.first), Shown(c.first));
  EXPECT_EQ(Shown(report.days.last), Shown(c.last));
  EXPECT_EQ(report.set_aside, c.set_aside);
  if (c.day_count) {
    EXPECT_EQ(report.days.count, *c.day_count);
  }
  if (c.step == nullptr) {
    EXPECT_FALSE(report.failure) << Described(report.failure->raised);
    EXPECT_EQ(report.year, c.year);
    EXPECT_EQ(report.lines_before, c.lines_before);
    EXPECT_EQ(report.lines_after, c.lines_after);
  } else if (!report.failure) {
    ADD_FAILURE() << "the turn did not fail";
  } else {
    EXPECT_STREQ(report.failure->step, c.step);
    EXPECT_EQ(report.failure->line, c.line);
    EXPECT_EQ(Described(report.failure->raised), c.raised);
  }

  // A failed turn leaves the log open to the run, which ends; its own
  // files it has closed.
  if (main.IsOpen()) main.Close();
  (void)days.EndRun();
  EXPECT_EQ(os.OpenCount(), 0u);
  EXPECT_EQ(os.FileBytes("logs\\" + name), c.log_after.value_or(c.log));
}

const std::string kNodeLog = "Feb 01 2024 a\r\nFeb 10 2024 b\r\nFeb 14 2024 c\r\nFeb 15 2024 d\r\n";
const std::string kServerLog =
    "Feb 01 00:00:00 a\r\nFeb 01 01:00:00 b\r\nMar 01 00:00:00 c\r\nMar 02 00:00:00 d\r\n";

TEST(Turn, ReportsWhatItDidToANodeLog) {
  const TurnCase cases[] = {
      {.why = "old lines archived, the rest kept",
       .row = kNodeRow,
       .log = kNodeLog,
       .kept = "Feb 14 2024 c",
       .lines_before = 4,
       .lines_after = 2,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "14"},
       .day_count = 3,
       .log_after = "Feb 14 2024 c\r\nFeb 15 2024 d\r\n"},
      {.why = "a day whose lines an earlier run archived already is no day written",
       .row = kNodeRow,
       .log = kNodeLog,
       .setup =
           [](FakePlatform& os) {
             os.AddFile("logs\\2024\\Feb\\01\\node9.log", ArchiveHeader(41) + "Feb 01 2024 a\r\n");
           },
       .kept = "Feb 14 2024 c",
       .lines_before = 4,
       .lines_after = 2,
       .first = LineDay{"2024", "Feb", "10"},
       .last = LineDay{"2024", "Feb", "14"},
       .day_count = 2,
       .log_after = "Feb 14 2024 c\r\nFeb 15 2024 d\r\n"},
      {.why = "an earlier run's temporary file holding other lines is set aside and named",
       .row = kNodeRow,
       .log = kNodeLog,
       .setup =
           [](FakePlatform& os) { os.AddFile("logs\\node9.bak", "Jan 01 2024 only here\r\n"); },
       .kept = "Feb 14 2024 c",
       .lines_before = 4,
       .lines_after = 2,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "14"},
       .set_aside = {"node9.bak.1"},
       .log_after = "Feb 14 2024 c\r\nFeb 15 2024 d\r\n"},
      {.why = "a day that comes back counts once",
       .row = kNodeRow,
       .log = "Feb 01 2024 a\r\nFeb 02 2024 b\r\nFeb 01 2024 c\r\nFeb 15 2024 d\r\n",
       .kept = "Feb 15 2024 d",
       .lines_before = 4,
       .lines_after = 1,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "15"},
       .day_count = 3,
       .log_after = "Feb 15 2024 d\r\n"},
      {.why = "a separator ending the log stays on top",
       .row = kNodeRow,
       .log = "Feb 01 2024 a\r\n---\r\n",
       .kept = "---",
       .lines_before = 2,
       .lines_after = 1,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "01"},
       .log_after = "---\r\n"},
      {.why = "lines the board adds during the copy count before and after",
       .row = kNodeRow,
       .log = kNodeLog,
       .setup =
           [](FakePlatform& os) {
             os.before_each = [&os](const std::string& op, const std::string&) {
               if (op != "SyncFileSystem") return;
               const Handle board = os.OtherOpenAppend("logs\\node9.log");
               os.OtherAppend(board, "Mar 15 2024 e\r\n");
               os.OtherClose(board);
               os.before_each = nullptr;  // once; cleared last, being the call under way
             };
           },
       .kept = "Feb 14 2024 c",
       .lines_before = 5,
       .lines_after = 3,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "14"},
       .log_after = "Feb 14 2024 c\r\nFeb 15 2024 d\r\nMar 15 2024 e\r\n"},
      {.why = "a read-only log keeps its lines and keeps no line on top",
       .row = kNodeRow,
       .log = kNodeLog,
       .setup =
           [](FakePlatform& os) {
             os.SetReadOnly("logs\\node9.log");
             os.SetStdin("\n");
           },
       .outcome = LogOutcome::kTempSetAside,
       .lines_before = 4,
       .lines_after = 4,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "14"}},
      {.why = "an invalid date in the middle fails the read at its line",
       .row = kNodeRow,
       .log = "Feb 01 2024 a\r\nFeb 02 2024 b\r\nFeb 30 2024 c\r\nMar 01 2024 d\r\n",
       .outcome = LogOutcome::kNotHandled,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "02"},
       .step = "READNODE",
       .line = 3,
       .raised = "EConvertError: Invalid date"},
      {.why = "the archive file of a later day cannot be made",
       .row = kNodeRow,
       .log = kNodeLog,
       .setup =
           [](FakePlatform& os) {
             os.FailOperation("Create", kAccessDenied, "2024/Feb/10/node9.log");
           },
       .outcome = LogOutcome::kNotHandled,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "01"},
       .step = "READNODE",
       .line = 2,
       .raised = "EInOutError 5: Access denied"},
      {.why = "the temporary file cannot be made",
       .row = kNodeRow,
       .log = kNodeLog,
       .setup = [](FakePlatform& os) { os.FailOperation("Create", kAccessDenied, "node9.bak"); },
       .outcome = LogOutcome::kNotHandled,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "14"},
       .step = "RESETNODE",
       .line = 0,
       .raised = "EInOutError 5: Access denied"},
      {.why = "the log found cannot be opened",
       .row = kNodeRow,
       .log = kNodeLog,
       .setup = [](FakePlatform& os) { os.HoldForWriting("logs\\node9.log"); },
       .outcome = LogOutcome::kNotHandled,
       .step = "NODESCAN",
       .line = 0,
       .raised = "EInOutError 5: Access denied"},
  };
  for (const TurnCase& c : cases) ExpectTurn(c);
}

TEST(Turn, ReportsWhatItDidToAServerLog) {
  const TurnCase cases[] = {
      {.why = "under the mutil log's year",
       .row = kTelnetRow,
       .log = kServerLog,
       .run_year = "2024",
       .kept = "Mar 01 00:00:00 c",
       .lines_before = 4,
       .lines_after = 2,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Mar", "01"},
       .log_after = "Mar 01 00:00:00 c\r\nMar 02 00:00:00 d\r\n"},
      {.why = "without the mutil log's year, days without a year level",
       .row = kTelnetRow,
       .log = kServerLog,
       .kept = "Mar 01 00:00:00 c",
       .lines_before = 4,
       .lines_after = 2,
       .first = LineDay{"", "Feb", "01"},
       .last = LineDay{"", "Mar", "01"},
       .log_after = "Mar 01 00:00:00 c\r\nMar 02 00:00:00 d\r\n"},
      {.why = "a log its reader opens",
       .row = kFidopollRow,
       .log = kServerLog,
       .run_year = "2024",
       .kept = "Mar 01 00:00:00 c",
       .lines_before = 4,
       .lines_after = 2,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Mar", "01"},
       .log_after = "Mar 01 00:00:00 c\r\nMar 02 00:00:00 d\r\n"},
      {.why = "an invalid date fails the read at its line",
       .row = kTelnetRow,
       .log = "Feb 01 00:00:00 a\r\nFeb 30 00:00:00 b\r\nMar 02 00:00:00 c\r\n",
       .run_year = "2024",
       .outcome = LogOutcome::kNotHandled,
       .first = LineDay{"2024", "Feb", "01"},
       .last = LineDay{"2024", "Feb", "01"},
       .step = "READTELNET",
       .line = 2,
       .raised = "EConvertError: Invalid date"},
      {.why = "a log its reader cannot open fails the read before its first line",
       .row = kFidopollRow,
       .log = kServerLog,
       .setup = [](FakePlatform& os) { os.HoldForWriting("logs\\fidopoll.log"); },
       .outcome = LogOutcome::kNotHandled,
       .step = "READFIDO",
       .line = 0,
       .raised = "EInOutError 5: Access denied"},
      {.why = "the temporary file cannot be made",
       .row = kTelnetRow,
       .log = kServerLog,
       .setup =
           [](FakePlatform& os) { os.FailOperation("Create", kAccessDenied, "server_telnet.bak"); },
       .outcome = LogOutcome::kNotHandled,
       .first = LineDay{"", "Feb", "01"},
       .last = LineDay{"", "Mar", "01"},
       .step = "RESETTELNET",
       .line = 0,
       .raised = "EInOutError 5: Access denied"},
  };
  for (const TurnCase& c : cases) ExpectTurn(c);
}

std::string Marker(const std::string& date) {
  return std::string(33, '-') + " MUTIL " + date + " 02:00 x";
}

TEST(Turn, ReportsTheMutilLogsYear) {
  const TurnCase cases[] = {
      {.why = "the year of its last marker read",
       .row = kMutilRow,
       .log = Marker("Dec 30 2023") + "\r\n+ a\r\n" + Marker("Feb 14 2024") + "\r\n+ b\r\n",
       .kept = Marker("Feb 14 2024"),
       .year = "2024",
       .lines_before = 4,
       .lines_after = 2,
       .first = LineDay{"2023", "Dec", "30"},
       .last = LineDay{"2024", "Feb", "14"},
       .log_after = Marker("Feb 14 2024") + "\r\n+ b\r\n"},
      {.why = "without a marker the log is kept whole, with no year",
       .row = kMutilRow,
       .log = "+ a\r\n+ b\r\n",
       .outcome = LogOutcome::kKeptWhole,
       .lines_before = 2,
       .lines_after = 2},
  };
  for (const TurnCase& c : cases) ExpectTurn(c);
}

}  // namespace
}  // namespace tarnwick
