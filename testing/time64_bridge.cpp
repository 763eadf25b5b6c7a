// Preloaded before libfaketime into a 32-bit Linux program built with
// 64-bit time (armhf, _TIME_BITS=64) by the end-to-end tests. Debian 12's
// libfaketime for such machines fakes only the 32-bit clock calls, and the
// program makes the 64-bit ones: this passes each 64-bit call on to its
// 32-bit namesake, which libfaketime answers, so that the program sees the
// faked date. A date past 2038 cannot pass through; the tests' dates lie
// before it.

// The 32-bit calls and types, whatever the build asks for elsewhere.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <sys/time.h>
#include <time.h>

#include <cstdint>

namespace {

// glibc's struct __timespec64 and struct __timeval64 on a little-endian
// 32-bit machine.
struct Timespec64 {
  std::int64_t tv_sec;
  std::int32_t tv_nsec;
  std::int32_t padding;
};
struct Timeval64 {
  std::int64_t tv_sec;
  std::int64_t tv_usec;
};

}  // namespace

extern "C" {

int __clock_gettime64(clockid_t clock, Timespec64* ts) {
  timespec narrow{};
  const int result = clock_gettime(clock, &narrow);
  if (result == 0) *ts = {narrow.tv_sec, static_cast<std::int32_t>(narrow.tv_nsec), 0};
  return result;
}

std::int64_t __time64(std::int64_t* t) {
  const std::int64_t now = time(nullptr);
  if (t != nullptr) *t = now;
  return now;
}

int __gettimeofday64(Timeval64* tv, void* zone) {
  timeval narrow{};
  const int result = gettimeofday(&narrow, static_cast<struct timezone*>(zone));
  if (result == 0) *tv = {narrow.tv_sec, narrow.tv_usec};
  return result;
}

}  // extern "C"
