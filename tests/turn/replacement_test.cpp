#include "tarnwick/turn/replacement.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarnwick/run/run_state.h"
#include "tarnwick/text/line_head.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

constexpr char kClosing[] =
    "Thank you for using this KVT program...\r\n\r\nThe newest version is always available "
    "at:\r\ntelnet://bbs.example.net:23\r\n\r\n";

constexpr char kNodeLog[] = "Feb 01 2024 a\r\nMar 02 2024 b\nMar 03 2024 c";
constexpr char kKeptLines[] = "Mar 02 2024 b\r\nMar 03 2024 c\r\n";
constexpr char kRefused[] = "Could not delete file\r\nCould not rename file\r\n";

// One replacement of node12.log on its own, handed the log open for reading
// as a reader leaves it: just past its boundary line, whose head it is
// handed too.
struct ReplaceCase {
  const char* why;
  std::function<void(FakePlatform&)> setup = {};
  std::string log = kNodeLog;
  int boundary = 2;  // the boundary's line, counted from 1; 0 for none
  LogOutcome outcome = LogOutcome::kReplaced;
  std::uint64_t lines = 2;
  // The main log and its temporary file afterwards; nothing where none is.
  std::optional<std::string> main = kKeptLines;
  std::optional<std::string> temp = std::nullopt;
  std::string said = {};  // on the console
};

// Reads the log as a reader does, up to its line `boundary`: answers that
// line's head, and leaves the log just past it.
LineHead ReadUpTo(TextFile& main, int boundary) {
  LineHead line;
  for (int i = 1; i <= boundary; ++i) {
    line.text.clear();
    line.whole = main.ReadLnPart(line.text, kLineHead) != TextFile::Piece::kGoesOn;
    line.rest_at = main.Tell();
    // The rest of a long line goes to the archive file.
    if (!line.whole) main.SkipLn();
  }
  return line;
}

void ExpectReplaced(const ReplaceCase& c) {
  SCOPED_TRACE(c.why);
  FakePlatform os;
  os.AddFile("logs\\node12.log", c.log);
  // A refused rename waits for the sysop's line.
  os.SetStdin("\n");
  if (c.setup) c.setup(os);
  Failures failures;
  TextFile out(os, failures), in(os, failures);
  out.AttachConsole(StdStream::kOutput);
  in.AttachConsole(StdStream::kInput);
  const Dir logs = os.HoldRunDirs("logs").logs;
  TextFile main(os, failures), temp(os, failures);
  main.Assign(logs, "node12.log");
  main.Reset();
  std::optional<LineHead> boundary;
  if (c.boundary > 0) boundary = ReadUpTo(main, c.boundary);

  Replacement replacement(os, failures, out, in);
  Replaced replaced;
  ASSERT_NO_THROW(replaced = replacement.Replace(logs, "node12.log", main, temp, boundary));
  os.before_each = nullptr;
  EXPECT_EQ(replaced.outcome, c.outcome);
  EXPECT_EQ(replaced.lines, c.lines);
  EXPECT_FALSE(main.IsOpen()) << "the main log is closed at the end";
  EXPECT_EQ(os.OpenCount(), 0u);
  EXPECT_EQ(os.HasFile("logs\\node12.log"), c.main.has_value());
  if (c.main) {
    EXPECT_EQ(os.FileBytes("logs\\node12.log"), *c.main);
  }
  EXPECT_EQ(os.HasFile("logs\\node12.bak"), c.temp.has_value());
  if (c.temp) {
    EXPECT_EQ(os.FileBytes("logs\\node12.bak"), *c.temp);
  }
  EXPECT_EQ(os.Stdout(), c.said);
  const bool waited = c.said.find("Could not rename file") != std::string::npos;
  EXPECT_EQ(os.StdinConsumed(), waited ? 1u : 0u);
}

