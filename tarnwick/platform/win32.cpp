// The platform on Windows, through the wide (UTF-16) calls of Windows.
//
// A directory is held open by a handle, without delete sharing, so that
// nobody renames or removes it while it is held. A name in it is opened
// relative to that handle (NtCreateFile with the handle as the root
// directory, as the POSIX platform's *at calls do): no full name is built
// to open, make, rename or delete anything, so no name meets the
// 260-character limit of the Win32 calls, and nothing on the way can
// redirect it. This is chosen over the `\\?\` long form of a full name
// because the long form would be looked up from the drive's root again at
// every call, and because it works alike on every Windows since NT and
// under Wine 8. Only a look at an entry's attributes goes by name: the
// native name of the directory held, which has no length limit either (see
// AttributesOf).
//
// The names the run hands over are bytes cut out of log lines: they are
// read in the ANSI code page, as the narrow calls always did, and a byte
// that page cannot spell is an invalid name (123), never a guessed letter.
// Nothing changes the current directory. Files are opened with read sharing
// only, so Windows itself refuses a writer while we hold a file and refuses
// us while another program writes it; a log we read also shares deletion,
// so that it can be swapped out while we still hold it (see ReplaceFileAt).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <restartmanager.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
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
    case ERROR_DIRECTORY:
      return kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    // NTSTATUS of a file whose deletion is pending, and of a directory
    // where a file was asked for.
    case ERROR_DELETE_PENDING:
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

// The Win32 error of an NT call's answer, so that one table maps both.
DWORD ErrorOf(NTSTATUS status) {
  // A file where a directory was asked for is a missing path (as the Win32
  // calls say), and a directory where a file was asked for is refused.
  if (status == static_cast<NTSTATUS>(0xC0000103L)) return ERROR_DIRECTORY;  // NOT_A_DIRECTORY
  if (status == static_cast<NTSTATUS>(0xC00000BAL))
    return ERROR_ACCESS_DENIED;  // FILE_IS_A_DIRECTORY
  return status >= 0 ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
}

// RtlGenRandom, advapi32's own name for it.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

// Set by the console's Ctrl-C handler once MakeWorkDir has made a work
// directory, and read by StopAsked: the one mutable value of the process,
// since the handler runs on a thread of the system's and can reach nothing
// else. The main path removes the directory between its steps.
std::atomic<bool> stop_pressed{false};

BOOL WINAPI NoteStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  // A second Ctrl-C ends the process as it always did.
  return stop_pressed.exchange(true) ? FALSE : TRUE;
}

HANDLE ToNative(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle FromNative(HANDLE h) { return reinterpret_cast<Handle>(h); }

// A program that opens a log, appends one line and closes it again holds
// it only for an instant: a sharing violation is tried again for a short
// bounded while before it counts. `call` answers a Win32 error.
template <typename Call>
DWORD RetrySharing(Call call) {
  constexpr int kRounds = 25;
  constexpr DWORD kStepMs = 10;
  for (int round = 1;; ++round) {
    const DWORD error = call();
    if (error != ERROR_SHARING_VIOLATION || round == kRounds) return error;
    Sleep(kStepMs);
  }
}

// The longest name one entry may have on the file systems Windows writes.
constexpr std::size_t kMaxEntryName = 255;

// DOS device names, which the Win32 calls take for the device wherever
// they stand: a level of that name could only be reached through the
// native calls, and none of the board's programs could open it.
bool IsDeviceName(const std::wstring& name) {
  std::wstring stem = name.substr(0, name.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}

// Bytes in the ANSI code page, as names and paths are handed over, in
// UTF-16: 123 for a byte the code page cannot spell (never a best-fit
// letter) or a NUL, which would cut the name short.
Result<std::wstring> Wide(const std::string& bytes) {
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7fffffff));
  const int length =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) return {{}, kInvalidName};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length) !=
      length) {
    return {{}, kInvalidName};
  }
  if (wide.find(L'\0') != std::wstring::npos) return {{}, kInvalidName};
  return {std::move(wide), kOk};
}

// One entry of a directory, in UTF-16: 123 for bytes the ANSI code page
// cannot spell, a separator (which would lead into another directory), a
// colon (which would name a stream of another file), a character Windows
// refuses, a name of only dots and blanks (the directory itself or the one
// above), trailing dots or blanks (which Windows' other programs drop, so
// they would reach another entry) and device names; 3 for a name longer
// than any entry can be.
Result<std::wstring> EntryName(const std::string& name) {
  if (name.empty()) return {{}, kInvalidName};
  const Result<std::wstring> converted = Wide(name);
  if (!converted.ok()) return converted;
  const std::wstring& wide = converted.value;
  for (const wchar_t c : wide) {
    if (c < 32 || std::wcschr(L"\\/:<>\"|?*", c) != nullptr) return {{}, kInvalidName};
  }
  if (wide.find_first_not_of(L". ") == std::wstring::npos || wide.back() == L'.' ||
      wide.back() == L' ' || IsDeviceName(wide)) {
    return {{}, kInvalidName};
  }
  if (wide.size() > kMaxEntryName) return {{}, kPathNotFound};
  return {wide, kOk};
}

// FILE_RENAME_INFORMATION and its Ex form, which differ only in the first
// field: a BOOLEAN there, flags here (the same bit for "replace").
struct RenameInformation {
  ULONG flags;
  HANDLE root;
  ULONG name_bytes;
  WCHAR name[1];
};
constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kRenameReplace = 0x1;         // FILE_RENAME_REPLACE_IF_EXISTS
constexpr ULONG kRenamePosixSemantics = 0x2;  // FILE_RENAME_POSIX_SEMANTICS

// Renames the file open as `h` (with DELETE access) to `to` in `dir`.
NTSTATUS RenameOpen(HANDLE h, HANDLE dir, const std::wstring& to, FILE_INFORMATION_CLASS kind,
                    ULONG flags) {
  const std::size_t name_bytes = to.size() * sizeof(WCHAR);
  // Never shorter than the structure itself, which Windows checks.
  std::vector<unsigned char> buffer(sizeof(RenameInformation) + name_bytes);
  RenameInformation info{};
  info.flags = flags;
  info.root = dir;
  info.name_bytes = static_cast<ULONG>(name_bytes);
  std::memcpy(buffer.data(), &info, offsetof(RenameInformation, name));
  std::memcpy(buffer.data() + offsetof(RenameInformation, name), to.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(h, &io, buffer.data(), static_cast<ULONG>(buffer.size()), kind);
}

// Marks the file open as `h` (with DELETE access) to go when its last
// handle closes.
DWORD MarkDeleted(HANDLE h) {
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)
             ? ERROR_SUCCESS
             : GetLastError();
}

