// Date texts ("Jun 05 2024") and calendar days.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// Days since 1 January of year 1 (that day is 0), proleptic Gregorian.
std::int64_t DayNumber(CivilDate date);
CivilDate DateOfDay(std::int64_t day);
/// Whether year, month and day name a real date within years 1 to 9999.
bool IsValidDate(CivilDate date);

/// "Jun 05 2024": English month abbreviation, two-digit day, four-digit year.
std::string DateText(CivilDate date);

/// Turns a date text into month/day/year form by cutting and inserting at
/// fixed positions, without checking it: "Oct 03 2017" gives "10/03/2017".
std::string RebuildDate(std::string text);

/// True for a full date text, "Jun 05 2024" with a month of the table and a
/// four-digit year: reading it never asks for the current year, so it always
/// compares the same way with the same cutoff.
bool IsFullDateText(std::string_view text);

/// Where a log's lines carry their date: "Mon DD YYYY" from byte `at`, or
/// only "Mon DD" on lines that borrow their year; `width` bytes in all.
struct DateField {
  std::size_t at;
  bool own_year;
  std::size_t width;
};
inline constexpr DateField kNodeDate{0, true, 11};     // "Feb 14 2024 10:00 ..."
inline constexpr DateField kServerDate{0, false, 7};   // "Feb 14 10:00:00 ...", its blank too
inline constexpr DateField kMarkerDate{40, true, 11};  // columns 41-51 of a mutil marker line

/// The date `line` carries at `field` when it is written as dates are
/// written here: a month of the table, a separator, two digits of day, a
/// separator and four digits of year (or, for a line that borrows its year,
/// `year` of four digits), naming a real date. Nothing otherwise: then only
/// reading it as a date text (RebuildDate, ReadDate) tells what it is, and
/// that is what a failure prints. "Feb 14 2024" gives 14 February 2024;
/// "Feb  4 2024", "Feb 14 24" and "Feb 30 2024" give nothing.
std::optional<CivilDate> PlainDate(std::string_view line, DateField field,
                                   std::string_view year = {});

/// Reads a rebuilt text as month/day/year. `current_year` is asked only when
/// the year is missing or has one or two digits. Raises EConvertError with
/// the format or calendar message.
std::int64_t ReadDate(const std::string& rebuilt, const std::function<int()>& current_year);
/// As ReadDate, but answers the year, month and day as read, and
/// reads 29 February in any year from 1 to 9999: the caller gives the year
/// of a line that carries none. Raises where ReadDate raises otherwise.
CivilDate ReadMonthDay(const std::string& rebuilt, const std::function<int()>& current_year);
/// As ReadDate, but answers nothing where ReadDate raises.
std::optional<std::int64_t> TryReadDate(const std::string& rebuilt,
                                        const std::function<int()>& current_year);

/// The cutoff day: `today` minus `days`, held within 1 Jan 1 .. 31 Dec 9999.
CivilDate CutoffDate(CivilDate today, std::int32_t days);

/// A date whose year was borrowed, never after `today`: one after it is
/// taken as the same month and day a year earlier (on 2 January 2025,
/// 30 December 2025 is 30 December 2024). Raises EConvertError "Invalid
/// date" when that year lacks the day (29 February).
CivilDate NotAfter(CivilDate date, CivilDate today);

/// A month and day without a year, as a server line begins.
struct MonthDay {
  int month = 1;
  int day = 1;
  friend bool operator==(const MonthDay&, const MonthDay&) = default;
};

/// The month and day of a month-day line: its first six characters a month
/// of the table, a blank and a day 01 to 31 ("Feb 29 10:00:00 ..."). Nothing
/// for any other line. The day is not checked against the month.
std::optional<MonthDay> MonthDayLine(std::string_view line);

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

/// The day of a stamp holding month and day only, taken within the year up
/// to `today`: in today's year when it comes no later in the year than
/// today, the year before otherwise (on 15 January 2025, Jan 10 is of 2025
/// and Nov 20 of 2024). Raises EConvertError "Invalid date" when that year
/// lacks the day (29 February).
CivilDate WithinYearTo(int month, int day, CivilDate today);

}  // namespace tarnwick
