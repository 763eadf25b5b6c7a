// The program's entry: the native platform and the process's parameters.
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/command_words.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/run/run_state.h"

int main(int argc, char** argv) {
  std::vector<std::string> params;
  if (!tarnwick::ProcessParams(argc, argv, params)) return 217;
  std::unique_ptr<tarnwick::Platform> os = tarnwick::MakeNativePlatform();
  return tarnwick::RunProgram(*os, std::move(params));
}
