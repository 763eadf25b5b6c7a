// One run over a BBS directory's logs: its steps keep the names the program
// has always used, and its loop walks the log table (logset.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/archive/cutoff.h"
#include "tarnwick/archive/logset.h"
#include "tarnwick/archive/readers.h"
#include "tarnwick/archive/replace.h"
#include "tarnwick/archive/textfile.h"
#include "tarnwick/archive/tree.h"
#include "tarnwick/failure.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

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
  void NODESCAN();

  // Cutoff date and date comparison.
  void DATECHECK(std::int32_t days_to_keep);
  std::strong_ordering DATECHECK(std::string D1, std::string D2);

  /// A log's reader, under its row's label: answers the line it stopped
  /// at, which the main log keeps, and the year a mutil log gave, which
  /// the server logs are handed as `run_year`.
  LogReading ReadLog(const LogTurn& turn, const std::string& run_year);
  /// A log's replacement, under its row's label, from the line its reader
  /// stopped at.
  void ReplaceLog(const LogTurn& turn, const std::optional<LineHead>& boundary);

  /// Whether a fixed log was found at the start, and its files.
  bool present(const LogRow& row) const { return present_[Index(row)]; }
  LogFiles& files(const LogRow& row) { return fixed_[Index(row)]; }
  /// The cutoff day as a date text, "Feb 14 2024", once DATECHECK has set
  /// it.
  std::string cutoff() const;

 private:
  struct Halt {};  // the usage screen ends the run

  static std::size_t Index(const LogRow& row) { return static_cast<std::size_t>(&row - kLogTable); }
  // Takes on the user that owns logs where a root run must, and holds logs.
  void TakeOnLogsOwner();
  void LockRunDirectory();
  void OpenFixedLogs();
  // One log's turn: its reader, then its replacement. Answers the year
  // its reader read (a mutil log's; empty for the others).
  std::string TakeTurn(const LogTurn& turn, const std::string& run_year);
  void CloseWrittenFiles();

  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  // The run state. Capital names are the program's own; nothing prints them.
  //   field       holds                                  written by
  //   logs_       the directory `logs`, held             STARTUP
  //   cutoff_     the cutoff day (LOGDATE)               DATECHECK
  //   tree_       the day directory entered and the      the reader
  //               archive file written there
  //   fixed_      each fixed log's files, in the         OpenFixedLogs, and
  //               table's order; present_ which exist    their turn
  // What moves from step to step is passed along: the days to keep from
  // STARTUP to DATECHECK, each log's turn (LogTurn: row, node number,
  // files) to its reader and replacement, the line a reader stopped at
  // (LineHead) to the replacement, and the year the mutil reader read to
  // the server readers. A node log's files live for its turn only.
  Platform& os_;
  Failures failures_;
  TextFile OUTPUT{os_, failures_}, INPUT{os_, failures_};
  Dir logs_ = kNoDir;
  LogFiles fixed_[kFixedLogs] = {{os_, failures_}, {os_, failures_}, {os_, failures_},
                                 {os_, failures_}, {os_, failures_}, {os_, failures_}};
  bool present_[kFixedLogs] = {};
  Cutoff cutoff_{os_};
  ArchiveTree tree_{os_, failures_};
  // One reader and one replacement serve every log.
  LogReader reader_{failures_, cutoff_, tree_};
  Replacement replacement_{os_, failures_, OUTPUT, INPUT};

  std::vector<std::string> params_;
};

}  // namespace tarnwick
