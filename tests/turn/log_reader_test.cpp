#include <gtest/gtest.h>

#include <algorithm>

#include "tarnwick/archive/archive_file.h"
#include "tarnwick/run/run_state.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

// Node logs read on 15 March 2024 keeping 30 days: the cutoff is 14 February.
struct NodeCase {
  const char* why;
  const char* log;
  const char* failure;  // the report's second line, or nullptr
  const char* kept;     // the main log afterwards
};

TEST(NodeReader, SeparatorsAndUndatedLines) {
  const NodeCase cases[] = {
      {"separator before a dated line is dropped", "---\r\nFeb 01 2024 a\r\nMar 01 2024 b\r\n",
       nullptr, "Mar 01 2024 b\r\n"},
      {"separators in a row are all dropped",
       "---\r\n---\r\n---\r\nFeb 01 2024 a\r\nMar 01 2024 b\r\n", nullptr, "Mar 01 2024 b\r\n"},
      {"a separator ending the log stays on top", "Feb 01 2024 a\r\n---\r\n", nullptr, "---\r\n"},
      {"of separators ending the log the last stays", "Feb 01 2024 a\r\n----\r\n---", nullptr,
       "---\r\n"},
      {"a log of separators only", "---\r\n", nullptr, "---\r\n"},
      {"an empty line after a separator is no date", "Feb 01 2024 a\r\n---\r\n\r\n",
       "EConvertError: \"//\" is not a valid date format", nullptr},
      {"empty line before the boundary", "Feb 01 2024 a\r\n\r\nMar 01 2024 b\r\n",
       "EConvertError: \"//\" is not a valid date format", nullptr},
      {"empty line after the boundary is copied", "Mar 01 2024 b\r\n\r\nx\r\n", nullptr,
       "Mar 01 2024 b\r\n\r\nx\r\n"},
      {"space-padded day", "Feb  1 2024 a\r\nFeb 14 2024 b\r\n", nullptr, "Feb 14 2024 b\r\n"},
      // Lines of the day entered pass from the log's block straight on; the
      // last of them is the one the reading ends at.
      {"Ctrl-Z after old lines of one day passed on from one block",
       "Feb 01 2024 a\r\nFeb 01 2024 b\r\nFeb 01 2024 c\r\n\x1amore\r\n", nullptr,
       "Feb 01 2024 c\r\n\x1amore\r\n"},
  };
  for (const NodeCase& c : cases) {
    FakePlatform os;
    os.AddFile("logs\\node9.log", c.log);
    const int status = RunProgram(os, {"30"});
    if (c.failure != nullptr) {
      EXPECT_EQ(status, 217) << c.why;
      EXPECT_NE(os.Stderr().find(std::string("\r\n") + c.failure + "\r\n"), std::string::npos)
          << c.why << ": " << os.Stderr();
      EXPECT_EQ(os.FileBytes("logs\\node9.log"), c.log) << c.why;
    } else {
      EXPECT_EQ(status, 0) << c.why << ": " << os.Stderr();
      EXPECT_EQ(os.FileBytes("logs\\node9.log"), c.kept) << c.why;
    }
  }
}

TEST(ServerReader, EachLogsYearsComeFromItsOwnEnd) {
  FakePlatform os;
  os.AddFile("logs\\mutil.log",
             "--------------------------------- MUTIL Feb 10 2023 02:00 x\r\n+ y\r\n");
  os.AddFile("logs\\server_telnet.log", "Feb 11 00:00:00 a\r\n");
  os.SetModified("logs\\server_telnet.log", {2023, 2, 11});
  os.AddFile("logs\\node1.log", "Feb 12 2022 b\r\n");
  os.AddFile("logs\\server_events.log", "Feb 13 00:00:00 c\r\n");
  // A year and more kept: a month and day may fall in two years. The log
  // last written a year ago is of that year, the one written today of this
  // year, whatever year the mutil log has reached; that year only makes
  // the year level.
  RunState run(os, {"400"});
  EXPECT_EQ(run.Main(), 0) << os.Stderr();
  EXPECT_TRUE(os.HasFile("logs\\2023\\Feb\\11\\server_telnet.log"));
  EXPECT_TRUE(os.HasFile("logs\\2024\\Feb\\13\\server_events.log"));
  EXPECT_TRUE(os.HasFile("logs\\2022\\Feb\\12\\node1.log"));
}

