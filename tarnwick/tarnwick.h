// KVT Log Manager: run control and the command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/platform/platform.h"
#include "tarnwick/title.h"

namespace tarnwick {

/// Converts the number of days to keep: optional blanks and tabs in front,
/// a sign, a base prefix ($ x X 0x 0X hex, % binary, & octal), digits of the
/// base, 32 bits. Raises EConvertError "\"<text>\" is an invalid integer".
std::int32_t StrToInt(const std::string& text);

/// Splits a whole command line into words; the first is the program's name.
/// Bytes 1 to 32 separate words outside double quotes; a double quote
/// switches quoting, and two in a row add nothing.
std::vector<std::string> SplitCommandLine(std::string_view line);

/// The usage screen, line by line (TARNWICKHELP shows it).
std::vector<std::string> HelpScreen();
/// The closing message, line by line (WRAPUP shows it).
std::vector<std::string> ClosingMessage();

/// Runs the program with its parameters; answers the exit status.
int RunProgram(Platform& os, std::vector<std::string> params);

}  // namespace tarnwick
