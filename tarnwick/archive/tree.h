// What the archive tree's files are made of, apart from any run: the header
// a new archive file begins with, and the lines of what one holds.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

/// The four header lines of a new archive file, line ends included.
std::string ArchiveHeader(int rule_width);

/// Splits bytes into lines at LF, CR LF or a lone CR; `last_partial` tells
/// whether the last line lacks its line end.
std::vector<std::string> SplitLines(const std::string& bytes, bool& last_partial);

}  // namespace tarnwick
