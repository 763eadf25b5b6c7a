// The command line of the programs' entries, each word in the bytes the
// run's parameters have always been: on Windows split by the program's own
// rules from the line Windows keeps, elsewhere as the system hands it.
#pragma once

#include <string>
#include <vector>

#include "tarnwick/run/command_line.h"

#ifdef _WIN32
#include <windows.h>

namespace tarnwick {

// The command line as the program's own rules split it, each word in the
// bytes of the ANSI code page that the narrow call gave it (all the number
// rules read is ASCII; a word that fails as a number is printed as it
// came). Split before it is turned into bytes: a character the code page
// spells as a quote or a blank is still part of its word. False when a word
// cannot be turned into bytes: the run then ends with 217 before it looks
// at anything.
inline bool WideParams(std::vector<std::string>& params) {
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

}  // namespace tarnwick
#endif

namespace tarnwick {

/// The parameters after the program's name; false when one cannot be
/// turned into bytes (Windows).
inline bool ProcessParams(int argc, char** argv, std::vector<std::string>& params) {
#ifdef _WIN32
  // The C runtime's splitting rules differ from ours: split the raw line,
  // read wide, as Windows keeps it.
  (void)argc;
  (void)argv;
  return WideParams(params);
#else
  params.assign(argv + 1, argv + argc);
  return true;
#endif
}

}  // namespace tarnwick