// How one entry is opened relative to its directory's handle.
struct Access {
  ACCESS_MASK access;
  ULONG share;
  ULONG disposition;  // FILE_OPEN, FILE_CREATE, FILE_OPEN_IF
  ULONG options;
};
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The entry itself, a link or junction included, is what is opened: a link
// put there meanwhile is opened as the link and refused by its attributes.
constexpr ULONG kItself = FILE_OPEN_REPARSE_POINT;

// Opens `name` in the directory `dir`; answers a Win32 error. `created`,
// when given, tells whether the file was made by this open.
// `made`, when given, is the security descriptor of a file this open makes.
DWORD OpenIn(HANDLE dir, const std::wstring& name, const Access& how, HANDLE& opened,
             bool* created = nullptr, PSECURITY_DESCRIPTOR made = nullptr) {
  UNICODE_STRING unicode;
  unicode.Buffer = const_cast<PWSTR>(name.c_str());
  unicode.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, dir, made);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status = NtCreateFile(&h, how.access | SYNCHRONIZE, &attributes, &io, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, how.share, how.disposition,
                                       how.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return ErrorOf(status);
  if (created != nullptr) *created = io.Information == FILE_CREATED;
  opened = h;
  return ERROR_SUCCESS;
}

extern "C" NTSTATUS NTAPI NtQueryAttributesFile(POBJECT_ATTRIBUTES, PFILE_BASIC_INFORMATION);

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// What an entry is, by its attributes: a link (any reparse point) or a
// device is neither a plain file nor a directory.
EntryKind KindOf(DWORD attributes) {
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return EntryKind::kOther;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory
                                                      : EntryKind::kPlainFile;
}

// Blocks larger than a DWORD can count are handed over in parts.
DWORD Chunk(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 0x40000000u)); }

// The run's lock: a file of this name in the directory locked, held open
// sharing nothing, so that Windows itself keeps every other open for data
// out while the run lasts and lets go of it however the run ends.
constexpr wchar_t kLockName[] = L".tarnwick-lock";

// The security identifier of the user this process runs as; empty on a
// failure.
std::vector<unsigned char> RunUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool got = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!got) return {};
  TOKEN_USER header;
  std::memcpy(&header, user.data(), sizeof header);
  std::vector<unsigned char> sid(GetLengthSid(header.User.Sid));
  if (!CopySid(static_cast<DWORD>(sid.size()), sid.data(), header.User.Sid)) return {};
  return sid;
}

// A security descriptor LocalAlloc made, let go of with the scope.
struct Descriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (sd != nullptr) LocalFree(sd);
  }
};

// The lock file as it is made: owned by the run's user, and a protected
// list that lets that user alone in (nothing inherited from `logs`, which
// its other users may be let into). Nobody else can then open it for data
// and so hold it; the administrators can take it over, as they can any
// file. Spelt with the user's own identifier rather than OWNER RIGHTS,
// which Wine does not know and turns into a file nobody may open.
bool OwnersOnly(PSID user, Descriptor& made) {
  LPWSTR spelt = nullptr;
  if (!ConvertSidToStringSidW(user, &spelt)) return false;
  const std::wstring sid = spelt;
  LocalFree(spelt);
  const std::wstring sddl = L"O:" + sid + L"D:P(A;;FA;;;" + sid + L")";
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &made.sd, nullptr) != 0;
}

// Whether only the run's user, or the administrators (an elevated run
// makes its files theirs), may open the file open as `h` (with
// READ_CONTROL): its owner is one of them and its list lets none else in.
// False on any failure to tell.
bool OnlyOursMayOpen(HANDLE h, PSID user) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  Descriptor sd;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &sd.sd) != ERROR_SUCCESS) {
    return false;
  }
  const auto trusted = [&](PSID sid) {
    return EqualSid(sid, user) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
  };
  // No list at all lets everyone in.
  if (owner == nullptr || !trusted(owner) || dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    ACE_HEADER header;
    std::memcpy(&header, ace, sizeof header);
    if (header.AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header.AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    // Wine shows the system account beside the owner on every file.
    const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (!trusted(sid) && !IsWellKnownSid(sid, WinLocalSystemSid)) return false;
  }
  return true;
}

// The Restart Manager's calls, from rstrtmgr.dll of the system directory,
// loaded for one ask and let go after it. It is loaded by its full name,
// never looked for beside the program, where the board's folder may let
// others put a file of that name, and only on a night that meets a log
// held open: none of the programs imports it.
class RestartManager {
 public:
  RestartManager() {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const std::wstring dll = std::wstring(system, length) + L"\\rstrtmgr.dll";
    module_ = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module_ == nullptr) return;
    start = Find<decltype(&RmStartSession)>("RmStartSession");
    add = Find<decltype(&RmRegisterResources)>("RmRegisterResources");
    list = Find<decltype(&RmGetList)>("RmGetList");
    end = Find<decltype(&RmEndSession)>("RmEndSession");
  }
  RestartManager(const RestartManager&) = delete;
  RestartManager& operator=(const RestartManager&) = delete;
  ~RestartManager() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  bool loaded() const {
    return start != nullptr && add != nullptr && list != nullptr && end != nullptr;
  }

  decltype(&RmStartSession) start = nullptr;
  decltype(&RmRegisterResources) add = nullptr;
  decltype(&RmGetList) list = nullptr;
  decltype(&RmEndSession) end = nullptr;

 private:
  // A call of the module by its name; a pointer to a function taking and
  // answering nothing stands between, as any function's may.
  template <typename Call>
  Call Find(const char* name) const {
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

  HMODULE module_ = nullptr;
};

// What a held directory is opened with: enough to name entries from it and
// list it, and no delete sharing.
constexpr ACCESS_MASK kDirAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ULONG kDirShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

class Win32Platform final : public Platform {
 public:
  Win32Platform() = default;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;
  ~Win32Platform() override {
    DropLock();
    for (const auto& [handle, dir] : dirs_) {
      if (!dir.held) CloseHandle(ToNative(handle));
    }
    for (HANDLE dir : held_) CloseHandle(dir);
  }

