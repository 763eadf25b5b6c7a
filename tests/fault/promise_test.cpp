// The checker itself must see a lost or doubled line, or every loop that
// relies on it passes for nothing.
#include "testing/promise.h"

#include <gtest/gtest.h>

#include "tarnwick/archive/archive_file.h"
#include "tarnwick/turn/log_table.h"

namespace tarnwick::fault {
namespace {

// The header every whole archive file in the cases begins with; the checker must not take it for a
// line gained.
const std::string kHead = ArchiveHeader(41);

// One tree to check against the common starting tree. The last three fields are how many entries
// each list in Breaches must have; they share a type, so a swapped pair in a row would still
// compile.
struct PromiseCase {
  const char* what;
  Tree after;
  Settled settled;
  std::size_t lost, doubled, temporary;
};

TEST(Promise, SeesWhatALogLostOrGainedAndNothingElse) {
  // Holds what the checker must treat specially: the "---" line and the empty line may vanish
  // without counting as lost, the bytes behind the Ctrl-Z may not, and readme.txt, absent from
  // most trees below, is no log and is ignored.
  const Tree before = {
      {"logs/node1.log", "---\r\nFeb 01 2024 a\r\n\r\nFeb 02 2024 b\r\nMar 01 2024 c\r\n"},
      {"logs/server_nntp.log", "Feb 01 10:00 x\r\nMar 01 10:00 y\x1atail"},
      {"logs/readme.txt", "not a log\r\n"},
  };
  // node1.log after a full run, without the boundary line. Cases put "Feb 02 2024 b" in front of
  // it where that line stays in the main log as well as in its archive file, which is no doubling
  // even when settled.
  const std::string node1_kept = "Mar 01 2024 c\r\n";
  const std::string node1_feb01 = kHead + "Feb 01 2024 a\r\n";
  const std::string node1_feb02 = kHead + "Feb 02 2024 b\r\n";
  // Settled::kNo allows what an interrupted run leaves: copies in both places, a line cut short, a
  // temporary file standing in for the main log. Settled::kYes does not: the tree with the
  // fragment "Feb 02 2024" appears twice, giving no breach unsettled and one doubled entry
  // settled. A lost line counts either way. Lines belong to their log: node1's February 1 line
  // found under node2.log is one lost and one doubled.
  const PromiseCase cases[] = {
      {"nothing changed", before, Settled::kYes, 0, 0, 0},
      {"archived with the boundary line in both places",
       {{"logs/node1.log", "Feb 02 2024 b\r\n" + node1_kept},
        {"logs/2024/Feb/01/node1.log", node1_feb01},
        {"logs/2024/Feb/02/node1.log", node1_feb02},
        {"logs/server_nntp.log", "Mar 01 10:00 y\x1atail"},
        {"logs/2024/Feb/01/server_nntp.log", ArchiveHeader(41) + "Feb 01 10:00 x\r\n"},
        {"logs/2024/Mar/01/server_nntp.log", ArchiveHeader(41) + "Mar 01 10:00 y\r\n"}},
       Settled::kYes,
       0,
       0,
       0},
      {"a line gone",
       {{"logs/node1.log", "Feb 01 2024 a\r\n" + node1_kept},
        {"logs/server_nntp.log", before.at("logs/server_nntp.log")}},
       Settled::kNo,
       1,
       0,
       0},
      {"bytes after the Ctrl-Z dropped",
       {{"logs/node1.log", before.at("logs/node1.log")},
        {"logs/server_nntp.log", "Feb 01 10:00 x\r\nMar 01 10:00 y\r\n"}},
       Settled::kNo,
       1,
       0,
       0},
      {"a line of one log turning up in another's archive",
       {{"logs/node1.log", "Feb 02 2024 b\r\n" + node1_kept},
        {"logs/2024/Feb/01/node2.log", node1_feb01},
        {"logs/2024/Feb/02/node1.log", node1_feb02},
        {"logs/server_nntp.log", before.at("logs/server_nntp.log")}},
       Settled::kYes,
       1,
       1,
       0},
      {"archived twice, settled",
       {{"logs/node1.log", node1_kept},
        {"logs/2024/Feb/01/node1.log", node1_feb01 + "Feb 01 2024 a\r\n"},
        {"logs/2024/Feb/02/node1.log", node1_feb02},
        {"logs/server_nntp.log", before.at("logs/server_nntp.log")}},
       Settled::kYes,
       0,
       1,
       0},
      {"archived but not yet replaced, cut short",
       {{"logs/node1.log", before.at("logs/node1.log")},
        {"logs/2024/Feb/01/node1.log", node1_feb01},
        {"logs/2024/Feb/02/node1.log", kHead + "Feb 02 2024"},
        {"logs/server_nntp.log", before.at("logs/server_nntp.log")}},
       Settled::kNo,
       0,
       0,
       0},
      {"a fragment left in an archive file, settled",
       {{"logs/node1.log", before.at("logs/node1.log")},
        {"logs/2024/Feb/01/node1.log", node1_feb01},
        {"logs/2024/Feb/02/node1.log", kHead + "Feb 02 2024"},
        {"logs/server_nntp.log", before.at("logs/server_nntp.log")}},
       Settled::kYes,
       0,
       1,
       0},
      {"archived but never replaced, settled",
       {{"logs/node1.log", before.at("logs/node1.log")},
        {"logs/2024/Feb/01/node1.log", node1_feb01},
        {"logs/2024/Feb/02/node1.log", node1_feb02},
        {"logs/server_nntp.log", before.at("logs/server_nntp.log")}},
       Settled::kYes,
       0,
       1,
       0},
      {"a header cut short holds no line",
       {{"logs/node1.log", before.at("logs/node1.log")},
        {"logs/2024/Feb/01/node1.log", kHead.substr(0, 90)},
        {"logs/server_nntp.log", before.at("logs/server_nntp.log")}},
       Settled::kYes,
       0,
       0,
       0},
      {"main log deleted, its lines in the temporary file",
       {{"logs/node1.bak", "Feb 02 2024 b\r\n" + node1_kept},
        {"logs/2024/Feb/01/node1.log", node1_feb01},
        {"logs/2024/Feb/02/node1.log", node1_feb02},
        {"logs/server_nntp.log", before.at("logs/server_nntp.log")}},
       Settled::kNo,
       0,
       0,
       0},
      {"a temporary file kept aside in a settled tree",
       {{"logs/node1.log", before.at("logs/node1.log")},
        {"logs/node1.bak.1", "Feb 01 2024 a\r\n"},
        {"logs/server_nntp.log", before.at("logs/server_nntp.log")}},
       Settled::kYes,
       0,
       1,
       1},
  };
  // The checks in this loop are not fatal, so one wrong case does not hide the rest; each message
  // names its case and lists the breaches found.
  for (const PromiseCase& c : cases) {
    const Breaches b = CheckPromise(before, c.after, c.settled);
    EXPECT_EQ(b.lost.size(), c.lost) << c.what << "\n" << b.Describe();
    EXPECT_EQ(b.doubled.size(), c.doubled) << c.what << "\n" << b.Describe();
    // Only the tree with node1.bak.1 expects an entry here; node1.bak in the unsettled tree must
    // give none, as it holds the only copy of the kept lines.
    EXPECT_EQ(b.temporary.size(), c.temporary) << c.what << "\n" << b.Describe();
  }
}

}  // namespace
}  // namespace tarnwick::fault
