// The platform on Windows, through the ANSI calls of the Win32 API.
//
// A directory is held open by a handle, without delete sharing, so that
// nobody renames or removes it while it is held; a name in it is reached as
// the directory's full name, a backslash and the name, in the ANSI code
// page: the bytes of a name are the bytes cut out of a log line. Nothing
// changes the current directory. Files are opened with read sharing only, so
// Windows itself refuses a writer while we hold a file and refuses us while
// another program writes it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick {
namespace {

enum class Op { kOpenDir, kOther };

// The one table from Win32 error numbers to the program's failure codes.
int MapError(DWORD error, Op op) {
  switch (error) {
    case ERROR_SUCCESS:
      return kOk;
    case ERROR_FILE_NOT_FOUND:
      // Opening a missing directory is a missing path, not a missing file.
      return op == Op::kOpenDir ? kPathNotFound : kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILENAME_EXCED_RANGE:
      return kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kAccessDenied;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kTooManyOpenFiles;
    case ERROR_INVALID_HANDLE:
      return kInvalidHandle;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return kDiskFull;
    case ERROR_INVALID_NAME:
      return kInvalidName;
    default:
      // The hardware errors 19 (write protected) to 31 (general failure)
      // share their numbers with other failures and move up by 131.
      if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE) {
        return static_cast<int>(error) + 131;
      }
      return static_cast<int>(error);
  }
}

int LastFailure(Op op = Op::kOther) { return MapError(GetLastError(), op); }

// A reparse point (symbolic link, junction) is never followed where the run
// writes or opens a directory: whoever may write among the logs could make
// one lead anywhere.
bool IsReparsePoint(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

HANDLE ToNative(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle FromNative(HANDLE h) { return reinterpret_cast<Handle>(h); }

// A program that opens a log, appends one line and closes it again holds
// it only for an instant: a sharing violation is tried again for a short
// bounded while before it counts.
template <typename Call>
bool RetrySharing(Call call) {
  constexpr int kRounds = 25;
  constexpr DWORD kStepMs = 10;
  for (int round = 1;; ++round) {
    if (call()) return true;
    if (GetLastError() != ERROR_SHARING_VIOLATION || round == kRounds) return false;
    Sleep(kStepMs);
  }
}

// Opens the directory `name` to be held, the link itself where `follow`
// says so: without delete sharing, so that while it is held nobody renames,
// deletes or replaces it, nor (NTFS refuses to rename a directory with an
// open entry below it) any directory above it.
HANDLE OpenDirToHold(const std::string& name, DWORD follow) {
  return CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | follow, nullptr);
}

// The full name Windows itself makes of `name` (dots and doubled
// backslashes taken out, trailing dots and blanks dropped), read from the
// name alone: nothing on disk is looked at.
std::string FullName(const std::string& name) {
  std::string full(GetFullPathNameA(name.c_str(), 0, nullptr, nullptr), '\0');
  full.resize(
      GetFullPathNameA(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  return full;
}

// `name` in the directory `dir`, both as given: a root keeps its one
// backslash.
std::string Join(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// One entry of a directory: no separator, and nothing that Windows would
// cut down to the directory itself or to the one above it (only dots and
// blanks).
bool IsOneEntry(const std::string& name) {
  return name.find_first_of("\\/") == std::string::npos &&
         name.find_first_not_of(". ") != std::string::npos;
}

// Blocks larger than a DWORD can count are handed over in parts.
DWORD Chunk(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 0x40000000u)); }

// The name of the mutex that stands for a directory: its full name, in
// capitals as Windows compares names, in the namespace all sessions share
// (a scheduled task and a sysop at the console run in different sessions).
// Letters other than ASCII keep their case: Windows would fold those too,
// but a BBS directory reached by two spellings of them is far-fetched.
// A name too long for a mutex gives way to a hash of it.
// GCC 12 at -O3 takes the copies inside std::string's operator+ below for
// overlapping ones (GCC bug 105651, a false alarm).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string LockName(const std::string& dir) {
  std::string full = FullName(dir);
  for (char& c : full) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '\\') c = '/';
  }
  if (full.size() > 200) {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : full) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    full = "#" + std::to_string(hash);
  }
  return "Global\\tarnwick " + full;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

class Win32Platform final : public Platform {
 public:
  Win32Platform() = default;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;
  ~Win32Platform() override {
    if (lock_ != nullptr) CloseHandle(lock_);
    for (const auto& [handle, dir] : dirs_) {
      if (!dir.held) CloseHandle(ToNative(handle));
    }
    for (HANDLE dir : held_) CloseHandle(dir);
  }

