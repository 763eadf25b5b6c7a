// The log table: one row for each kind of log, in the order of handling,
// and the names a log's files are given. A log's turn (turn.h) takes its
// row; the run walks the rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

/// How a log's lines carry their date.
enum class Layout { kMutil, kServer, kNode };

/// When a log is looked for and opened for reading: with the other fixed
/// logs at the start (found then, opened then), found at the start and
/// opened by its reader when its turn comes, or found and opened by the
/// node scan when its turn comes.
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
  // The numbers its logs carry: 0 for a fixed log, node0.log to
  // node255.log for the node logs.
  std::int32_t first_number;
  std::int32_t last_number;
  // The name of the scan its logs are looked for in, in the failure
  // report; nothing for a log looked for at the start.
  const char* scan_label;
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
    {"mutil", Layout::kMutil, 39, Opening::kAtStart, "READLOG", "RESETMUTIL", 0, 0, nullptr},
    {"server_binkp", Layout::kServer, 39, Opening::kAtStart, "READBINK", "RESETBINK", 0, 0,
     nullptr},
    {"fidopoll", Layout::kServer, 39, Opening::kByReader, "READFIDO", "RESETFIDO", 0, 0, nullptr},
    {"server_telnet", Layout::kServer, 39, Opening::kAtStart, "READTELNET", "RESETTELNET", 0, 0,
     nullptr},
    {"server_events", Layout::kServer, 39, Opening::kAtStart, "READEVENTS", "RESETEVENTS", 0, 0,
     nullptr},
    {"server_nntp", Layout::kServer, 41, Opening::kAtStart, "READNNTP", "RESETNNTP", 0, 0, nullptr},
    {"node", Layout::kNode, 41, Opening::kWhenFound, "READNODE", "RESETNODE", 0, 255, "NODESCAN"},
};
inline constexpr std::size_t kFixedLogs = 6;
inline constexpr const LogRow& kMutilRow = kLogTable[0];
inline constexpr const LogRow& kBinkpRow = kLogTable[1];
inline constexpr const LogRow& kFidopollRow = kLogTable[2];
inline constexpr const LogRow& kTelnetRow = kLogTable[3];
inline constexpr const LogRow& kEventsRow = kLogTable[4];
inline constexpr const LogRow& kNntpRow = kLogTable[5];
inline constexpr const LogRow& kNodeRow = kLogTable[6];

/// The main log's name of a row, "server_binkp.log"; a node log's carries
/// its number, "node42.log".
std::string LogName(const LogRow& row, std::int32_t node = 0);
/// A main log and its row.
struct NamedLog {
  const LogRow* row;
  std::string name;  // "node42.log"
};
/// Every main log in the order of handling: the six fixed logs, then
/// node0.log to node255.log.
std::vector<NamedLog> AllLogs();
/// The temporary file beside a main log: "node42.bak" for "node42.log".
std::string TempName(const std::string& log_name);
/// A main log's name as the console shows it: "logs\node42.log".
std::string ShownName(const std::string& name);

}  // namespace tarnwick
