#include "tarnwick/run/command_line.h"

#include "tarnwick/failure/failures.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnwick {
namespace {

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

#ifdef _WIN32
// The command line as the program's own rules split it, each word in the
// bytes of the ANSI code page that the narrow call gave it (all the number
// rules read is ASCII; a word that fails as a number is printed as it
// came). Split before it is turned into bytes: a character the code page
// spells as a quote or a blank is still part of its word. False when a word
// cannot be turned into bytes: the run then ends with 217 before it looks
// at anything.
bool ProcessParams(int, char**, std::vector<std::string>& params) {
  const std::wstring_view line = GetCommandLineW();
  std::vector<std::wstring> words = SplitCommandLine(line);
  if (words.empty()) return true;
  words.erase(words.begin());
  for (const std::wstring& word : words) {
    std::string bytes;
    if (!word.empty()) {
      const int size = static_cast<int>(word.size());
      const int length =
          WideCharToMultiByte(CP_ACP, 0, word.data(), size, nullptr, 0, nullptr, nullptr);
      if (length <= 0) return false;
      bytes.resize(static_cast<std::size_t>(length));
      if (WideCharToMultiByte(CP_ACP, 0, word.data(), size, bytes.data(), length, nullptr,
                              nullptr) != length) {
        return false;
      }
    }
    params.push_back(std::move(bytes));
  }
  return true;
}

#else
bool ProcessParams(int argc, char** argv, std::vector<std::string>& params) {
  params.assign(argv + 1, argv + argc);
  return true;
}
#endif

}  // namespace tarnwick
