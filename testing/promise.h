// The promise to a sysop, as code: whatever fails, crashes or runs again,
// every log line that stood in the tree before still stands in it after, in
// an archive file, a main log or a kept temporary file, and no line is
// archived twice, apart from the boundary line, which stands both in its
// archive file and on top of the main log.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testing/fake.h"

namespace tarnwick::fault {

/// Every file under the base directory: its name relative to the base
/// ("logs/2024/Feb/12/node1.log") and its bytes.
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const FakePlatform& os);

/// Whether a rerun has had its chance to settle what a cut-short run left.
enum class Settled {
  kNo,   // lines may stand twice (archived, main log not yet replaced)
  kYes,  // they may not
};

/// What a tree breaks of the promise. Each entry reads
/// "node1.log: 'Feb 12 2024 a' stood 2 times, now 1".
struct Breaches {
  std::vector<std::string> lost;
  std::vector<std::string> doubled;
  /// Temporary files (.bak, .bak.N) still standing in a settled tree.
  std::vector<std::string> temporary;

  bool None() const { return lost.empty() && doubled.empty() && temporary.empty(); }
  std::string Describe() const;
};

/// Compares the lines of each log before and after. Empty lines and the
/// separator lines of node logs are no log lines: they are dropped by design.
/// The lines after a Ctrl-Z in a main log count too: they must travel on.
Breaches CheckPromise(const Tree& before, const Tree& after, Settled settled);

}  // namespace tarnwick::fault
