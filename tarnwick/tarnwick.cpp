#include "tarnwick/tarnwick.h"

#include "tarnwick/failure.h"
#include "tarnwick/runstate.h"

#ifndef TARNWICK_SITE_HOST
#define TARNWICK_SITE_HOST "bbs.example.net"
#endif

namespace tarnwick {
namespace {

constexpr std::size_t kHelpRuleWidth = 67;
constexpr std::size_t kMaxNumberText = 255;

[[noreturn]] void InvalidInteger(const std::string& text) {
  RaiseConvertError("\"" + text + "\" is an invalid integer", "STRTOINT");
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

}  // namespace

std::int32_t StrToInt(const std::string& text) {
  if (text.empty() || text.size() > kMaxNumberText) InvalidInteger(text);
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  const std::string_view rest = std::string_view(text).substr(i);
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    i += 2;
  } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    base = 16;
    ++i;
  } else if (!rest.empty() && rest[0] == '%') {
    base = 2;
    ++i;
  } else if (!rest.empty() && rest[0] == '&') {
    base = 8;
    ++i;
  }
  if (i == text.size()) InvalidInteger(text);
  // Decimal stops at 2^31 (the magnitude of the lowest value), the other
  // bases may use all 32 bits.
  const std::uint64_t limit = base == 10 ? (negative ? 2147483648u : 2147483647u) : 4294967295u;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i]);
    if (digit >= static_cast<int>(base)) InvalidInteger(text);
    value = value * base + static_cast<unsigned>(digit);
    if (value > limit) InvalidInteger(text);
  }
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}

std::vector<std::string> SplitCommandLine(std::string_view line) { return SplitWords(line); }

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) { return SplitWords(line); }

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

int RunProgram(Platform& os, std::vector<std::string> params) {
  RunState run(os, std::move(params));
  return run.Main();
}

}  // namespace tarnwick
