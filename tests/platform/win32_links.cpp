#include "tests/platform/win32_links.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tarnwick::win32_links {
namespace {

// A junction `path` to the directory `target` in `dir`.
bool MakeJunction(const std::string& dir, const std::string& path, const std::string& target) {
  if (!CreateDirectoryA(path.c_str(), nullptr)) return false;
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BOOL set = FALSE;
  if (h != INVALID_HANDLE_VALUE) {
    char full[MAX_PATH];
    GetFullPathNameA((dir + "\\" + target).c_str(), sizeof full, full, nullptr);
    const std::string unparsed = std::string("\\??\\") + full;
    std::wstring substitute(unparsed.begin(), unparsed.end());
    // REPARSE_DATA_BUFFER's mount point form: the substitute name, then
    // an empty print name, each ending in a NUL.
    std::vector<char> buffer(16 + (substitute.size() + 2) * sizeof(wchar_t), 0);
    const auto put16 = [&](std::size_t at, std::size_t value) {
      const WORD word = static_cast<WORD>(value);
      std::memcpy(buffer.data() + at, &word, sizeof word);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, buffer.size() - 8);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, 0);
    std::memcpy(buffer.data() + 16, substitute.data(), substitute.size() * sizeof(wchar_t));
    DWORD got = 0;
    set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &got, nullptr);
    CloseHandle(h);
  }
  if (!set) RemoveDirectoryA(path.c_str());
  return set != FALSE;
}

}  // namespace

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool MakeLink(const std::string& dir, const std::string& link, const std::string& target,
              bool to_dir) {
  const std::string path = dir + "\\" + link;
  const auto made = [&] {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  };
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD kind = to_dir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  if (CreateSymbolicLinkA(path.c_str(), target.c_str(), kind | kUnprivileged) && made()) {
    return true;
  }
  if (to_dir && MakeJunction(dir, path, target)) {
    if (made()) return true;
    RemoveDirectoryA(path.c_str());
  }
  if (!UnderWine()) return false;
  std::string unix_target = target;
  std::replace(unix_target.begin(), unix_target.end(), '\\', '/');
  std::string command = "Z:\\bin\\ln -s " + unix_target + " " + link;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Wine does not wait for a Unix program: the name is looked for until it
  // stands, as a link or, where Wine shows a link to a file as that file,
  // as no link.
  const auto stands = [&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; };
  for (int step = 0; step < 1000 && !stands(); ++step) Sleep(10);
  return made();
}

std::wstring MadeTempDir(const std::wstring& prefix) {
  wchar_t temp[MAX_PATH];
  if (GetTempPathW(MAX_PATH, temp) == 0) return {};
  const std::wstring stem = temp + prefix + std::to_wstring(GetCurrentProcessId()) + L"-";
  // An earlier process of the same id may have left its directories.
  for (int count = 0; count < 1000; ++count) {
    const std::wstring dir = stem + std::to_wstring(count);
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

std::string MadeTempDir(const std::string& prefix) {
  const std::wstring dir = MadeTempDir(std::wstring(prefix.begin(), prefix.end()));
  const int size = WideCharToMultiByte(CP_ACP, 0, dir.data(), static_cast<int>(dir.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, dir.data(), static_cast<int>(dir.size()), narrow.data(), size,
                        nullptr, nullptr);
  }
  return narrow;
}

int EntriesIn(const std::string& dir) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  int entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      ++entries;
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  return entries;
}

void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link goes itself; what it leads to is removed where it is.
        if (!RemoveDirectoryA(path.c_str())) DeleteFileA(path.c_str());
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(dir.c_str());
}

}  // namespace tarnwick::win32_links
