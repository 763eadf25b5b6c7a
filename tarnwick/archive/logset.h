// The set of logs a run handles: the log table, one row for each kind of
// log in the order of handling, and the turn one log takes in a run.
//
// Finding one's way: RunState::Main (runstate.cpp) walks the table; each
// log's turn is its row, its node number and its files (LogTurn). The
// reader (readers.h) reads the log line by line, dates each line against the
// cutoff (cutoff.h) and has the archive tree (tree.h) write it to the log's
// archive file in the line's day directory; it answers the line it stopped
// at. The replacement (replace.h) writes that line and the rest of the log to
// the temporary file and puts that in the main log's place. Every file is
// named from the directory that holds it: `logs`, held from the start, or a
// level of the archive tree the tree holds open.
#pragma once

#include <cstdint>
#include <string>

#include "tarnwick/archive/textfile.h"
#include "tarnwick/failure.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// How a log's lines carry their date.
enum class Layout { kMutil, kServer, kNode };

/// When a log is opened for reading: with the other fixed logs at the start,
/// by its reader when its turn comes, or by the node scan when it finds it.
enum class Opening { kAtStart, kByReader, kWhenFound };

/// One row of the log table: everything that tells one log from another.
struct LogRow {
  const char* name;  // main log's name without ".log"; "node" for the node logs
  Layout layout;
  int rule_width;  // of the rule in the archive header
  Opening opening;
  // The reader's and the replacement's names in the failure report.
  const char* read_label;
  const char* reset_label;
};

/// The seven rows in the order of handling; the last serves every node log.
/// The program has always called each row's files and presence flag by
/// these names:
///   row        main log  archive file  temporary file  presence
///   mutil      LOGFILE   BAKFILE       MUTILBAK        BMUTIL
///   binkp      SERVBINK  BAKBINK       BINKBAK         BBINK
///   fidopoll   FIDOPOLL  BAKFIDO       FIDOBAK         BFIDO
///   telnet     SERVTEL   BAKTEL        TELBAK          BTEL
///   events     SERVEVEN  BAKEVENT      EVENTBAK        BEVENT
///   nntp       SERVNNTP  BAKNNTP       NNTPBAK         BNNTP
///   node       NODEFILE  BAKNODE       NODEBAK         BNODE
inline constexpr LogRow kLogTable[7] = {
    {"mutil", Layout::kMutil, 39, Opening::kAtStart, "READLOG", "RESETMUTIL"},
    {"server_binkp", Layout::kServer, 39, Opening::kAtStart, "READBINK", "RESETBINK"},
    {"fidopoll", Layout::kServer, 39, Opening::kByReader, "READFIDO", "RESETFIDO"},
    {"server_telnet", Layout::kServer, 39, Opening::kAtStart, "READTELNET", "RESETTELNET"},
    {"server_events", Layout::kServer, 39, Opening::kAtStart, "READEVENTS", "RESETEVENTS"},
    {"server_nntp", Layout::kServer, 41, Opening::kAtStart, "READNNTP", "RESETNNTP"},
    {"node", Layout::kNode, 41, Opening::kWhenFound, "READNODE", "RESETNODE"},
};
inline constexpr std::size_t kFixedLogs = 6;
inline constexpr const LogRow& kMutilRow = kLogTable[0];
inline constexpr const LogRow& kBinkpRow = kLogTable[1];
inline constexpr const LogRow& kFidopollRow = kLogTable[2];
inline constexpr const LogRow& kTelnetRow = kLogTable[3];
inline constexpr const LogRow& kEventsRow = kLogTable[4];
inline constexpr const LogRow& kNntpRow = kLogTable[5];
inline constexpr const LogRow& kNodeRow = kLogTable[6];
/// The node logs' numbers: node0.log to node255.log.
inline constexpr std::int32_t kLastNode = 255;

/// The main log's name of a row, "server_binkp.log"; a node log's carries
/// its number, "node42.log".
std::string LogName(const LogRow& row, std::int32_t node = 0);
/// The temporary file beside a main log: "node42.bak" for "node42.log".
std::string TempName(const std::string& log_name);
/// A main log's name as the console shows it: "logs\node42.log".
std::string ShownName(const std::string& name);

/// One log's files: the main log, open for reading from its turn (or the
/// start) to the end of its replacement, and the temporary file the
/// replacement writes.
struct LogFiles {
  LogFiles(Platform& os, Failures& failures) : main(os, failures), temp(os, failures) {}
  TextFile main;
  TextFile temp;
};

/// One log's turn: what its reader reads and its replacement replaces.
struct LogTurn {
  LogTurn(const LogRow& row, std::int32_t node, LogFiles& files)
      : row(row), node(node), name(LogName(row, node)), files(files) {}
  const LogRow& row;
  std::int32_t node;  // a node log's number; 0 for the others
  std::string name;   // the main log's, in `logs`: LogName(row, node)
  LogFiles& files;
};

}  // namespace tarnwick
