// How a piece of a line read from a log ended: the bytes a reader and a
// matcher hand each other.
#pragma once

namespace tarnwick {

enum class LineEnd {
  kGoesOn,   // the line has more bytes; reading stands inside it
  kLineEnd,  // the line ended at its line end, which is consumed
  kCutShort  // the file (or its readable content) ended before any line end
};

}  // namespace tarnwick
