#include "tarnwick/archive/day_dirs.h"

#include <cstring>

namespace tarnwick {
namespace {

// Level names are cut out of log lines; nothing they hold may lead out of
// the tree or name something other than a plain directory.
bool IsAllowedLevelName(const std::string& name) {
  if (name == "." || name == "..") return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '/' || c == '\\') return false;
#ifdef _WIN32
    // Windows refuses these in names.
    if (std::strchr("<>:\"|?*", c) != nullptr) return false;
#endif
  }
#ifdef _WIN32
  // Windows drops trailing dots and blanks, which would name another level.
  if (name.back() == '.' || name.back() == ' ') return false;
#endif
  return true;
}

}  // namespace

Dir DayDirs::EnterLevel(Dir from, const std::string& name) {
  if (name.empty()) return from;
  // Most levels exist already: opening is tried first, making only when
  // nothing stands under the name. A level that is a link is never opened:
  // it could lead the archive files anywhere.
  Result<Dir> level = os_.OpenDirAt(from, name);
  if (level.code == kPathNotFound || level.code == kFileNotFound) {
    Check(os_.MakeDirAt(from, name));
    level = os_.OpenDirAt(from, name);
  }
  Check(level.code);
  return level.value;
}

int DayDirs::LeaveLevel(Dir level, Dir from) {
  if (level == from || level == kNoDir) return kOk;
  return os_.CloseDir(level);
}

int DayDirs::LeaveMonthDir() {
  const Dir month = month_dir_;
  month_dir_ = kNoDir;
  return LeaveLevel(month, month_logs_);
}

int DayDirs::EndRun() {
  const Dir day = day_dir_;
  day_dir_ = kNoDir;
  const int day_closed = LeaveLevel(day, month_dir_);
  const int month_closed = LeaveMonthDir();
  return day_closed != kOk ? day_closed : month_closed;
}

Dir DayDirs::Enter(Dir logs, const LineDay& day) {
  const bool same_month = month_dir_ != kNoDir && month_logs_ == logs &&
                          day.year == month_dir_year_ && day.month == month_dir_month_;
  for (const std::string* level : {&day.year, &day.month, &day.day}) {
    if (!level->empty() && !IsAllowedLevelName(*level)) Check(kInvalidName);
  }
  if (!same_month) {
    Check(LeaveMonthDir());
    // The year level is held only until its month level is open (a run
    // that fails in between ends with the process, which lets go of it).
    const Dir year = EnterLevel(logs, day.year);
    month_dir_ = EnterLevel(year, day.month);
    month_logs_ = logs;
    if (month_dir_ != year) Check(LeaveLevel(year, logs));
    month_dir_year_ = day.year;
    month_dir_month_ = day.month;
  }
  day_dir_ = EnterLevel(month_dir_, day.day);
  return day_dir_;
}

void DayDirs::Leave() {
  // Nothing is left to go back to: the day directory held is let go, and
  // the next day is opened from the month held or from `logs`.
  const Dir day = day_dir_;
  day_dir_ = kNoDir;
  Check(LeaveLevel(day, month_dir_));
}

}  // namespace tarnwick
