// One run over a BBS directory's logs: its steps keep the names the program
// has always used, and its loop walks the log table (turn/log_table.h),
// giving each log found its turn (turn/turn.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/archive/day_dirs.h"
#include "tarnwick/dates/cutoff.h"
#include "tarnwick/failure/failures.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/text/text_file.h"
#include "tarnwick/turn/leftovers.h"
#include "tarnwick/turn/log_table.h"
#include "tarnwick/turn/turn.h"

namespace tarnwick {

/// Told of every turn as it ends, its failure included.
using TurnListener = std::function<void(const TurnReport&)>;

class RunState {
 public:
  RunState(Platform& os, std::vector<std::string> params, TurnListener listener = {});

  /// The whole run; answers the exit status.
  int Main();

 private:
  struct Halt {};  // the usage screen ends the run

  // Run control. STARTUP answers the number of days to keep (PARM1).
  std::int32_t STARTUP();
  [[noreturn]] void TARNWICKHELP();
  void DATECHECK(std::int32_t days_to_keep);
  void WRAPUP();

  static std::size_t Index(const LogRow& row) { return static_cast<std::size_t>(&row - kLogTable); }
  // Takes on the user that owns logs where a root run must, and holds logs.
  void TakeOnLogsOwner();
  void LockRunDirectory();
  // Looks for the fixed logs, and opens those their rows open at the start.
  void OpenFixedLogs();
  // The turns of one row's logs, under its scan's label where it has one.
  // Answers the year the mutil log's turn read; `run_year` otherwise.
  std::string TakeTurns(const LogRow& row, std::string run_year);
  // Looks for the log `name` when its turn comes; assigns it to `main`
  // when it is a plain file.
  bool FindLog(const std::string& name, TextFile& main);
  void CloseWrittenFiles();

  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  // The run state. Capital names are the program's own; nothing prints them.
  //   field       holds                                  written by
  //   logs_       the directory `logs`, held             STARTUP
  //   cutoff_     the cutoff day (LOGDATE)               DATECHECK
  //   days_       the day directories held               each turn
  //   fixed_      each fixed log's main file, in the     OpenFixedLogs, and
  //               table's order; present_ which exist    their turn
  // What moves from step to step is passed along: the days to keep from
  // STARTUP to DATECHECK, and from each turn its answer (TurnReport): the
  // year the mutil log read goes to the server logs' turns. A node log's
  // main file lives for its turn only.
  Platform& os_;
  Failures failures_;
  TextFile OUTPUT{os_, failures_}, INPUT{os_, failures_};
  Dir logs_ = kNoDir;
  TextFile fixed_[kFixedLogs] = {{os_, failures_}, {os_, failures_}, {os_, failures_},
                                 {os_, failures_}, {os_, failures_}, {os_, failures_}};
  bool present_[kFixedLogs] = {};
  Cutoff cutoff_{os_};
  DayDirs days_{os_, failures_};
  Leftovers leftovers_{os_, failures_, OUTPUT};

  std::vector<std::string> params_;
  TurnListener listener_;
};

/// Runs the program with its parameters; answers the exit status.
int RunProgram(Platform& os, std::vector<std::string> params);

}  // namespace tarnwick
