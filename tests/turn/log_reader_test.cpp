#include "tarnwick/turn/log_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/archive/archive_file.h"
#include "tarnwick/archive/day_dirs.h"
#include "tarnwick/dates/cutoff.h"
#include "tarnwick/run/run_state.h"
#include "tarnwick/turn/log_table.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

// A reader on its own, as a log's turn sets it up: the log read on
// 15 March 2024 keeping 30 days, so that the cutoff is 14 February 2024.
struct ReaderCase {
  const char* why;
  std::string log;
  std::string run_year = {};  // handed to a server log
  // The day the log was last written, when not today.
  std::optional<CivilDate> modified = {};
  // The line stopped at, as far as its head; nothing for no boundary.
  std::optional<std::string> boundary = {};
  bool whole = true;  // the boundary line stands whole in its head
  std::string year = {};
  std::uint64_t lines = 0;
  // What the log holds past where the reader leaves it: the lines the
  // replacement copies after the boundary.
  std::string after = {};
  // Each archive file below logs, with its lines after the header.
  std::map<std::string, std::string> archived = {};
  // The failure that ended the read, as kind and message.
  const char* failure = nullptr;
};

void ExpectRead(const LogRow& row, const ReaderCase& c) {
  SCOPED_TRACE(c.why);
  FakePlatform os;
  const std::string name = LogName(row, 9);
  os.AddFile("logs\\" + name, c.log);
  if (c.modified) os.SetModified("logs\\" + name, *c.modified);
  Failures failures;
  Cutoff cutoff(os);
  cutoff.Set(30);
  DayDirs days(os, failures);
  const Dir logs = os.HoldRunDirs("logs").logs;
  TextFile main(os, failures);
  main.Assign(logs, name);
  main.Reset();
  ArchiveFile archive(os, failures, days, logs, name, row.rule_width, main.handle());
  LogReader reader(failures, cutoff, archive);

  std::uint64_t lines = 0;
  std::optional<LogReading> reading;
  std::string failure;
  try {
    reading = reader.Read(row.layout, main, c.run_year, lines);
    archive.Close();
  } catch (const Exception& e) {
    failure = std::string(e.kind()) + ": " + e.message();
    archive.Abandon();
  }
  EXPECT_EQ(lines, c.lines);
  if (c.failure != nullptr) {
    EXPECT_EQ(failure, c.failure);
  } else if (!reading) {
    ADD_FAILURE() << failure;
  } else {
    ASSERT_EQ(reading->boundary.has_value(), c.boundary.has_value());
    if (c.boundary) {
      const LineHead& boundary = *reading->boundary;
      EXPECT_EQ(boundary.text, *c.boundary);
      EXPECT_EQ(boundary.whole, c.whole);
      // The rest of a long line is read again from where its head ended.
      if (!boundary.whole) {
        ASSERT_GE(boundary.rest_at, boundary.text.size());
        EXPECT_EQ(c.log.substr(boundary.rest_at - boundary.text.size(), boundary.text.size()),
                  boundary.text);
      }
    }
    EXPECT_EQ(reading->year, c.year);
    EXPECT_EQ(reading->lines, c.lines);
    EXPECT_EQ(c.log.substr(main.Tell()), c.after);
  }
  main.Close();
  EXPECT_EQ(days.EndRun(), kOk);

  EXPECT_EQ(os.FileBytes("logs\\" + name), c.log) << "no reader changes its log";
  std::map<std::string, std::string> archived;
  for (const std::string& file : os.FilesUnder("logs")) {
    if (file != "/bbs/logs/" + name) archived[file.substr(10)] = os.FileBytes(file);
  }
  std::map<std::string, std::string> want;
  for (const auto& [path, lines_after_header] : c.archived) {
    want[path] = ArchiveHeader(row.rule_width) + lines_after_header;
  }
  EXPECT_EQ(archived, want);
  EXPECT_EQ(os.OpenCount(), 0u);
}

// Longer than a line head: their heads are all a reader holds.
const std::string kLongOld = "Feb 01 2024 " + std::string(kLineHead + 5000, 'x');
const std::string kLongKept = "Feb 14 2024 " + std::string(kLineHead + 5000, 'y');

