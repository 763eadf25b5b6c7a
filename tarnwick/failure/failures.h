// How a run ends when something goes wrong: the check that turns a failure
// code into an exception at its caller's place, the failure kinds and the
// report that is printed when a failure leaves the main program.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/base/compiler.h"

namespace tarnwick {

class Platform;

/// A place in the code: its address and, where known, the procedure, line
/// and source file (as the compiler names it).
struct CodePosition {
  std::uintptr_t address = 0;
  const char* procedure = nullptr;
  unsigned line = 0;
  const char* file = nullptr;
};

/// The common failure kind: a name for the report and a message.
class Exception : public std::exception {
 public:
  Exception(std::string message, CodePosition where)
      : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  const CodePosition& where() const { return where_; }
  virtual const char* kind() const = 0;

 private:
  std::string message_;
  CodePosition where_;
};

/// An I/O failure with its failure code.
class EInOutError : public Exception {
 public:
  EInOutError(int code, CodePosition where);
  const char* kind() const override { return "EInOutError"; }
  int code() const { return code_; }

 private:
  int code_;
};

/// A text that could not be converted into a number or a date.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* kind() const override { return "EConvertError"; }
};

/// Memory ran out. The message fits in the text itself, so making the
/// failure needs no memory.
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(CodePosition where) : Exception("Out of memory", where) {}
  const char* kind() const override { return "EOutOfMemory"; }
};

/// The message of an I/O failure code, as the report prints it.
std::string IoErrorMessage(int code);

/// Raises an EConvertError whose position is the caller's code.
[[noreturn]] TARNWICK_NOINLINE void RaiseConvertError(
    std::string message, const char* procedure,
    std::source_location where = std::source_location::current());

/// The failure state of one run: the procedures under way and, once a
/// failure is unwinding, the calling positions it passed.
class Failures {
 public:
  static constexpr std::size_t kMaxCallers = 16;

  // Room for the callers is taken now: a failure on its way out must not
  // need memory.
  Failures() { callers_.reserve(kMaxCallers); }

  /// Stops the run when `code` is a failure (kOk is none): raises an
  /// EInOutError for it at the caller's position. Every operation that can
  /// fail ends in this, so no line after a call has to check it.
  void Check(int code, std::source_location where = std::source_location::current()) {
    // A failure code is 16 bits wide, as the report has always shown it.
    const std::uint16_t failure = static_cast<std::uint16_t>(code);
    if (failure != 0) [[unlikely]]
      Raise(failure, where);
  }

  /// One procedure under way. Construct at the top of each named procedure.
  class Frame {
   public:
    TARNWICK_NOINLINE Frame(Failures& failures, const char* procedure,
                            std::source_location where = std::source_location::current());
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

   private:
    Failures& failures_;
    CodePosition position_;
    int uncaught_;
  };

  /// The calling positions a failure passed on its way out, innermost first.
  const std::vector<CodePosition>& Callers() const { return callers_; }
  /// The failure for memory that ran out wherever it was asked for: placed
  /// at the innermost procedure it left, which is then no caller any more.
  EOutOfMemory OutOfMemory();
  /// Writes the failure report to standard error.
  void Report(Platform& os, const Exception& failure) const;

 private:
  [[noreturn]] TARNWICK_NOINLINE void Raise(int code, std::source_location where);

  std::vector<const CodePosition*> frames_;
  std::vector<CodePosition> callers_;
  bool skip_innermost_ = false;
};

}  // namespace tarnwick
