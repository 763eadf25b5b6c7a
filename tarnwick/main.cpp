// The program's entry: the native platform and the process's parameters.
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"
#include "tarnwick/run/command_line.h"
#include "tarnwick/run/run_state.h"

int main(int argc, char** argv) {
  std::vector<std::string> params;
#ifdef _WIN32
  // The C runtime's splitting rules differ from ours: split the raw line,
  // read wide, as Windows keeps it.
  (void)argc;
  (void)argv;
  if (!tarnwick::WideParams(params)) return 217;
#else
  params.assign(argv + 1, argv + argc);
#endif
  std::unique_ptr<tarnwick::Platform> os = tarnwick::MakeNativePlatform();
  return tarnwick::RunProgram(*os, std::move(params));
}
