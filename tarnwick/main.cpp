// The program's entry: the native platform and the process's parameters.
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"
#include "tarnwick/run/command_line.h"
#include "tarnwick/run/run_state.h"

int main(int argc, char** argv) {
  std::vector<std::string> params;
  if (!tarnwick::ProcessParams(argc, argv, params)) return 217;
  std::unique_ptr<tarnwick::Platform> os = tarnwick::MakeNativePlatform();
  return tarnwick::RunProgram(*os, std::move(params));
}