// A server line's year is known only from the lines after it: the log is
// read once more before its first line is archived, a node log never.
TEST(ServerReader, IsReadOnceMoreForItsYearsANodeLogNever) {
  std::string server, node;
  for (int day = 10; day <= 28; ++day) {
    const std::string date = "Feb " + std::to_string(day);
    server += date + " 10:00:00 " + std::string(100, 's') + "\r\n";
    node += date + " 2024 10:00 " + std::string(98, 'n') + "\r\n";
  }
  ASSERT_EQ(server.size(), node.size());
  FakePlatform os;
  os.AddFile("logs\\server_binkp.log", server);
  os.AddFile("logs\\node1.log", node);
  ASSERT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
  auto reads = [&os](const std::string& log) {
    return std::count(os.Journal().begin(), os.Journal().end(), "Read /bbs/logs/" + log);
  };
  const std::size_t blocks = (server.size() + TextFile::kBufferSize - 1) / TextFile::kBufferSize;
  EXPECT_GT(reads("server_binkp.log"), reads("node1.log"));
  EXPECT_LE(reads("server_binkp.log"), reads("node1.log") + static_cast<long>(blocks) + 1);
}

TEST(MutilReader, FirstNonEmptyLineUnmarkedWaitsForItsMarker) {
  FakePlatform os;
  const std::string marker = "--------------------------------- MUTIL Feb 10 2024 02:00 x";
  os.AddFile("logs\\mutil.log", "\r\n+ top\r\n\r\n" + marker + "\r\n+ after\r\n");
  EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
  EXPECT_EQ(os.FileBytes("logs\\2024\\Feb\\10\\mutil.log"),
            ArchiveHeader(39) + "+ top\r\n" + marker + "\r\n+ after\r\n");
  EXPECT_EQ(os.FileBytes("logs\\mutil.log"), "+ after\r\n");
}

// Lines longer than a line head are never held whole: their date comes from
// their first bytes, the rest is passed through in pieces.
TEST(LongLines, PassThroughWholeWhereverTheyStand) {
  const std::string old_line = "Feb 01 2024 " + std::string(200000, 'x');
  const std::string boundary = "Feb 14 2024 " + std::string(150000, 'y');
  const std::string separator = "---" + std::string(100000, '-');
  FakePlatform os;
  os.AddFile("logs\\node3.log",
             old_line + "\n" + separator + "\r\n" + boundary + "\rFeb 15 2024 z\r\n");
  EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
  EXPECT_EQ(os.FileBytes("logs\\2024\\Feb\\01\\node3.log"), ArchiveHeader(41) + old_line + "\r\n");
  EXPECT_EQ(os.FileBytes("logs\\2024\\Feb\\14\\node3.log"), ArchiveHeader(41) + boundary + "\r\n");
  EXPECT_EQ(os.FileBytes("logs\\node3.log"), boundary + "\r\nFeb 15 2024 z\r\n");
}

TEST(LongLines, MutilMarkerFarIntoALineStillMarksIt) {
  const std::string first = "--------------------------------- MUTIL Feb 10 2024 02:00 x";
  // Columns 41 to 51 hold the date; the marker stands past the line head.
  const std::string late = std::string(40, '-') + "Feb 11 2024" + std::string(70000, 'x') +
                           " MUTIL " + std::string(1000, 'z');
  const std::string plain = std::string(40, '-') + "Feb 11 2024" + std::string(70000, 'x');
  FakePlatform os;
  os.AddFile("logs\\mutil.log", first + "\r\n" + late + "\r\n" + plain + "\r\n");
  EXPECT_EQ(RunProgram(os, {"30"}), 0) << os.Stderr();
  EXPECT_EQ(os.FileBytes("logs\\2024\\Feb\\10\\mutil.log"), ArchiveHeader(39) + first + "\r\n");
  EXPECT_EQ(os.FileBytes("logs\\2024\\Feb\\11\\mutil.log"),
            ArchiveHeader(39) + late + "\r\n" + plain + "\r\n");
  EXPECT_EQ(os.FileBytes("logs\\mutil.log"), plain + "\r\n");
}

}  // namespace
}  // namespace tarnwick
