// The contract against the Windows platform: each case in a fresh
// temporary directory, its `logs` held by the platform; once in a short
// one, once in one so deep that every name in `logs` passes 260
// characters, and once in one whose name no single-byte code page spells.
// Another program is stood in for by handles opened here directly with
// CreateFileW (Windows checks sharing per handle, whoever holds it), and
// another run's lock by a second platform.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/platform/contract.h"
#include "tests/platform/win32_links.h"

namespace tarnwick::contract {
namespace {

using win32_links::UnderWine;

// Where a host makes its directory, inside a fresh temporary one.
enum class Folder { kShort, kDeep, kNonAscii };

std::wstring Widened(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

class Win32Host final : public Host {
 public:
  explicit Win32Host(Folder folder) : short_(folder == Folder::kShort) {
    wchar_t started_in[MAX_PATH];
    if (GetCurrentDirectoryW(MAX_PATH, started_in) != 0) started_in_ = started_in;
    top_ = win32_links::MadeTempDir(std::wstring(L"twc"));
    if (top_.empty()) {
      ADD_FAILURE() << "no temporary directory";
      return;
    }
    base_ = top_;
    if (folder == Folder::kNonAscii) base_ += L"\\B\u00fclletin \u63b2\u793a\u677f";
    if (folder == Folder::kDeep) {
      // As deep as a current directory may be: every name in logs then
      // passes 260 characters.
      while (base_.size() + 61 < MAX_PATH - 4) {
        base_ += L"\\" + std::wstring(60, L'd');
        EXPECT_TRUE(CreateDirectoryW(Long(base_).c_str(), nullptr));
      }
      base_ += L"\\" + std::wstring(MAX_PATH - 5 - base_.size() - 1, L'e');
      EXPECT_GT(base_.size() + std::wstring(L"\\logs\\x").size(), 260u);
    }
    if (base_ != top_) {
      EXPECT_TRUE(CreateDirectoryW(Long(base_).c_str(), nullptr));
    }
    EXPECT_TRUE(CreateDirectoryW(Path("").c_str(), nullptr));
    logs_ = Hold(*os_);
    // Asked once: where no program here may make a link, none ever is.
    if (folder == Folder::kShort) {
      static const Links links = CanLink();
      links_ = links;
    }
  }
  ~Win32Host() override {
    for (const HANDLE h : others_) CloseHandle(h);
    other_run_.reset();
    os_.reset();
    // A case's EnterBase moved the whole test process.
    if (!started_in_.empty()) {
      EXPECT_TRUE(SetCurrentDirectoryW(started_in_.c_str()));
    }
    if (!top_.empty()) RemoveTree(Long(top_));
  }

  Platform& os() override { return *os_; }
  Dir scratch() override { return logs_; }
  bool Has(Need need) const override {
    switch (need) {
      // Links are made with the narrow calls of the system, in the short
      // folder only.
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
      // The other folders are named past what the code page spells or a
      // current directory may be.
      case kBasePaths:
        return short_;
      // No FIFOs in a directory, no owners or permission bits, and no
      // writer beside our reader.
      default:
        return false;
    }
  }

  void PutFile(const std::string& name, const std::string& bytes) override {
    const HANDLE h = CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    CloseHandle(h);
  }
  void PutDir(const std::string& name) override {
    EXPECT_TRUE(CreateDirectoryW(Path(name).c_str(), nullptr)) << name;
  }
  std::optional<std::string> Bytes(const std::string& name) override {
    const DWORD attributes = GetFileAttributesW(Path(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return std::nullopt;
    }
    const HANDLE h = CreateFileW(Path(name).c_str(), GENERIC_READ,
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
    return MoveFileW(Path(from).c_str(), Path(to).c_str()) != 0;
  }
  void PutLink(const std::string& name, const std::string& target) override {
    const DWORD attributes = GetFileAttributesW(Path(target).c_str());
    const bool to_dir =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    EXPECT_TRUE(win32_links::MakeLink(Narrow(base_) + "\\logs", name, target, to_dir)) << name;
  }
  void PutFifo(const std::string& name) override { ADD_FAILURE() << "no FIFO for " << name; }
  void PutHardLink(const std::string& existing, const std::string& name) override {
    EXPECT_TRUE(CreateHardLinkW(Path(name).c_str(), Path(existing).c_str(), nullptr)) << name;
  }
  void SetReadOnly(const std::string& name) override {
    EXPECT_TRUE(SetFileAttributesW(Path(name).c_str(), FILE_ATTRIBUTE_READONLY)) << name;
  }
  void HoldForWriting(const std::string& name) override {
    const HANDLE h =
        CreateFileW(Path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    others_.push_back(h);
  }
  void LockElsewhere() override {
    ASSERT_EQ(other_run_, nullptr) << "locked elsewhere once only";
    other_run_ = MakeNativePlatform();
    EXPECT_EQ(other_run_->LockDir(Hold(*other_run_), std::chrono::milliseconds(0)), kOk);
  }
  void SetModified(const std::string& name, CivilDate day) override {
    SYSTEMTIME local{}, utc{};
    local.wYear = static_cast<WORD>(day.year);
    local.wMonth = static_cast<WORD>(day.month);
    local.wDay = static_cast<WORD>(day.day);
    local.wHour = 13;
    local.wMinute = 14;
    local.wSecond = 15;
    local.wMilliseconds = 123;
    FILETIME written;
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &written));
    written.dwLowDateTime += 4567;  // steps of 100 ns finer than milliseconds
    const HANDLE h = CreateFileW(Path(name).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &written)) << name;
    CloseHandle(h);
  }
  std::string Modified(const std::string& name) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    EXPECT_TRUE(GetFileAttributesExW(Path(name).c_str(), GetFileExInfoStandard, &data)) << name;
    return std::to_string(
        (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
  }
  unsigned Mode(const std::string&) override {
    ADD_FAILURE() << "no permission bits on Windows";
    return 0;
  }
  void SetMode(const std::string&, unsigned) override {
    ADD_FAILURE() << "no permission bits on Windows";
  }

  std::string PathOf(const std::string& name) override {
    std::string path = Narrow(base_) + "\\logs\\" + name;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }
  bool BaseIs(const std::string& name) override {
    const std::optional<FileId> here = IdOfDir(L".");
    return here && here == IdOfDir(Path(name));
  }

 private:
  // The long form of a full name, which no length limit binds.
  static std::wstring Long(const std::wstring& full) { return L"\\\\?\\" + full; }
  std::wstring Path(const std::string& name) const {
    std::wstring path = Long(base_) + L"\\logs" + (name.empty() ? L"" : L"\\" + Widened(name));
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    return path;
  }
  // The short folder's name, which is ASCII.
  static std::string Narrow(const std::wstring& ascii) {
    std::string narrow;
    for (const wchar_t c : ascii) narrow += static_cast<char>(c);
    return narrow;
  }

  // The directory `path` names, looked at past the platform.
  static std::optional<FileId> IdOfDir(const std::wstring& path) {
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  }

  // Holds `logs` in the base by `os`; the current directory is given back.
  Dir Hold(Platform& os) {
    wchar_t old[MAX_PATH];
    EXPECT_NE(GetCurrentDirectoryW(MAX_PATH, old), 0u);
    EXPECT_TRUE(SetCurrentDirectoryW(base_.c_str()));
    const Platform::HeldDirs held = os.HoldRunDirs("logs");
    EXPECT_TRUE(SetCurrentDirectoryW(old));
    EXPECT_EQ(held.code, kOk);
    return held.logs;
  }

  // Removes `dir` and all in it, a link as the link.
  static void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = dir + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
        } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          RemoveTree(path);
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
  }

  struct Links {
    bool to_files = false;
    bool to_dirs = false;
  };
  Links CanLink() {
    const std::string logs = Narrow(base_) + "\\logs";
    PutFile("probe", "");
    PutDir("probe-dir");
    Links can;
    can.to_files = win32_links::MakeLink(logs, "probe-link", "probe", false);
    can.to_dirs = win32_links::MakeLink(logs, "probe-dir-link", "probe-dir", true);
    for (const char* link : {"probe-link", "probe-dir-link"}) {
      if (!DeleteFileW(Path(link).c_str())) RemoveDirectoryW(Path(link).c_str());
    }
    DeleteFileW(Path("probe").c_str());
    RemoveDirectoryW(Path("probe-dir").c_str());
    return can;
  }

  std::unique_ptr<Platform> os_ = MakeNativePlatform();
  std::wstring top_;
  std::wstring base_;
  const bool short_;
  std::wstring started_in_;
  Dir logs_ = kNoDir;
  Links links_;
  // Handles of "another program".
  std::vector<HANDLE> others_;
  // Another run, which holds the lock until the host ends.
  std::unique_ptr<Platform> other_run_;
};

std::unique_ptr<Host> MakeWin32Host() { return std::make_unique<Win32Host>(Folder::kShort); }
std::unique_ptr<Host> MakeDeepWin32Host() { return std::make_unique<Win32Host>(Folder::kDeep); }
std::unique_ptr<Host> MakeNonAsciiWin32Host() {
  return std::make_unique<Win32Host>(Folder::kNonAscii);
}

}  // namespace

TARNWICK_CONTRACT_HOST(Win32, MakeWin32Host);
TARNWICK_CONTRACT_HOST(Win32Deep, MakeDeepWin32Host);
TARNWICK_CONTRACT_HOST(Win32NonAscii, MakeNonAsciiWin32Host);

}  // namespace tarnwick::contract
