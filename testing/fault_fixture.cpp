#include "testing/fault_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>

#include "tarnwick/archive/archive_file.h"
#include "tarnwick/run/run_state.h"
#include "tarnwick/turn/log_table.h"

namespace tarnwick::fault {
namespace {

std::string Crlf(std::initializer_list<std::string> lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// Although it starts with dashes, LogLines counts this as a log line: it skips dashed lines only
// in logs whose name begins with "node".
std::string Marker(const std::string& date) {
  return std::string(33, '-') + " MUTIL " + date + " 02:00:01 startup";
}

// The calls the fault wrapper hands on without counting them, by the names
// the fake journals them with: no loop can interrupt them.
bool PassedOnUncounted(const std::string& op) {
  return op == "StatAt" || op == "LockDir" || op == "LockDirWait";
}

}  // namespace

void BuildFixture(FakePlatform& os) {
  os.AddFile(
      "logs/mutil.log",
      Crlf({"+ before any marker", "+ also before", Marker("Feb 11 2024"), "+ eleven", "",
            Marker("Feb 12 2024"), "+ twelve a", "+ twelve b", Marker("Feb 13 2024"), "+ thirteen",
            Marker("Feb 14 2024"), "+ fourteen", Marker("Feb 15 2024"), "+ fifteen"}));
  os.AddFile("logs/server_binkp.log",
             Crlf({"Feb 11 09:00:00 BINKP in 1", "Feb 11 09:10:00 BINKP in 2",
                   "Feb 12 10:00:00 BINKP in 3", "Feb 13 08:00:00 BINKP in 4",
                   "Feb 13 09:00:00 BINKP in 5", "Feb 14 00:01:00 BINKP boundary",
                   "Feb 15 12:00:00 BINKP in 6", "Feb 16 12:00:00 BINKP in 7"}));
  // Every line old: the reader reaches the end and the last line stays.
  os.AddFile("logs/fidopoll.log",
             Crlf({"Feb 11 01:00:00 POLL a", "Feb 12 01:00:00 POLL b", "Feb 13 01:00:00 POLL c"}));
  // An earlier run kept 12 February on top and archived the day before.
  os.AddFile(
      "logs/2024/Feb/11/server_telnet.log",
      ArchiveHeader(39) + Crlf({"Feb 11 20:00:00 TELNET old 1", "Feb 11 21:00:00 TELNET old 2"}));
  os.AddFile("logs/2024/Feb/12/server_telnet.log",
             ArchiveHeader(39) + Crlf({"Feb 12 07:00:00 TELNET top"}));
  // The top line also stands in the 12 February archive. CountLines finds it twice and subtracts
  // one, so it counts once; the two texts must stay identical for that.
  os.AddFile("logs/server_telnet.log",
             Crlf({"Feb 12 07:00:00 TELNET top", "Feb 12 08:00:00 TELNET second",
                   "Feb 13 09:00:00 TELNET third", "Feb 14 10:00:00 TELNET boundary",
                   "Feb 15 11:00:00 TELNET kept"}));
  os.AddFile("logs/server_events.log", Crlf({"Feb 12 03:00:00 EVENT a", "Feb 14 03:00:00 EVENT b",
                                             "Feb 16 03:00:00 EVENT c"}));
  os.AddFile("logs/server_nntp.log", Crlf({"Feb 11 05:00:00 NNTP a", "Feb 13 05:00:00 NNTP b",
                                           "Feb 14 05:00:00 NNTP c", "Feb 15 05:00:00 NNTP d"}));
  // Separators, and a line longer than the 256-byte buffer.
  os.AddFile("logs/node1.log",
             Crlf({std::string(40, '-'), "Feb 11 2024 09:00 login",
                   "Feb 11 2024 09:05 " + std::string(400, 'x'), std::string(40, '-'),
                   "Feb 12 2024 10:00 read", "Feb 13 2024 11:00 post", "Feb 13 2024 11:30 logoff",
                   "Feb 14 2024 08:00 boundary", std::string(40, '-'), "Feb 15 2024 later"}));
  os.AddFile("logs/2024/Feb/11/node2.log", ArchiveHeader(41) + Crlf({"Feb 11 2024 old"}));
  os.AddFile("logs/2024/Feb/12/node2.log", ArchiveHeader(41) + Crlf({"Feb 12 2024 first"}));
  os.AddFile("logs/node2.log", Crlf({"Feb 12 2024 first", "Feb 12 2024 second", "Feb 13 2024 third",
                                     "Feb 15 2024 boundary"}));
  // Already short; bytes after a Ctrl-Z belong to the sysop.
  os.AddFile("logs/node12.log", Crlf({"Feb 14 2024 a", "Feb 16 2024 b"}) + "Feb 16 2024 c\x1a" +
                                    "after the end\r\nmore");
}

RunResult RunOnce(FakePlatform& os, Platform& through) {
  const std::size_t out = os.Stdout().size(), err = os.Stderr().size();
  RunResult result;
  try {
    result.status = RunProgram(through, {"30"});
  } catch (const ProcessKilled& killed) {
    result.killed = killed.operation;
  }
  result.out = os.Stdout().substr(out);
  result.err = os.Stderr().substr(err);
  // For comparing two builds' failure reports: every report of the loops,
  // appended to the file named, when asked for.
  if (const char* dump = std::getenv("TARNWICK_TRACE_DUMP");
      dump != nullptr && !result.err.empty()) {
    std::ofstream(dump, std::ios::app) << result.err << "\x1e\n";
  }
  os.Restart();
  return result;
}

const Tree& CleanTree() {
  static const Tree clean = [] {
    FakePlatform os;
    BuildFixture(os);
    RunOnce(os, os);
    return Snapshot(os);
  }();
  return clean;
}

std::string TreeDifference(const Tree& got, const Tree& want) {
  std::string text;
  for (const auto& [rel, bytes] : got) {
    auto it = want.find(rel);
    if (it == want.end()) {
      text += "unexpected " + rel + "\n";
    } else if (it->second != bytes) {
      text += "differs " + rel + ":\n" + bytes + "\n";
    }
  }
  for (const auto& [rel, bytes] : want) {
    if (!got.count(rel)) text += "missing " + rel + "\n";
  }
  return text;
}

// `before` must be the tree from before the interrupted run, or lines lost in that run would go
// unnoticed. The last check holds only for trees that started from BuildFixture.
void ExpectRerunSettles(FakePlatform& os, const Tree& before) {
  const RunResult rerun = RunOnce(os, os);
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  const Tree after = Snapshot(os);
  const Breaches settled = CheckPromise(before, after, Settled::kYes);
  EXPECT_TRUE(settled.None()) << settled.Describe();
  EXPECT_EQ(TreeDifference(after, CleanTree()), "");
}

void Coverage::Add(const std::string& fired_at) {
  ++total;
  // "Write logs/node1.bak" counts under "Write"; a text without a space would count whole.
  ++by_operation[fired_at.substr(0, fired_at.find(' '))];
}

Coverage Coverage::Only(const std::string& op) const {
  Coverage only;
  if (auto it = by_operation.find(op); it != by_operation.end()) {
    only.by_operation[op] = it->second;
    only.total = it->second;
  }
  return only;
}

std::string Coverage::Describe() const {
  std::string text = std::to_string(total) + " points:";
  for (const auto& [op, n] : by_operation) text += " " + op + " " + std::to_string(n);
  return text;
}

Coverage CleanRunOperations(const std::function<void(FakePlatform&)>& prepare) {
  FakePlatform os;
  prepare(os);
  const std::size_t before = os.Journal().size();
  const RunResult run = RunOnce(os, os);
  EXPECT_EQ(run.status, 0) << run.err;
  Coverage operations;
  for (std::size_t i = before; i < os.Journal().size(); ++i) {
    const std::string& entry = os.Journal()[i];
    if (!PassedOnUncounted(entry.substr(0, entry.find(' ')))) operations.Add(entry);
  }
  return operations;
}

void ExpectReachedAll(const Coverage& reached, const Coverage& clean) {
  std::string missed;
  for (const auto& [op, n] : clean.by_operation) {
    if (!reached.by_operation.count(op)) missed += " " + op;
  }
  EXPECT_EQ(missed, "") << "no point reached at these operations of a clean run\nreached "
                        << reached.Describe() << "\nclean run " << clean.Describe();
  EXPECT_GE(reached.total, clean.total)
      << "reached " << reached.Describe() << "\nclean run " << clean.Describe();
}

}  // namespace tarnwick::fault
