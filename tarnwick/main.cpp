// The program's entry: the native platform and the process's parameters.
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"
#include "tarnwick/tarnwick.h"

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
  std::vector<std::string> params;
#ifdef _WIN32
  // The C runtime's splitting rules differ from ours: split the raw line.
  (void)argc;
  (void)argv;
  params = tarnwick::SplitCommandLine(GetCommandLineA());
  if (!params.empty()) params.erase(params.begin());
#else
  params.assign(argv + 1, argv + argc);
#endif
  std::unique_ptr<tarnwick::Platform> os = tarnwick::MakeNativePlatform();
  return tarnwick::RunProgram(*os, std::move(params));
}
