#include "tarnwick/run/run_state.h"

#include <chrono>
#include <new>
#include <optional>

#include "tarnwick/run/command_line.h"
#include "tarnwick/run/screens.h"

namespace tarnwick {

RunState::RunState(Platform& os, std::vector<std::string> params, TurnListener listener)
    : os_(os), params_(std::move(params)), listener_(std::move(listener)) {
  OUTPUT.AttachConsole(StdStream::kOutput);
  INPUT.AttachConsole(StdStream::kInput);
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
    for (const LogRow& row : kLogTable) run_year = TakeTurns(row, std::move(run_year));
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

std::string RunState::TakeTurns(const LogRow& row, std::string run_year) {
  // The scan's frame names this line: made in place, its default would name
  // the library's.
  std::optional<Failures::Frame> scan;
  if (row.scan_label != nullptr) {
    scan.emplace(failures_, row.scan_label, std::source_location::current());
  }
  const TurnNeeds needs{os_, failures_, logs_, cutoff_, days_, OUTPUT, INPUT};
  for (std::int32_t number = row.first_number; number <= row.last_number; ++number) {
    // A log looked for when its turn comes has a main file for that turn.
    std::optional<TextFile> found;
    TextFile* main = nullptr;
    if (row.opening == Opening::kWhenFound) {
      if (!FindLog(LogName(row, number), found.emplace(os_, failures_))) continue;
      main = &*found;
    } else {
      if (!present_[Index(row)]) continue;
      main = &fixed_[Index(row)];
    }
    // Node lines carry their own year; only the server logs borrow one.
    const std::string& year = row.layout == Layout::kServer ? run_year : std::string();
    TurnReport report = Turn(needs, row, number, *main, year).Take();
    if (listener_) listener_(report);
    if (report.failure) std::rethrow_exception(report.failure->raised);
    if (row.layout == Layout::kMutil) run_year = std::move(report.year);
  }
  // The node logs come last: the day directories are done with.
  if (&row == &kLogTable[std::size(kLogTable) - 1]) Check(days_.EndRun());
  return run_year;
}

bool RunState::FindLog(const std::string& name, TextFile& main) {
  leftovers_.RestoreFromTemp(logs_, name);
  // A FIFO, device or link in a log's place is passed over as a directory
  // is: only a plain file is a log.
  if (os_.StatAt(logs_, name) != EntryKind::kPlainFile) return false;
  main.Assign(logs_, name);
  return true;
}

std::int32_t RunState::STARTUP() {
  Failures::Frame frame(failures_, "STARTUP");
  if (params_.empty()) TARNWICKHELP();
  if (params_[0] == "?") TARNWICKHELP();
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

void RunState::TakeOnLogsOwner() {
  // `logs` is opened once and held to the end: whoever owns the BBS
  // directory may rename or replace logs at any moment, and the run must go
  // on in the directory it looked at. A run started by root (cron, a timer)
  // works as the board's own user before it opens or makes anything under
  // logs: what it makes belongs to the board, and a name planted there
  // leads only where the board could write anyway.
  const Platform::HeldDirs held = os_.HoldRunDirs("logs");
  if (const std::string told = OwnerStepLine(held); !told.empty()) OUTPUT.WriteLn(told);
  // Without logs there is nothing to do; any other failure to open it (no
  // right to read it, no directory) is a failure, never an empty logs.
  if (held.code != kFileNotFound) Check(held.code);
  logs_ = held.logs;
}

// One run at a time in a BBS directory: a second run would meet the first's
// temporary files and half-replaced logs. Taken once the parameter is known
// good (a bad one touches nothing) and before anything changes. Without
// `logs` there is nothing to guard, and where the lock cannot be had at all
// the run goes on as it would without it. A lock held for ever must not
// pile up nightly runs: after an hour the run ends as refused, having
// changed nothing. A lock that someone else could hold for ever is not
// waited for at all.
void RunState::LockRunDirectory() {
  constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(1);
  const int code = os_.LockDir(logs_, std::chrono::milliseconds(0));
  if (code == kLockRefused) Check(kAccessDenied);
  if (code != kAccessDenied) return;
  OUTPUT.WriteLn("Waiting for another run in this directory to finish");
  Check(os_.LockDir(logs_, kLongestWait));
}

void RunState::OpenFixedLogs() {
  for (const LogRow& row : kLogTable) {
    if (row.opening == Opening::kWhenFound) continue;
    TextFile& log = fixed_[Index(row)];
    present_[Index(row)] = FindLog(LogName(row), log);
    if (present_[Index(row)] && row.opening == Opening::kAtStart) log.Reset();
  }
}

void RunState::TARNWICKHELP() {
  Failures::Frame frame(failures_, "TARNWICKHELP");
  for (const std::string& line : HelpScreen()) OUTPUT.WriteLn(line);
  throw Halt{};
}

void RunState::WRAPUP() {
  Failures::Frame frame(failures_, "WRAPUP");
  for (const std::string& line : ClosingMessage()) OUTPUT.WriteLn(line);
}

void RunState::CloseWrittenFiles() {
  // A log's turn that failed wrote out its own files; the run is over, so
  // nothing is checked any more.
  (void)days_.EndRun();
}

int RunProgram(Platform& os, std::vector<std::string> params) {
  RunState run(os, std::move(params));
  return run.Main();
}

}  // namespace tarnwick
