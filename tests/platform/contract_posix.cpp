// The contract against the POSIX platform: each case in a fresh temporary
// directory, held as a run holds `logs`. Another program is stood in for by
// descriptors this test opens itself, past the platform: its rules for our
// own opens know nothing of them, and flock tells each open apart.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/platform/contract.h"

namespace tarnwick::contract {
namespace {

class PosixHost final : public Host {
 public:
  PosixHost() {
    char pattern[] = "/tmp/tarnwick-contract-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    base_ = pattern;
    EXPECT_EQ(mkdir((base_ + "/logs").c_str(), 0700), 0);
    // The platform reads the current directory once, to hold `logs` in it;
    // it is given back at once.
    EXPECT_EQ(getcwd(old_, sizeof old_), old_);
    EXPECT_EQ(chdir(base_.c_str()), 0);
    const Platform::HeldDirs held = os_->HoldRunDirs("logs");
    EXPECT_EQ(chdir(old_), 0);
    EXPECT_EQ(held.code, kOk);
    EXPECT_EQ(held.owner, Platform::OwnerStep::kNone);
    logs_ = held.logs;
  }
  ~PosixHost() override {
    // An EnterBase of the case moved it.
    EXPECT_EQ(chdir(old_), 0);
    for (const int fd : others_) close(fd);
    os_.reset();
    std::error_code ignored;
    if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
  }

  Platform& os() override { return *os_; }
  Dir scratch() override { return logs_; }
  // No share modes: another writer is told only to a reader and the swap.
  bool Has(Need need) const override { return need != kShareModes; }

  void PutFile(const std::string& name, const std::string& bytes) override {
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    EXPECT_TRUE(out.good()) << name;
  }
  void PutDir(const std::string& name) override {
    EXPECT_EQ(mkdir(Path(name).c_str(), 0755), 0) << name;
  }
  std::optional<std::string> Bytes(const std::string& name) override {
    struct stat st;
    if (lstat(Path(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return rename(Path(from).c_str(), Path(to).c_str()) == 0;
  }
  void PutLink(const std::string& name, const std::string& target) override {
    EXPECT_EQ(symlink(target.c_str(), Path(name).c_str()), 0) << name;
  }
  void PutFifo(const std::string& name) override {
    EXPECT_EQ(mkfifo(Path(name).c_str(), 0666), 0) << name;
  }
  void PutHardLink(const std::string& existing, const std::string& name) override {
    EXPECT_EQ(link(Path(existing).c_str(), Path(name).c_str()), 0) << name;
  }
  void SetReadOnly(const std::string& name) override { SetMode(name, 0444); }
  void HoldForWriting(const std::string& name) override {
    const int fd = open(Path(name).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    if (fd >= 0) others_.push_back(fd);
  }
  // As another run of the same user holds it: flock on the lock file.
  void LockElsewhere() override {
    const int fd =
        open((base_ + "/logs/.tarnwick-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    others_.push_back(fd);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  void SetModified(const std::string& name, CivilDate day) override {
    std::tm local{};
    local.tm_year = day.year - 1900;
    local.tm_mon = day.month - 1;
    local.tm_mday = day.day;
    local.tm_hour = 13;
    local.tm_min = 14;
    local.tm_sec = 15;
    local.tm_isdst = -1;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&local), 123456789}};
    EXPECT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  std::string Modified(const std::string& name) override {
    struct stat st;
    EXPECT_EQ(lstat(Path(name).c_str(), &st), 0) << name;
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  unsigned Mode(const std::string& name) override {
    struct stat st;
    EXPECT_EQ(lstat(Path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  void SetMode(const std::string& name, unsigned bits) override {
    EXPECT_EQ(chmod(Path(name).c_str(), static_cast<mode_t>(bits)), 0) << name;
  }
  std::string PathOf(const std::string& name) override { return Path(name); }
  bool InBase(const std::string& name) override {
    struct stat here {
    }, entry{};
    return stat(".", &here) == 0 && stat(Path(name).c_str(), &entry) == 0 &&
           here.st_dev == entry.st_dev && here.st_ino == entry.st_ino;
  }

 private:
  std::string Path(const std::string& name) const { return base_ + "/logs/" + name; }
  char old_[PATH_MAX] = {};

  std::unique_ptr<Platform> os_ = MakeNativePlatform();
  std::string base_;
  Dir logs_ = kNoDir;
  // Descriptors of "another program".
  std::vector<int> others_;
};

std::unique_ptr<Host> MakePosixHost() { return std::make_unique<PosixHost>(); }

}  // namespace

TARNWICK_CONTRACT_HOST(Posix, MakePosixHost);

}  // namespace tarnwick::contract
