// The rule by which two lines are the same.
#include "tarnwick/text/line_matcher.h"

namespace tarnwick {

Agreement LineMatcher::Compare(std::string_view piece, Piece piece_end, std::string_view other,
                               Piece other_end) {
  // The file ended inside the line: it was cut short while being written,
  // and may have been any line it begins.
  if (piece_end == Piece::kCutShort)
    return other.starts_with(piece) ? Agreement::kSame : Agreement::kDiffer;
  if (piece != other) return Agreement::kDiffer;
  // A line that ends here agrees with one that ends here too, at its line
  // end or where its own file ends.
  if (piece_end == Piece::kLineEnd)
    return other_end != Piece::kGoesOn ? Agreement::kSame : Agreement::kDiffer;
  return other_end == Piece::kGoesOn ? Agreement::kSoFar : Agreement::kDiffer;
}

}  // namespace tarnwick
