// How a run ends when something goes wrong: one pending failure code, the
// check that turns it into an exception, the two failure kinds and the
// report that is printed when a failure leaves the main program.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class Platform;

#if defined(_MSC_VER)
#define TARNWICK_NOINLINE __declspec(noinline)
#else
#define TARNWICK_NOINLINE __attribute__((noinline))
#endif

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

/// The failure state of one run: the pending code, the procedures under way
/// and, once a failure is unwinding, the calling positions it passed.
class Failures {
 public:
  static constexpr std::size_t kMaxCallers = 16;

  // Room for the callers is taken now: a failure on its way out must not
  // need memory.
  Failures() { callers_.reserve(kMaxCallers); }

  /// Leaves `code` pending unless a code is pending already.
  void Fail(int code) {
    if (in_out_res_ == 0) in_out_res_ = code;
  }
  /// True when an operation must do nothing because a code is pending.
  bool Pending() const { return in_out_res_ != 0; }
  /// The pending code; 0 when none is.
  int PendingCode() const { return in_out_res_; }
  /// Forgets a pending code, for work whose failures no longer count.
  void Clear() { in_out_res_ = 0; }

  /// The failure check: takes a pending code, clears it and raises an
  /// EInOutError at the caller's position; does nothing otherwise.
  void IOCHECK(std::source_location where = std::source_location::current()) {
    if (in_out_res_ != 0) [[unlikely]]
      Raise(where);
  }
  /// Do this and stop the run if it failed: leaves `code` pending (kOk is
  /// none) and checks at once, so the failure names the calling line.
  void Check(int code, std::source_location where = std::source_location::current()) {
    Fail(code);
    IOCHECK(where);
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
  [[noreturn]] TARNWICK_NOINLINE void Raise(std::source_location where);

  std::vector<const CodePosition*> frames_;
  std::vector<CodePosition> callers_;
  bool skip_innermost_ = false;
  // The pending failure code, as the calls of the job leave it.
  std::uint16_t in_out_res_ = 0;
};

}  // namespace tarnwick
