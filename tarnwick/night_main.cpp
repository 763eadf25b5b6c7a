// The nightly program's entry: the native platform and the process's
// parameters.
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/night/night.h"
#include "tarnwick/platform/platform.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  std::unique_ptr<tarnwick::Platform> os = tarnwick::MakeNativePlatform();
  return tarnwick::NightMain(*os, words);
}
