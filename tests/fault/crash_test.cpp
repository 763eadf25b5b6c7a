// The process dies at every operation of a run over the fixture in turn —
// killed, killed in the middle of a write, or with the power failing — and
// the runs that follow must keep the promise.
#include <gtest/gtest.h>

#include "testing/fault_fixture.h"

namespace tarnwick::fault {
namespace {

enum class Cut {
  kKilled,        // the process dies before the operation
  kKilledTwice,   // and the rerun dies at the same count again
  kTorn,          // a write it dies in puts half of its bytes
  kPowerWholeFs,  // only synced bytes survive; one sync reaches every file
  kPowerPerFile,  // the same where each file must be synced on its own
  kPowerTwoFs,    // as kPowerWholeFs, with the archive tree of one year on a
                  // file system of its own, which a sync of logs misses
};

struct CrashCase {
  const char* name;
  Cut cut;
  bool one_step;  // the new main log takes the old one's place in one step
};

class CrashLoop : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashLoop, EveryOperationInTurnAndTheRerunKeepsThePromise) {
  const Cut cut = GetParam().cut;
  const bool one_step = GetParam().one_step;
  const bool power =
      cut == Cut::kPowerWholeFs || cut == Cut::kPowerPerFile || cut == Cut::kPowerTwoFs;
  const auto prepare = [cut, one_step](FakePlatform& os) {
    BuildFixture(os);
    os.SetSyncsWholeFileSystem(cut != Cut::kPowerPerFile);
    if (cut == Cut::kPowerTwoFs) os.AddMount("logs/2024");
    os.SetOneStepReplace(one_step);
  };
  // Up to the crash a run goes as a clean one does: the loop dies at each of
  // a clean run's operations in turn, or at each of its writes.
  const Coverage clean = CleanRunOperations(prepare);
  Coverage coverage;
  std::uint64_t n = 1;
  for (; n < kMaxOperations; ++n) {
    FakePlatform os;
    prepare(os);
    const Tree before = Snapshot(os);
    FaultyPlatform faulty(os);
    faulty.Arm(
        cut == Cut::kTorn ? FaultyPlatform::Mode::kCrashTearing : FaultyPlatform::Mode::kCrash, n);
    const RunResult run = RunOnce(os, faulty);
    if (!faulty.Fired()) {
      EXPECT_EQ(run.status, 0) << run.err;
      break;
    }
    // A torn write differs from a plain crash only at a write.
    if (cut == Cut::kTorn && !faulty.FiredAt().starts_with("Write ")) continue;
    coverage.Add(faulty.FiredAt());
    SCOPED_TRACE("operation " + std::to_string(n) + ": " + faulty.FiredAt());
    EXPECT_EQ(run.killed, faulty.FiredAt());
    if (power) os.PowerCut();
    const Breaches at_cut = CheckPromise(before, Snapshot(os), Settled::kNo);
    EXPECT_TRUE(at_cut.None()) << at_cut.Describe();

    if (cut == Cut::kKilledTwice) {
      faulty.Arm(FaultyPlatform::Mode::kCrash, n);
      RunOnce(os, faulty);
      const Breaches again = CheckPromise(before, Snapshot(os), Settled::kNo);
      EXPECT_TRUE(again.None()) << again.Describe();
    }
    ExpectRerunSettles(os, before);
    if (HasFailure()) break;
  }
  EXPECT_LT(n, kMaxOperations);
  ExpectReachedAll(coverage, cut == Cut::kTorn ? clean.Only("Write") : clean);
  RecordProperty("points", coverage.total);
  std::cout << GetParam().name << ": " << coverage.Describe() << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CrashLoop,
    testing::Values(CrashCase{"Killed", Cut::kKilled, false},
                    CrashCase{"KilledTwice", Cut::kKilledTwice, false},
                    CrashCase{"Torn", Cut::kTorn, false},
                    CrashCase{"PowerWholeFs", Cut::kPowerWholeFs, false},
                    CrashCase{"PowerPerFile", Cut::kPowerPerFile, false},
                    CrashCase{"PowerTwoFileSystems", Cut::kPowerTwoFs, false},
                    CrashCase{"KilledOneStep", Cut::kKilled, true},
                    CrashCase{"KilledTwiceOneStep", Cut::kKilledTwice, true},
                    CrashCase{"TornOneStep", Cut::kTorn, true},
                    CrashCase{"PowerWholeFsOneStep", Cut::kPowerWholeFs, true},
                    CrashCase{"PowerPerFileOneStep", Cut::kPowerPerFile, true},
                    CrashCase{"PowerTwoFileSystemsOneStep", Cut::kPowerTwoFs, true}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// The narrowest moment: the main log deleted, its new content only in the
// temporary file. The rerun must bring that content back as the main log.
TEST(CrashBetweenDeleteAndRename, TheRerunPutsTheTemporaryFileInPlace) {
  FakePlatform os;
  BuildFixture(os);
  const Tree before = Snapshot(os);
  FaultyPlatform faulty(os);
  std::uint64_t rename_at = 0;
  // Find the rename that follows the deletion of node1.log.
  for (std::uint64_t n = 1; rename_at == 0 && n < kMaxOperations; ++n) {
    FakePlatform probe;
    BuildFixture(probe);
    FaultyPlatform counting(probe);
    counting.Arm(FaultyPlatform::Mode::kCrash, n);
    RunOnce(probe, counting);
    ASSERT_TRUE(counting.Fired());
    if (counting.FiredAt() == "Rename logs\\node1.bak -> logs\\node1.log") rename_at = n;
  }
  faulty.Arm(FaultyPlatform::Mode::kCrash, rename_at);
  RunOnce(os, faulty);
  ASSERT_FALSE(os.HasFile("logs/node1.log"));
  ASSERT_EQ(os.FileBytes("logs/node1.bak"), CleanTree().at("logs/node1.log"));

  ExpectRerunSettles(os, before);
}

}  // namespace
}  // namespace tarnwick::fault