TEST(Replacement, AnswersWhatItDidToTheLog) {
  const std::string long_line = "Mar 02 2024 " + std::string(kLineHead + 100, 'l');
  // The board's handle on the log, shared by a case's steps.
  auto board = std::make_shared<Handle>(-1);
  // A one-step swap after which the board appends a line to the old log,
  // the new log then made anew with `anew` where it is given.
  const auto late_line = [board](FakePlatform& os, const char* anew) {
    os.SetOneStepReplace(true);
    os.before_each = [&os, board, anew](const std::string& op, const std::string&) {
      if (op == "ReplaceFile") {
        *board = os.OtherOpenAppend("logs\\node12.log");
      } else if (op == "AwaitSoleOpener" && *board >= 0) {
        os.OtherAppend(*board, "Mar 15 2024 late\r\n");
        os.OtherClose(*board);
        *board = -1;
        if (anew != nullptr) os.MakeAnew("logs\\node12.log", anew);
      }
    };
  };
  const ReplaceCase cases[] = {
      {.why = "the boundary and every line after it take the log's place"},
      {.why = "swapped in one step", .setup = [](FakePlatform& os) { os.SetOneStepReplace(true); }},
      {.why = "the last line as the boundary",
       .boundary = 3,
       .lines = 1,
       .main = "Mar 03 2024 c\r\n"},
      {.why = "without a boundary the log stays exactly as it is",
       .boundary = 0,
       .outcome = LogOutcome::kKeptWhole,
       .lines = 0,
       .main = kNodeLog},
      {.why = "a boundary longer than a line head is written whole",
       .log = "Feb 01 2024 a\r\n" + long_line + "\r\nMar 03 2024 c",
       .main = long_line + "\r\nMar 03 2024 c\r\n"},
      {.why = "bytes behind a Ctrl-Z travel on unchanged",
       .log = "Feb 01 2024 a\r\nMar 02 2024 b\r\n\x1a"
              "after\n",
       .lines = 1,
       .main = "Mar 02 2024 b\r\n\x1a"
               "after\n"},
      {.why = "a line the board adds while the copy settles is copied too",
       .setup =
           [](FakePlatform& os) {
             os.before_each = [&os](const std::string& op, const std::string&) {
               if (op != "SyncFileSystem") return;
               const Handle writer = os.OtherOpenAppend("logs\\node12.log");
               os.OtherAppend(writer, "Mar 15 2024 d\r\n");
               os.OtherClose(writer);
               os.before_each = nullptr;  // once; cleared last, being the call under way
             };
           },
       .log = "Feb 01 2024 a\r\nMar 02 2024 b\r\n",
       .lines = 2,
       .main = "Mar 02 2024 b\r\nMar 15 2024 d\r\n"},
      {.why = "a line the board adds after a one-step swap goes into the new log",
       .setup = [late_line](FakePlatform& os) { late_line(os, nullptr); },
       .log = "Feb 01 2024 a\r\nMar 02 2024 b\r\n",
       .lines = 2,
       .main = "Mar 02 2024 b\r\nMar 15 2024 late\r\n"},
      {.why = "a line the board adds after a swap whose new log was moved away stays beside",
       .setup = [late_line](FakePlatform& os) { late_line(os, "Mar 15 2024 other\r\n"); },
       .log = "Feb 01 2024 a\r\nMar 02 2024 b\r\n",
       .outcome = LogOutcome::kTempHoldsMore,
       .main = "Mar 15 2024 other\r\n",
       .temp = "Mar 15 2024 late\r\n",
       .said = "Could not delete file\r\n"},
      {.why = "the log gone before its owner is copied has none to keep",
       .setup =
           [](FakePlatform& os) {
             os.before_each = [&os](const std::string& op, const std::string& name) {
               if (op != "CopyOwnership" || name != "/bbs/logs/node12.bak") return;
               os.OtherDelete("logs\\node12.log");
               os.before_each = nullptr;
             };
           },
       .said = "Could not delete file\r\n"},
      {.why = "a read-only log",
       .setup = [](FakePlatform& os) { os.SetReadOnly("logs\\node12.log"); },
       .outcome = LogOutcome::kTempSetAside,
       .main = kNodeLog,
       .temp = kKeptLines,
       .said = kRefused},
      {.why = "a read-only log, where the swap is one step",
       .setup =
           [](FakePlatform& os) {
             os.SetOneStepReplace(true);
             os.SetReadOnly("logs\\node12.log");
           },
       .outcome = LogOutcome::kTempSetAside,
       .main = kNodeLog,
       .temp = kKeptLines,
       .said = kRefused},
      {.why = "the swap refused",
       .setup =
           [](FakePlatform& os) {
             os.SetOneStepReplace(true);
             os.FailOperation("ReplaceFile", kAccessDenied, "node12");
           },
       .outcome = LogOutcome::kTempSetAside,
       .main = kNodeLog,
       .temp = kKeptLines,
       .said = kRefused},
      {.why = "the deletion refused",
       .setup = [](FakePlatform& os) { os.FailOperation("DeleteIfStill", kAccessDenied); },
       .outcome = LogOutcome::kTempSetAside,
       .main = kNodeLog,
       .temp = kKeptLines,
       .said = kRefused},
      {.why = "the owner not kept",
       .setup = [](FakePlatform& os) { os.FailOperation("CopyOwnership", kAccessDenied); },
       .outcome = LogOutcome::kTempSetAside,
       .main = kNodeLog,
       .temp = kKeptLines,
       .said = kRefused},
      {.why = "the rename refused once the log is deleted",
       .setup = [](FakePlatform& os) { os.FailOperation("Rename", kAccessDenied); },
       .outcome = LogOutcome::kTempHoldsMore,
       .main = std::nullopt,
       .temp = kKeptLines,
       .said = "Could not rename file\r\n"},
      {.why = "a log the board makes anew in the swap keeps its place",
       .setup =
           [](FakePlatform& os) {
             os.FailOperation("ReplaceFile", kNotRenamed);
             os.before_each = [&os](const std::string& op, const std::string&) {
               if (op != "ReplaceFile") return;
               os.MakeAnew("logs\\node12.log", "Mar 15 2024 new\r\n");
               os.before_each = nullptr;
             };
           },
       .outcome = LogOutcome::kTempHoldsMore,
       .main = "Mar 15 2024 new\r\n",
       .temp = kKeptLines,
       .said = "Could not rename file\r\n"},
  };
  for (const ReplaceCase& c : cases) ExpectReplaced(c);
}

