#include "tarnwick/failure/failures.h"

#include <cstdio>
#include <cstring>

#include "tarnwick/platform/platform.h"

#if defined(_MSC_VER)
#include <intrin.h>
#define TARNWICK_RETURN_ADDRESS() reinterpret_cast<std::uintptr_t>(_ReturnAddress())
#else
#define TARNWICK_RETURN_ADDRESS() reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))
#endif

namespace tarnwick {
namespace {

// Source names come from the compiler with the build's path in front; the
// report names the file the way the source tree does. The path is cut only
// when a report is printed: a position is taken at every procedure entry.
const char* SourceName(const char* path) {
  const char* best = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') best = p + 1;
  }
  return best;
}

CodePosition PositionOf(std::uintptr_t address, const char* procedure,
                        const std::source_location& where) {
  return CodePosition{address, procedure, where.line(), where.file_name()};
}

std::string Hex8(std::uintptr_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(address & 0xFFFFFFFFu));
  return text;
}

std::string TraceLine(const CodePosition& p) {
  std::string line = "  $" + Hex8(p.address);
  if (p.procedure != nullptr && p.file != nullptr) {
    line += "  ";
    line += p.procedure;
    line += ",  line " + std::to_string(p.line) + " of " + SourceName(p.file);
  }
  return line;
}

}  // namespace

EInOutError::EInOutError(int code, CodePosition where)
    : Exception(IoErrorMessage(code), where), code_(code) {}

std::string IoErrorMessage(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 6:
      return "Invalid file handle";
    case 15:
      return "Invalid drive specified";
    case 100:
      return "Read past end of file";
    case 101:
      return "Disk Full";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Invalid input";
    default: {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%03d", code);
      return std::string("Unknown Run-Time error : ") + digits;
    }
  }
}

void RaiseConvertError(std::string message, const char* procedure, std::source_location where) {
  throw EConvertError(std::move(message), PositionOf(TARNWICK_RETURN_ADDRESS(), procedure, where));
}

Failures::Frame::Frame(Failures& failures, const char* procedure, std::source_location where)
    : failures_(failures),
      position_(PositionOf(TARNWICK_RETURN_ADDRESS(), procedure, where)),
      uncaught_(std::uncaught_exceptions()) {
  failures_.frames_.push_back(&position_);
}

Failures::Frame::~Frame() {
  failures_.frames_.pop_back();
  if (std::uncaught_exceptions() <= uncaught_) return;
  if (failures_.skip_innermost_) {
    failures_.skip_innermost_ = false;
  } else if (failures_.callers_.size() < kMaxCallers) {
    failures_.callers_.push_back(position_);
  }
}

void Failures::Raise(int code, std::source_location where) {
  const char* procedure = frames_.empty() ? nullptr : frames_.back()->procedure;
  CodePosition position = PositionOf(TARNWICK_RETURN_ADDRESS(), procedure, where);
  // The innermost procedure is named by the failure position itself; its own
  // frame is not listed again as a caller.
  skip_innermost_ = !frames_.empty();
  throw EInOutError(code, position);
}

EOutOfMemory Failures::OutOfMemory() {
  if (callers_.empty()) return EOutOfMemory(CodePosition{});
  const CodePosition innermost = callers_.front();
  callers_.erase(callers_.begin());
  return EOutOfMemory(innermost);
}

void Failures::Report(Platform& os, const Exception& failure) const {
  std::vector<std::string> lines;
  lines.push_back("An unhandled exception occurred at $" + Hex8(failure.where().address) + ":");
  lines.push_back(std::string(failure.kind()) + ": " + failure.message());
  lines.push_back(TraceLine(failure.where()));
  for (const CodePosition& caller : callers_) lines.push_back(TraceLine(caller));
  lines.push_back("");
  const Handle err = os.StdHandle(StdStream::kError);
  for (std::string& line : lines) {
    line += "\r\n";
    // Nothing more can be told when standard error itself fails.
    (void)os.Write(err, line.data(), line.size());
  }
}

}  // namespace tarnwick
