// What the console shows besides the run's own lines: the usage screen and
// the closing message.
#pragma once

#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// The usage screen, line by line (TARNWICKHELP shows it).
std::vector<std::string> HelpScreen();
/// The closing message, line by line (WRAPUP shows it).
std::vector<std::string> ClosingMessage();
/// What holding `logs` did about its owner, as the console tells it
/// ("Running as bbs, the owner of logs"); empty where the run goes on as
/// the user it is.
std::string OwnerStepLine(const Platform::HeldDirs& held);

}  // namespace tarnwick
