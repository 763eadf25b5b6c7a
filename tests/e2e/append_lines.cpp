// append_lines <file> <first>: writes a log the way a Windows program
// does, one line at a time: every 10 ms it opens <file> (making it when it
// is missing), appends one numbered line dated 15 March 2024 and closes it
// again, from line <first> on, until standard input ends. An open refused
// because another program holds the file, or because it is being deleted,
// is tried again after 1 ms. At the end it prints "wrote <last> waited <n>":
// the number of its last line, and how many of its opens had to wait.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const char* file = argv[1];
  long number = std::strtol(argv[2], nullptr, 10);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    char buf[64];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
    }
    done = true;
  });
  long waited = 0;
  long last = number - 1;
  while (!done) {
    HANDLE h = INVALID_HANDLE_VALUE;
    for (;;) {
      h = CreateFileA(file, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) break;
      const DWORD error = GetLastError();
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
        std::printf("error %lu\n", error);
        return 1;
      }
      ++waited;
      Sleep(1);
    }
    const std::string line = "Mar 15 2024 12:00:00 line " + std::to_string(number) + "\r\n";
    DWORD put = 0;
    const bool wrote = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) &&
                       put == line.size();
    CloseHandle(h);
    if (!wrote) {
      std::printf("error writing\n");
      return 1;
    }
    last = number++;
    Sleep(10);
  }
  watcher.join();
  std::printf("wrote %ld waited %ld\n", last, waited);
  return 0;
}