class ReplaceTest : public testing::Test {
 protected:
  ReplaceTest() {
    os.AddFile("logs\\node12.log", "Feb 01 2024 a\r\nMar 02 2024 b\nMar 03 2024 c");
    os.AddFile("logs\\node13.log", "Feb 01 2024 d\r\nMar 02 2024 e\r\n");
  }
  FakePlatform os;
};

TEST_F(ReplaceTest, TemporaryFileLivesInLogsAndBecomesTheMainLog) {
  std::vector<std::string> temps;
  os.before_each = [&](const std::string& op, const std::string& name) {
    if (op == "Create" && name.ends_with(".bak")) temps.push_back(name);
  };
  EXPECT_EQ(RunProgram(os, {"30"}), 0);
  EXPECT_EQ(temps, (std::vector<std::string>{"/bbs/logs/node12.bak", "/bbs/logs/node13.bak"}));
  EXPECT_EQ(os.FileBytes("logs\\node12.log"), "Mar 02 2024 b\r\nMar 03 2024 c\r\n");
  EXPECT_FALSE(os.HasFile("logs\\node12.bak"));
  EXPECT_EQ(os.Stdout(), kClosing);
}

TEST_F(ReplaceTest, FailedRenameWaitsForOneLineAndGoesOn) {
  os.FailOperation("Rename", 5, "node12");
  os.SetStdin("\nsecond line\n");
  EXPECT_EQ(RunProgram(os, {"30"}), 0);
  EXPECT_EQ(os.Stdout(), std::string("Could not rename file\r\n") + kClosing);
  EXPECT_FALSE(os.HasFile("logs\\node12.log"));
  EXPECT_EQ(os.FileBytes("logs\\node12.bak"), "Mar 02 2024 b\r\nMar 03 2024 c\r\n");
  EXPECT_EQ(os.FileBytes("logs\\node13.log"), "Mar 02 2024 e\r\n");
}

