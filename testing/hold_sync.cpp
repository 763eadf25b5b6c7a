// Preloaded into the program by an end-to-end test to hold a run at a step
// of the test's choosing, without waiting for any stretch of time: the
// program's sync of the file whose name ends with TARNWICK_HOLD_SYNC_OF
// writes "held" to the descriptor TARNWICK_HOLD_TELL and then waits until
// the test closes the descriptor TARNWICK_HOLD_WAIT (inherited pipe ends).
// Every later sync of that file finds the pipe closed and goes straight on.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool NamedForHold(int fd) {
  const char* suffix = std::getenv("TARNWICK_HOLD_SYNC_OF");
  if (suffix == nullptr) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = readlink(link, target, sizeof target);
  if (length <= 0) return false;
  const std::string name(target, static_cast<std::size_t>(length));
  return name.size() >= std::strlen(suffix) && name.ends_with(suffix);
}

int Descriptor(const char* variable) {
  const char* text = std::getenv(variable);
  return text == nullptr ? -1 : std::atoi(text);
}

void HoldIfNamed(int fd) {
  if (!NamedForHold(fd)) return;
  const int tell = Descriptor("TARNWICK_HOLD_TELL");
  const int wait = Descriptor("TARNWICK_HOLD_WAIT");
  if (tell >= 0) (void)!write(tell, "held\n", 5);
  char byte;
  if (wait >= 0) {
    while (read(wait, &byte, 1) > 0) {
    }
  }
}

}  // namespace

extern "C" int syncfs(int fd) {
  HoldIfNamed(fd);
  using Call = int (*)(int);
  static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "syncfs"));
  return next(fd);
}

extern "C" int fsync(int fd) {
  HoldIfNamed(fd);
  using Call = int (*)(int);
  static const Call next = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "fsync"));
  return next(fd);
}
