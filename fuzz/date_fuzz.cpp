// Date texts as the logs give them: rebuilding never fails, reading gives
// a real day or the conversion failure, and a day read back from its own
// date text is the same day. The reading that answers instead of failing
// agrees with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tarnwick/dates/calendar.h"
#include "tarnwick/failure/failures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto year = [] { return 2024; };
  const std::string rebuilt = tarnwick::RebuildDate(text);
  const std::optional<std::int64_t> tried = tarnwick::TryReadDate(rebuilt, year);
  std::int64_t day = 0;
  try {
    day = tarnwick::ReadDate(rebuilt, year);
  } catch (const tarnwick::EConvertError& failure) {
    const std::string& message = failure.message();
    if (message != "Invalid date" && !message.ends_with("\" is not a valid date format")) {
      std::abort();
    }
    if (tried) std::abort();
    return 0;
  }
  if (tried != day) std::abort();
  const tarnwick::CivilDate date = tarnwick::DateOfDay(day);
  if (!tarnwick::IsValidDate(date) || tarnwick::DayNumber(date) != day) std::abort();
  const std::string again = tarnwick::DateText(date);
  if (tarnwick::ReadDate(tarnwick::RebuildDate(again), year) != day) std::abort();
  return 0;
}