  Result<Handle> OpenAt(Dir dir, const std::string& name, OpenMode mode) override {
    const Result<Place> place = PlaceOf(dir, name);
    if (!place.ok()) return {-1, place.code};
    const bool writing = mode != OpenMode::kRead;
    DWORD attributes = 0;
    if (AttributesOf(place.value, attributes)) {
      if (IsReparsePoint(attributes)) return {-1, kAccessDenied};
      // Windows never writes a read-only file; Wine run by root does, since
      // it keeps the attribute as Unix permissions and those do not bind
      // root.
      if (writing && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return {-1, kAccessDenied};
    }
    // A log we read shares deletion, so that it can be swapped out while
    // still held; writers are refused either way.
    Access how{GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN,
               FILE_NON_DIRECTORY_FILE | kItself};
    if (writing) {
      // An existing file is only emptied once it is known to have no other
      // name.
      how = {GENERIC_WRITE, FILE_SHARE_READ,
             mode == OpenMode::kCreate ? static_cast<ULONG>(FILE_OPEN_IF)
                                       : static_cast<ULONG>(FILE_OPEN),
             FILE_NON_DIRECTORY_FILE | kItself};
    }
    HANDLE h = nullptr;
    bool created = false;
    const DWORD error =
        RetrySharing([&] { return OpenIn(place.value.dir, place.value.name, how, h, &created); });
    if (error != ERROR_SUCCESS) return {-1, MapError(error, Op::kOther)};
    int code = kOk;
    BY_HANDLE_FILE_INFORMATION info;
    // Only a file on a disk stays open: no device, pipe, link or directory.
    // A file with a second name is not written: writing it would write the
    // file of every other name, wherever it stands.
    if (GetFileType(h) != FILE_TYPE_DISK) {
      code = kAccessDenied;
    } else if (!GetFileInformationByHandle(h, &info)) {
      code = LastFailure();
    } else if ((info.dwFileAttributes &
                (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
               (writing && info.nNumberOfLinks > 1)) {
      code = kAccessDenied;
    } else if (mode == OpenMode::kCreate && !created) {
      FILE_END_OF_FILE_INFO empty{};
      if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &empty, sizeof empty)) {
        code = LastFailure();
      }
    } else if (mode == OpenMode::kAppend) {
      LARGE_INTEGER zero{};
      if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) code = LastFailure();
    }
    if (code != kOk) {
      CloseHandle(h);
      return {-1, code};
    }
    open_[FromNative(h)] = IdOf(info);
    return {FromNative(h), kOk};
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

  int CopyReadOnlyMark(Handle model, Handle h) override {
    BY_HANDLE_FILE_INFORMATION from;
    if (!GetFileInformationByHandle(ToNative(model), &from)) return LastFailure();
    if ((from.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return kOk;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(ToNative(h), FileBasicInfo, &basic, sizeof basic)) {
      return LastFailure();
    }
    // The times stay as they are (zero leaves a time unchanged).
    basic.CreationTime.QuadPart = 0;
    basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = 0;
    basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    return SetFileInformationByHandle(ToNative(h), FileBasicInfo, &basic, sizeof basic)
               ? kOk
               : LastFailure();
  }

  int Sync(Handle h) override { return FlushFileBuffers(ToNative(h)) ? kOk : LastFailure(); }

  // Flushing a whole volume takes administrator rights on Windows: each file
  // is flushed on its own before its close instead (SharesFileSystem
  // answers false).
  int SyncFileSystem(Handle h) override { return Sync(h); }
  // Windows flushes each file on its own (SyncFileSystem): no flush reaches another.
  bool SharesFileSystem(Handle, Handle) override { return false; }

  int Close(Handle h) override {
    open_.erase(h);
    return CloseHandle(ToNative(h)) ? kOk : LastFailure();
  }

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
    const Result<Place> place = PlaceOf(dir, name);
    DWORD attributes = 0;
    if (!place.ok() || !AttributesOf(place.value, attributes)) return EntryKind::kMissing;
    return KindOf(attributes);
  }

  bool ReadOnlyAt(Dir dir, const std::string& name) override {
    const Result<Place> place = PlaceOf(dir, name);
    DWORD attributes = 0;
    if (!place.ok() || !AttributesOf(place.value, attributes)) return false;
    return KindOf(attributes) == EntryKind::kPlainFile &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  }

  int MakeDirAt(Dir dir, const std::string& name) override {
    const Result<Place> place = PlaceOf(dir, name);
    if (!place.ok()) return place.code;
    HANDLE h = nullptr;
    const DWORD error =
        OpenIn(place.value.dir, place.value.name,
               {FILE_LIST_DIRECTORY, kDirShare, FILE_CREATE, FILE_DIRECTORY_FILE | kItself}, h);
    if (error != ERROR_SUCCESS) return MapError(error, Op::kOpenDir);
    return CloseHandle(h) ? kOk : LastFailure();
  }

  Result<Dir> OpenDirAt(Dir dir, const std::string& name) override {
    const Result<Place> place = PlaceOf(dir, name);
    if (!place.ok()) return {kNoDir, place.code};
    DWORD attributes = 0;
    if (AttributesOf(place.value, attributes) && IsReparsePoint(attributes)) {
      return {kNoDir, kAccessDenied};
    }
    // Without delete sharing: while it is held nobody renames, deletes or
    // replaces it, nor (NTFS refuses to rename a directory with an open
    // entry below it) any directory above it.
    HANDLE h = nullptr;
    const DWORD error =
        OpenIn(place.value.dir, place.value.name,
               {kDirAccess, kDirShare, FILE_OPEN, FILE_DIRECTORY_FILE | kItself}, h);
    if (error != ERROR_SUCCESS) return {kNoDir, MapError(error, Op::kOpenDir)};
    return KeptIfDirectory(h, kRefuseLink);
  }

  // Windows has no owner bits to check: the directory is taken as named.
  Result<Dir> OpenDirPath(const std::string& path) override {
    if (path.empty()) return {kNoDir, kPathNotFound};
    const Result<std::wstring> wide = Wide(path);
    if (!wide.ok()) return {kNoDir, wide.code};
    const HANDLE h = CreateFileW(wide.value.c_str(), kDirAccess | SYNCHRONIZE, kDirShare, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {kNoDir, LastFailure(Op::kOpenDir)};
    return KeptIfDirectory(h, kTakeLink);
  }

  int CloseDir(Dir dir) override {
    const auto found = dirs_.find(dir.handle);
    // What HoldRunDirs holds stays held to the end.
    if (found == dirs_.end() || found->second.held) return kInvalidHandle;
    dirs_.erase(found);
    if (lock_dir_ == dir) DropLock();
    return CloseHandle(ToNative(dir.handle)) ? kOk : LastFailure();
  }

  // The file is opened to be deleted through its handle, so that what is
  // deleted is the very file looked at, whatever takes its name meanwhile;
  // a read-only one that may go loses its attribute through that handle too.
  int DeleteAt(Dir dir, const std::string& name, ReadOnly read_only, const FileId* was) override {
    const Result<Place> place = PlaceOf(dir, name);
    if (!place.ok()) return place.code;
    const bool even_read_only = read_only == ReadOnly::kDelete;
    const ACCESS_MASK access =
        DELETE | FILE_READ_ATTRIBUTES | (even_read_only ? FILE_WRITE_ATTRIBUTES : 0);
    HANDLE h = nullptr;
    const DWORD error = RetrySharing([&] {
      return OpenIn(place.value.dir, place.value.name, {access, kShareAll, FILE_OPEN, kItself}, h);
    });
    if (error != ERROR_SUCCESS) return MapError(error, Op::kOther);
    int code = kOk;
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | (even_read_only ? 0 : FILE_ATTRIBUTE_READONLY);
    if (!GetFileInformationByHandle(h, &info)) {
      code = LastFailure();
    } else if ((was != nullptr && IdOf(info) != *was) || (info.dwFileAttributes & refused) != 0 ||
               HeldHere(IdOf(info))) {
      // A file this process holds open is refused as Windows refuses one
      // opened without delete sharing: only a swap takes a log we read.
      code = kAccessDenied;
    } else {
      const bool cleared = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
      if (cleared && !SetAttributes(h, info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY)) {
        code = LastFailure();
      } else if (const DWORD marked = MarkDeleted(h); marked != ERROR_SUCCESS) {
        code = MapError(marked, Op::kOther);
        // A file that stays keeps its attribute.
        if (cleared) SetAttributes(h, info.dwFileAttributes);
      }
    }
    CloseHandle(h);
    return code;
  }

  Result<FileId> IdentifyFile(Handle h) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(ToNative(h), &info)) return {{}, LastFailure()};
    return {IdOf(info), kOk};
  }