TEST_F(ReplaceTest, StandardInputAtItsEndDoesNotHoldTheRun) {
  os.FailOperation("Rename", 5);
  EXPECT_EQ(RunProgram(os, {"30"}), 0);
  EXPECT_EQ(os.Stdout(),
            std::string("Could not rename file\r\nCould not rename file\r\n") + kClosing);
}

TEST_F(ReplaceTest, MainLogGoneBeforeItsDeletionOnlyReportsTheDeletion) {
  os.before_each = [&](const std::string& op, const std::string& name) {
    if (op == "DeleteIfStill" && name == "/bbs/logs/node12.log") {
      os.before_each = nullptr;
      os.OtherDelete(name);  // another program got there first
    }
  };
  EXPECT_EQ(RunProgram(os, {"30"}), 0);
  EXPECT_EQ(os.Stdout(), std::string("Could not delete file\r\n") + kClosing);
  EXPECT_EQ(os.FileBytes("logs\\node12.log"), "Mar 02 2024 b\r\nMar 03 2024 c\r\n");
}

// A swap in two steps (Windows without one): the board made the log anew
// between the old one's going and the new one's taking its name.
TEST_F(ReplaceTest, LogMadeAnewInTheSwapKeepsItsPlaceAndTheTemporaryFileItsLines) {
  os.before_each = [&](const std::string& op, const std::string& name) {
    if (op == "ReplaceFile" && name.find("node12") != std::string::npos) {
      os.before_each = nullptr;
      os.OtherDelete("/bbs/logs/node12.log");
      os.AddFile("logs\\node12.log", "Mar 15 2024 new\r\n");
    }
  };
  os.FailOperation("ReplaceFile", kNotRenamed, "node12");
  os.SetStdin("\nsecond line\n");
  EXPECT_EQ(RunProgram(os, {"30"}), 0);
  EXPECT_EQ(os.Stdout(), std::string("Could not rename file\r\n") + kClosing);
  EXPECT_EQ(os.FileBytes("logs\\node12.log"), "Mar 15 2024 new\r\n");
  EXPECT_EQ(os.FileBytes("logs\\node12.bak"), "Mar 02 2024 b\r\nMar 03 2024 c\r\n");
  EXPECT_EQ(os.FileBytes("logs\\node13.log"), "Mar 02 2024 e\r\n");
}

TEST_F(ReplaceTest, MainLogGoneBeforeItsOwnerIsCopiedIsStillReplaced) {
  // The owner is copied through the temporary file's handle, by its name.
  bool gone = false;
  os.before_each = [&](const std::string& op, const std::string& name) {
    if (op == "CopyOwnership" && name == "/bbs/logs/node12.bak") {
      os.OtherDelete("logs\\node12.log");  // another program got there first
      gone = true;
      os.before_each = nullptr;
    }
  };
  EXPECT_EQ(RunProgram(os, {"30"}), 0);
  EXPECT_TRUE(gone);
  // Only the deletion of the log that had gone is told; the rename is made.
  EXPECT_EQ(os.Stdout(), std::string("Could not delete file\r\n") + kClosing);
  EXPECT_EQ(os.FileBytes("logs\\node12.log"), "Mar 02 2024 b\r\nMar 03 2024 c\r\n");
  EXPECT_FALSE(os.HasFile("logs\\node12.bak"));
}

