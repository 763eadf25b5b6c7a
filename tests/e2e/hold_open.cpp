// hold_open <how> <file>: opens the file as another Windows program would,
// says "held" on standard output and keeps it open until standard input
// ends. <how> is one of
//   write        for writing, sharing nothing (a program logging to it);
//   read         for reading, sharing reading and writing (a log viewer);
//   read-delete  as read, and letting others delete or rename it too;
//   alone        for reading, sharing nothing (the restore script's lock).
// hold_open acp prints the ANSI code page.
// Exit status 2 for bad parameters, 1 when the file cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

void WaitForEndOfInput() {
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &n, nullptr);
  char buf[64];
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "acp") == 0) {
    std::printf("%u\n", GetACP());
    return 0;
  }
  if (argc != 3) return 2;
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (std::strcmp(argv[1], "write") == 0) {
    access = GENERIC_WRITE;
    share = 0;
  } else if (std::strcmp(argv[1], "alone") == 0) {
    share = 0;
  } else if (std::strcmp(argv[1], "read-delete") == 0) {
    share |= FILE_SHARE_DELETE;
  } else if (std::strcmp(argv[1], "read") != 0) {
    return 2;
  }
  // The name read as Unicode, whatever the ANSI code page can spell.
  int words = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &words);
  if (wide == nullptr || words != 3) return 2;
  const HANDLE file =
      CreateFileW(wide[2], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  WaitForEndOfInput();
  CloseHandle(file);
  return 0;
}
