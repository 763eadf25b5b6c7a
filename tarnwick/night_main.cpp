// The nightly program's entry: the native platform and the process's
// parameters, read as the run reads its own.
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/night/night.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/run/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> words;
#ifdef _WIN32
  // The C runtime's splitting rules differ from the run's: split the raw
  // line, read wide, as Windows keeps it.
  (void)argc;
  (void)argv;
  if (!tarnwick::WideParams(words)) return 2;
#else
  words.assign(argv + 1, argv + argc);
#endif
  std::unique_ptr<tarnwick::Platform> os = tarnwick::MakeNativePlatform();
  return tarnwick::NightMain(*os, words);
}