  int RenameAt(Dir dir, const std::string& from, const std::string& to) override {
    const Result<Place> source = PlaceOf(dir, from);
    if (!source.ok()) return source.code;
    const Result<Place> target = PlaceOf(dir, to);
    if (!target.ok()) return target.code;
    // The entry itself is renamed, a link as the link.
    HANDLE h = nullptr;
    const DWORD error = RetrySharing([&] {
      return OpenIn(source.value.dir, source.value.name, {DELETE, kShareAll, FILE_OPEN, kItself},
                    h);
    });
    if (error != ERROR_SUCCESS) return MapError(error, Op::kOther);
    // A file this process holds open is not renamed, as Windows refuses one
    // opened without delete sharing. Never replaces an existing target.
    BY_HANDLE_FILE_INFORMATION info;
    int code = kOk;
    if (!GetFileInformationByHandle(h, &info)) {
      code = LastFailure();
    } else if (HeldHere(IdOf(info))) {
      code = kAccessDenied;
    } else {
      code = MapError(
          ErrorOf(RenameOpen(h, target.value.dir, target.value.name, kFileRenameInformation, 0)),
          Op::kOther);
    }
    const bool closed = CloseHandle(h) != 0;
    return code != kOk ? code : closed ? kOk : LastFailure();
  }

