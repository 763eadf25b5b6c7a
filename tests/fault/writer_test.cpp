// The bulletin board appends to a main log while its replacement runs: on
// POSIX nothing stops it. Lines it adds before the deletion must not die
// with the old main log.
#include <gtest/gtest.h>

#include "tarnwick/tarnwick.h"
#include "tests/fault/fixture.h"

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

}  // namespace
}  // namespace tarnwick::fault
