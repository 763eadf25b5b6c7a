#include "tarnwick/dates/calendar.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "tarnwick/failure/failures.h"

namespace tarnwick {
namespace {

struct MonthRow {
  const char* abbreviation;
  const char* number;
};

constexpr MonthRow kMonths[12] = {
    {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
    {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"},
};

constexpr std::int64_t kFirstDay = 0;       // 1 Jan 0001
constexpr std::int64_t kLastDay = 3652058;  // 31 Dec 9999

bool IsLeap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kLength[month - 1];
}

// Puts a '/' at `index`: over the character there, or after the last one
// when the text is shorter.
void SlashAt(std::string& text, std::size_t index) {
  if (text.size() > index) {
    text[index] = '/';
  } else {
    text.push_back('/');
  }
}

bool IsTrailingBlank(char c) {
  return c == ' ' || c == '\t' || c == '\b' || c == '\n' || c == '\f' || c == '\r';
}

[[noreturn]] void FormatFailure(const std::string& rebuilt) {
  RaiseConvertError("\"" + rebuilt + "\" is not a valid date format", "STRTODATE");
}

}  // namespace

std::int64_t DayNumber(CivilDate date) {
  // Days before the year, then before the month, then the day itself.
  const std::int64_t y = date.year - 1;
  std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < date.month; ++m) days += DaysInMonth(date.year, m);
  return days + date.day - 1;
}

CivilDate DateOfDay(std::int64_t day) {
  CivilDate date;
  std::int64_t year = 1 + day / 366;  // never past the answer
  while (DayNumber({static_cast<int>(year + 1), 1, 1}) <= day) ++year;
  date.year = static_cast<int>(year);
  day -= DayNumber({date.year, 1, 1});
  date.month = 1;
  while (day >= DaysInMonth(date.year, date.month)) day -= DaysInMonth(date.year, date.month++);
  date.day = static_cast<int>(day) + 1;
  return date;
}

bool IsValidDate(CivilDate date) {
  return date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 &&
         date.day >= 1 && date.day <= DaysInMonth(date.year, date.month);
}

std::string DateText(CivilDate date) {
  char text[16];
  std::snprintf(text, sizeof text, "%s %02d %04d", kMonths[date.month - 1].abbreviation, date.day,
                date.year);
  return text;
}

std::string RebuildDate(std::string text) {
  const std::string_view month_letters = std::string_view(text).substr(0, 3);
  std::string rebuilt;
  for (const MonthRow& row : kMonths) {
    if (month_letters == row.abbreviation) rebuilt = row.number;
  }
  // The month number takes the letters' place; the two separators become
  // slashes whatever they were.
  rebuilt.append(text, std::min<std::size_t>(3, text.size()));
  SlashAt(rebuilt, 2);
  SlashAt(rebuilt, 5);
  return rebuilt;
}

bool IsFullDateText(std::string_view text) {
  if (text.size() != 11) return false;
  for (std::size_t i = 7; i < 11; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return MonthOfName(text.substr(0, 3)).has_value();
}

std::optional<CivilDate> PlainDate(std::string_view line, DateField field, std::string_view year) {
  // Digits stand where RebuildDate keeps them; the separators are
  // slashes after it whatever they were.
  auto number = [](std::string_view digits) {
    int value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  if (line.size() < field.at + field.width) return std::nullopt;
  const std::string_view text = line.substr(field.at);
  if (!field.own_year && year.size() != 4) return std::nullopt;
  CivilDate date{number(field.own_year ? text.substr(7, 4) : year),
                 MonthOfName(text.substr(0, 3)).value_or(0), number(text.substr(4, 2))};
  if (!IsValidDate(date)) return std::nullopt;
  return date;
}

namespace {

enum class DateFault { kNone, kFormat, kCalendar };

struct DateReading {
  std::int64_t day = 0;
  DateFault fault = DateFault::kNone;
  CivilDate date;  // as read, when the text has the form of a date
};

DateReading Read(const std::string& rebuilt, const std::function<int()>& current_year) {
  constexpr DateReading kFormat{0, DateFault::kFormat, {}};
  std::size_t length = rebuilt.size();
  while (length > 0 && IsTrailingBlank(rebuilt[length - 1])) --length;

  std::int64_t field[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int fields = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = rebuilt[i];
    if (c == ' ') continue;
    const bool digit = c >= '0' && c <= '9';
    if (!digit && c != '/') return kFormat;
    if (digit) {
      if (fields == 3) return kFormat;  // a fourth field
      // Any value past 9999 is no date; stop growing there.
      if (field[fields] < 100000) field[fields] = field[fields] * 10 + (c - '0');
      ++digits[fields];
    }
    if (c == '/' || i + 1 == length) {
      if (fields == 3 || digits[fields] == 0) return kFormat;
      ++fields;
    }
  }
  if (fields < 2) return kFormat;

  std::int64_t year;
  if (fields == 2) {
    year = current_year();
  } else {
    year = field[2];
    if (digits[2] <= 2) {
      const std::int64_t low = current_year() - 50;
      year += 100 * (low / 100);
      if (year < low) year += 100;
    }
  }
  const CivilDate date{static_cast<int>(year), static_cast<int>(field[0]),
                       static_cast<int>(field[1])};
  if (year > 9999 || field[0] > 12 || field[1] > 31 || !IsValidDate(date)) {
    return {0, DateFault::kCalendar, date};
  }
  return {DayNumber(date), DateFault::kNone, date};
}

}  // namespace

std::int64_t ReadDate(const std::string& rebuilt, const std::function<int()>& current_year) {
  const DateReading reading = Read(rebuilt, current_year);
  if (reading.fault == DateFault::kFormat) FormatFailure(rebuilt);
  if (reading.fault == DateFault::kCalendar) RaiseConvertError("Invalid date", "STRTODATE");
  return reading.day;
}

CivilDate ReadMonthDay(const std::string& rebuilt, const std::function<int()>& current_year) {
  const DateReading reading = Read(rebuilt, current_year);
  if (reading.fault == DateFault::kFormat) FormatFailure(rebuilt);
  const CivilDate& date = reading.date;
  const bool february_29 = date.month == 2 && date.day == 29 && IsValidDate({date.year, 2, 28});
  if (reading.fault == DateFault::kCalendar && !february_29) {
    RaiseConvertError("Invalid date", "STRTODATE");
  }
  return date;
}

std::optional<std::int64_t> TryReadDate(const std::string& rebuilt,
                                        const std::function<int()>& current_year) {
  const DateReading reading = Read(rebuilt, current_year);
  if (reading.fault != DateFault::kNone) return std::nullopt;
  return reading.day;
}

CivilDate CutoffDate(CivilDate today, std::int32_t days) {
  std::int64_t day = DayNumber(today) - static_cast<std::int64_t>(days);
  if (day > kLastDay) day = kLastDay;
  if (day < kFirstDay) day = kFirstDay;
  return DateOfDay(day);
}

CivilDate NotAfter(CivilDate date, CivilDate today) {
  if (DayNumber(date) <= DayNumber(today)) return date;
  --date.year;
  if (!IsValidDate(date)) RaiseConvertError("Invalid date", "STRTODATE");
  return date;
}

std::optional<int> MonthOfName(std::string_view name) {
  for (int m = 0; m < 12; ++m) {
    if (name == kMonths[m].abbreviation) return m + 1;
  }
  return std::nullopt;
}

std::optional<MonthDay> MonthDayLine(std::string_view line) {
  if (line.size() < 6 || line[3] != ' ') return std::nullopt;
  const char tens = line[4], ones = line[5];
  if (tens < '0' || tens > '3' || ones < '0' || ones > '9') return std::nullopt;
  const int day = (tens - '0') * 10 + (ones - '0');
  if (day < 1 || day > 31) return std::nullopt;
  const std::optional<int> month = MonthOfName(line.substr(0, 3));
  if (!month) return std::nullopt;
  return MonthDay{*month, day};
}

CivilDate WithinYearTo(int month, int day, CivilDate today) {
  CivilDate date{today.year, month, day};
  if (month > today.month || (month == today.month && day > today.day)) --date.year;
  if (!IsValidDate(date)) RaiseConvertError("Invalid date", "STRTODATE");
  return date;
}

}  // namespace tarnwick
