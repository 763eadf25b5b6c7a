#include "tarnwick/run/screens.h"

#include "tarnwick/base/title.h"

#ifndef TARNWICK_SITE_HOST
#define TARNWICK_SITE_HOST "bbs.example.net"
#endif

namespace tarnwick {
namespace {

constexpr std::size_t kHelpRuleWidth = 67;

}  // namespace

std::vector<std::string> HelpScreen() {
  return {
      "",
      Rule(kHelpRuleWidth),
      "",
      Title(),
      "",
      "KVT Log Manager takes one command line parameter. It is the number",
      "of days of information you wish to keep in the main log files.",
      "If you set this for 30, the logs will hold 30 days of information.",
      "",
      "Example...",
      "tarnwick.exe 30",
      "",
      "Make sure you are running this program from you Mystic directory!",
      "",
      AUTHOR,
      "",
      Rule(kHelpRuleWidth),
      "",
  };
}

std::vector<std::string> ClosingMessage() {
  return {
      "Thank you for using this KVT program...",
      "",
      "The newest version is always available at:",
      std::string("telnet://") + TARNWICK_SITE_HOST + ":23",
      "",
  };
}

std::string OwnerStepLine(const Platform::HeldDirs& held) {
  using OwnerStep = Platform::OwnerStep;
  switch (held.owner) {
    case OwnerStep::kNone:
      break;
    case OwnerStep::kTookOn:
      return "Running as " + held.user + ", the owner of logs";
    case OwnerStep::kCouldNotTakeOn:
      return "Could not run as " + held.user + ", the owner of logs";
    case OwnerStep::kRootsButOpen:
      return "Will not run as root: logs belongs to root, but others may write in it";
  }
  return {};
}

}  // namespace tarnwick
