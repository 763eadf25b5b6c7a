// What the console shows besides the run's own lines: the usage screen and
// the closing message.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

/// The usage screen, line by line (TARNWICKHELP shows it).
std::vector<std::string> HelpScreen();
/// The closing message, line by line (WRAPUP shows it).
std::vector<std::string> ClosingMessage();

}  // namespace tarnwick
