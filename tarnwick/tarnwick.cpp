#include "tarnwick/tarnwick.h"

#include <chrono>
#include <new>

#include "tarnwick/archive/logset.h"
#include "tarnwick/failure.h"

#ifndef TARNWICK_SITE_HOST
#define TARNWICK_SITE_HOST "bbs.example.net"
#endif

namespace tarnwick {
namespace {

constexpr std::size_t kHelpRuleWidth = 67;
constexpr std::size_t kMaxNumberText = 255;

[[noreturn]] void InvalidInteger(const std::string& text) {
  RaiseConvertError("\"" + text + "\" is an invalid integer", "STRTOINT");
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

}  // namespace

std::int32_t StrToInt(const std::string& text) {
  if (text.empty() || text.size() > kMaxNumberText) InvalidInteger(text);
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  const std::string_view rest = std::string_view(text).substr(i);
  if (rest.starts_with("0x") || rest.starts_with("0X")) {
    base = 16;
    i += 2;
  } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    base = 16;
    ++i;
  } else if (!rest.empty() && rest[0] == '%') {
    base = 2;
    ++i;
  } else if (!rest.empty() && rest[0] == '&') {
    base = 8;
    ++i;
  }
  if (i == text.size()) InvalidInteger(text);
  // Decimal stops at 2^31 (the magnitude of the lowest value), the other
  // bases may use all 32 bits.
  const std::uint64_t limit = base == 10 ? (negative ? 2147483648u : 2147483647u) : 4294967295u;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i]);
    if (digit >= static_cast<int>(base)) InvalidInteger(text);
    value = value * base + static_cast<unsigned>(digit);
    if (value > limit) InvalidInteger(text);
  }
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  auto separates = [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
  };
  std::vector<std::string> words;
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && separates(line[i])) ++i;
    if (i >= line.size() || line[i] == '\0') break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && line[i] != '\0') {
      if (line[i] == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      if (!quoted && separates(line[i])) break;
      word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::int32_t RunState::STARTUP() {
  Failures::Frame frame(failures_, "STARTUP");
  if (params_.empty()) TARNWICKHELP();
  if (params_[0] == "?") TARNWICKHELP();
  for (LogFiles& log : logs_) log.present = false;
  const std::int32_t days_to_keep = StrToInt(params_[0]);
  TakeOnLogsOwner();
  LockRunDirectory();
  OpenFixedLogs();
  return days_to_keep;
}

void RunState::DATECHECK(std::int32_t days_to_keep) {
  Failures::Frame frame(failures_, "DATECHECK");
  cutoff_.Set(days_to_keep);
}

std::int32_t RunState::DATECHECK(std::string D1, std::string D2) {
  Failures::Frame frame(failures_, "DATECHECK");
  return cutoff_.Compare(std::move(D1), std::move(D2));
}

void RunState::TakeOnLogsOwner() {
  // The base and logs are opened once and held to the end: whoever owns
  // the BBS directory may rename or replace logs at any moment, and the run
  // must go on in the directory it looked at. A run started by root (cron,
  // a timer) works as the board's own user before it opens or makes
  // anything under logs: what it makes belongs to the board, and a name
  // planted there leads only where the board could write anyway.
  using OwnerStep = Platform::OwnerStep;
  const Platform::HeldDirs held = os_.HoldRunDirs("logs");
  switch (held.owner) {
    case OwnerStep::kNone:
      break;
    case OwnerStep::kTookOn:
      OUTPUT.WriteLn("Running as " + held.user + ", the owner of logs");
      break;
    case OwnerStep::kCouldNotTakeOn:
      OUTPUT.WriteLn("Could not run as " + held.user + ", the owner of logs");
      break;
    case OwnerStep::kRootsButOpen:
      OUTPUT.WriteLn("Will not run as root: logs belongs to root, but others may write in it");
      break;
  }
  // Without logs there is nothing to do; any other failure to open it (no
  // right to read it, no directory) is a failure, never an empty logs.
  if (held.code != kFileNotFound) Check(held.code);
}

// One run at a time in a BBS directory: a second run would meet the first's
// temporary files and half-replaced logs. Taken once the parameter is known
// good (a bad one touches nothing) and before anything changes. Without
// `logs` there is nothing to guard, and where the lock cannot be had at all
// the run goes on as it would without it. A lock held for ever must not
// pile up nightly runs: after an hour the run ends as refused, having
// changed nothing.
void RunState::LockRunDirectory() {
  constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(1);
  if (os_.LockDir("logs", std::chrono::milliseconds(0)) != kAccessDenied) return;
  OUTPUT.WriteLn("Waiting for another run in this directory to finish");
  Check(os_.LockDir("logs", kLongestWait));
}

void RunState::TARNWICKHELP() {
  Failures::Frame frame(failures_, "TARNWICKHELP");
  const std::string lines[] = {
      "",
      Rule(kHelpRuleWidth),
      "",
      Title(),
      "",
      "KVT Log Manager takes one command line parameter. It is the number",
      "of days of information you wish to keep in the main log files.",
      "If you set this for 30, the logs will hold 30 days of information.",
      "",
      "Example...",
      "tarnwick.exe 30",
      "",
      "Make sure you are running this program from you Mystic directory!",
      "",
      AUTHOR,
      "",
      Rule(kHelpRuleWidth),
      "",
  };
  for (const std::string& line : lines) {
    OUTPUT.WriteLn(line);
  }
  throw Halt{};
}

void RunState::WRAPUP() {
  Failures::Frame frame(failures_, "WRAPUP");
  const std::string lines[] = {
      "Thank you for using this KVT program...",
      "",
      "The newest version is always available at:",
      std::string("telnet://") + TARNWICK_SITE_HOST + ":23",
      "",
  };
  for (const std::string& line : lines) {
    OUTPUT.WriteLn(line);
  }
}

int RunState::Main() {
  auto ended = [this](const Exception& failure) {
    CloseWrittenFiles();
    failures_.Report(os_, failure);
    return 217;
  };
  try {
    Failures::Frame frame(failures_, "main");
    const std::int32_t days_to_keep = STARTUP();
    DATECHECK(days_to_keep);
    // The year of the mutil log's last marker line read: whether the server
    // logs' archives have a year level.
    std::string run_year;
    if (files(kMutilRow).present) {
      MutilReading mutil = READLOG();
      run_year = std::move(mutil.year);
      RESETMUTIL(mutil.boundary);
    }
    if (files(kBinkpRow).present) RESETBINK(READBINK(run_year));
    if (files(kFidopollRow).present) RESETFIDO(READFIDO(run_year));
    if (files(kTelnetRow).present) RESETTELNET(READTELNET(run_year));
    if (files(kEventsRow).present) RESETEVENTS(READEVENTS(run_year));
    if (files(kNntpRow).present) RESETNNTP(READNNTP(run_year));
    NODESCAN();
    WRAPUP();
    return 0;
  } catch (const Halt&) {
    return 0;
  } catch (const Exception& failure) {
    return ended(failure);
  } catch (const std::bad_alloc&) {
    // Memory stays bounded whatever the logs hold; should the machine still
    // run out, the run ends like any other failure, never by an abort.
    return ended(failures_.OutOfMemory());
  }
}

int RunProgram(Platform& os, std::vector<std::string> params) {
  RunState run(os, std::move(params));
  return run.Main();
}

}  // namespace tarnwick
