// Main log replacement: the line a reader stopped at and every line after
// it go into the temporary file beside the main log, which then takes the
// main log's place. Both stand in `logs`, which the replacement is handed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/failure/failures.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/text/line_head.h"
#include "tarnwick/text/text_file.h"
#include "tarnwick/turn/leftovers.h"

namespace tarnwick {

/// What a replacement did to its log.
enum class LogOutcome {
  kNotHandled,    ///< its turn ended on a failure before the log was replaced
  kReplaced,      ///< the new log took the old one's place
  kKeptWhole,     ///< no line was archived: the log stays as it was
  kTempSetAside,  ///< the temporary file, holding lines, stays beside the log
  /// The temporary file stays beside the log holding lines the log lacks:
  /// the old log went, and its name is nobody's or a log another program
  /// made anew; or late lines found the new log moved away.
  kTempHoldsMore,
};

/// A replacement's answer: what it did, how many lines it wrote into the
/// new log, the late ones included, and the temporary files of earlier runs
/// it set aside under a free name (logs\node1.bak.1).
struct Replaced {
  LogOutcome outcome = LogOutcome::kNotHandled;
  std::uint64_t lines = 0;
  std::vector<std::string> set_aside;
};

/// Replaces one main log at a time; what it learns about a log (where its
/// lines end, whether a Ctrl-Z was passed) lasts for that log's turn only.
class Replacement {
 public:
  /// `out` and `in` are the console: a replacement that could not be made
  /// is told there, and waits for a line from the sysop.
  Replacement(Platform& os, Failures& failures, TextFile& out, TextFile& in)
      : os_(os), failures_(failures), OUTPUT(out), INPUT(in), leftovers_(os, failures, out) {}

  /// Writes `boundary` and every line after it in the main log `main` (open
  /// for reading; its name `log_name` in `logs`) into the temporary file
  /// `temp`, and puts that in the main log's place. Without a boundary the
  /// main log stays exactly as it is. A replacement refused (a read-only
  /// log, one another program holds, a new log whose owner could not be
  /// kept) leaves the old log and the temporary file beside it with every
  /// line, and says so. The main log is closed at the end.
  Replaced Replace(Dir logs, const std::string& log_name, TextFile& main, TextFile& temp,
                   const std::optional<LineHead>& boundary);

  /// Writes the lines given first and then every line of the main log
  /// `log_name` in `logs` into the temporary file `temp`, and puts that in
  /// the main log's place as Replace does: what the board appends meanwhile
  /// is copied on, and a replacement refused leaves both files, and says
  /// so. `write_front` writes whole lines, line ends included, into the
  /// file it is handed, and answers how many. A run leaves its boundary
  /// line both at the end of that day's archive file and on top of the
  /// main log: the log's first line is left out when it is
  /// `repeated_line`, so that the line stands once. A main log that is
  /// missing is made from the given lines alone. `main` is the main log's
  /// file, assigned and opened here and closed at the end.
  Replaced PutInFront(Dir logs, const std::string& log_name, TextFile& main, TextFile& temp,
                      const std::function<std::uint64_t(TextFile&)>& write_front,
                      const std::optional<std::string>& repeated_line);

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
    // The lines written into the new log.
    std::uint64_t lines = 0;
    // What was set aside to free the temporary file's name.
    std::vector<std::string> set_aside{};
  };
  void SetAside(Swap& swap, std::vector<std::string> names);
  // Writes the temporary file and gives it the main log's owner and
  // permission bits; answers how that went.
  int WriteTemp(Swap& swap, const LineHead& boundary);
  // Frees the temporary file's name and makes the file anew, empty.
  void StartTemp(Swap& swap);
  // Copies the rest of the main log into the temporary file until it
  // stands still, gives the file the log's owner and closes it; answers
  // how the owner went.
  int FinishTemp(Swap& swap);
  // Passes the main log's first line when it is `line`; else the log is
  // read from its start again.
  void PassRepeatedLine(Swap& swap, const std::string& line);
  void WriteBoundaryLine(Swap& swap, const LineHead& boundary);
  // Copies what `from` holds beyond its read position into `to`; answers
  // whether anything came.
  bool CopyOn(Swap& swap, TextFile& from, TextFile& to);
  // Syncs, and copies what was added meanwhile, until the log stands still.
  void SettleTemp(Swap& swap);
  // Puts the temporary file in the main log's place; without `may_replace`
  // the old log stays, as when its deletion is refused.
  LogOutcome PutTempInPlace(Swap& swap, bool may_replace);
  // Says that the temporary file could not take the main log's name, and
  // waits for the sysop.
  void TellNotRenamed(const Swap& swap);
  // Copies what the board appended to the old log after the swap into the
  // new one; answers false when they went into a stray copy instead.
  bool CopyLateLines(Swap& swap);
  // Opens the new log to append the late lines, or, when the name no longer
  // leads to it, a stray copy; answers which.
  bool OpenForLateLines(Swap& swap, TextFile& late);
  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  Platform& os_;
  Failures& failures_;
  TextFile& OUTPUT;
  TextFile& INPUT;
  Leftovers leftovers_;
};

}  // namespace tarnwick