// A server line's year is read from the time its log was last written: the
// new log must tell the board's last write, not the run's, or the line kept
// on top of it reads another year the next night.
TEST(NewMainLog, WasLastWrittenWhenTheBoardLastWroteTheOldOne) {
  struct Case {
    const char* what;
    bool one_step;
    bool late_line;  // the board appends to the old log after the swap
    CivilDate expect;
  };
  const Case cases[] = {
      {"deleted and renamed", false, false, {2024, 3, 1}},
      {"swapped in one step", true, false, {2024, 3, 1}},
      // Copied on the next day, the late line was still written on this one.
      {"a late line copied after the swap", true, true, {2024, 3, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    os.SetOneStepReplace(c.one_step);
    os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
    os.SetModified("logs\\node1.log", {2024, 3, 1});
    Handle writer = -1;
    os.before_each = [&](const std::string& op, const std::string& name) {
      if (!c.late_line) return;
      if (op == "ReplaceFile") {
        writer = os.OtherOpenAppend("logs\\node1.log");
      } else if (op == "AwaitSoleOpener" && writer >= 0) {
        os.OtherAppend(writer, "Mar 15 2024 late\r\n");
        os.OtherClose(writer);
        writer = -1;
      } else if (op == "OpenAppend" && name == "/bbs/logs/node1.log") {
        os.SetToday({2024, 3, 16});
      }
    };
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
    os.before_each = nullptr;
    EXPECT_EQ(os.FileBytes("logs\\node1.log"),
              c.late_line ? "Mar 01 2024 b\r\nMar 15 2024 late\r\n" : "Mar 01 2024 b\r\n");
    EXPECT_EQ(os.Modified("logs\\node1.log"), c.expect);
  }
}

// A read-only main log, or one whose owner the new one could not keep.
TEST(RefusedReplacement, OldLogStaysWholeWithTheTemporaryFileBeside) {
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "owner not kept");
    FakePlatform os;
    os.AddFile("logs\\node12.log", "Feb 01 2024 a\r\nMar 02 2024 b\nMar 03 2024 c");
    os.AddFile("logs\\node13.log", "Feb 01 2024 d\r\nMar 02 2024 e\r\n");
    if (read_only) {
      os.SetReadOnly("logs\\node12.log");
    } else {
      os.FailOperation("CopyOwnership", 5, "node12");
    }
    os.SetStdin("\n");
    EXPECT_EQ(RunProgram(os, {"30"}), 0);
    EXPECT_EQ(os.Stdout(),
              std::string("Could not delete file\r\nCould not rename file\r\n") + kClosing);
    EXPECT_EQ(os.StdinConsumed(), 1u);
    EXPECT_EQ(os.FileBytes("logs\\node12.log"), "Feb 01 2024 a\r\nMar 02 2024 b\nMar 03 2024 c");
    EXPECT_EQ(os.FileBytes("logs\\node12.bak"), "Mar 02 2024 b\r\nMar 03 2024 c\r\n");
    EXPECT_EQ(os.FileBytes("logs\\node13.log"), "Mar 02 2024 e\r\n");
    EXPECT_EQ(os.OpenCount(), 0u);
  }
}

// Links and FIFOs stand for any entry that is no plain file.
TEST_F(ReplaceTest, OddEntriesAreNeitherLogsNorTemporaryFilesNorFreeNames) {
  os.AddOddEntry("logs\\node12.bak");
  os.AddOddEntry("logs\\node12.bak.1");
  os.AddOddEntry("logs\\node14.log");
  os.AddOddEntry("logs\\mutil.log");
  os.AddOddEntry("logs\\node15.bak");
  EXPECT_EQ(RunProgram(os, {"30"}), 0);
  EXPECT_EQ(os.Stdout(),
            std::string("Kept earlier temporary file as logs\\node12.bak.2\r\n") + kClosing);
  EXPECT_TRUE(os.HasOddEntry("logs\\node12.bak.1"));
  EXPECT_TRUE(os.HasOddEntry("logs\\node12.bak.2"));
  EXPECT_EQ(os.FileBytes("logs\\node12.log"), "Mar 02 2024 b\r\nMar 03 2024 c\r\n");
  EXPECT_EQ(os.FileBytes("logs\\node13.log"), "Mar 02 2024 e\r\n");
  for (const char* odd : {"logs\\node14.log", "logs\\mutil.log", "logs\\node15.bak"}) {
    EXPECT_TRUE(os.HasOddEntry(odd)) << odd;
  }
  EXPECT_FALSE(os.HasFile("logs\\node15.log")) << "an odd entry never stands in for a log";
  EXPECT_EQ(os.FilesUnder("logs\\2024\\Feb\\01").size(), 2u);
}

