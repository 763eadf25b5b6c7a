// A BBS tree that holds every kind of log and what earlier runs leave, and
// the pieces the fault and crash loops share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "testing/fake.h"
#include "testing/faulty.h"
#include "testing/promise.h"

namespace tarnwick::fault {

/// Today is 15 March 2024 and the run keeps 30 days: 14 February is the
/// first day kept. The tree holds the mutil log (lines before its first
/// marker line, empty lines), the five server logs, three node logs with
/// separators, a line longer than a buffer and bytes after a Ctrl-Z, days
/// from 11 to 16 February, archive files and a log top left by an earlier
/// run, and a temporary file left by a run whose deletion failed.
void BuildFixture(FakePlatform& os);

/// What a run left for the sysop to see.
struct RunResult {
  int status = -1;     // exit status; -1 when the process was killed
  std::string out;     // standard output of this run
  std::string err;     // standard error of this run
  std::string killed;  // the operation at which it was killed
};

/// One process over the tree: the program with parameter "30". A crash of
/// the wrapper ends it like a killed process; afterwards the fake is ready
/// for the next process.
RunResult RunOnce(FakePlatform& os, Platform& through);

/// The tree after one clean run over the fixture.
const Tree& CleanTree();

/// The names of the files that differ between two trees, one a line.
std::string TreeDifference(const Tree& got, const Tree& want);

/// Runs the program again, unhindered, after a run that was cut short, and
/// checks that it settles everything: the promise holds with no line standing
/// twice, no temporary file is left, and the tree is the one a run that was
/// never cut short leaves.
void ExpectRerunSettles(FakePlatform& os, const Tree& before);

/// How many interruption points a loop reached, by kind of operation.
struct Coverage {
  std::map<std::string, int> by_operation;
  int total = 0;
  /// Counts one point, named as FiredAt or the Journal names it: "Write
  /// logs\node1.bak".
  void Add(const std::string& fired_at);
  /// The points at operations of the kind `op` alone.
  Coverage Only(const std::string& op) const;
  std::string Describe() const;
};

/// The operations the fault wrapper can interrupt in one clean run over the
/// tree `prepare` sets up, as the fake journals them: every call the fake
/// journals but those the wrapper passes on without counting. A loop over
/// that tree reaches each of them in turn.
Coverage CleanRunOperations(const std::function<void(FakePlatform&)>& prepare);

/// A loop reached every kind of operation of `clean`, and at least as many
/// points as `clean` holds operations: a wrapper that never fires, or never
/// at one kind of operation, leaves points unreached.
void ExpectReachedAll(const Coverage& reached, const Coverage& clean);

/// A loop gives up beyond this many operations: a run never needs as many,
/// so reaching it means the loop did not end.
inline constexpr std::uint64_t kMaxOperations = 100000;

}  // namespace tarnwick::fault
