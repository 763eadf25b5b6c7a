// The set of logs a run handles and the run that handles them. One RunState
// is one run; its steps keep the names the program has always used.
//
// Finding one's way: Main (tarnwick.cpp) gives each log its turn, a reader
// then its replacement, in the log table's order; NODESCAN (logset.cpp)
// does the same for every node log. The reader (readers.h) reads the log
// line by line and dates each line against the cutoff (cutoff.h); the
// archive tree (tree.h) enters the line's day directory and writes the line
// to the log's archive file there. The line the reader stopped at goes to
// the replacement (replace.h), which writes it and the rest of the log to
// the temporary file and puts that in the main log's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/archive/cutoff.h"
#include "tarnwick/archive/linematch.h"
#include "tarnwick/archive/readers.h"
#include "tarnwick/archive/replace.h"
#include "tarnwick/archive/textfile.h"
#include "tarnwick/archive/tree.h"
#include "tarnwick/failure.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// One row of the log table: everything that tells one log from another.
/// The row's place in the table is also the place of its files in the run.
struct LogRow {
  const char* name;  // main log's name without ".log"; "node" for the node logs
  Layout layout;
  int rule_width;  // of the rule in the archive header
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
extern const LogRow kLogTable[7];
inline const LogRow& kMutilRow = kLogTable[0];
inline const LogRow& kBinkpRow = kLogTable[1];
inline const LogRow& kFidopollRow = kLogTable[2];
inline const LogRow& kTelnetRow = kLogTable[3];
inline const LogRow& kEventsRow = kLogTable[4];
inline const LogRow& kNntpRow = kLogTable[5];
inline const LogRow& kNodeRow = kLogTable[6];

/// The main log's name of a row, "server_binkp.log"; a node log's carries
/// its number, "node42.log".
std::string LogName(const LogRow& row, std::int32_t node);

/// One log's files and whether it is still to be handled. Its archive
/// file is the tree's while the log is read.
struct LogFiles {
  LogFiles(Platform& os, Failures& failures) : main(os, failures), temp(os, failures) {}
  // Opened at the start (the fidopoll log by its reader), read by the
  // log's reader, copied on by its replacement.
  TextFile main;
  // Written by the replacement and put in the main log's place.
  TextFile temp;
  // The log is there and its turn has not ended.
  bool present = false;
};

class RunState {
 public:
  RunState(Platform& os, std::vector<std::string> params);

  /// The whole run; answers the exit status.
  int Main();

  // Run control.
  /// Answers the number of days to keep (PARM1).
  std::int32_t STARTUP();
  [[noreturn]] void TARNWICKHELP();
  void WRAPUP();
  // Takes on the user that owns logs where a root run must.
  void TakeOnLogsOwner();
  void NODESCAN();

  // Cutoff date and date comparison.
  void DATECHECK(std::int32_t days_to_keep);
  std::int32_t DATECHECK(std::string D1, std::string D2);

  // Readers (readers.h): each answers the line it stopped at, which the
  // main log keeps; the mutil reader also the year the server readers
  // are handed.
  MutilReading READLOG();
  LineHead READBINK(const std::string& run_year);
  LineHead READFIDO(const std::string& run_year);
  LineHead READTELNET(const std::string& run_year);
  LineHead READEVENTS(const std::string& run_year);
  LineHead READNNTP(const std::string& run_year);
  LineHead READNODE(std::int32_t node);

  // Main log replacements, from the line the reader stopped at.
  void RESETMUTIL(const std::optional<LineHead>& boundary);
  void RESETBINK(const LineHead& boundary);
  void RESETFIDO(const LineHead& boundary);
  void RESETTELNET(const LineHead& boundary);
  void RESETEVENTS(const LineHead& boundary);
  void RESETNNTP(const LineHead& boundary);
  void RESETNODE(std::int32_t node, const LineHead& boundary);

  /// A row's files; the node row's are those of the node log being handled.
  LogFiles& files(const LogRow& row) { return logs_[static_cast<std::size_t>(&row - kLogTable)]; }
  /// The cutoff's date text, once DATECHECK has set it.
  const std::string& cutoff() const { return cutoff_.text(); }

 private:
  struct Halt {};  // the usage screen ends the run

  // Run control and the log table (tarnwick.cpp, logset.cpp).
  void LockRunDirectory();
  void OpenFixedLogs();
  // A row's file names; `node` is the node log's number, which no other
  // row has.
  static std::string MainName(const LogRow& row, std::int32_t node = 0);
  static std::string TempName(const LogRow& row, std::int32_t node = 0);
  void CloseWrittenFiles();

  // A row's log as its reader reads it.
  LogToRead ToRead(const LogRow& row, std::int32_t node = 0);

  // The replacement's turn (replace.cpp): the day directory left, `logs`
  // entered and the log's temporary file named for it. Without a boundary
  // line the main log stays as it is.
  void ReplaceMainLog(const LogRow& row, std::int32_t node, const LineHead* boundary);

  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  // The run state. Capital names are the program's own; nothing prints them.
  //   field       holds                                  written by           read by
  //   cutoff_     the cutoff day (LOGDATE)               DATECHECK            the reader
  //   tree_       the day directory entered and the      the reader           the reader,
  //               archive file written there                                  RESET*
  //   logs_       each row's files and presence flag     OpenFixedLogs,       their reader
  //               (LogFiles), in the table's order       NODESCAN, RESET*     and RESET*
  // What moves from step to step is passed along: the days to keep from
  // STARTUP to DATECHECK, the node number from NODESCAN's loop to the node
  // log's reader and replacement, the line a reader stopped at (LineHead)
  // to the replacement, and the year the mutil reader read to the server
  // readers.
  Platform& os_;
  Failures failures_;
  TextFile OUTPUT{os_, failures_}, INPUT{os_, failures_};
  LogFiles logs_[7] = {{os_, failures_}, {os_, failures_}, {os_, failures_}, {os_, failures_},
                       {os_, failures_}, {os_, failures_}, {os_, failures_}};
  Cutoff cutoff_{os_};
  ArchiveTree tree_{os_, failures_};
  // One reader and one replacement serve every log.
  LogReader reader_{failures_, cutoff_, tree_};
  Replacement replacement_{os_, failures_, OUTPUT, INPUT};

  std::vector<std::string> params_;
};

}  // namespace tarnwick
