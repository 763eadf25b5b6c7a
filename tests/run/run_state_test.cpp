#include "tarnwick/run/run_state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/fake.h"

namespace tarnwick {
namespace {

std::vector<std::string> Opens(const FakePlatform& os) {
  std::vector<std::string> opens;
  for (const std::string& op : os.Journal()) {
    if ((op.starts_with("StatAt /bbs/logs/") || op.starts_with("OpenRead /bbs/logs/")) &&
        op.ends_with(".log")) {
      opens.push_back(op);
    }
  }
  return opens;
}

TEST(Startup, TestsEachFixedLogRightBeforeOpeningItAndLeavesFidopollToItsReader) {
  FakePlatform os;
  os.AddFile("logs\\mutil.log", "");
  os.AddFile("logs\\fidopoll.log", "Mar 01 00:00:00 x\r\n");
  os.AddFile("logs\\server_nntp.log", "Mar 01 00:00:00 x\r\n");
  std::vector<std::string> turns;
  RunState run(os, {"30"}, [&](const TurnReport& report) { turns.push_back(report.log); });
  ASSERT_EQ(run.Main(), 0) << os.Stderr();
  const std::vector<std::string> opens = Opens(os);
  ASSERT_GE(opens.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(opens.begin(), opens.begin() + 8),
            (std::vector<std::string>{
                "StatAt /bbs/logs/mutil.log", "OpenRead /bbs/logs/mutil.log",
                "StatAt /bbs/logs/server_binkp.log", "StatAt /bbs/logs/fidopoll.log",
                "StatAt /bbs/logs/server_telnet.log", "StatAt /bbs/logs/server_events.log",
                "StatAt /bbs/logs/server_nntp.log", "OpenRead /bbs/logs/server_nntp.log"}));
  EXPECT_EQ(std::count(opens.begin(), opens.end(), "OpenRead /bbs/logs/fidopoll.log"), 1)
      << "opened when its turn came, not at the start";
  EXPECT_EQ(turns, (std::vector<std::string>{"mutil.log", "fidopoll.log", "server_nntp.log"}));
}

TEST(Startup, LogHeldForWritingEndsTheRunBeforeAnythingChanges) {
  FakePlatform os;
  os.AddFile("logs\\mutil.log", "x\r\n");
  os.AddFile("logs\\server_telnet.log", "Feb 01 00:00:00 x\r\n");
  os.AddFile("logs\\node1.log", "Feb 01 2024 x\r\n");
  os.HoldForWriting("logs\\server_telnet.log");
  EXPECT_EQ(RunProgram(os, {"30"}), 217);
  EXPECT_NE(os.Stderr().find("\r\nEInOutError: Access denied\r\n"), std::string::npos);
  EXPECT_EQ(os.Stdout(), "");
  EXPECT_EQ(os.FilesUnder("/bbs").size(), 3u);
  EXPECT_EQ(os.FileBytes("logs\\mutil.log"), "x\r\n");
}

// Each turn is told as it ends, in the table's order: the mutil log's year
// reaches the server logs' turns, and a failing turn is told before the run
// ends on it.
TEST(Turns, AreToldInTheTablesOrderUpToTheOneThatFails) {
  const std::string marker = std::string(33, '-') + " MUTIL Feb 14 2024 02:00 x";
  FakePlatform os;
  os.AddFile("logs\\node7.log", "Feb 01 2024 x\r\nFeb 30 2024 y\r\nMar 01 2024 z\r\n");
  os.AddFile("logs\\node3.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
  os.AddFile("logs\\server_telnet.log", "Feb 01 00:00:00 c\r\nFeb 02 00:00:00 d\r\n");
  os.AddFile("logs\\mutil.log", "+ e\r\n" + marker + "\r\n+ f\r\n");
  os.AddFile("logs\\node9.log", "Feb 01 2024 g\r\n");
  std::vector<TurnReport> reports;
  RunState run(os, {"30"}, [&](const TurnReport& report) { reports.push_back(report); });
  EXPECT_EQ(run.Main(), 217);

  struct Told {
    const char* log;
    LogOutcome outcome;
    const char* year;
    std::uint64_t lines_before, lines_after;
    const char* first;  // year/month/day of the first day archived
    const char* failed_in;
  } const told[] = {
      {"mutil.log", LogOutcome::kReplaced, "2024", 3, 2, "2024/Feb/14", nullptr},
      {"server_telnet.log", LogOutcome::kReplaced, "", 2, 1, "2024/Feb/01", nullptr},
      {"node3.log", LogOutcome::kReplaced, "", 2, 1, "2024/Feb/01", nullptr},
      {"node7.log", LogOutcome::kNotHandled, "", 0, 0, "2024/Feb/01", "READNODE"},
  };
  ASSERT_EQ(reports.size(), std::size(told));
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const TurnReport& report = reports[i];
    const Told& want = told[i];
    SCOPED_TRACE(want.log);
    EXPECT_EQ(report.log, want.log);
    EXPECT_EQ(report.outcome, want.outcome);
    EXPECT_EQ(report.year, want.year);
    EXPECT_EQ(report.lines_before, want.lines_before);
    EXPECT_EQ(report.lines_after, want.lines_after);
    ASSERT_TRUE(report.days.first);
    const LineDay& first = *report.days.first;
    EXPECT_EQ(first.year + "/" + first.month + "/" + first.day, want.first);
    EXPECT_EQ(report.failure.has_value(), want.failed_in != nullptr);
    if (report.failure && want.failed_in != nullptr) {
      EXPECT_STREQ(report.failure->step, want.failed_in);
      EXPECT_EQ(report.failure->line, 2u);
    }
  }
  EXPECT_EQ(os.FileBytes("logs\\node9.log"), "Feb 01 2024 g\r\n") << "no turn after the failure";
}

TEST(NodeScan, LooksAtEveryNumberOnceInOrderAndEndsAt255) {
  FakePlatform os;
  os.AddFile("logs\\node200.log", "Mar 01 2024 b\r\n");
  os.AddFile("logs\\node3.log", "Mar 01 2024 a\r\n");
  ASSERT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
  std::vector<std::string> looked;
  for (const std::string& op : os.Journal()) {
    if (op.starts_with("StatAt /bbs/logs/node") && op.ends_with(".log")) {
      looked.push_back(op.substr(17));
    }
  }
  ASSERT_EQ(looked.size(), 256u);
  EXPECT_EQ(looked.front(), "node0.log");
  EXPECT_EQ(looked.back(), "node255.log");
  EXPECT_TRUE(os.HasFile("logs\\2024\\Mar\\01\\node3.log"));
  EXPECT_TRUE(os.HasFile("logs\\2024\\Mar\\01\\node200.log"));
  EXPECT_EQ(os.OpenCount(), 0u) << "every file and level let go of, the month's too";
}

TEST(NodeScan, FidopollGoneBeforeItsTurnIsFileNotFound) {
  FakePlatform os;
  os.AddFile("logs\\fidopoll.log", "Feb 01 00:00:00 x\r\n");
  os.before_each = [&os](const std::string& op, const std::string& name) {
    if (op == "OpenRead" && name == "/bbs/logs/fidopoll.log") os.OtherDelete(name);
  };
  EXPECT_EQ(RunProgram(os, {"30"}), 217);
  EXPECT_NE(os.Stderr().find("EInOutError: File not found"), std::string::npos);
  EXPECT_NE(os.Stderr().find("READFIDO"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
