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
  if (!tarnwick::ProcessParams(argc, argv, words)) return 2;
  std::unique_ptr<tarnwick::Platform> os = tarnwick::MakeNativePlatform();
  return tarnwick::NightMain(*os, words);
}
