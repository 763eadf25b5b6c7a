// The run's cutoff day and how the date of a log line stands against it.
// The date texts themselves are read by the pure functions of calendar.h;
// this adds what needs the clock.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "tarnwick/base/civil_date.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

class Cutoff {
 public:
  explicit Cutoff(Platform& os) : os_(os) {}

  /// Sets the cutoff to today less `days_to_keep` days.
  void Set(std::int32_t days_to_keep);
  /// The cutoff day's number (DayNumber; the program's LOGDATE).
  std::int64_t day() const { return day_; }
  /// Where day number `day` stands against the cutoff day.
  std::strong_ordering Against(std::int64_t day) const { return day <=> day_; }
  /// Where the day of date text `D1` stands against the cutoff day. A text
  /// without a year is read in the clock's year. Raises EConvertError for a
  /// text that is no date.
  std::strong_ordering AgainstText(std::string D1) { return Against(ReadDay(std::move(D1))); }

  /// The day of a server line that is no month-day line (MonthDayLine;
  /// those are dated by ServerYears). Its text `D1` holds month and day and
  /// a borrowed year. With fewer than a year's days kept, the line is of the
  /// year up to today that has its month and day; otherwise it keeps the
  /// borrowed year, moved back one where that puts it after today.
  struct ServerDay {
    std::strong_ordering ch;  // against the cutoff
    CivilDate date;
    bool year_moved;  // its year is not the one borrowed
  };
  ServerDay DateServerLine(std::string D1);
  /// The same for a line whose month and day, with the borrowed year, were
  /// read as `borrowed` (a real date).
  ServerDay DateServerLine(CivilDate borrowed) { return ServerDayOf(borrowed, os_.Today()); }

  /// The day a log was last written, from the day it was `modified`: today
  /// when that is later (a file time ahead of the clock says nothing of its
  /// lines) or no date of the calendar.
  CivilDate LastWritten(CivilDate modified);

  /// Whether a mutil marker line's date text is the cutoff day or later;
  /// one that cannot be read as a date is neither.
  bool ReachedBy(std::string marker_date);

 private:
  std::int64_t ReadDay(std::string text);
  ServerDay ServerDayOf(CivilDate read, CivilDate today);

  Platform& os_;
  std::int64_t day_ = 0;  // the cutoff day's number
  // Under a year kept, a month and day fall in the kept window in at most
  // one year, so a server line's own year is known without the borrowed one.
  bool under_a_year_ = false;
};

}  // namespace tarnwick
