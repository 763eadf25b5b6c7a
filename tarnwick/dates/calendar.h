// Date texts ("Jun 05 2024") and calendar days.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/base/civil_date.h"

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

/// The number, 1 to 12, of a month of the table by its English
/// abbreviation ("Feb" is 2); nothing for any other text.
std::optional<int> MonthOfName(std::string_view name);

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

/// The day of a stamp holding month and day only, taken within the year up
/// to `today`: in today's year when it comes no later in the year than
/// today, the year before otherwise (on 15 January 2025, Jan 10 is of 2025
/// and Nov 20 of 2024). Raises EConvertError "Invalid date" when that year
/// lacks the day (29 February).
CivilDate WithinYearTo(int month, int day, CivilDate today);

}  // namespace tarnwick