  Result<Handle> OpenAt(Dir dir, const std::string& name, OpenMode mode) override {
    const Result<std::string> path = PathIn(dir, name);
    if (!path.ok()) return {-1, path.code};
    switch (mode) {
      case OpenMode::kRead:
        return Open(path.value, GENERIC_READ, OPEN_EXISTING);
      case OpenMode::kCreate:
        return Open(path.value, GENERIC_WRITE, CREATE_ALWAYS);
      case OpenMode::kAppend:
        break;
    }
    Result<Handle> opened = Open(path.value, GENERIC_WRITE, OPEN_EXISTING);
    if (!opened.ok()) return opened;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(ToNative(opened.value), zero, nullptr, FILE_END)) {
      const int code = LastFailure();
      CloseHandle(ToNative(opened.value));
      return {-1, code};
    }
    return opened;
  }

  Result<std::size_t> Read(Handle h, char* buf, std::size_t n) override {
    DWORD got = 0;
    if (ReadFile(ToNative(h), buf, Chunk(n), &got, nullptr)) return {got, kOk};
    const DWORD error = GetLastError();
    // A pipe whose writer has gone, standard input included, has ended.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, kOk};
    return {0, MapError(error, Op::kOther)};
  }

  int Write(Handle h, const char* buf, std::size_t n) override {
    // Bytes go out as they are, the console included: the line ends are
    // already CR LF and nothing may translate them again.
    while (n > 0) {
      DWORD put = 0;
      if (!WriteFile(ToNative(h), buf, Chunk(n), &put, nullptr)) return LastFailure();
      if (put == 0) return kDiskFull;
      buf += put;
      n -= put;
    }
    return kOk;
  }

  int Seek(Handle h, std::uint64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(ToNative(h), to, nullptr, FILE_BEGIN) ? kOk : LastFailure();
  }

  Result<std::uint64_t> FileSize(Handle h) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(ToNative(h), &size)) return {0, LastFailure()};
    return {static_cast<std::uint64_t>(size.QuadPart), kOk};
  }

  Result<CivilDate> ModifiedDate(Handle h) override {
    FILETIME written;
    SYSTEMTIME utc, local;
    if (!GetFileTime(ToNative(h), nullptr, nullptr, &written)) return {{}, LastFailure()};
    if (!FileTimeToSystemTime(&written, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
      return {{}, LastFailure()};
    }
    return {{local.wYear, local.wMonth, local.wDay}, kOk};
  }

  int CopyModifiedTime(Handle model, Handle h) override {
    FILETIME written;
    if (!GetFileTime(ToNative(model), nullptr, nullptr, &written)) return LastFailure();
    return SetFileTime(ToNative(h), nullptr, nullptr, &written) ? kOk : LastFailure();
  }

  int Sync(Handle h) override { return FlushFileBuffers(ToNative(h)) ? kOk : LastFailure(); }

  // Flushing a whole volume takes administrator rights on Windows: each file
  // is flushed on its own before its close instead (SharesFileSystem
  // answers false).
  int SyncFileSystem(Handle h) override { return Sync(h); }

  int Close(Handle h) override { return CloseHandle(ToNative(h)) ? kOk : LastFailure(); }

  Handle StdHandle(StdStream s) override {
    switch (s) {
      case StdStream::kInput:
        return FromNative(GetStdHandle(STD_INPUT_HANDLE));
      case StdStream::kOutput:
        return FromNative(GetStdHandle(STD_OUTPUT_HANDLE));
      case StdStream::kError:
        return FromNative(GetStdHandle(STD_ERROR_HANDLE));
    }
    return -1;
  }

  // The attributes of the entry itself: those of a link or junction say
  // reparse point whatever it leads to.
  EntryKind StatAt(Dir dir, const std::string& name) override {
    const Result<std::string> path = PathIn(dir, name);
    if (!path.ok()) return EntryKind::kMissing;
    const DWORD attributes = GetFileAttributesA(path.value.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
      return EntryKind::kOther;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory
                                                        : EntryKind::kPlainFile;
  }

  int MakeDirAt(Dir dir, const std::string& name) override {
    const Result<std::string> path = PathIn(dir, name);
    if (!path.ok()) return path.code;
    return CreateDirectoryA(path.value.c_str(), nullptr) ? kOk : LastFailure(Op::kOpenDir);
  }

  Result<Dir> OpenDirAt(Dir dir, const std::string& name) override {
    const Result<std::string> path = PathIn(dir, name);
    if (!path.ok()) return {kNoDir, path.code};
    if (IsReparsePoint(path.value)) return {kNoDir, kAccessDenied};
    // The entry itself, so that a link put there meanwhile is opened as the
    // link and refused below.
    const HANDLE h = OpenDirToHold(path.value, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return {kNoDir, error == ERROR_DIRECTORY ? kPathNotFound : MapError(error, Op::kOpenDir)};
    }
    BY_HANDLE_FILE_INFORMATION info;
    int code = kOk;
    if (!GetFileInformationByHandle(h, &info)) {
      code = LastFailure();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      code = kAccessDenied;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      // A file where a level is wanted is no directory to open, as on
      // POSIX; making the level there then fails as it always did.
      code = kPathNotFound;
    }
    if (code != kOk) {
      CloseHandle(h);
      return {kNoDir, code};
    }
    const Dir opened{FromNative(h)};
    dirs_[opened.handle] = {FullName(path.value), false};
    return {opened, kOk};
  }

  int CloseDir(Dir dir) override {
    const auto found = dirs_.find(dir.handle);
    // What HoldRunDirs holds stays held to the end.
    if (found == dirs_.end() || found->second.held) return kInvalidHandle;
    dirs_.erase(found);
    return CloseHandle(ToNative(dir.handle)) ? kOk : LastFailure();
  }

  int DeleteAt(Dir dir, const std::string& name, ReadOnly read_only, const FileId* was) override {
    const Result<std::string> path = PathIn(dir, name);
    if (!path.ok()) return path.code;
    if (was != nullptr) return DeleteIfStill(path.value, *was, read_only);
    return read_only == ReadOnly::kRefuse ? Delete(path.value) : DeleteEvenReadOnly(path.value);
  }

  Result<FileId> IdentifyFile(Handle h) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(ToNative(h), &info)) return {{}, LastFailure()};
    return {IdOf(info), kOk};
  }

  int RenameAt(Dir dir, const std::string& from, const std::string& to) override {
    const Result<std::string> source = PathIn(dir, from);
    if (!source.ok()) return source.code;
    const Result<std::string> target = PathIn(dir, to);
    if (!target.ok()) return target.code;
    // MoveFileA never replaces an existing target.
    return RetrySharing([&] { return MoveFileA(source.value.c_str(), target.value.c_str()) != 0; })
               ? kOk
               : LastFailure();
  }

  // The base and `logs` are held from here to the end; a link (junction or
  // symbolic link) in `logs`'s place is held as well as what it leads to.
  // Names are then looked up under the full name of `logs`: nothing on the
  // way can change.
  HeldDirs HoldRunDirs(const std::string& logs) override {
    Result<std::string> base = CurrentDir();
    if (!base.ok()) return {base.code, OwnerStep::kNone, {}, kNoDir};
    const std::string logs_path = FullName(Join(base.value, logs));
    for (const std::string& name : {base.value, logs_path}) {
      HANDLE dir = OpenDirToHold(name, 0);
      if (dir == INVALID_HANDLE_VALUE) return {LastFailure(), OwnerStep::kNone, {}, kNoDir};
      held_.push_back(dir);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(held_.back(), &info)) {
      return {LastFailure(), OwnerStep::kNone, {}, kNoDir};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return {kPathNotFound, OwnerStep::kNone, {}, kNoDir};
    }
    const Dir held{FromNative(held_.back())};
    dirs_[held.handle] = {logs_path, true};
    // A link in its place is held too: no other link can take its name.
    HANDLE link = OpenDirToHold(logs_path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (link != INVALID_HANDLE_VALUE) held_.push_back(link);
    return {kOk, OwnerStep::kNone, {}, held};
  }

  // A named mutex: nothing on disk, and Windows hands it on as abandoned
  // when its owner ends without letting go, which counts as taken. The wait
  // is the system's own count of time passing, which no setting of the
  // clock moves. A later call drops the lock taken before.
  int LockDir(Dir dir, std::chrono::milliseconds wait) override {
    if (lock_ != nullptr) CloseHandle(lock_);
    lock_ = nullptr;
    if (dir == kNoDir) return kFileNotFound;
    const auto found = dirs_.find(dir.handle);
    if (found == dirs_.end()) return kInvalidHandle;
    const std::string mutex = LockName(found->second.path);
    constexpr DWORD kStepMs = 500;
    DWORD left = static_cast<DWORD>(std::min<std::int64_t>(wait.count(), 0x7fffffff));
    for (;;) {
      lock_ = CreateMutexA(nullptr, FALSE, mutex.c_str());
      if (lock_ != nullptr) break;
      // Made by another user's run, whose mutex this user may not open: it
      // lasts exactly as long as that run.
      if (GetLastError() != ERROR_ACCESS_DENIED) return LastFailure();
      if (left == 0) return kAccessDenied;
      const DWORD step = std::min(left, kStepMs);
      Sleep(step);
      left -= step;
    }
    const DWORD got = WaitForSingleObject(lock_, left);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) return kOk;
    const int code = got == WAIT_TIMEOUT ? kAccessDenied : LastFailure();
    CloseHandle(lock_);
    lock_ = nullptr;
    return code;
  }

  CivilDate Today() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
  }

 private:
  struct OpenDir {
    std::string path;  // its full name, which cannot change while it is open
    bool held;         // by HoldRunDirs, to the end
  };

  static FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

  // The full name of `name` in `dir`: a missing `logs` holds no names, and
  // a name is one entry of its directory only.
  Result<std::string> PathIn(Dir dir, const std::string& name) const {
    if (dir == kNoDir) return {{}, kPathNotFound};
    const auto found = dirs_.find(dir.handle);
    if (found == dirs_.end()) return {{}, kInvalidHandle};
    if (!IsOneEntry(name)) return {{}, kInvalidName};
    return {Join(found->second.path, name), kOk};
  }

  static Result<std::string> CurrentDir() {
    // The directory may change between asking for the size and the name.
    for (;;) {
      const DWORD size = GetCurrentDirectoryA(0, nullptr);
      if (size == 0) return {{}, LastFailure()};
      std::string dir(size, '\0');
      const DWORD length = GetCurrentDirectoryA(size, dir.data());
      if (length == 0) return {{}, LastFailure()};
      if (length < size) {
        dir.resize(length);
        return {dir, kOk};
      }
    }
  }

  static int Delete(const std::string& path) {
    return RetrySharing([&] { return DeleteFileA(path.c_str()) != 0; }) ? kOk : LastFailure();
  }

  static int DeleteEvenReadOnly(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool read_only =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only && !SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
      return LastFailure();
    }
    const int code = Delete(path);
    // A file that stays keeps its attribute.
    if (code != kOk && read_only) SetFileAttributesA(path.c_str(), attributes);
    return code;
  }

  // The file is opened to be deleted through its handle, so that what is
  // deleted is the very file identified, whatever takes its name meanwhile;
  // a read-only one that may go loses its attribute through that handle too.
  static int DeleteIfStill(const std::string& path, const FileId& was, ReadOnly read_only) {
    const bool even_read_only = read_only == ReadOnly::kDelete;
    const DWORD access =
        DELETE | FILE_READ_ATTRIBUTES | (even_read_only ? FILE_WRITE_ATTRIBUTES : 0);
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!RetrySharing([&] {
          h = CreateFileA(path.c_str(), access,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
          return h != INVALID_HANDLE_VALUE;
        })) {
      return LastFailure();
    }
    int code = kOk;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | (even_read_only ? 0 : FILE_ATTRIBUTE_READONLY);
    bool cleared = false;
    if (!GetFileInformationByHandle(h, &info)) {
      code = LastFailure();
    } else if (IdOf(info) != was || (info.dwFileAttributes & refused) != 0) {
      code = kAccessDenied;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
               !SetAttributes(h, info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY)) {
      code = LastFailure();
    } else {
      cleared = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
      if (!SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) {
        code = LastFailure();
        // A file that stays keeps its attribute.
        if (cleared) SetAttributes(h, info.dwFileAttributes);
      }
    }
    CloseHandle(h);
    return code;
  }

  static bool SetAttributes(HANDLE h, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // times of zero stay as they are
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
  }

  static Result<Handle> Open(const std::string& name, DWORD access, DWORD disposition) {
    // Windows never writes a read-only file; Wine run by root does, since
    // it keeps the attribute as Unix permissions and those do not bind root.
    if (IsReparsePoint(name)) return {-1, kAccessDenied};
    if (access & GENERIC_WRITE) {
      const DWORD attributes = GetFileAttributesA(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return {-1, kAccessDenied};
      }
    }
    // The link itself is what a link put there meanwhile opens, and only a
    // file on a disk stays open: no device, pipe or link.
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!RetrySharing([&] {
          h = CreateFileA(name.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
          return h != INVALID_HANDLE_VALUE;
        })) {
      return {-1, LastFailure()};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      CloseHandle(h);
      return {-1, kAccessDenied};
    }
    return {FromNative(h), kOk};
  }

  HANDLE lock_ = nullptr;
  // A Dir's handle is its directory's HANDLE: unique while open, never -1 (kNoDir), no count kept.
  std::map<Handle, OpenDir> dirs_;
  // The base, `logs` and, where `logs` is a link, the link itself.
  std::vector<HANDLE> held_;
};

}  // namespace

std::unique_ptr<Platform> MakeNativePlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace tarnwick
