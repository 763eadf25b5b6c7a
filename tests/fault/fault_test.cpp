// Every operation of a run over the fixture fails in turn, once or from then
// on; after each such run the failure report and the logs are checked, a
// clean rerun follows, and the promise must hold.
#include <gtest/gtest.h>

#include <cctype>

#include "tarnwick/failure/failures.h"
#include "testing/fault_fixture.h"

namespace tarnwick::fault {
namespace {

struct FaultCase {
  const char* name;
  FaultyPlatform::Mode mode;
  int code;
  bool one_step;  // the new main log takes the old one's place in one step
};

// "$" and eight upper-case hexadecimal digits at `at`.
bool HasPosition(const std::string& line, std::size_t at) {
  if (line.size() < at + 9 || line[at] != '$') return false;
  for (std::size_t i = at + 1; i < at + 9; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(line[i])) || std::islower(line[i])) return false;
  }
  return true;
}

// The report: heading, kind and message, back trace, empty line.
void ExpectReport(const std::string& err, int code) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = err.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(err.substr(start, end - start));
  }
  ASSERT_EQ(start, err.size()) << "every line ends with CR LF: " << err;
  ASSERT_GE(lines.size(), 4u) << err;
  const std::string heading = "An unhandled exception occurred at ";
  EXPECT_TRUE(lines[0].starts_with(heading) && HasPosition(lines[0], heading.size()) &&
              lines[0].size() == heading.size() + 10 && lines[0].back() == ':')
      << lines[0];
  EXPECT_EQ(lines[1], "EInOutError: " + IoErrorMessage(code));
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("  ") && HasPosition(lines[i], 2)) << lines[i];
  }
  EXPECT_EQ(lines.back(), "");
}

// The log under way is whole: each main log holds its lines from before the
// run or the lines a complete run leaves; one whose rename failed has the
// latter in its temporary file.
void ExpectLogsWhole(const Tree& before, const Tree& now) {
  const Tree& clean = CleanTree();
  for (const auto& [rel, bytes] : before) {
    if (rel.find('/', 5) != std::string::npos || !rel.ends_with(".log")) continue;
    auto it = now.find(rel);
    if (it == now.end()) {
      auto temp = now.find(rel.substr(0, rel.size() - 4) + ".bak");
      ASSERT_NE(temp, now.end()) << rel << " is gone and so is its temporary file";
      EXPECT_EQ(temp->second, clean.at(rel)) << rel;
      continue;
    }
    EXPECT_TRUE(it->second == bytes || it->second == clean.at(rel)) << rel << ":\n" << it->second;
  }
}

class FaultLoop : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultLoop, EveryOperationFailsInTurnAndARerunKeepsThePromise) {
  const FaultCase& c = GetParam();
  const auto prepare = [&c](FakePlatform& os) {
    BuildFixture(os);
    os.SetOneStepReplace(c.one_step);
  };
  // Up to the failure a run goes as a clean one does: the loop fails each
  // of a clean run's operations in turn.
  const Coverage clean = CleanRunOperations(prepare);
  Coverage coverage;
  std::uint64_t n = 1;
  for (; n < kMaxOperations; ++n) {
    FakePlatform os;
    prepare(os);
    const Tree before = Snapshot(os);
    FaultyPlatform faulty(os);
    faulty.Arm(c.mode, n, c.code);
    const RunResult run = RunOnce(os, faulty);
    if (!faulty.Fired()) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(TreeDifference(Snapshot(os), CleanTree()), "");
      break;
    }
    coverage.Add(faulty.FiredAt());
    SCOPED_TRACE("operation " + std::to_string(n) + ": " + faulty.FiredAt());
    // Only a main log's deletion, rename or swap report by their result;
    // the wait for other programs to let go of a replaced log only waits.
    if (run.status == 0) {
      if (!faulty.FiredAt().starts_with("AwaitSoleOpener ")) {
        EXPECT_NE(run.out.find("Could not "), std::string::npos) << run.out;
      }
    } else {
      EXPECT_EQ(run.status, 217);
      ExpectReport(run.err, c.code);
    }
    const Tree cut = Snapshot(os);
    ExpectLogsWhole(before, cut);
    const Breaches at_failure = CheckPromise(before, cut, Settled::kNo);
    EXPECT_TRUE(at_failure.None()) << at_failure.Describe();

    ExpectRerunSettles(os, before);
    if (HasFailure()) break;
  }
  EXPECT_LT(n, kMaxOperations);
  ExpectReachedAll(coverage, clean);
  RecordProperty("points", coverage.total);
  std::cout << c.name << ": " << coverage.Describe() << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FaultLoop,
    testing::Values(
        FaultCase{"Once", FaultyPlatform::Mode::kFailOnce, kAccessDenied, false},
        FaultCase{"FromThenOn", FaultyPlatform::Mode::kFailFromThenOn, kDiskFull, false},
        FaultCase{"OnceOneStep", FaultyPlatform::Mode::kFailOnce, kAccessDenied, true},
        FaultCase{"FromThenOnOneStep", FaultyPlatform::Mode::kFailFromThenOn, kDiskFull, true}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::fault
