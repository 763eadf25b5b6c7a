#include "tarnwick/dates/cutoff.h"

#include "tarnwick/dates/calendar.h"

namespace tarnwick {

void Cutoff::Set(std::int32_t days_to_keep) {
  const CivilDate cutoff = CutoffDate(os_.Today(), days_to_keep);
  day_ = DayNumber(cutoff);
  under_a_year_ = days_to_keep < 365;
}

Cutoff::ServerDay Cutoff::DateServerLine(std::string D1) {
  const CivilDate today = os_.Today();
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
  if (!IsValidDate(modified) || DayNumber(modified) > DayNumber(today)) return today;
  return modified;
}

std::int64_t Cutoff::ReadDay(std::string text) {
  return ReadDate(RebuildDate(std::move(text)), [this] { return os_.Today().year; });
}

bool Cutoff::ReachedBy(std::string marker_date) {
  const std::optional<std::int64_t> day =
      TryReadDate(RebuildDate(std::move(marker_date)), [this] { return os_.Today().year; });
  return day.has_value() && Against(*day) >= 0;
}

}  // namespace tarnwick
