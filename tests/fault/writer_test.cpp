// The bulletin board appends to a main log while its replacement runs: on
// POSIX nothing stops it. Lines it adds before the deletion must not die
// with the old main log.
#include <gtest/gtest.h>

#include "tarnwick/run/run_state.h"
#include "testing/fault_fixture.h"

namespace tarnwick::fault {
namespace {

struct LateCase {
  const char* what;
  const char* log;     // as the program names it
  std::string bytes;   // the main log before the run
  int appends;         // how many syncs of its temporary file see a new line
  std::string expect;  // the main log after the run
};

TEST(BoardWritesDuringReplacement, LinesAddedBeforeTheDeletionAreCopied) {
  const LateCase cases[] = {
      {"one line after the copy", "node1.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n", 1,
       "Mar 01 2024 b\r\nMar 15 2024 late 1\r\n"},
      {"a line after each of three syncs", "server_nntp.log",
       "Feb 01 10:00:00 a\r\nMar 01 10:00:00 b\r\n", 3,
       "Mar 01 10:00:00 b\r\nMar 15 2024 late 1\r\nMar 15 2024 late 2\r\nMar 15 2024 late 3\r\n"},
      {"behind a Ctrl-Z the bytes stay as they come", "node2.log",
       "Feb 01 2024 a\r\nMar 01 2024 b\x1atail\r\n", 1,
       "Mar 01 2024 b\r\n\x1atail\r\nMar 15 2024 late 1\r\n"},
  };
  for (const LateCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    const std::string path = std::string("logs\\") + c.log;
    os.AddFile(path, c.bytes);
    int appended = 0;
    os.before_each = [&](const std::string& op, const std::string& name) {
      if (op != "SyncFileSystem" || !name.ends_with(".bak") || appended == c.appends) return;
      ++appended;
      os.AddFile(path,
                 os.FileBytes(path) + "Mar 15 2024 late " + std::to_string(appended) + "\r\n");
    };
    const Tree before = Snapshot(os);
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
    os.before_each = nullptr;
    EXPECT_EQ(appended, c.appends);
    EXPECT_EQ(os.FileBytes(path), c.expect);
    EXPECT_FALSE(os.HasFile(path.substr(0, path.size() - 4) + ".bak"));
    // The late lines were not there before: only their loss would show.
    EXPECT_TRUE(CheckPromise(before, Snapshot(os), Settled::kNo).None());
  }
}

TEST(BoardWritesDuringReplacement, AWriterThatNeverPausesIsLeftAfterBoundedRounds) {
  FakePlatform os;
  os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
  int appended = 0;
  os.before_each = [&](const std::string& op, const std::string& name) {
    if (op != "SyncFileSystem" || !name.ends_with(".bak")) return;
    os.AddFile("logs\\node1.log", os.FileBytes("logs\\node1.log") + "Mar 15 2024 " +
                                      std::to_string(++appended) + "\r\n");
  };
  EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
  os.before_each = nullptr;
  // Every line appended before the last sync was copied; the run ended.
  const std::string kept = os.FileBytes("logs\\node1.log");
  EXPECT_GT(appended, 1);
  EXPECT_NE(kept.find("Mar 15 2024 " + std::to_string(appended - 1) + "\r\n"), std::string::npos);
}

// The swap in one step: a writer that opened the old log just before it
// appends after our last read; what it wrote is copied once it lets go.
TEST(BoardWritesDuringReplacement, AWriterStillOnTheOldLogAfterTheSwapLosesNothing) {
  struct SwapCase {
    const char* what;
    bool lets_go;  // the writer closes while the run waits for it
  };
  for (const SwapCase c : {SwapCase{"it closes meanwhile", true},
                           SwapCase{"it never lets go: the wait ends", false}}) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    os.SetOneStepReplace(true);
    os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
    Handle writer = -1;
    int waits = 0;
    os.before_each = [&](const std::string& op, const std::string&) {
      if (op == "ReplaceFile") {
        writer = os.OtherOpenAppend("logs\\node1.log");
      } else if (op == "AwaitSoleOpener" && ++waits == 1) {
        os.OtherAppend(writer, "Mar 15 2024 late\r\n");
        if (c.lets_go) os.OtherClose(writer);
      }
    };
    const Tree before = Snapshot(os);
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
    os.before_each = nullptr;
    EXPECT_EQ(os.FileBytes("logs\\node1.log"), "Mar 01 2024 b\r\nMar 15 2024 late\r\n");
    EXPECT_FALSE(os.HasFile("logs\\node1.bak"));
    EXPECT_GE(waits, 1);
    EXPECT_TRUE(CheckPromise(before, Snapshot(os), Settled::kNo).None());
    // The old log, unnamed, is gone with the process: the late line now
    // stands only in the new one, and must be on the disk when the run ends.
    const Tree finished = Snapshot(os);
    os.PowerCut();
    const Breaches at_cut = CheckPromise(finished, Snapshot(os), Settled::kYes);
    EXPECT_TRUE(at_cut.None()) << at_cut.Describe();
  }
}

// A board that holds its log open for writing gets what Windows gives it:
// at the start the run ends with the report; at the swap the log is kept
// whole and the temporary file stays, as after a refused deletion.
TEST(BoardHoldsItsLogOpen, TheLogIsLeftWholeAsWindowsWouldLeaveIt) {
  const std::string log = "Feb 01 2024 a\r\nMar 01 2024 b\r\n";
  for (const bool one_step : {false, true}) {
    SCOPED_TRACE(one_step ? "one step" : "delete and rename");
    {
      FakePlatform os;
      os.SetOneStepReplace(one_step);
      os.AddFile("logs\\node1.log", log);
      os.HoldForWriting("logs\\node1.log");
      EXPECT_EQ(RunProgram(os, {"30"}), 217);
      EXPECT_NE(os.Stderr().find("EInOutError: Access denied"), std::string::npos) << os.Stderr();
      EXPECT_EQ(os.FilesUnder("logs"), std::vector<std::string>{"/bbs/logs/node1.log"});
      EXPECT_EQ(os.FileBytes("logs\\node1.log"), log);
    }
    FakePlatform os;
    os.SetOneStepReplace(one_step);
    os.AddFile("logs\\node1.log", log);
    os.before_each = [&](const std::string& op, const std::string& name) {
      if (op == "Close" && name.ends_with("node1.bak")) os.HoldForWriting("logs\\node1.log");
    };
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
    os.before_each = nullptr;
    EXPECT_EQ(os.Stdout().find("Could not delete file\r\nCould not rename file\r\n"), 0u)
        << os.Stdout();
    EXPECT_EQ(os.FileBytes("logs\\node1.log"), log);
    EXPECT_EQ(os.FileBytes("logs\\node1.bak"), "Mar 01 2024 b\r\n");
  }
}

// The board's log rotation, or a sysop's move, makes the log anew while the
// run is about to put its new log in place: the new file's lines were never
// read, and the swap is not made. Both files stay, as after a refused swap.
TEST(LogMadeAnew, BeforeTheSwapTheNewLogIsKeptAndTheCopyStays) {
  const std::string fresh = "Mar 15 2024 after the rotation\r\n";
  for (const bool one_step : {false, true}) {
    SCOPED_TRACE(one_step ? "one step" : "delete and rename");
    FakePlatform os;
    os.SetOneStepReplace(one_step);
    os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
    os.AddFile("logs\\node2.log", "Feb 01 2024 c\r\nMar 01 2024 d\r\n");
    os.before_each = [&](const std::string& op, const std::string& name) {
      if (op == "Close" && name.ends_with("node1.bak")) os.MakeAnew("logs\\node1.log", fresh);
    };
    const Tree before = Snapshot(os);
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
    os.before_each = nullptr;
    EXPECT_EQ(os.Stdout().find("Could not delete file\r\nCould not rename file\r\n"), 0u)
        << os.Stdout();
    EXPECT_EQ(os.FileBytes("logs\\node1.log"), fresh);
    EXPECT_EQ(os.FileBytes("logs\\node1.bak"), "Mar 01 2024 b\r\n");
    EXPECT_EQ(os.FileBytes("logs\\node2.log"), "Mar 01 2024 d\r\n") << "the run went on";
    EXPECT_TRUE(CheckPromise(before, Snapshot(os), Settled::kNo).None());
  }
}

// Moved away after the swap, a new log begun or not yet, while a writer
// still appended to the old log: its late lines go into nobody else's file
// but stay as a stray copy.
TEST(LogMadeAnew, AfterTheSwapTheLateLinesStayAsAStrayCopy) {
  const std::string fresh = "Mar 15 2024 after the rotation\r\n";
  for (const bool begun : {true, false}) {
    SCOPED_TRACE(begun ? "a new log begun" : "no new log yet");
    FakePlatform os;
    os.SetOneStepReplace(true);
    os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 01 2024 b\r\n");
    Handle writer = -1;
    os.before_each = [&](const std::string& op, const std::string&) {
      if (op == "ReplaceFile") {
        writer = os.OtherOpenAppend("logs\\node1.log");
      } else if (op == "AwaitSoleOpener" && writer >= 0) {
        os.OtherAppend(writer, "Mar 15 2024 late\r\n");
        os.OtherClose(writer);
        writer = -1;
        ASSERT_EQ(os.RenameAt(os.HoldRunDirs("logs").logs, "node1.log", "node1.log.1"), kOk);
        if (begun) os.AddFile("logs\\node1.log", fresh);
      }
    };
    const Tree before = Snapshot(os);
    EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
    os.before_each = nullptr;
    EXPECT_EQ(os.Stdout().find("Could not delete file\r\n"), 0u) << os.Stdout();
    EXPECT_EQ(os.HasFile("logs\\node1.log"), begun);
    if (begun) {
      EXPECT_EQ(os.FileBytes("logs\\node1.log"), fresh);
    }
    EXPECT_EQ(os.FileBytes("logs\\node1.log.1"), "Mar 01 2024 b\r\n");
    EXPECT_EQ(os.FileBytes("logs\\node1.bak"), "Mar 15 2024 late\r\n");
    EXPECT_TRUE(CheckPromise(before, Snapshot(os), Settled::kNo).None());
  }
}

}  // namespace
}  // namespace tarnwick::fault
