// The contract against the Windows platform: each case in a fresh
// temporary directory, its `logs` held by the platform. Another program is
// stood in for by handles opened here directly with CreateFileA (Windows
// checks sharing per handle, whoever holds it), and another run's lock by a
// second platform in a thread of its own (a mutex belongs to its thread).
#include <windows.h>

#include <future>
#include <thread>
#include <vector>

#include "tests/platform/contract.h"
#include "tests/platform/win32_links.h"

namespace tarnwick::contract {
namespace {

using win32_links::UnderWine;

class Win32Host final : public Host {
 public:
  Win32Host() {
    char temp[MAX_PATH];
    char unique[MAX_PATH];
    if (GetTempPathA(sizeof temp, temp) == 0 || GetTempFileNameA(temp, "twc", 0, unique) == 0 ||
        !DeleteFileA(unique) || !CreateDirectoryA(unique, nullptr)) {
      ADD_FAILURE() << "no temporary directory";
      return;
    }
    base_ = unique;
    EXPECT_TRUE(CreateDirectoryA((base_ + "\\logs").c_str(), nullptr));
    logs_ = Hold(*os_);
    // Asked once: where no program here may make a link, none ever is.
    static const Links links = CanLink();
    links_ = links;
  }
  ~Win32Host() override {
    for (const HANDLE h : others_) CloseHandle(h);
    if (locker_.joinable()) {
      release_.set_value();
      locker_.join();
    }
    other_run_.reset();
    os_.reset();
    if (!base_.empty()) win32_links::RemoveTree(base_);
  }

  Platform& os() override { return *os_; }
  Dir scratch() override { return logs_; }
  bool Has(Need need) const override {
    switch (need) {
      case kLinks:
        return links_.to_files;
      case kDirLinks:
        return links_.to_dirs;
      case kHardLinks:
      case kLocks:
      case kShareModes:
      case kSwap:
      case kSecondNamesRefused:
        return true;
      case kHeldDirsKept:
        return !UnderWine();
      // No FIFOs in a directory, no owners or permission bits, and no
      // writer beside our reader.
      default:
        return false;
    }
  }

  void PutFile(const std::string& name, const std::string& bytes) override {
    const HANDLE h = CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    CloseHandle(h);
  }
  void PutDir(const std::string& name) override {
    EXPECT_TRUE(CreateDirectoryA(Path(name).c_str(), nullptr)) << name;
  }
  std::optional<std::string> Bytes(const std::string& name) override {
    const DWORD attributes = GetFileAttributesA(Path(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return std::nullopt;
    }
    const HANDLE h = CreateFileA(Path(name).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char block[256];
    DWORD got = 0;
    while (ReadFile(h, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(h);
    return bytes;
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return MoveFileA(Path(from).c_str(), Path(to).c_str()) != 0;
  }
  void PutLink(const std::string& name, const std::string& target) override {
    const DWORD attributes = GetFileAttributesA(Path(target).c_str());
    const bool to_dir =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    EXPECT_TRUE(win32_links::MakeLink(base_ + "\\logs", name, target, to_dir)) << name;
  }
  void PutFifo(const std::string& name) override { ADD_FAILURE() << "no FIFO for " << name; }
  void PutHardLink(const std::string& existing, const std::string& name) override {
    EXPECT_TRUE(CreateHardLinkA(Path(name).c_str(), Path(existing).c_str(), nullptr)) << name;
  }
  void SetReadOnly(const std::string& name) override {
    EXPECT_TRUE(SetFileAttributesA(Path(name).c_str(), FILE_ATTRIBUTE_READONLY)) << name;
  }
  void HoldForWriting(const std::string& name) override {
    const HANDLE h =
        CreateFileA(Path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    others_.push_back(h);
  }
  void LockElsewhere() override {
    ASSERT_FALSE(locker_.joinable()) << "locked elsewhere once only";
    other_run_ = MakeNativePlatform();
    const Dir logs = Hold(*other_run_);
    std::promise<int> taken;
    std::future<int> code = taken.get_future();
    locker_ = std::thread(
        [this, logs, taken = std::move(taken), released = release_.get_future()]() mutable {
          taken.set_value(other_run_->LockDir(logs, std::chrono::milliseconds(0)));
          released.wait();
        });
    EXPECT_EQ(code.get(), kOk);
  }
  unsigned Mode(const std::string&) override {
    ADD_FAILURE() << "no permission bits on Windows";
    return 0;
  }
  void SetMode(const std::string&, unsigned) override {
    ADD_FAILURE() << "no permission bits on Windows";
  }

 private:
  std::string Path(const std::string& name) const {
    std::string path = base_ + "\\logs\\" + name;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  // Holds `logs` in the base by `os`; the current directory is given back.
  Dir Hold(Platform& os) {
    char old[MAX_PATH];
    EXPECT_NE(GetCurrentDirectoryA(sizeof old, old), 0u);
    EXPECT_TRUE(SetCurrentDirectoryA(base_.c_str()));
    const Platform::HeldDirs held = os.HoldRunDirs("logs");
    EXPECT_TRUE(SetCurrentDirectoryA(old));
    EXPECT_EQ(held.code, kOk);
    return held.logs;
  }

  struct Links {
    bool to_files = false;
    bool to_dirs = false;
  };
  Links CanLink() {
    const std::string logs = base_ + "\\logs";
    PutFile("probe", "");
    PutDir("probe-dir");
    Links can;
    can.to_files = win32_links::MakeLink(logs, "probe-link", "probe", false);
    can.to_dirs = win32_links::MakeLink(logs, "probe-dir-link", "probe-dir", true);
    for (const char* link : {"probe-link", "probe-dir-link"}) {
      if (!DeleteFileA(Path(link).c_str())) RemoveDirectoryA(Path(link).c_str());
    }
    DeleteFileA(Path("probe").c_str());
    RemoveDirectoryA(Path("probe-dir").c_str());
    return can;
  }

  std::unique_ptr<Platform> os_ = MakeNativePlatform();
  std::string base_;
  Dir logs_ = kNoDir;
  Links links_;
  // Handles of "another program".
  std::vector<HANDLE> others_;
  // Another run, and the thread of its that holds the lock until released.
  std::unique_ptr<Platform> other_run_;
  std::thread locker_;
  std::promise<void> release_;
};

std::unique_ptr<Host> MakeWin32Host() { return std::make_unique<Win32Host>(); }

}  // namespace

TARNWICK_CONTRACT_HOST(Win32, MakeWin32Host);

}  // namespace tarnwick::contract