TEST(NodeReader, ArchivesByDayAndStopsAtTheCutoffDay) {
  const ReaderCase cases[] = {
      {.why = "old lines by day; the first line of the cutoff day is the boundary",
       .log = "Feb 01 2024 a\r\nFeb 01 2024 b\r\nFeb 13 2024 c\r\nFeb 14 2024 d\r\n"
              "Feb 15 2024 e\r\n",
       .boundary = "Feb 14 2024 d",
       .lines = 4,
       .after = "Feb 15 2024 e\r\n",
       .archived = {{"2024/Feb/01/node9.log", "Feb 01 2024 a\r\nFeb 01 2024 b\r\n"},
                    {"2024/Feb/13/node9.log", "Feb 13 2024 c\r\n"},
                    {"2024/Feb/14/node9.log", "Feb 14 2024 d\r\n"}}},
      {.why = "without a line of the cutoff day, the first later one",
       .log = "Feb 10 2024 a\nMar 01 2024 b\nMar 02 2024 c",
       .boundary = "Mar 01 2024 b",
       .lines = 2,
       .after = "Mar 02 2024 c",
       .archived = {{"2024/Feb/10/node9.log", "Feb 10 2024 a\r\n"},
                    {"2024/Mar/01/node9.log", "Mar 01 2024 b\r\n"}}},
      {.why = "nothing old: the first line is the boundary",
       .log = "Mar 01 2024 a\r\nMar 02 2024 b\r\n",
       .boundary = "Mar 01 2024 a",
       .lines = 1,
       .after = "Mar 02 2024 b\r\n",
       .archived = {{"2024/Mar/01/node9.log", "Mar 01 2024 a\r\n"}}},
      {.why = "all old: the last line is the boundary",
       .log = "Feb 01 2024 a\r\nFeb 01 2024 b\r\nFeb 02 2024 c",
       .boundary = "Feb 02 2024 c",
       .lines = 3,
       .archived = {{"2024/Feb/01/node9.log", "Feb 01 2024 a\r\nFeb 01 2024 b\r\n"},
                    {"2024/Feb/02/node9.log", "Feb 02 2024 c\r\n"}}},
      {.why = "all old in one day, passed on from one block",
       .log = "Feb 01 2024 a\r\nFeb 01 2024 b\r\nFeb 01 2024 c\r\n",
       .boundary = "Feb 01 2024 c",
       .lines = 3,
       .archived = {{"2024/Feb/01/node9.log",
                     "Feb 01 2024 a\r\nFeb 01 2024 b\r\nFeb 01 2024 c\r\n"}}},
      {.why = "the same day of another month is another day",
       .log = "Jan 05 2024 a\r\nFeb 05 2024 b\r\nFeb 20 2024 c\r\n",
       .boundary = "Feb 20 2024 c",
       .lines = 3,
       .archived = {{"2024/Jan/05/node9.log", "Jan 05 2024 a\r\n"},
                    {"2024/Feb/05/node9.log", "Feb 05 2024 b\r\n"},
                    {"2024/Feb/20/node9.log", "Feb 20 2024 c\r\n"}}},
      {.why = "separators are dropped however many stand together",
       .log = "---\r\nFeb 01 2024 a\r\n---\r\n---\r\nFeb 01 2024 b\r\n----\r\n"
              "Feb 14 2024 c\r\n---\r\n",
       .boundary = "Feb 14 2024 c",
       .lines = 7,
       .after = "---\r\n",
       .archived = {{"2024/Feb/01/node9.log", "Feb 01 2024 a\r\nFeb 01 2024 b\r\n"},
                    {"2024/Feb/14/node9.log", "Feb 14 2024 c\r\n"}}},
      {.why = "a separator ending the log is the boundary",
       .log = "Feb 01 2024 a\r\n---\r\n---",
       .boundary = "---",
       .lines = 3,
       .archived = {{"2024/Feb/01/node9.log", "Feb 01 2024 a\r\n"}}},
      {.why = "a log of separators only", .log = "---\r\n", .boundary = "---", .lines = 1},
      {.why = "lines longer than a line head, old and kept",
       .log = kLongOld + "\r\n" + kLongKept + "\nFeb 15 2024 z\r\n",
       .boundary = kLongKept.substr(0, kLineHead),
       .whole = false,
       .lines = 2,
       .after = "Feb 15 2024 z\r\n",
       .archived = {{"2024/Feb/01/node9.log", kLongOld + "\r\n"},
                    {"2024/Feb/14/node9.log", kLongKept + "\r\n"}}},
      {.why = "an invalid date ends the read at its line; the lines before stay archived",
       .log = "Feb 01 2024 a\r\nFeb 02 2024 b\r\nFeb 30 2024 c\r\nFeb 14 2024 d\r\n",
       .lines = 3,
       .archived = {{"2024/Feb/01/node9.log", "Feb 01 2024 a\r\n"},
                    {"2024/Feb/02/node9.log", "Feb 02 2024 b\r\n"}},
       .failure = "EConvertError: Invalid date"},
      {.why = "an empty line is no date",
       .log = "Feb 01 2024 a\r\n\r\nFeb 14 2024 d\r\n",
       .lines = 2,
       .archived = {{"2024/Feb/01/node9.log", "Feb 01 2024 a\r\n"}},
       .failure = "EConvertError: \"//\" is not a valid date format"},
  };
  for (const ReaderCase& c : cases) ExpectRead(kNodeRow, c);
}

