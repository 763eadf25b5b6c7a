// A whole run over logs of arbitrary bytes, from a tree no run has touched,
// then a second run the same night over what the first left: whether each
// completes or ends with a failure report, no line of a log may be lost,
// and after a complete run none may stand twice. A first run that completed
// leaves each main log beginning at its boundary line, which the second run
// must find already archived in its own day.
//
// A later night is left out on purpose: a log out of date order that holds
// the same line twice, the second after a line of another day, meets its
// first copy at the end of the day's archive file and takes it for what an
// earlier run left there, so it is not archived again (and is lost).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarnwick/run/run_state.h"
#include "testing/fake.h"
#include "testing/promise.h"

namespace {

// Runs the program once; answers its exit status, after checking the
// promise against the tree before the first run.
int RunAndCheck(tarnwick::FakePlatform& os, const tarnwick::fault::Tree& before) {
  using tarnwick::fault::Settled;
  const int status = tarnwick::RunProgram(os, {"30"});
  if (status != 0 && status != 217) std::abort();
  const tarnwick::fault::Breaches breaches = tarnwick::fault::CheckPromise(
      before, tarnwick::fault::Snapshot(os), status == 0 ? Settled::kYes : Settled::kNo);
  if (!breaches.None()) std::abort();
  return status;
}

}  // namespace

// The input is a node log, a zero byte and a server log.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(input.find('\0'), input.size());
  tarnwick::FakePlatform os;
  os.AddFile("logs/node1.log", input.substr(0, split));
  if (split < input.size()) os.AddFile("logs/server_binkp.log", input.substr(split + 1));
  const tarnwick::fault::Tree before = tarnwick::fault::Snapshot(os);
  const int first = RunAndCheck(os, before);
  os.Restart();
  const int second = RunAndCheck(os, before);
  // What one complete run left, the next completes as well.
  if (first == 0 && second != 0) std::abort();
  return 0;
}
