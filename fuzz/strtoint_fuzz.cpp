// The number of days: any text either converts or fails with its own
// message; a number that converts comes back from its decimal form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarnwick/failure/failures.h"
#include "tarnwick/run/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::int32_t value = 0;
  try {
    value = tarnwick::StrToInt(text);
  } catch (const tarnwick::EConvertError& failure) {
    if (failure.message() != "\"" + text + "\" is an invalid integer") std::abort();
    return 0;
  }
  if (tarnwick::StrToInt(std::to_string(value)) != value) std::abort();
  return 0;
}
