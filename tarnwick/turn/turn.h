// One log's turn: its reader moves the old lines into the archive, its
// replacement shortens the main log to the rest. The turn owns what lives
// for it alone, the archive file and the temporary file, closes or abandons
// them itself, and answers what it did.
//
// How one turn goes: Turn::Take opens the row's READ frame, where the
// LogReader (log_reader.h) reads the main log line by line, dates each line
// against the Cutoff (dates/cutoff.h) and writes it to the ArchiveFile
// (archive/archive_file.h) in the line's day directory, which the run's
// DayDirs (archive/day_dirs.h) opens. Then the RESET frame: the archive file
// is closed and the Replacement (replacement.h) writes the line the reader
// stopped at and every later one into the temporary file, which takes the
// main log's place.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/archive/archive_file.h"
#include "tarnwick/archive/day_dirs.h"
#include "tarnwick/dates/cutoff.h"
#include "tarnwick/failure/failures.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/text/line_head.h"
#include "tarnwick/text/text_file.h"
#include "tarnwick/turn/log_table.h"
#include "tarnwick/turn/replacement.h"

namespace tarnwick {

/// What a turn is handed by the run, for the turn's length only.
struct TurnNeeds {
  Platform& os;
  Failures& failures;
  Dir logs;  // held for the run
  Cutoff& cutoff;
  DayDirs& days;
  TextFile& out;  // the console
  TextFile& in;
};

/// Where a turn's failure stopped it.
struct TurnFailure {
  /// The step under way: the row's read or reset label ("READNODE").
  const char* step = nullptr;
  /// The log's line being handled, counted from 1; 0 before the first.
  std::uint64_t line = 0;
  /// The failure itself, which ends the run.
  std::exception_ptr raised;
};

/// What a turn did to its log.
struct TurnReport {
  std::string log;  // the main log's name, "node42.log"
  /// The line the new main log begins with; nothing when the log was kept
  /// whole or the turn failed.
  std::optional<LineHead> kept;
  /// The year the mutil log's last marker line gave; empty for the others.
  std::string year;
  /// The lines the log held as read (those the board added meanwhile
  /// included), and the lines the new log holds.
  std::uint64_t lines_before = 0;
  std::uint64_t lines_after = 0;
  /// The first and last day directory written or added to.
  ArchivedDays days;
  LogOutcome outcome = LogOutcome::kNotHandled;
  /// Temporary files of earlier runs this turn set aside, by their new
  /// names in `logs`.
  std::vector<std::string> set_aside;
  std::optional<TurnFailure> failure;
};

class Turn {
 public:
  /// The turn of the log numbered `number` of `row` (LogName), whose main
  /// file `main` is assigned to it in `logs`, and open already where the
  /// row opens it at the start. `run_year` is the mutil log's year, handed
  /// to a server log.
  Turn(const TurnNeeds& needs, const LogRow& row, std::int32_t number, TextFile& main,
       const std::string& run_year);
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  /// Takes the turn. A failure ends the turn's files (whole lines written
  /// so far reach the disk) and is answered in `failure`, for the run to
  /// raise again.
  TurnReport Take();

 private:
  // Ends the turn's files after a failure, which the answer then carries.
  void Fail(TurnReport& report, std::optional<ArchiveFile>& archive, const char* step,
            std::uint64_t lines_read);

  const TurnNeeds& needs_;
  const LogRow& row_;
  const std::string name_;
  TextFile& main_;
  const std::string& run_year_;
  TextFile temp_;
};

}  // namespace tarnwick
