// A line as far as it is ever held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

/// How much of a line is ever held: the rest of a longer line is passed on
/// from its log block by block.
inline constexpr std::size_t kLineHead = 65536;

/// A line as the readers hold it: its first bytes, as far as a line head
/// goes, and where in its log the rest begins when it is longer. The line a
/// reader stopped at is the first the shortened main log keeps.
struct LineHead {
  std::string text;  // LINETMP
  bool whole = true;
  std::uint64_t rest_at = 0;
};

}  // namespace tarnwick
