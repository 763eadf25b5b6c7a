#include "tarnwick/text/line_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarnwick/archive/archive_file.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

using Piece = TextFile::Piece;

TEST(LineMatchTest, TheRuleComparesWholeLinesAndLetsACutShortLineBeginAnother) {
  struct Case {
    const char* piece;
    Piece piece_end;
    const char* other;
    Piece other_end;
    Agreement want;
  } cases[] = {
      {"abc", Piece::kLineEnd, "abc", Piece::kLineEnd, Agreement::kSame},
      {"abc", Piece::kLineEnd, "abd", Piece::kLineEnd, Agreement::kDiffer},
      {"abc", Piece::kLineEnd, "abc", Piece::kGoesOn, Agreement::kDiffer},  // other is longer
      {"abc", Piece::kLineEnd, "abc", Piece::kCutShort, Agreement::kSame},  // other's file ends
      {"abc", Piece::kGoesOn, "abc", Piece::kGoesOn, Agreement::kSoFar},
      {"abc", Piece::kGoesOn, "abc", Piece::kLineEnd, Agreement::kDiffer},
      {"ab", Piece::kCutShort, "abc", Piece::kLineEnd, Agreement::kSame},
      {"ab", Piece::kCutShort, "abc", Piece::kGoesOn, Agreement::kSame},
      {"ab", Piece::kCutShort, "ab", Piece::kLineEnd, Agreement::kSame},
      {"ab", Piece::kCutShort, "xab", Piece::kLineEnd, Agreement::kDiffer},
      {"abc", Piece::kCutShort, "ab", Piece::kLineEnd, Agreement::kDiffer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineMatcher::Compare(c.piece, c.piece_end, c.other, c.other_end), c.want)
        << c.piece << " / " << c.other;
  }
}

// Continues an archive file whose last lines are `tail` (the last one cut
// short when `cut_short`) with `coming`, through the archive file on the
// in-memory platform, and answers what is appended to the file. A coming
// line "head|rest" is held only as far as its head, the rest still to be
// read from the log.
std::string Continue(const std::vector<std::string>& tail, bool cut_short,
                     const std::vector<std::string>& coming) {
  constexpr char kArchive[] = "logs\\2024\\Feb\\01\\node1.log";
  FakePlatform os;
  std::string before = ArchiveHeader(41);
  for (std::size_t i = 0; i < tail.size(); ++i) {
    before += tail[i];
    if (i + 1 < tail.size() || !cut_short) before += "\r\n";
  }
  os.AddFile(kArchive, before);
  // The log holds the rests of the lines whose heads are handed over.
  std::string rests;
  for (const std::string& line : coming) {
    const std::size_t bar = line.find('|');
    if (bar != std::string::npos) rests += line.substr(bar + 1) + "\r\n";
  }
  os.AddFile("logs\\node1.log", rests);

  Failures failures;
  TextFile log(os, failures);
  const Dir logs = os.HoldRunDirs("logs").logs;
  log.Assign(logs, "node1.log");
  log.Reset();
  DayDirs days(os, failures);
  ArchiveFile archive(os, failures, days, logs, "node1.log", 41, log.handle());
  archive.Enter({"2024", "Feb", "01"});
  for (const std::string& coming_line : coming) {
    const std::size_t bar = coming_line.find('|');
    std::string head = coming_line.substr(0, bar);
    archive.ArchiveLine(log, head, bar == std::string::npos);
  }
  archive.Close();
  const std::string after = os.FileBytes(kArchive);
  EXPECT_TRUE(after.starts_with(before)) << "the file was changed, not continued";
  return after.substr(std::min(before.size(), after.size()));
}

