// What the archive tree's files are made of, apart from any run: the header
// a new archive file begins with.
#pragma once

#include <string>

namespace tarnwick {

/// The four header lines of a new archive file, line ends included.
std::string ArchiveHeader(int rule_width);

}  // namespace tarnwick
