#include "tarnwick/run/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include "tarnwick/failure/failures.h"
#include "tarnwick/run/run_state.h"
#include "tarnwick/run/screens.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

struct NumberCase {
  const char* text;
  std::int32_t value;
};

TEST(StrToInt, AcceptsEveryFormOfThirty) {
  const NumberCase cases[] = {
      {"30", 30},
      {"+30", 30},
      {"030", 30},
      {"$1E", 30},
      {"0x1e", 30},
      {"X1E", 30},
      {"x1e", 30},
      {"0X1E", 30},
      {"%11110", 30},
      {"&36", 30},
      {" 30", 30},
      {"\t 30", 30},
      {"&010", 8},
      {"010", 10},
      {"0", 0},
      {"-0", 0},
      {"$0", 0},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"-$FFFFFFFF", 1},
      {"%11111111111111111111111111111111", -1},
      {"&37777777777", -1},
      {"0000000000000000000030", 30},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  }
}

TEST(StrToInt, RefusesBrokenNumbersWithTheirWholeText) {
  const char* cases[] = {"",           "30 ",         "3O",         "1E1",
                         "30days",     "abc",         "?",          "? ",
                         "/?",         "-?",          "-h",         "+",
                         "-",          "$",           "0x",         "%",
                         "&",          "%12",         "&8",         "$G",
                         "2147483648", "-2147483649", "$100000000", "+-1",
                         "$-1",        "1 0",         "4294967296", "&40000000000",
                         "30\t"};
  for (const char* text : cases) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.message(), std::string("\"") + text + "\" is an invalid integer");
    }
  }
  EXPECT_THROW(StrToInt(std::string(256, '1')), EConvertError);
  EXPECT_EQ(StrToInt(std::string(254, ' ') + "7"), 7);
}

TEST(SplitCommandLine, FollowsTheQuotingRules) {
  using Words = std::vector<std::string>;
  const std::pair<const char*, Words> cases[] = {
      {"tarnwick.exe 30", {"tarnwick.exe", "30"}},
      {"  tarnwick.exe\t30   extra words ", {"tarnwick.exe", "30", "extra", "words"}},
      {"tarnwick.exe", {"tarnwick.exe"}},
      {"tarnwick.exe \t\x01 ", {"tarnwick.exe"}},
      {"tarnwick.exe \"\"", {"tarnwick.exe", ""}},
      {"tarnwick.exe \"\"\"\"", {"tarnwick.exe", ""}},
      {"tarnwick.exe \"? \"", {"tarnwick.exe", "? "}},
      {"tarnwick.exe \" 30\"", {"tarnwick.exe", " 30"}},
      {"\"C:\\Mystic Bbs\\tarnwick.exe\" 3\"0\"", {"C:\\Mystic Bbs\\tarnwick.exe", "30"}},
      {"t a\"\"b", {"t", "ab"}},
      {"t \"a\"\"b c\"", {"t", "ab c"}},
      {"t \"open to the end", {"t", "open to the end"}},
  };
  for (const auto& [line, words] : cases) {
    EXPECT_EQ(SplitCommandLine(line), words) << line;
    // The wide line Windows keeps is split by the same rules.
    const std::string narrow(line);
    std::vector<std::wstring> wide_words;
    for (const std::string& word : words) wide_words.emplace_back(word.begin(), word.end());
    EXPECT_EQ(SplitCommandLine(std::wstring(narrow.begin(), narrow.end())), wide_words) << line;
  }
  // Only the characters 1 to 32 separate: not one whose low byte is a
  // blank, nor a wide blank.
  EXPECT_EQ(SplitCommandLine(std::wstring(L"t \u0120a\u3000b 30")),
            (std::vector<std::wstring>{L"t", L"\u0120a\u3000b", L"30"}));
}

TEST(RunProgram, NoParameterOrQuestionMarkShowsUsageAndTouchesNothing) {
  for (const std::vector<std::string>& params :
       {std::vector<std::string>{}, std::vector<std::string>{"?", "x"}}) {
    FakePlatform os;
    os.AddFile("logs\\mutil.log", "x\r\n");
    EXPECT_EQ(RunProgram(os, params), 0);
    EXPECT_EQ(os.Stdout().substr(0, 2), "\r\n");
    EXPECT_NE(os.Stdout().find("\r\nKVT Log Manager 1.0a\r\n"), std::string::npos);
    EXPECT_EQ(os.Stderr(), "");
    for (const std::string& op : os.Journal()) {
      EXPECT_EQ(op.rfind("Write <stdout>", 0), 0u) << op;
    }
  }
}

constexpr char kWaiting[] = "Waiting for another run in this directory to finish\r\n";

