#include "tarnwick/runstate.h"

#include <chrono>
#include <new>

#include "tarnwick/archive/datecheck.h"
#include "tarnwick/tarnwick.h"

namespace tarnwick {

RunState::RunState(Platform& os, std::vector<std::string> params)
    : os_(os), params_(std::move(params)) {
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
    for (std::size_t i = 0; i < kFixedLogs; ++i) {
      const LogRow& row = kLogTable[i];
      if (!present_[i]) continue;
      std::string year = TakeTurn({row, 0, fixed_[i]}, run_year);
      if (row.layout == Layout::kMutil) run_year = std::move(year);
    }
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

std::string RunState::TakeTurn(const LogTurn& turn, const std::string& run_year) {
  // A failure ends the run: whole lines written so far reach the disk, and
  // nothing is checked any more.
  auto abandon = [&] {
    tree_.AbandonArchive();
    turn.files.temp.Abandon();
  };
  try {
    LogReading reading = ReadLog(turn, run_year);
    ReplaceLog(turn, reading.boundary);
    return std::move(reading.year);
  } catch (const Exception&) {
    abandon();
    throw;
  } catch (const std::bad_alloc&) {
    abandon();
    throw;
  }
}

LogReading RunState::ReadLog(const LogTurn& turn, const std::string& run_year) {
  Failures::Frame frame(failures_, turn.row.read_label);
  if (turn.row.opening == Opening::kByReader) turn.files.main.Reset();
  return reader_.Read(turn, logs_, run_year);
}

void RunState::ReplaceLog(const LogTurn& turn, const std::optional<LineHead>& boundary) {
  Failures::Frame frame(failures_, turn.row.reset_label);
  // The reader is done with the log once its last day is let go.
  reader_.EndTurn();
  replacement_.Replace(logs_, turn, boundary);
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

std::strong_ordering RunState::DATECHECK(std::string D1, std::string D2) {
  Failures::Frame frame(failures_, "DATECHECK");
  return cutoff_.Compare(std::move(D1), std::move(D2));
}

std::string RunState::cutoff() const { return DateText(DateOfDay(cutoff_.day())); }

void RunState::TakeOnLogsOwner() {
  // `logs` is opened once and held to the end: whoever owns the BBS
  // directory may rename or replace logs at any moment, and the run must go
  // on in the directory it looked at. A run started by root (cron, a timer)
  // works as the board's own user before it opens or makes anything under
  // logs: what it makes belongs to the board, and a name planted there
  // leads only where the board could write anyway.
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
  for (std::size_t i = 0; i < kFixedLogs; ++i) {
    const LogRow& row = kLogTable[i];
    const std::string name = LogName(row);
    replacement_.RestoreFromTemp(logs_, name);
    // A FIFO, device or link in a log's place is passed over as a directory
    // is: only a plain file is a log.
    present_[i] = os_.StatAt(logs_, name) == EntryKind::kPlainFile;
    if (!present_[i]) continue;
    TextFile& log = fixed_[i].main;
    log.Assign(logs_, name);
    if (row.opening == Opening::kAtStart) log.Reset();
  }
}

void RunState::NODESCAN() {
  Failures::Frame frame(failures_, "NODESCAN");
  for (std::int32_t node = 0; node <= kLastNode; ++node) {
    const std::string name = LogName(kNodeRow, node);
    replacement_.RestoreFromTemp(logs_, name);
    if (os_.StatAt(logs_, name) != EntryKind::kPlainFile) continue;
    LogFiles files(os_, failures_);
    files.main.Assign(logs_, name);
    files.main.Reset();
    // Node lines carry their own year.
    TakeTurn({kNodeRow, node, files}, std::string());
  }
  // The node logs come last: the archive tree is done with.
  Check(tree_.EndRun());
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
  (void)tree_.EndRun();
}

}  // namespace tarnwick
