#include "tarnwick/dates/server_years.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Where a month and day stand in a leap year: 1 January is 1, 29 February
// 60, 31 December 366; a day the month lacks counts on into the next.
int LeapYearDay(MonthDay date) {
  int days = date.day;
  static constexpr int kLeapLength[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 1; m < date.month; ++m) days += kLeapLength[m - 1];
  return days;
}

}  // namespace

int ServerYears::LastLineYear(MonthDay last, CivilDate last_written) {
  const CivilDate week_on = CutoffDate(last_written, -7);
  const bool later = LeapYearDay(last) > LeapYearDay({week_on.month, week_on.day});
  return later ? week_on.year - 1 : week_on.year;
}

bool ServerYears::NewYearBetween(MonthDay line, MonthDay next) {
  return LeapYearDay(line) - LeapYearDay(next) > 7;
}

void ServerYears::Count(MonthDay line) {
  if (last_ && NewYearBetween(*last_, line)) ++new_years_;
  last_ = line;
}

void ServerYears::Anchor(CivilDate last_written) {
  last_written_ = last_written;
  anchored_ = last_.has_value();
  if (anchored_) year_ = LastLineYear(*last_, last_written) - new_years_;
}

CivilDate ServerYears::Date(MonthDay line) {
  if (!anchored_) {
    // The first pass met no month-day line: this one was written since,
    // and is dated as a last line is.
    year_ = LastLineYear(line, last_written_);
    anchored_ = true;
  } else if (dated_ && NewYearBetween(*dated_, line)) {
    ++year_;
  }
  dated_ = line;
  // Years 0 and 10000 stand for any beyond the calendar: no real date.
  return {static_cast<int>(std::clamp<std::int64_t>(year_, 0, 10000)), line.month, line.day};
}

}  // namespace tarnwick