TEST(ServerReader, ArchivesByDayAndStopsAtTheCutoffDay) {
  const ReaderCase cases[] = {
      {.why = "with the mutil log's year, each day under its year",
       .log = "Feb 01 10:00:00 a\r\nFeb 01 11:00:00 b\r\nFeb 13 00:00:00 c\r\n"
              "Feb 14 00:00:00 d\r\nFeb 15 00:00:00 e\r\n",
       .run_year = "2024",
       .boundary = "Feb 14 00:00:00 d",
       .lines = 4,
       .after = "Feb 15 00:00:00 e\r\n",
       .archived = {{"2024/Feb/01/server_binkp.log", "Feb 01 10:00:00 a\r\nFeb 01 11:00:00 b\r\n"},
                    {"2024/Feb/13/server_binkp.log", "Feb 13 00:00:00 c\r\n"},
                    {"2024/Feb/14/server_binkp.log", "Feb 14 00:00:00 d\r\n"}}},
      {.why = "without the mutil log's year, no year level",
       .log = "Feb 01 10:00:00 a\r\nMar 01 00:00:00 b\r\n",
       .boundary = "Mar 01 00:00:00 b",
       .lines = 2,
       .archived = {{"Feb/01/server_binkp.log", "Feb 01 10:00:00 a\r\n"},
                    {"Mar/01/server_binkp.log", "Mar 01 00:00:00 b\r\n"}}},
      {.why = "all old: the last line is the boundary",
       .log = "Feb 01 10:00:00 a\r\nFeb 02 10:00:00 b",
       .run_year = "2024",
       .boundary = "Feb 02 10:00:00 b",
       .lines = 2,
       .archived = {{"2024/Feb/01/server_binkp.log", "Feb 01 10:00:00 a\r\n"},
                    {"2024/Feb/02/server_binkp.log", "Feb 02 10:00:00 b\r\n"}}},
      {.why = "a New Year between two lines puts the first in the year before",
       .log = "Dec 30 10:00:00 a\r\nJan 02 10:00:00 b\r\n",
       .run_year = "2024",
       .modified = CivilDate{2024, 1, 3},
       .boundary = "Jan 02 10:00:00 b",
       .lines = 2,
       .archived = {{"2023/Dec/30/server_binkp.log", "Dec 30 10:00:00 a\r\n"},
                    {"2024/Jan/02/server_binkp.log", "Jan 02 10:00:00 b\r\n"}}},
      {.why = "lines longer than a line head, old and kept",
       .log = "Feb 01 00:00:00 " + std::string(kLineHead, 'x') + "\r\nFeb 14 00:00:00 " +
              std::string(kLineHead, 'y') + "\r\nFeb 15 00:00:00 z\r\n",
       .run_year = "2024",
       .boundary = ("Feb 14 00:00:00 " + std::string(kLineHead, 'y')).substr(0, kLineHead),
       .whole = false,
       .lines = 2,
       .after = "Feb 15 00:00:00 z\r\n",
       .archived = {{"2024/Feb/01/server_binkp.log",
                     "Feb 01 00:00:00 " + std::string(kLineHead, 'x') + "\r\n"},
                    {"2024/Feb/14/server_binkp.log",
                     "Feb 14 00:00:00 " + std::string(kLineHead, 'y') + "\r\n"}}},
      {.why = "an invalid date ends the read at its line",
       .log = "Feb 01 10:00:00 a\r\nFeb 30 10:00:00 b\r\nMar 02 00:00:00 c\r\n",
       .run_year = "2024",
       .lines = 2,
       .archived = {{"2024/Feb/01/server_binkp.log", "Feb 01 10:00:00 a\r\n"}},
       .failure = "EConvertError: Invalid date"},
      {.why = "an empty line is no date",
       .log = "Feb 01 10:00:00 a\r\nFeb 02 10:00:00 b\r\n\r\nFeb 14 00:00:00 c\r\n",
       .lines = 3,
       .archived = {{"Feb/01/server_binkp.log", "Feb 01 10:00:00 a\r\n"},
                    {"Feb/02/server_binkp.log", "Feb 02 10:00:00 b\r\n"}},
       .failure = "EConvertError: \"//\" is not a valid date format"},
  };
  for (const ReaderCase& c : cases) ExpectRead(kBinkpRow, c);
}