// Whether another run holds the directory or not, the lock comes before the
// first thing that could change the tree, and the run then goes on.
TEST(RunProgram, TakesTheDirectoryLockBeforeItChangesAnything) {
  for (const bool busy : {false, true}) {
    FakePlatform os;
    os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
    // Left by a run that ended between removing the old log and renaming the
    // new one: put back first thing.
    os.AddFile("logs\\server_binkp.bak", "Mar 01 12:00:00 b\r\n");
    if (busy) os.LockElsewhere("logs");
    EXPECT_EQ(RunProgram(os, {"30"}), 0);
    EXPECT_EQ(os.Stdout().rfind(kWaiting, 0) == 0, busy) << os.Stdout();
    EXPECT_EQ(os.Stdout().find(kWaiting, 1), std::string::npos) << "said once";
    EXPECT_EQ(os.Locked(), std::set<std::string>{"/bbs/logs"});
    EXPECT_TRUE(os.HasFile("logs\\2024\\Feb\\01\\node1.log"));
    EXPECT_TRUE(os.HasFile("logs\\server_binkp.log"));

    const std::vector<std::string>& journal = os.Journal();
    const std::string taken = busy ? "LockDirWait /bbs/logs" : "LockDir /bbs/logs";
    const auto lock = std::find(journal.begin(), journal.end(), taken);
    ASSERT_NE(lock, journal.end());
    for (auto op = journal.begin(); op != lock; ++op) {
      EXPECT_TRUE(op->starts_with("HoldRunDirs ") || op->starts_with("LockDir ") ||
                  op->starts_with("Write <stdout>"))
          << *op;
    }
  }
}

// A lock that another process never lets go of must not pile up nightly
// runs: the run asks for an hour's wait at most, and then ends refused,
// having changed nothing.
TEST(RunProgram, ALockHeldForEverEndsTheRunAfterAnHourWithNothingChanged) {
  FakePlatform os;
  os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
  os.LockElsewhere("logs", true);
  EXPECT_EQ(RunProgram(os, {"30"}), 217);
  EXPECT_EQ(os.Stdout(), kWaiting);
  EXPECT_NE(os.Stderr().find("\r\nEInOutError: Access denied\r\n"), std::string::npos)
      << os.Stderr();
  EXPECT_EQ(os.LongestLockWait(), std::chrono::hours(1));
  EXPECT_EQ(os.FilesUnder("logs"), std::vector<std::string>{"/bbs/logs/node1.log"});
  EXPECT_EQ(os.FileBytes("logs\\node1.log"), "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
}

// A lock that someone else could hold for ever (on POSIX a lock file that is
// not the run's own) is not waited for: the run ends refused at once, having
// changed nothing.
TEST(RunProgram, ALockNotTheRunsToTakeEndsTheRunAtOnceWithNothingChanged) {
  FakePlatform os;
  os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
  os.FailOperation("LockDir", kLockRefused);
  EXPECT_EQ(RunProgram(os, {"30"}), 217);
  EXPECT_EQ(os.Stdout(), "");
  EXPECT_NE(os.Stderr().find("\r\nEInOutError: Access denied\r\n"), std::string::npos)
      << os.Stderr();
  EXPECT_EQ(os.LongestLockWait(), std::chrono::milliseconds(0));
  EXPECT_EQ(os.FilesUnder("logs"), std::vector<std::string>{"/bbs/logs/node1.log"});
  EXPECT_EQ(os.FileBytes("logs\\node1.log"), "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
}

// Only a missing logs means nothing to do; a logs the run may not open or
// that is no directory is a failure, and never taken for another run's lock.
TEST(RunProgram, LogsThatCannotBeOpenedEndsTheRunBeforeAnythingElse) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> make;
    int status;
    const char* failure;  // the report's second line, or none
  };
  const Case cases[] = {
      {"missing", [](FakePlatform&) {}, 0, nullptr},
      {"unreadable",
       [](FakePlatform& os) {
         os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\n");
         os.FailOperation("HoldRunDirs", kAccessDenied);
       },
       217, "EInOutError: Access denied"},
      {"a file", [](FakePlatform& os) { os.AddFile("logs", "x"); }, 217,
       "EInOutError: Invalid filename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform os;
    c.make(os);
    EXPECT_EQ(RunProgram(os, {"30"}), c.status);
    EXPECT_EQ(os.Stdout().find("Waiting"), std::string::npos);
    EXPECT_TRUE(os.Locked().empty());
    if (c.failure == nullptr) {
      EXPECT_EQ(os.Stdout().rfind("Thank you for using this KVT program", 0), 0u) << os.Stdout();
    } else {
      EXPECT_EQ(os.Stdout(), "");
      EXPECT_NE(os.Stderr().find(std::string("\r\n") + c.failure + "\r\n"), std::string::npos)
          << os.Stderr();
    }
    for (const std::string& op : os.Journal()) {
      EXPECT_FALSE(op.starts_with("Create") || op.starts_with("Rename") ||
                   op.starts_with("MakeDir") || op.starts_with("OpenRead"))
          << op;
    }
  }
}

TEST(RunProgram, WithoutLogsOrWithABadParameterNoLockIsNeeded) {
  FakePlatform no_logs;
  EXPECT_EQ(RunProgram(no_logs, {"30"}), 0);
  EXPECT_EQ(no_logs.Stdout().find("Waiting"), std::string::npos);
  EXPECT_TRUE(no_logs.Locked().empty());

  FakePlatform bad_parameter;
  bad_parameter.AddDir("logs");
  bad_parameter.LockElsewhere("logs");
  EXPECT_EQ(RunProgram(bad_parameter, {"30days"}), 217);
  EXPECT_EQ(bad_parameter.Stdout(), "");
  for (const std::string& op : bad_parameter.Journal()) {
    EXPECT_FALSE(op.starts_with("LockDir")) << op;
  }
}

TEST(RunProgram, FailingConsoleEndsTheRunWith217) {
  FakePlatform os;
  os.FailOperation("Write", 29, "<stdout>");
  EXPECT_EQ(RunProgram(os, {"30"}), 217);
  EXPECT_NE(os.Stderr().find("EInOutError: Unknown Run-Time error : 029\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