TEST(LineMatchTest, ComingLinesThatRepeatTheFileAreDroppedAndOthersWritten) {
  struct Case {
    const char* what;
    std::vector<std::string> tail;
    bool cut_short;
    std::vector<std::string> coming;
    std::string appended;
  } cases[] = {
      {"no overlap", {"A", "B"}, false, {"X", "Y"}, "X\r\nY\r\n"},
      {"nothing comes", {"A", "B"}, false, {}, ""},
      {"overlap ending at the tail's end", {"A", "B", "C"}, false, {"B", "C"}, ""},
      {"overlap at the end, then new lines", {"A", "B", "C"}, false, {"B", "C", "D"}, "D\r\n"},
      {"overlap inside the tail that breaks",
       {"A", "B", "C"},
       false,
       {"A", "B", "X"},
       "A\r\nB\r\nX\r\n"},
      {"overlap inside the tail when the lines end", {"A", "B", "C"}, false, {"A", "B"}, ""},
      {"a longer coming line is no repeat", {"A", "B"}, false, {"A|more"}, "Amore\r\n"},
      {"only the later of two starts survives",
       {"A", "B", "A", "C"},
       false,
       {"A", "C", "D"},
       "D\r\n"},
      {"the repeat breaks after the tail's end: the rest comes back",
       {"A", "B", "A"},
       false,
       {"A", "B", "C"},
       "B\r\nC\r\n"},
      {"cut-short line completed", {"A", "Fo"}, true, {"Foo", "Bar"}, "o\r\nBar\r\n"},
      {"cut-short line completed from a long line",
       {"A", "Fo"},
       true,
       {"Foo|oo", "Bar"},
       "ooo\r\nBar\r\n"},
      {"cut-short line completed after a repeat", {"A", "Fo"}, true, {"A", "Foo"}, "o\r\n"},
      {"cut-short line not matched gets its line end", {"A", "Fo"}, true, {"Go"}, "\r\nGo\r\n"},
      {"cut-short line left alone when nothing comes", {"A", "Fo"}, true, {}, ""},
      {"cut-short line ended exactly, then the run breaks",
       {"Fo", "X", "Fo"},
       true,
       {"Fo", "X", "Y"},
       "\r\nX\r\nY\r\n"},
      {"the worked example", {"A", "B", "A", "B", "C"}, true, {"A", "B", "CD", "E"}, "D\r\nE\r\n"},
      {"the worked example, broken",
       {"A", "B", "A", "B", "C"},
       true,
       {"A", "B", "X"},
       "\r\nA\r\nB\r\nX\r\n"},
      {"the worked example, ended", {"A", "B", "A", "B", "C"}, true, {"A", "B"}, ""},
      {"empty tail", {}, false, {"A", "B"}, "A\r\nB\r\n"},
      // Longer than the end of the file that is compared: that end holds no
      // line end, so the tree has no whole line of it, only a cut-short end.
      {"a tail with no line end in it", {std::string(5 << 20, 'x')}, true, {"A"}, "\r\nA\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Continue(c.tail, c.cut_short, c.coming), c.appended) << c.what;
  }
}

TEST(LineMatchTest, StartsAreBoundedAndEachIsFollowedLineByLine) {
  LineMatcher run(LineMatcher::kLengthUnknown, false, 2);
  std::vector<std::uint64_t> asked;
  auto agrees_below_8 = [&](std::uint64_t line) {
    asked.push_back(line);
    return line < 8;
  };
  ASSERT_TRUE(run.Open(5));
  EXPECT_TRUE(run.Take(agrees_below_8));
  EXPECT_TRUE(run.Take(agrees_below_8));
  EXPECT_TRUE(run.Take(agrees_below_8));
  EXPECT_FALSE(run.Take(agrees_below_8));
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{5, 6, 7, 8}));
  EXPECT_EQ(run.matched(), 3u);
  EXPECT_EQ(run.at_end(), 0u);  // the file's end is not known

  run.Clear();
  EXPECT_EQ(run.matched(), 0u);
  EXPECT_FALSE(run.exhausted());
  ASSERT_TRUE(run.Open(20));
  EXPECT_TRUE(run.exhausted());
  EXPECT_FALSE(run.Open(30));  // a third start is never tried
}

}  // namespace
}  // namespace tarnwick
