// The run's cutoff day and how the date of a log line compares with it:
// the date texts themselves are read by the pure functions of datecheck.h.
#include "tarnwick/archive/datecheck.h"
#include "tarnwick/archive/logset.h"

namespace tarnwick {

void RunState::DATECHECK() {
  Failures::Frame frame(failures_, "DATECHECK");
  SetCutoff();
}

void RunState::SetCutoff() { LOGDATE = DateText(CutoffDate(os_.Today(), PARM1)); }

std::int32_t RunState::DATECHECK(std::string D1, std::string D2) {
  Failures::Frame frame(failures_, "DATECHECK");
  return CompareDays(ReadDay(std::move(D1)), std::move(D2));
}

RunState::ServerDay RunState::DateServerLine(std::string D1, std::string D2) {
  Failures::Frame frame(failures_, "DATECHECK");
  const CivilDate read = DateOfDay(ReadDay(std::move(D1)));
  const CivilDate date = NotAfter(read, os_.Today());
  return {CompareDays(DayNumber(date), std::move(D2)), date, date.year != read.year};
}

std::int64_t RunState::ReadDay(std::string text) {
  return ReadDate(RebuildDate(std::move(text)), [this] { return os_.Today().year; });
}

bool RunState::ReachesCutoff(std::string marker_date) {
  const std::optional<std::int64_t> day =
      TryReadDate(RebuildDate(std::move(marker_date)), [this] { return os_.Today().year; });
  return day.has_value() && CompareDays(*day, LOGDATE) >= 0;
}

std::int32_t RunState::CompareDays(std::int64_t day1, std::string D2) {
  // Every line is compared with the same cutoff text; it is read once.
  if (D2 != cutoff_text_ || cutoff_text_.empty()) {
    cutoff_day_ = ReadDay(D2);
    cutoff_text_ = std::move(D2);
  }
  return day1 < cutoff_day_ ? -1 : (day1 > cutoff_day_ ? 1 : 0);
}

}  // namespace tarnwick
