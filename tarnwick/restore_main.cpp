// tarnwick-restore's entry: the native platform and the process's
// parameters, read as the run reads its own.
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"
#include "tarnwick/restore/restore.h"
#include "tarnwick/run/command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> params;
  if (!tarnwick::ProcessParams(argc, argv, params)) return tarnwick::kRestoreUsage;
  std::unique_ptr<tarnwick::Platform> os = tarnwick::MakeNativePlatform();
  return tarnwick::RestoreProgram(*os, params);
}
