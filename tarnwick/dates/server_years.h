// The years of a server log's month-day lines, which carry none.
#pragma once

#include <cstdint>
#include <optional>

#include "tarnwick/base/civil_date.h"
#include "tarnwick/dates/calendar.h"

namespace tarnwick {

/// The years of a log's month-day lines, worked out from its end, where the
/// log itself says when it was written. The last one is of the year that
/// puts it no later than a week after the day the log was last written (a
/// line a few days ahead is a clock set wrong). Each earlier one is of the
/// year of the month-day line after it, or of the year before when its
/// month and day come more than 7 days later in the calendar (a New Year
/// lies between them; a clock set back a few days is none). Month and day
/// compare within one leap calendar, so 29 February counts.
///
/// The lines are met from the first, twice: Count sees each in a first
/// pass, Anchor is told when the log was last written, and Date then gives
/// each its date in a second pass, holding no more than the line before.
/// Lines "Dec 30", "Jan 02", "Jan 01" in a log last written on 3 January
/// 2025: the last is of 2025, "Jan 02" too (one day later is a clock set
/// back), and "Dec 30" of 2024; Count has seen one New Year, so the first
/// line is of 2025 - 1 and Date steps to 2025 at "Jan 02".
class ServerYears {
 public:
  /// The first pass: each month-day line of the log, in order.
  void Count(MonthDay line);
  /// Between the passes: the day the log was last written.
  void Anchor(CivilDate last_written);
  /// The second pass: the date of each month-day line, in the same order;
  /// where the first pass met none, the first one is dated as a last line.
  /// It is no real date (IsValidDate) where its year lacks the day (29
  /// February, 31 April) or lies outside years 1 to 9999.
  CivilDate Date(MonthDay line);

  /// The year of a log's last month-day line: the one that puts it no later
  /// than 7 days after `last_written`.
  static int LastLineYear(MonthDay last, CivilDate last_written);
  /// Whether a New Year lies between a month-day line and the one after it.
  static bool NewYearBetween(MonthDay line, MonthDay next);

 private:
  std::int64_t new_years_ = 0;    // between the lines counted
  std::optional<MonthDay> last_;  // counted last
  CivilDate last_written_;
  bool anchored_ = false;  // the year of the first line dated is known
  std::int64_t year_ = 0;  // of the line dated last, or of the first
  std::optional<MonthDay> dated_;
};

}  // namespace tarnwick
