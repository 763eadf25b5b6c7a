// The day directories of the archive tree logs\<year>\<month>\<day>\: each
// opened from `logs` level by level, missing levels made, and held while a
// log's archive file is written there. The month directory is held for the
// run, from day to day and from log to log; no name is looked up through
// the current directory.
#pragma once

#include <string>

#include "tarnwick/failure/failures.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// The day directory a line goes to: its year, month and day levels
/// (LYEAR, LMONTH, LDAY). An empty level is left out of the path.
struct LineDay {
  std::string year, month, day;
  bool operator==(const LineDay&) const = default;
};

class DayDirs {
 public:
  DayDirs(Platform& os, Failures& failures) : os_(os), failures_(failures) {}
  DayDirs(const DayDirs&) = delete;
  DayDirs& operator=(const DayDirs&) = delete;

  /// Opens the directory of `day` below `logs`, making missing levels, and
  /// holds it until Leave; answers it. Every level is looked at before the
  /// first one is made: a name that could lead out of the tree is 123. A
  /// failure stops the run.
  Dir Enter(Dir logs, const LineDay& day);
  /// Lets go of the day directory entered, if one is. A failure stops the
  /// run.
  void Leave();
  /// The run is over: every directory held is let go. Answers the first
  /// close's failure code, as the run may be failing already.
  int EndRun();

 private:
  // Opens the level `name` in `from`, making it when nothing stands there;
  // the holder then holds it. An empty level is `from` itself.
  Dir EnterLevel(Dir from, const std::string& name);
  // Lets go of a level EnterLevel opened from `from`; an empty level, which
  // is `from` itself, stays held.
  int LeaveLevel(Dir level, Dir from);
  // Lets go of the held month directory; the next day is opened from `logs`.
  int LeaveMonthDir();
  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  Platform& os_;
  Failures& failures_;
  // The day directory entered, while an archive file is open in it.
  Dir day_dir_ = kNoDir;
  // The directory the day levels of one month stand in, held open from day
  // to day and from log to log: the next day of the same month, for this log
  // or the next, is opened from it rather than walked to again from `logs`.
  // kNoDir while none is held; `logs` itself for days without year and
  // month levels.
  Dir month_dir_ = kNoDir;
  Dir month_logs_ = kNoDir;  // the `logs` it stands below
  std::string month_dir_year_, month_dir_month_;
};

}  // namespace tarnwick
