// Date texts as the logs give them: rebuilding never fails, reading gives
// a real day or the conversion failure, and a day read back from its own
// date text is the same day.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarnwick/archive/datecheck.h"
#include "tarnwick/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto year = [] { return 2024; };
  std::int64_t day = 0;
  try {
    day = tarnwick::ReadDate(tarnwick::RebuildDate(text), year);
  } catch (const tarnwick::EConvertError& failure) {
    const std::string& message = failure.message();
    if (message != "Invalid date" && !message.ends_with("\" is not a valid date format")) {
      std::abort();
    }
    return 0;
  }
  const tarnwick::CivilDate date = tarnwick::DateOfDay(day);
  if (!tarnwick::IsValidDate(date) || tarnwick::DayNumber(date) != day) std::abort();
  const std::string again = tarnwick::DateText(date);
  if (tarnwick::ReadDate(tarnwick::RebuildDate(again), year) != day) std::abort();
  return 0;
}