TEST_F(ReplaceTest, FailureDuringTheCopyLeavesTheMainLogWholeAndTheCopyFlushed) {
  os.FailOperation("Read", 29, "node13");
  EXPECT_EQ(RunProgram(os, {"30"}), 217);
  EXPECT_NE(os.Stderr().find("EInOutError: Unknown Run-Time error : 029"), std::string::npos);
  EXPECT_EQ(os.FileBytes("logs\\node12.log"), "Mar 02 2024 b\r\nMar 03 2024 c\r\n");
  EXPECT_EQ(os.FileBytes("logs\\node13.log"), "Feb 01 2024 d\r\nMar 02 2024 e\r\n");
  EXPECT_EQ(os.OpenCount(), 1u) << "only the log being read stays open";
}

// A leftover temporary file goes only when all its lines stand together in
// the main log; it is compared line by line, never held whole.
TEST(StrayTemporaryFile, GoesOnlyWhenItsLinesStandInTheMainLog) {
  const std::string long_line = "Mar 01 2024 " + std::string(100000, 'l');
  const std::string log = "Feb 01 2024 a\r\n" + long_line + "\r\nMar 02 2024 b\nMar 03 2024 c\r\n";
  std::string many;  // the temporary file's first line begins 20 log lines
  for (int i = 0; i < 20; ++i) many += "Feb 01 2024 a\r\n";
  struct Case {
    const char* why;
    std::string log;
    std::string temp;
    bool kept;
  } cases[] = {
      {"a copy of the log's top", log, long_line + "\r\nMar 02 2024 b\r\n", false},
      {"a last line cut short", log, long_line + "\r\nMar 02 20", false},
      {"lines after a Ctrl-Z are the log's own", log,
       "Mar 03 2024 c\r\n\x1a"
       "anything",
       false},
      {"empty", log, "", false},
      {"a line of its own", log, "Mar 02 2024 b\r\nMar 02 2024 x\r\n", true},
      {"a long line that differs at its end", log, long_line + "!\r\n", true},
      {"lines in another order", log, "Mar 02 2024 b\r\nFeb 01 2024 a\r\n", true},
      {"a cut-short line that begins no log line", log, "Mar 04", true},
      {"more lines than the log holds after them", log, "Mar 03 2024 c\r\nMar 04 2024 d\r\n", true},
      {"found at the sixteenth log line it begins", many + log, "Feb 01 2024 a\r\n" + long_line,
       true},
      {"found within the first sixteen", many.substr(0, 15 * 15) + log,
       "Feb 01 2024 a\r\n" + long_line, false},
  };
  for (const Case& c : cases) {
    FakePlatform os;
    os.AddFile("logs\\node5.log", c.log);
    os.AddFile("logs\\node5.bak", c.temp);
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << c.why << ": " << os.Stderr();
    EXPECT_EQ(os.HasFile("logs\\node5.bak.1"), c.kept) << c.why;
    if (c.kept) {
      EXPECT_EQ(os.FileBytes("logs\\node5.bak.1"), c.temp) << c.why;
      EXPECT_NE(os.Stdout().find("Kept earlier temporary file as logs\\node5.bak.1\r\n"),
                std::string::npos)
          << c.why;
    }
    EXPECT_EQ(os.FileBytes("logs\\node5.log"), long_line + "\r\nMar 02 2024 b\r\nMar 03 2024 c\r\n")
        << c.why;
  }
}