  // The old log is opened first, sharing reading and deletion only: from
  // then on no writer can open it, and one that holds it now is refused (5,
  // after the wait for a writer that only appends a line). The new log then
  // takes its name in one step where Windows has one (a rename with POSIX
  // semantics, Windows 10 on NTFS), which leaves our reader of the old log
  // reading it. Where it has none (Wine, FAT, older Windows), a file that
  // is open cannot be replaced, but it can be renamed: the old log is
  // renamed aside and marked to go once its last handle closes, and the new
  // one renamed into its place at once. A log another program makes anew
  // in that instant keeps its place; the old one is gone all the same, and
  // the answer (kNotRenamed) says so.
  int ReplaceFileAt(Dir dir, const std::string& from, const std::string& to,
                    const FileId& was) override {
    const Result<Place> source = PlaceOf(dir, from);
    if (!source.ok()) return source.code;
    const Result<Place> target = PlaceOf(dir, to);
    if (!target.ok()) return target.code;
    const HANDLE in = target.value.dir;
    HANDLE old_log = nullptr;
    DWORD error = RetrySharing([&] {
      return OpenIn(in, target.value.name,
                    {FILE_READ_DATA | FILE_READ_ATTRIBUTES | DELETE,
                     FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN, kItself},
                    old_log);
    });
    if (error != ERROR_SUCCESS) return MapError(error, Op::kOther);
    BY_HANDLE_FILE_INFORMATION info;
    int code = kOk;
    if (!GetFileInformationByHandle(old_log, &info)) {
      code = LastFailure();
    } else if (IdOf(info) != was ||
               (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY |
                                         FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      // A log made anew meanwhile holds lines the file read never had; a
      // link or directory planted in its place is not ours to replace.
      code = kAccessDenied;
    }
    HANDLE new_log = nullptr;
    if (code == kOk) {
      error = OpenIn(source.value.dir, source.value.name,
                     {DELETE, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE | kItself}, new_log);
      code = MapError(error, Op::kOther);
    }
    if (code == kOk) {
      const NTSTATUS swapped = RenameOpen(new_log, in, target.value.name, kFileRenameInformationEx,
                                          kRenameReplace | kRenamePosixSemantics);
      code = OneStepMissing(swapped) ? SwapInTwoSteps(in, target.value.name, old_log, new_log)
                                     : MapError(ErrorOf(swapped), Op::kOther);
    }
    if (new_log != nullptr && !CloseHandle(new_log) && code == kOk) code = LastFailure();
    if (!CloseHandle(old_log) && code == kOk) code = LastFailure();
    return code;
  }

  // The path's bytes are read in the ANSI code page, as every name is; a
  // byte the code page cannot spell is refused rather than guessed at.
  int EnterBase(const std::string& path) override {
    if (path.empty()) return kPathNotFound;
    const Result<std::wstring> wide = Wide(path);
    if (!wide.ok()) return wide.code;
    return SetCurrentDirectoryW(wide.value.c_str()) ? kOk : LastFailure(Op::kOpenDir);
  }

  // The base and `logs` are held from here to the end; a link (junction or
  // symbolic link) in `logs`'s place is held as well as what it leads to.
  // Names are then looked up from the handle of `logs`: nothing on the way
  // can change, and nothing is looked up by the base's name.
  HeldDirs HoldRunDirs(const std::string& logs) override {
    const Result<std::wstring> logs_name = EntryName(logs);
    if (!logs_name.ok()) return {logs_name.code, OwnerStep::kNone, {}, kNoDir};
    // The current directory, opened through the handle Windows keeps of it.
    const HANDLE base = CreateFileW(L".", kDirAccess | SYNCHRONIZE, kDirShare, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (base == INVALID_HANDLE_VALUE) return {LastFailure(), OwnerStep::kNone, {}, kNoDir};
    held_.push_back(base);
    HANDLE dir = nullptr;
    const DWORD error =
        OpenIn(base, logs_name.value, {kDirAccess, kDirShare, FILE_OPEN, FILE_DIRECTORY_FILE}, dir);
    if (error != ERROR_SUCCESS) return {MapError(error, Op::kOther), OwnerStep::kNone, {}, kNoDir};
    held_.push_back(dir);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(dir, &info)) {
      return {LastFailure(), OwnerStep::kNone, {}, kNoDir};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return {kPathNotFound, OwnerStep::kNone, {}, kNoDir};
    }
    const Dir held{FromNative(dir)};
    dirs_[held.handle] = {true};
    // A link in its place is held too: no other link can take its name.
    HANDLE link = nullptr;
    if (OpenIn(base, logs_name.value, {FILE_READ_ATTRIBUTES, kDirShare, FILE_OPEN, kItself},
               link) == ERROR_SUCCESS) {
      held_.push_back(link);
    }
    return {kOk, OwnerStep::kNone, {}, held};
  }

  // The wait is counted in steps of the system's own sleep, which no
  // setting of the clock moves. A later call on another directory drops
  // the lock taken before.
  int LockDir(Dir dir, std::chrono::milliseconds wait) override {
    if (dir == kNoDir) return kFileNotFound;
    if (dirs_.find(dir.handle) == dirs_.end()) return kInvalidHandle;
    // Held sharing nothing, it cannot be opened again, nor lose its name.
    if (lock_ != nullptr && lock_dir_ == dir) return kOk;
    DropLock();
    std::vector<unsigned char> user = RunUser();
    Descriptor made;
    if (user.empty() || !OwnersOnly(user.data(), made)) return LastFailure();
    constexpr DWORD kStepMs = 500;
    DWORD left = static_cast<DWORD>(std::min<std::int64_t>(wait.count(), 0x7fffffff));
    for (;;) {
      HANDLE h = nullptr;
      const int code = OpenLockFile({ToNative(dir.handle), kLockName}, user.data(), made, h);
      if (code == kOk) {
        lock_ = h;
        lock_dir_ = dir;
        return kOk;
      }
      if (code != kAccessDenied || left == 0) return code;
      const DWORD step = std::min(left, kStepMs);
      Sleep(step);
      left -= step;
    }
  }

  // Windows files have no POSIX owner, group or permission bits to give.
  int CopyOwnership(Dir, const std::string&, Handle) override { return kOk; }
  // Windows: CopyOwnership gives no read-only attribute, so no file is left unwritable.
  int LetOwnerWrite(Dir, const std::string&) override { return kOk; }
  // Windows files have no POSIX group or permission bits to give.
  int CopyMode(Handle, Handle) override { return kOk; }
  // Windows cannot tell for certain that nobody else has a file open (the
  // Restart Manager, which Holders asks, names holders but promises
  // nothing); while we hold a log, its sharing (reading and deletion, never
  // writing) keeps every writer out.
  int AwaitSoleOpener(Handle) override { return kNotSupported; }
  // The Restart Manager, asked in a session of its own about the file's
  // full name (the held directory's name and the entry), tells the
  // processes that have it open. It answers its whole list or none, so a
  // list that grew between one ask and the next is asked for again, a few
  // times only; a list longer than kMostAsked is not taken. Whatever fails
  // names nobody.
  std::vector<std::string> Holders(Dir dir, const std::string& name) override {
    std::vector<std::string> holders;
    const Result<Place> place = PlaceOf(dir, name);
    if (!place.ok()) return holders;
    std::wstring folder = LongName(place.value.dir);
    if (folder.empty()) return holders;
    if (folder.back() != L'\\') folder += L'\\';
    const std::wstring full = ShortForm(folder + place.value.name);
    const RestartManager rm;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (!rm.loaded() || rm.start(&session, 0, key) != ERROR_SUCCESS) return holders;
    std::vector<RM_PROCESS_INFO> found;
    LPCWSTR files[] = {full.c_str()};
    bool listed = false;
    if (rm.add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
      constexpr int kAsks = 4;
      for (int ask = 0; ask < kAsks && !listed; ++ask) {
        UINT needed = 0;
        UINT room = static_cast<UINT>(found.size());
        DWORD reasons = 0;
        const DWORD asked =
            rm.list(session, &needed, &room, found.empty() ? nullptr : found.data(), &reasons);
        if (asked == ERROR_SUCCESS) {
          found.resize(std::min<std::size_t>(room, found.size()));
          listed = true;
        } else if (asked != ERROR_MORE_DATA || needed > kMostAsked) {
          break;
        } else {
          // A little more room than asked for, for holders that come meanwhile.
          found.assign(std::min<std::size_t>(needed + 4, kMostAsked), RM_PROCESS_INFO{});
        }
      }
    }
    rm.end(session);
    if (!listed) return holders;
    const DWORD self = GetCurrentProcessId();
    for (const RM_PROCESS_INFO& process : found) {
      if (process.Process.dwProcessId == self) continue;
      holders.push_back(HolderOf(process));
      if (holders.size() == kMaxHolders) break;
    }
    return holders;
  }

  CivilDate Today() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay};
  }

  void Pause(std::chrono::milliseconds wait) override {
    Sleep(static_cast<DWORD>(std::min<long long>(wait.count(), 0x7ffffffe)));
  }

  // The offset is the distance of the local clock from the system's UTC
  // one, read together; the milliseconds between the two reads are
  // rounded away.
  LocalTime Now() override {
    SYSTEMTIME local;
    SYSTEMTIME utc;
    GetLocalTime(&local);
    GetSystemTime(&utc);
    FILETIME local_file;
    FILETIME utc_file;
    int offset = 0;
    if (SystemTimeToFileTime(&local, &local_file) && SystemTimeToFileTime(&utc, &utc_file)) {
      const auto ticks = [](const FILETIME& t) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                         t.dwLowDateTime);
      };
      constexpr std::int64_t kTicksPerMinute = 600000000;
      const std::int64_t apart = ticks(local_file) - ticks(utc_file);
      offset =
          static_cast<int>((apart + (apart >= 0 ? 1 : -1) * kTicksPerMinute / 2) / kTicksPerMinute);
    }
    return {
        {local.wYear, local.wMonth, local.wDay}, local.wHour, local.wMinute, local.wSecond, offset};
  }

  Result<std::vector<DirEntry>> ListDirAt(Dir dir, std::size_t most) override {
    std::vector<DirEntry> entries;
    if (dir == kNoDir) return {entries, kPathNotFound};
    if (dirs_.find(dir.handle) == dirs_.end()) return {entries, kInvalidHandle};
    std::vector<unsigned char> buffer(64 << 10);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(ToNative(dir.handle), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
        if (GetLastError() == ERROR_NO_MORE_FILES) break;
        return {{}, LastFailure()};
      }
      kind = FileIdBothDirectoryInfo;
      for (std::size_t at = 0;;) {
        FILE_ID_BOTH_DIR_INFO info;
        std::memcpy(&info, buffer.data() + at, sizeof info);
        const auto* wide = reinterpret_cast<const wchar_t*>(
            buffer.data() + at + offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
        const std::wstring name(wide, info.FileNameLength / sizeof(WCHAR));
        if (name != L"." && name != L"..") {
          if (entries.size() == most) return {{}, kAccessDenied};
          const EntryKind entry_kind = KindOf(info.FileAttributes);
          // A name the ANSI code page cannot spell could not be handed back
          // to any call: it is left out.
          if (std::optional<std::string> narrow = Narrow(name)) {
            entries.push_back({std::move(*narrow), entry_kind});
          }
        }
        if (info.NextEntryOffset == 0) break;
        at += info.NextEntryOffset;
      }
    }
    return {entries, kOk};
  }

  int RemoveDirAt(Dir dir, const std::string& name) override {
    const Result<Place> place = PlaceOf(dir, name);
    if (!place.ok()) return place.code;
    // Looked at by name first, as OpenDirAt does: Wine opens a Unix link to
    // a directory as the directory, and a removal through it would take
    // the directory it leads to.
    DWORD attributes = 0;
    if (!AttributesOf(place.value, attributes)) return kFileNotFound;
    if (IsReparsePoint(attributes) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return kAccessDenied;
    }
    HANDLE h = nullptr;
    const DWORD error = OpenIn(place.value.dir, place.value.name,
                               {DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, kItself}, h);
    if (error != ERROR_SUCCESS) return MapError(error, Op::kOther);
    int code = kOk;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
      code = LastFailure();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
               (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A junction is removed by nobody here: it is never followed either.
      code = kAccessDenied;
    } else {
      FILE_DISPOSITION_INFO dispose{TRUE};
      if (!SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) {
        code = GetLastError() == ERROR_DIR_NOT_EMPTY ? kAccessDenied : LastFailure();
      }
    }
    CloseHandle(h);
    return code;
  }

  Result<TempDir> MakeWorkDir() override {
    // The user's own temporary folder (TMP, TEMP, else the profile's), which
    // only the user and the administrators may enter; a directory made there
    // inherits that.
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return {{}, kPathNotFound};
    std::wstring folder(temp, length);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
      folder.pop_back();
    }
    const std::optional<std::string> folder_name = Narrow(folder);
    if (!folder_name) return {{}, kInvalidName};
    const HANDLE parent = CreateFileW(folder.c_str(), kDirAccess | SYNCHRONIZE, kDirShare, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (parent == INVALID_HANDLE_VALUE) return {{}, LastFailure(Op::kOpenDir)};
    dirs_[FromNative(parent)] = {false};
    // Set before the directory is made: a Ctrl-C that came between would
    // end the process and leave it behind.
    (void)SetConsoleCtrlHandler(NoteStop, TRUE);
    for (int attempt = 0; attempt < 16; ++attempt) {
      // Random, so that nobody can plant a junction of that name first.
      unsigned char bytes[12];
      if (!SystemFunction036(bytes, sizeof bytes)) break;
      static constexpr char kDigits[] = "0123456789abcdef";
      std::string name = "tarnwick-night.";
      for (const unsigned char byte : bytes) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 15];
      }
      const std::wstring wide(name.begin(), name.end());
      HANDLE h = nullptr;
      const DWORD error = OpenIn(
          parent, wide,
          {kDirAccess | DELETE, kDirShare | FILE_SHARE_DELETE, FILE_CREATE, FILE_DIRECTORY_FILE},
          h);
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      if (error != ERROR_SUCCESS) break;
      dirs_[FromNative(h)] = {false};
      TempDir work;
      work.parent = Dir{FromNative(parent)};
      work.name = name;
      work.dir = Dir{FromNative(h)};
      work.path = *folder_name + "\\" + name;
      return {work, kOk};
    }
    dirs_.erase(FromNative(parent));
    CloseHandle(parent);
    return {{}, kAccessDenied};
  }

  Result<std::uint64_t> FreeBytes(Dir dir) override {
    if (dirs_.find(dir.handle) == dirs_.end()) return {0, kInvalidHandle};
    const std::wstring path = LongName(ToNative(dir.handle));
    if (path.empty()) return {0, kNotSupported};
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &free, nullptr, nullptr)) return {0, kNotSupported};
    return {free.QuadPart, kOk};
  }

  bool StopAsked() override { return stop_pressed.load(); }

 private:
  // The directory open as `h`, kept among ours; `h` closed, and the code
  // answered, where it is no directory or, with kRefuseLink, a link or
  // junction itself.
  enum LinkRule { kRefuseLink, kTakeLink };
  Result<Dir> KeptIfDirectory(HANDLE h, LinkRule links) {
    int code = kOk;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
      code = LastFailure();
    } else if (links == kRefuseLink &&
               (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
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
    dirs_[opened.handle] = {false};
    return {opened, kOk};
  }

  // A name from the system in the ANSI code page; none when it cannot be
  // spelled there exactly.
  static std::optional<std::string> Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(std::min<std::size_t>(wide.size(), 0x7fffffff));
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                           0, nullptr, &lossy);
    if (length <= 0 || lossy) return std::nullopt;
    std::string narrow(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, narrow.data(), length,
                            nullptr, &lossy) != length ||
        lossy) {
      return std::nullopt;
    }
    return narrow;
  }

  // The most holders of one file the Restart Manager's list is taken with.
  static constexpr std::size_t kMostAsked = 1024;

  // The full Win32 name of the held directory `dir` in its long form,
  // "\\?\C:\bbs\logs"; empty when Windows cannot tell it.
  static std::wstring LongName(HANDLE dir) {
    constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring name(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(dir, name.data(), static_cast<DWORD>(name.size()), kFlags);
    if (length >= name.size()) {
      name.assign(length, L'\0');
      length = GetFinalPathNameByHandleW(dir, name.data(), static_cast<DWORD>(name.size()), kFlags);
    }
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    return name;
  }

  // A full name in the long form as other programs name the file, without
  // the prefix ("C:\bbs\logs\node1.log", "\\server\bbs\..."), where that
  // short form is short enough for the Win32 calls.
  static std::wstring ShortForm(const std::wstring& name) {
    if (name.starts_with(L"\\\\?\\UNC\\") && name.size() - 6 < MAX_PATH) {
      return L"\\" + name.substr(7);
    }
    if (name.starts_with(L"\\\\?\\") && name.size() > 6 && name[5] == L':' &&
        name.size() - 4 < MAX_PATH) {
      return name.substr(4);
    }
    return name;
  }

  // One holder as "1234 (mystic.exe)": the name of the program it runs, or
  // the name the Restart Manager gives it, in the ANSI code page; the
  // process id alone where neither can be spelled there.
  static std::string HolderOf(const RM_PROCESS_INFO& process) {
    const std::string id = std::to_string(process.Process.dwProcessId);
    const std::wstring given(process.strAppName,
                             wcsnlen(process.strAppName, std::size(process.strAppName)));
    for (const std::wstring& shown : {ImageName(process.Process), given}) {
      if (shown.empty()) continue;
      if (const std::optional<std::string> narrow = Narrow(shown)) return id + " (" + *narrow + ")";
    }
    return id;
  }

  // The file name of the program the process runs, when it is still the
  // process the Restart Manager saw (started at the same time, so no later
  // process that got its id); empty where Windows does not tell.
  static std::wstring ImageName(const RM_UNIQUE_PROCESS& seen) {
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, seen.dwProcessId);
    if (h == nullptr) return {};
    FILETIME started;
    FILETIME ended;
    FILETIME kernel;
    FILETIME user;
    std::wstring image(0x8000, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    const bool same = GetProcessTimes(h, &started, &ended, &kernel, &user) &&
                      CompareFileTime(&started, &seen.ProcessStartTime) == 0;
    const bool named = same && QueryFullProcessImageNameW(h, 0, image.data(), &length);
    CloseHandle(h);
    if (!named) return {};
    image.resize(length);
    return image.substr(image.find_last_of(L"\\/") + 1);
  }

  struct OpenDir {
    bool held;                     // by HoldRunDirs, to the end
    std::wstring final_name = {};  // FinalName, once asked
    bool named = false;
  };
  // One entry of a held directory, named for the native calls.
  struct Place {
    HANDLE dir = nullptr;
    std::wstring name;
  };

  static FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

  // A missing `logs` holds no names, and a name is one entry of its
  // directory only.
  Result<Place> PlaceOf(Dir dir, const std::string& name) const {
    if (dir == kNoDir) return {{}, kPathNotFound};
    if (dirs_.find(dir.handle) == dirs_.end()) return {{}, kInvalidHandle};
    Result<std::wstring> entry = EntryName(name);
    if (!entry.ok()) return {{}, entry.code};
    return {{ToNative(dir.handle), std::move(entry.value)}, kOk};
  }

  // The attributes of the entry named in `place`, the entry itself (a link
  // as the link); false when there is none. Looked up by the native name of
  // its held directory, which that directory keeps while it is held: one
  // call, which opens nothing (so no share mode refuses it) and sees a Unix
  // link under Wine as the link, which Wine's opens do not. Where Windows
  // cannot tell the directory's name, the entry is opened from the handle.
  bool AttributesOf(const Place& place, DWORD& attributes) {
    const std::wstring& held = FinalName(place.dir);
    std::wstring full = held.empty() ? L"" : held + L"\\" + place.name;
    if (!full.empty() && full.size() < 0x7fff) {
      UNICODE_STRING unicode;
      unicode.Buffer = full.data();
      unicode.Length = static_cast<USHORT>(full.size() * sizeof(WCHAR));
      unicode.MaximumLength = unicode.Length;
      OBJECT_ATTRIBUTES object;
      InitializeObjectAttributes(&object, &unicode, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
      FILE_BASIC_INFORMATION basic{};
      if (NtQueryAttributesFile(&object, &basic) < 0) return false;
      attributes = basic.FileAttributes;
      return true;
    }
    HANDLE h = nullptr;
    if (OpenIn(place.dir, place.name, {FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, kItself}, h) !=
        ERROR_SUCCESS) {
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool got = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    attributes = info.dwFileAttributes;
    return got;
  }

  // The native name of the held directory `dir` (its object's name, which
  // knows no length limit), asked once; empty when Windows cannot tell it.
  const std::wstring& FinalName(HANDLE dir) {
    OpenDir& open = dirs_.at(FromNative(dir));
    if (!open.named) {
      open.named = true;
      // The longest name a UNICODE_STRING holds, and its header.
      std::vector<unsigned char> buffer(sizeof(OBJECT_NAME_INFORMATION) + 0x10000);
      ULONG length = 0;
      if (NtQueryObject(dir, ObjectNameInformation, buffer.data(),
                        static_cast<ULONG>(buffer.size()), &length) >= 0) {
        OBJECT_NAME_INFORMATION info;
        std::memcpy(&info, buffer.data(), sizeof info);
        if (info.Name.Buffer != nullptr) {
          open.final_name.assign(info.Name.Buffer, info.Name.Length / sizeof(WCHAR));
        }
      }
    }
    return open.final_name;
  }

  bool HeldHere(const FileId& id) const {
    return std::any_of(open_.begin(), open_.end(),
                       [&](const auto& held) { return held.second == id; });
  }

  // Windows without a rename that replaces an open file: the system does
  // not know the call, or the file system not the flags.
  static bool OneStepMissing(NTSTATUS status) {
    switch (static_cast<std::uint32_t>(status)) {
      case 0xC0000002u:  // NOT_IMPLEMENTED
      case 0xC0000003u:  // INVALID_INFO_CLASS
      case 0xC000000Du:  // INVALID_PARAMETER
      case 0xC00000BBu:  // NOT_SUPPORTED
        return true;
      default:
        return false;
    }
  }

  // The old log, open as `old_log`, goes aside under a free name and is
  // marked to go; the new one, open as `new_log`, takes its name.
  int SwapInTwoSteps(HANDLE in, const std::wstring& name, HANDLE old_log, HANDLE new_log) {
    NTSTATUS moved = 0;
    for (int n = 0; n < 100; ++n) {
      const std::wstring aside = name + L".swap" + (n == 0 ? L"" : L"." + std::to_wstring(n));
      moved = RenameOpen(old_log, in, aside, kFileRenameInformation, 0);
      if (moved != static_cast<NTSTATUS>(0xC0000035L)) break;  // OBJECT_NAME_COLLISION
    }
    if (moved < 0) return MapError(ErrorOf(moved), Op::kOther);
    if (const DWORD marked = MarkDeleted(old_log); marked != ERROR_SUCCESS) {
      // The old log goes back under its name, which nothing can have taken
      // but a log made anew in this instant.
      RenameOpen(old_log, in, name, kFileRenameInformation, 0);
      return MapError(marked, Op::kOther);
    }
    const NTSTATUS renamed = RenameOpen(new_log, in, name, kFileRenameInformation, 0);
    return renamed >= 0 ? kOk : kNotRenamed;
  }

  static bool SetAttributes(HANDLE h, DWORD attributes) {
    FILE_BASIC_INFO basic{};  // times of zero stay as they are
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
  }

  // The lock file at `place`, opened as `h` sharing nothing or made there
  // with the descriptor `made` (OwnersOnly); 5 while one of the board's own runs holds it. A run
  // that may not make it may not change the directory either: it goes on without the lock
  // (kNotSupported), as on a read-only disk. Anything else under the name - a link or junction, a
  // second name of a file, another user's file, or one that others may open too, which a third user
  // could be holding - would be a lock its maker holds for ever: it is removed where the run may,
  // the board's own `logs` being the board's to clear, and made anew. Where it cannot go (a
  // directory, a file someone holds open) the lock is refused at once.
  int OpenLockFile(const Place& place, PSID user, const Descriptor& made, HANDLE& h) {
    for (bool removed = false;; removed = true) {
      DWORD attributes = 0;
      const bool there = AttributesOf(place, attributes);
      // Wine opens a Unix link as what it leads to: only its attributes
      // tell it. A link is never the lock.
      if (!there || !IsReparsePoint(attributes)) {
        bool created = false;
        // Reading data is what makes the share mode bind others; nothing is
        // ever read or written.
        const DWORD error = OpenIn(place.dir, place.name,
                                   {FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL, 0,
                                    FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE | kItself},
                                   h, &created, made.sd);
        if (error == ERROR_SUCCESS) {
          if (created || KeepOrLetGo(user, h)) return kOk;
        } else if (error == ERROR_SHARING_VIOLATION) {
          // Held by whoever opened it: one of the board's own runs is
          // waited for; a holder that could be anyone is not, nor one
          // whose owner keeps us from even looking at whom it lets in.
          if (OnlyOursMayOpenAt(place, user)) return kAccessDenied;
        } else if (error == ERROR_ACCESS_DENIED && !there) {
          return kNotSupported;
        } else if (error != ERROR_ACCESS_DENIED && error != ERROR_DELETE_PENDING) {
          // Denied: a directory, or a file whose list keeps us out; pending:
          // one already on its way out that someone keeps open.
          return MapError(error, Op::kOther);
        }
      }
      // A stranger's entry, which goes where it can.
      const bool directory =
          there && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsReparsePoint(attributes);
      if (removed || directory || !Remove(place, there && IsReparsePoint(attributes))) {
        return kLockRefused;
      }
    }
  }

  // Whether the lock file found open as `h` may be kept: a plain file with
  // one name, of the run's own, that nobody else may open. Closes `h` when
  // not: one that others may open (as a tool of the owner's may have made
  // it) is made anew.
  static bool KeepOrLetGo(PSID user, HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    const bool keep = GetFileInformationByHandle(h, &info) && GetFileType(h) == FILE_TYPE_DISK &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                      info.nNumberOfLinks == 1 && OnlyOursMayOpen(h, user);
    if (!keep) CloseHandle(h);
    return keep;
  }

  // OnlyOursMayOpen for the file at `place`, looked at without access to
  // its data, which no share mode refuses.
  static bool OnlyOursMayOpenAt(const Place& place, PSID user) {
    HANDLE look = nullptr;
    if (OpenIn(place.dir, place.name, {READ_CONTROL, kShareAll, FILE_OPEN, kItself}, look) !=
        ERROR_SUCCESS) {
      return false;
    }
    const bool ours = OnlyOursMayOpen(look, user);
    CloseHandle(look);
    return ours;
  }

  // Removes the entry at `place` itself, a link as the link. `link` says
  // whether its name showed a link: where the open reached something else
  // (Wine opens what a Unix link leads to, and would delete that), nothing
  // is removed.
  static bool Remove(const Place& place, bool link) {
    HANDLE h = nullptr;
    if (OpenIn(place.dir, place.name,
               {DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, kItself},
               h) != ERROR_SUCCESS) {
      return false;
    }
    FILE_ATTRIBUTE_TAG_INFO opened{};
    const bool itself =
        GetFileInformationByHandleEx(h, FileAttributeTagInfo, &opened, sizeof opened) &&
        IsReparsePoint(opened.FileAttributes) == link;
    const bool marked = itself && MarkDeleted(h) == ERROR_SUCCESS;
    return CloseHandle(h) && marked;
  }

  void DropLock() {
    if (lock_ != nullptr) CloseHandle(lock_);
    lock_ = nullptr;
    lock_dir_ = kNoDir;
  }

  HANDLE lock_ = nullptr;
  Dir lock_dir_ = kNoDir;
  // A Dir's handle is its directory's HANDLE: unique while open, never -1 (kNoDir), no count kept.
  std::map<Handle, OpenDir> dirs_;
  // The base, `logs` and, where `logs` is a link, the link itself.
  std::vector<HANDLE> held_;
  // The files this process holds open, by handle.
  std::map<Handle, FileId> open_;
};

}  // namespace

std::unique_ptr<Platform> MakeNativePlatform() { return std::make_unique<Win32Platform>(); }

}  // namespace tarnwick