std::string Marker(const std::string& date) {
  return std::string(33, '-') + " MUTIL " + date + " 02:00 x";
}

TEST(MutilReader, EachMarkerGivesTheDayOfTheLinesAfterIt) {
  const std::string long_line = "+ " + std::string(kLineHead + 10, 'l');
  const ReaderCase cases[] = {
      {.why = "the first marker of the cutoff day is the boundary",
       .log = Marker("Feb 10 2024") + "\r\n+ a\r\n" + Marker("Feb 12 2024") + "\r\n+ b\r\n" +
              Marker("Feb 14 2024") + "\r\n+ c\r\n",
       .boundary = Marker("Feb 14 2024"),
       .year = "2024",
       .lines = 5,
       .after = "+ c\r\n",
       .archived = {{"2024/Feb/10/mutil.log", Marker("Feb 10 2024") + "\r\n+ a\r\n"},
                    {"2024/Feb/12/mutil.log", Marker("Feb 12 2024") + "\r\n+ b\r\n"},
                    {"2024/Feb/14/mutil.log", Marker("Feb 14 2024") + "\r\n"}}},
      {.why = "without a marker of the cutoff day, the first later one",
       .log = Marker("Feb 10 2024") + "\r\n+ a\r\n" + Marker("Mar 01 2024") + "\r\n+ b\r\n",
       .boundary = Marker("Mar 01 2024"),
       .year = "2024",
       .lines = 3,
       .after = "+ b\r\n",
       .archived = {{"2024/Feb/10/mutil.log", Marker("Feb 10 2024") + "\r\n+ a\r\n"},
                    {"2024/Mar/01/mutil.log", Marker("Mar 01 2024") + "\r\n"}}},
      {.why = "all old: the last line is the boundary, the year the last marker's",
       .log = Marker("Dec 31 2023") + "\r\n+ a\r\n+ b\r\n",
       .boundary = "+ b",
       .year = "2023",
       .lines = 3,
       .archived = {{"2023/Dec/31/mutil.log", Marker("Dec 31 2023") + "\r\n+ a\r\n+ b\r\n"}}},
      {.why = "without any marker: no boundary, nothing archived",
       .log = "+ a\r\n+ b\r\n",
       .lines = 2},
      {.why = "lines before the first marker go into its day, empty ones dropped",
       .log = "\r\n+ top\r\n\r\n+ second\r\n" + Marker("Feb 10 2024") + "\r\n+ a\r\n" +
              Marker("Feb 14 2024") + "\r\n",
       .boundary = Marker("Feb 14 2024"),
       .year = "2024",
       .lines = 7,
       .archived = {{"2024/Feb/10/mutil.log",
                     "+ top\r\n+ second\r\n" + Marker("Feb 10 2024") + "\r\n+ a\r\n"},
                    {"2024/Feb/14/mutil.log", Marker("Feb 14 2024") + "\r\n"}}},
      {.why = "a marker whose date is no date reaches no cutoff",
       .log = Marker("Feb 10 2024") + "\r\n" + Marker("Feb 30 2024") + "\r\n+ a\r\n" +
              Marker("Feb 14 2024") + "\r\n",
       .boundary = Marker("Feb 14 2024"),
       .year = "2024",
       .lines = 4,
       .archived = {{"2024/Feb/10/mutil.log", Marker("Feb 10 2024") + "\r\n"},
                    {"2024/Feb/30/mutil.log", Marker("Feb 30 2024") + "\r\n+ a\r\n"},
                    {"2024/Feb/14/mutil.log", Marker("Feb 14 2024") + "\r\n"}}},
      {.why = "a line longer than a line head as the boundary",
       .log = Marker("Feb 10 2024") + "\r\n" + long_line,
       .boundary = long_line.substr(0, kLineHead),
       .whole = false,
       .year = "2024",
       .lines = 2,
       .archived = {{"2024/Feb/10/mutil.log",
                     Marker("Feb 10 2024") + "\r\n" + long_line + "\r\n"}}},
      {.why = "an empty log ends at its one empty line", .log = "", .boundary = ""},
  };
  for (const ReaderCase& c : cases) ExpectRead(kMutilRow, c);
}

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
