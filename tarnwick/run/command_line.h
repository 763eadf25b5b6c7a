// The command line: its words and the number of days to keep.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarnwick {

/// Converts the number of days to keep: optional blanks and tabs in front,
/// a sign, a base prefix ($ x X 0x 0X hex, % binary, & octal), digits of the
/// base, 32 bits. Raises EConvertError "\"<text>\" is an invalid integer".
std::int32_t StrToInt(const std::string& text);

/// Splits a whole command line into words; the first is the program's name.
/// Characters 1 to 32 separate words outside double quotes; a double quote
/// switches quoting, and two in a row add nothing. The wide form splits the
/// UTF-16 line Windows keeps.
std::vector<std::string> SplitCommandLine(std::string_view line);
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

/// The process's parameters, the program's name left out, as `main` is
/// handed them. On Windows they are split from the wide command line
/// Windows keeps, by SplitCommandLine's rules rather than the C runtime's,
/// each word then in the bytes of the ANSI code page; false when a word
/// cannot be spelt in them.
bool ProcessParams(int argc, char** argv, std::vector<std::string>& params);

/// SplitCommandLine over either kind of character.
template <typename Char>
std::vector<std::basic_string<Char>> SplitWords(std::basic_string_view<Char> line) {
  auto separates = [](Char c) {
    const auto u = static_cast<std::make_unsigned_t<Char>>(c);
    return u >= 1 && u <= 32;
  };
  std::vector<std::basic_string<Char>> words;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && separates(line[i])) ++i;
    if (i >= line.size() || line[i] == Char(0)) break;
    std::basic_string<Char> word;
    bool quoted = false;
    while (i < line.size() && line[i] != Char(0)) {
      if (line[i] == Char('"')) {
        if (i + 1 < line.size() && line[i + 1] == Char('"')) {
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      if (!quoted && separates(line[i])) break;
      word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace tarnwick
