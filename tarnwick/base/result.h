// Failure codes, the same numbers on every platform, and the value-or-code
// every call that can fail answers.
#pragma once

namespace tarnwick {

/// Failure codes as the failure report prints them.
enum FailureCode : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kDiskFull = 101,
  kNotAssigned = 102,
  kNotOpen = 103,
  kNotOpenForInput = 104,
  kNotOpenForOutput = 105,
  kInvalidName = 123,
  // Never reported: the platform has no such operation.
  kNotSupported = -1,
  // Never reported: LockDir's answer for a lock that is not this run's to
  // take, and that it must not wait for either.
  kLockRefused = -2,
  // Never reported: ReplaceFileAt took the old file away, but another
  // program made a new one under its name before the new file could take
  // it.
  kNotRenamed = -3,
};

/// A value or a failure code; `code` is 0 when `value` holds the answer.
template <typename T>
struct Result {
  T value{};
  int code = kOk;
  bool ok() const { return code == kOk; }
};

}  // namespace tarnwick
