#include <gtest/gtest.h>

#include "tarnwick/run/run_state.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

constexpr char kClosing[] =
    "Thank you for using this KVT program...\r\n\r\nThe newest version is always available "
    "at:\r\ntelnet://bbs.example.net:23\r\n\r\n";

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
  os.FailOperation("CopyOwnership", kFileNotFound, "node12");
  EXPECT_EQ(RunProgram(os, {"30"}), 0);
  EXPECT_EQ(os.Stdout(), kClosing);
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