// A read-only night, then the cause gone or not: every night after a bad
// one handles every log as far as the log lets it, and leaves at most the
// one stray copy the refused swap must leave.
TEST(BadNights, HealOnceTheCauseIsGoneAndPileUpNothingMeanwhile) {
  struct Case {
    const char* what;
    int read_only_nights;
  } cases[] = {{"one read-only night", 1}, {"three read-only nights in a row", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    os.SetOneStepReplace(true);
    os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 02 2024 b\r\n");
    os.AddFile("logs\\node2.log", "Feb 01 2024 c\r\nMar 02 2024 d\r\n");
    os.SetReadOnly("logs\\node1.log");
    for (int night = 1; night <= c.read_only_nights; ++night) {
      SCOPED_TRACE("night " + std::to_string(night));
      const std::size_t out = os.Stdout().size();
      EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
      EXPECT_EQ(os.Stdout().substr(out),
                std::string("Could not delete file\r\nCould not rename file\r\n") + kClosing);
      EXPECT_EQ(os.FileBytes("logs\\node1.bak"), "Mar 02 2024 b\r\n");
      std::vector<std::string> copies;
      for (const std::string& file : os.FilesUnder("logs")) {
        if (file.find(".bak") != std::string::npos) copies.push_back(file);
      }
      EXPECT_EQ(copies, std::vector<std::string>{"/bbs/logs/node1.bak"});
      EXPECT_EQ(os.FileBytes("logs\\node2.log"), "Mar 02 2024 d\r\n");
      os.Restart();
    }
    os.SetReadOnly("logs\\node1.log", false);
    os.AddFile("logs\\node2.log", "Mar 02 2024 d\r\nMar 03 2024 e\r\n");
    const std::size_t out = os.Stdout().size();
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
    EXPECT_EQ(os.Stdout().substr(out), kClosing);
    EXPECT_EQ(os.FileBytes("logs\\node1.log"), "Mar 02 2024 b\r\n");
    EXPECT_EQ(os.FileBytes("logs\\node2.log"), "Mar 02 2024 d\r\nMar 03 2024 e\r\n");
    EXPECT_FALSE(os.HasFile("logs\\node1.bak"));
  }
}

// The copy a refused swap leaves was given the read-only log's bits; it is
// made writable again, so that it can stand in for the log if the log goes.
TEST(BadNights, ARefusedSwapLeavesItsTemporaryFileWritable) {
  FakePlatform os;
  os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 02 2024 b\r\n");
  os.SetReadOnly("logs\\node1.log");
  EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
  os.Restart();
  // What a sysop might do next: the read-only log goes, the copy takes its
  // place, and the board writes on.
  os.SetReadOnly("logs\\node1.log", false);
  os.OtherDelete("logs\\node1.log");
  EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
  os.Restart();
  const Result<Handle> board =
      os.OpenAt(os.HoldRunDirs("logs").logs, "node1.log", OpenMode::kAppend);
  EXPECT_TRUE(board.ok()) << "the restored log is writable";
}

// A stray temporary file the sysop or another system made read-only: one
// whose lines all stand in the log goes all the same; one that cannot go
// is set aside, as one with lines of its own is, and the log's turn goes on.
TEST(StrayTemporaryFile, ReadOnlyOrLockedStillLetsTheLogsTurnGoOn) {
  struct Case {
    const char* what;
    std::string temp;
    bool cannot_delete;
    bool kept;
  } cases[] = {
      {"a copy of the log's lines", "Mar 02 2024 b\r\n", false, false},
      {"a copy that cannot be deleted", "Mar 02 2024 b\r\n", true, true},
      {"lines of its own", "Mar 02 2024 x\r\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 02 2024 b\r\n");
    os.AddFile("logs\\node1.bak", c.temp);
    os.SetReadOnly("logs\\node1.bak");
    if (c.cannot_delete) os.FailOperation("DeleteEvenReadOnly", kAccessDenied, "node1.bak");
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
    EXPECT_EQ(os.FileBytes("logs\\node1.log"), "Mar 02 2024 b\r\n");
    EXPECT_FALSE(os.HasFile("logs\\node1.bak"));
    EXPECT_EQ(os.HasFile("logs\\node1.bak.1"), c.kept);
    if (c.kept) {
      EXPECT_EQ(os.FileBytes("logs\\node1.bak.1"), c.temp);
    }
  }
}

}  // namespace
}  // namespace tarnwick
