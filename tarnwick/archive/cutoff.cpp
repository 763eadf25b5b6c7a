/*
 * Works out the cutoff day from the clock and tells where log dates stand against it. Set has to
 * run before Against, ReachedBy and the server-line methods, which use the day, text and year rule
 * it stores. Date texts go through RebuildDate and a reader, and days are then compared as
 * numbers.
 */
#include "tarnwick/archive/cutoff.h"

#include "tarnwick/archive/datecheck.h"

namespace tarnwick {

void Cutoff::Set(std::int32_t days_to_keep) {
  const CivilDate cutoff = CutoffDate(os_.Today(), days_to_keep);
  LOGDATE = DateText(cutoff);
  day_ = DayNumber(cutoff);
  // With 365 days kept, today's month and day can also be the cutoff's, one year apart, so the
  // window must be shorter.
  under_a_year_ = days_to_keep < 365;
}

std::int32_t Cutoff::Compare(std::string D1, std::string D2) {
  return CompareDays(ReadDay(std::move(D1)), std::move(D2));
}

Cutoff::ServerDay Cutoff::DateServerLine(std::string D1) {
  const CivilDate today = os_.Today();
  // ReadMonthDay lets 29 February through in a common year, since ServerDayOf replaces the year
  // here; the other branch keeps it, so the date must be real.
  const CivilDate read =
      under_a_year_ ? ReadMonthDay(RebuildDate(std::move(D1)), [&today] { return today.year; })
                    : DateOfDay(ReadDay(std::move(D1)));
  return ServerDayOf(read, today);
}

Cutoff::ServerDay Cutoff::ServerDayOf(CivilDate read, CivilDate today) {
  const CivilDate date =
      under_a_year_ ? WithinYearTo(read.month, read.day, today) : NotAfter(read, today);
  return {Against(DayNumber(date)), date, date.year != read.year};
}

CivilDate Cutoff::LastWritten(CivilDate modified) {
  const CivilDate today = os_.Today();
  // Validity is tested first because DayNumber indexes a month table.
  if (!IsValidDate(modified) || DayNumber(modified) > DayNumber(today)) return today;
  return modified;
}

std::int64_t Cutoff::ReadDay(std::string text) {
  return ReadDate(RebuildDate(std::move(text)), [this] { return os_.Today().year; });
}

bool Cutoff::ReachedBy(std::string marker_date) {
  const std::optional<std::int64_t> day =
      TryReadDate(RebuildDate(std::move(marker_date)), [this] { return os_.Today().year; });
  return day.has_value() && CompareDays(*day, LOGDATE) >= 0;
}

std::int32_t Cutoff::CompareDays(std::int64_t day1, std::string D2) {
  // Every line is compared with the same cutoff text; it is read once.
  if (D2 != read_text_ || read_text_.empty()) {
    // Read before the text is stored: if this raises, the remembered text and day still belong
    // together.
    read_day_ = ReadDay(D2);
    read_text_ = std::move(D2);
  }
  return day1 < read_day_ ? -1 : (day1 > read_day_ ? 1 : 0);
}

}  // namespace tarnwick
