// Main log replacement: the line a reader stopped at and every line after
// it go into the temporary file beside the main log, which then takes the
// main log's place. Both stand in `logs`, which the replacement is handed.
#pragma once

#include <optional>
#include <string>

#include "tarnwick/archive/linematch.h"
#include "tarnwick/archive/logset.h"
#include "tarnwick/archive/readers.h"
#include "tarnwick/archive/textfile.h"
#include "tarnwick/failure.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// Replaces one main log at a time; what it learns about a log (where its
/// lines end, whether a Ctrl-Z was passed) lasts for that log's turn only.
class Replacement {
 public:
  /// `out` and `in` are the console: a replacement that could not be made
  /// is told there, and waits for a line from the sysop.
  Replacement(Platform& os, Failures& failures, TextFile& out, TextFile& in)
      : os_(os), failures_(failures), OUTPUT(out), INPUT(in) {}

  /// Writes `boundary` and every line after it in the turn's main log
  /// (open for reading) into its temporary file, and puts that in the main
  /// log's place in `logs`. Without a boundary the main log stays exactly
  /// as it is. A replacement refused (a read-only log, one another program
  /// holds, a new log whose owner could not be kept) leaves the old log and
  /// the temporary file beside it with every line, and says so. The main
  /// log is closed at the end.
  void Replace(Dir logs, const LogTurn& turn, const std::optional<LineHead>& boundary);

  /// A main log `log_name` in `logs` that is missing while its temporary
  /// file stands takes that file's place, before the log's turn.
  void RestoreFromTemp(Dir logs, const std::string& log_name);

 private:
  // One log's replacement: its files and what is learnt of them on the way.
  struct Swap {
    Dir logs;
    TextFile& main;
    TextFile& temp;
    const std::string& main_name;
    // The main log as it was read, and the new log as it was written.
    FileId read{};
    FileId written{};
    // Reading the main log passed a Ctrl-Z: what follows is copied unread.
    bool past_ctrl_z = false;
  };
  // Writes the temporary file and gives it the main log's owner and
  // permission bits; answers how that went.
  int WriteTemp(Swap& swap, const LineHead& boundary);
  void WriteBoundaryLine(Swap& swap, const LineHead& boundary);
  // Copies what `from` holds beyond its read position into `to`; answers
  // whether anything came.
  bool CopyOn(Swap& swap, TextFile& from, TextFile& to);
  // Syncs, and copies what was added meanwhile, until the log stands still.
  void SettleTemp(Swap& swap);
  // Puts the temporary file in the main log's place; without `may_replace`
  // the old log stays, as when its deletion is refused.
  void PutTempInPlace(Swap& swap, bool may_replace);
  // Says that the temporary file could not take the main log's name, and
  // waits for the sysop.
  void TellNotRenamed(const Swap& swap);
  // Copies what the board appended to the old log after the swap into the
  // new one; answers false when they went into a stray copy instead.
  bool CopyLateLines(Swap& swap);
  // Opens the new log to append the late lines, or, when the name no longer
  // leads to it, a stray copy; answers which.
  bool OpenForLateLines(Swap& swap, TextFile& late);
  // Frees the temporary file's name of whatever an earlier run or the
  // board left there.
  void ClearTempName(const Swap& swap);
  // A temporary file an earlier run left: it goes if its lines all stand
  // in the main log and it can be removed, else aside.
  void KeepStrayTemp(const Swap& swap);
  bool TempStandsInLog(Dir logs, const std::string& temp_name, const std::string& log_name);
  // Looks for the temporary file, whose first line (as far as a line head)
  // is `first`, at each log line that line begins.
  bool FindTempInLog(TextFile& temp, TextFile& log, const std::string& first,
                     TextFile::Piece first_end);
  // Follows `run` from its one start through the log, line by line, until
  // the temporary file ends.
  bool LinesAgree(TextFile& temp, TextFile& log, LineMatcher& run);
  // Renames the temporary file `name` in `logs` to the first free name
  // `name`.N.
  void SetTempAside(Dir logs, const std::string& name);
  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  Platform& os_;
  Failures& failures_;
  TextFile& OUTPUT;
  TextFile& INPUT;
};

}  // namespace tarnwick
