// tarnwick-restore: the lines of one log archived on a range of days, read
// back from the archive tree in calendar order without their headers, to
// standard output or on top of the main log.
#pragma once

#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// The exit statuses of tarnwick-restore.
enum RestoreStatus : int {
  kRestored = 0,
  kNotRestored = 1,  ///< a day's archive file could not be read, or no put-back made
  kRestoreUsage = 2,
};

/// Runs tarnwick-restore with its parameters, the program's name left out;
/// answers the exit status.
int RestoreProgram(Platform& os, const std::vector<std::string>& params);

}  // namespace tarnwick
