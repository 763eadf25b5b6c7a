// The contract against the in-memory platform the unit tests stand on: each
// case holds a `logs` of a fresh FakePlatform. Its odd entries stand for
// links; it keeps no owners, no second names and no FIFOs.
#include "testing/fake.h"
#include "tests/platform/contract.h"

namespace tarnwick::contract {
namespace {

class FakeHost final : public Host {
 public:
  explicit FakeHost(bool swaps) : swaps_(swaps) {
    fake_.SetOneStepReplace(swaps);
    fake_.AddDir("logs");
    fake_.AddDir("/tmp");
    const Platform::HeldDirs held = fake_.HoldRunDirs("logs");
    EXPECT_EQ(held.code, kOk);
    logs_ = held.logs;
  }

  Platform& os() override { return fake_; }
  Dir scratch() override { return logs_; }
  bool Has(Need need) const override {
    switch (need) {
      case kSwap:
        return swaps_;
      // Its odd entries answer as links do, where a FIFO answers otherwise
      // (OpenDirAt).
      case kFifos:
      case kHardLinks:
      case kModes:
        return false;
      default:
        return true;
    }
  }

  void PutFile(const std::string& name, const std::string& bytes) override {
    fake_.AddFile(Name(name), bytes);
  }
  void PutDir(const std::string& name) override { fake_.AddDir(Name(name)); }
  std::optional<std::string> Bytes(const std::string& name) override {
    if (!fake_.HasFile(Name(name)) || fake_.HasOddEntry(Name(name))) return std::nullopt;
    return fake_.FileBytes(Name(name));
  }
  // The fake keeps no tell of who renames: its own RenameAt does it.
  bool Rename(const std::string& from, const std::string& to) override {
    return fake_.RenameAt(logs_, from, to) == kOk;
  }
  void PutLink(const std::string& name, const std::string&) override {
    fake_.AddOddEntry(Name(name));
  }
  void PutFifo(const std::string& name) override { ADD_FAILURE() << "no FIFO for " << name; }
  void PutHardLink(const std::string&, const std::string&) override {
    ADD_FAILURE() << "the fake keeps no second names";
  }
  void SetReadOnly(const std::string& name) override { fake_.SetReadOnly(Name(name)); }
  void HoldForWriting(const std::string& name) override { fake_.HoldForWriting(Name(name)); }
  void LockElsewhere() override { fake_.LockElsewhere("logs", /*for_ever=*/true); }
  // The in-memory platform keeps the day alone.
  void SetModified(const std::string& name, CivilDate day) override {
    fake_.SetModified(Name(name), day);
  }
  std::string Modified(const std::string& name) override {
    const CivilDate day = fake_.Modified(Name(name));
    return std::to_string(day.year) + "-" + std::to_string(day.month) + "-" +
           std::to_string(day.day);
  }
  unsigned Mode(const std::string&) override {
    ADD_FAILURE() << "the fake keeps no permission bits";
    return 0;
  }
  void SetMode(const std::string&, unsigned) override {
    ADD_FAILURE() << "the fake keeps no permission bits";
  }

  std::string PathOf(const std::string& name) override {
    return std::string(FakePlatform::kBase) + "/" + Name(name);
  }
  bool BaseIs(const std::string& name) override { return fake_.Base() == PathOf(name); }

 private:
  static std::string Name(const std::string& name) { return "logs/" + name; }

  const bool swaps_;
  FakePlatform fake_;
  Dir logs_ = kNoDir;
};

// As POSIX: ReplaceFileAt swaps.
std::unique_ptr<Host> MakeFakeHost() { return std::make_unique<FakeHost>(true); }
// As Windows, and as most unit tests have it.
std::unique_ptr<Host> MakeSwaplessFakeHost() { return std::make_unique<FakeHost>(false); }

}  // namespace

TARNWICK_CONTRACT_HOST(Fake, MakeFakeHost);
// Only ReplaceFileAt answers otherwise without a swap.
INSTANTIATE_TEST_SUITE_P(FakeWithoutSwap, PlatformSwapContract,
                         testing::Combine(testing::Values(HostKind{"FakeWithoutSwap",
                                                                   MakeSwaplessFakeHost}),
                                          testing::ValuesIn(SwapCases())),
                         RowName<SwapCase>);

}  // namespace tarnwick::contract
