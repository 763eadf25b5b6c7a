#include "tarnwick/night/night.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "tarnwick/failure/failures.h"
#include "tarnwick/night/preview.h"
#include "tarnwick/night/record_file.h"
#include "tarnwick/run/run_state.h"
#include "tarnwick/text/text_file.h"
#include "tarnwick/turn/log_table.h"

namespace tarnwick {
namespace {

void Put(Platform& os, StdStream stream, std::string_view text) {
  // The night's own console: nothing is left to tell of a write that fails.
  (void)os.Write(os.StdHandle(stream), text.data(), text.size());
}

// The lines of the log `name` as the run counts them (LF, CR LF, a lone
// CR; nothing after a Ctrl-Z), read through the run's own line reader.
std::optional<std::uint64_t> CountLines(Platform& os, Dir logs, const std::string& name) {
  Failures failures;
  TextFile log(os, failures);
  try {
    log.Assign(logs, name);
    log.Reset();
    std::uint64_t lines = 0;
    while (!log.Eof()) {
      log.SkipLn();
      ++lines;
    }
    log.Close();
    return lines;
  } catch (const Exception&) {
    log.Abandon();
    return std::nullopt;
  }
}

// The failure's kind and message, "EInOutError: Access denied".
std::string Described(const std::exception_ptr& raised, int* io_code) {
  try {
    if (raised) std::rethrow_exception(raised);
  } catch (const EInOutError& failure) {
    *io_code = failure.code();
    return std::string(failure.kind()) + ": " + failure.message();
  } catch (const Exception& failure) {
    return std::string(failure.kind()) + ": " + failure.message();
  } catch (...) {
  }
  return "a failure";
}

// The alarm for a log whose turn left its temporary file, by what the turn
// answered and what stands in the log's place now.
std::string NotReplaced(Platform& os, Dir logs, const TurnReport& turn, const std::string& where) {
  const std::string& name = turn.log;
  const std::string log = Escaped(name);
  const std::string temp = ShownPath(where, {"logs", TempName(name)});
  if (os.StatAt(logs, name) == EntryKind::kMissing) {
    return log +
           " was deleted but its temporary file could not take its name: its kept lines "
           "are in " +
           temp + ", which the next run puts back in its place";
  }
  if (turn.outcome == LogOutcome::kTempHoldsMore) {
    return log +
           " was made anew by another program during the run, or moved away once replaced: its "
           "temporary file " +
           temp +
           " holds lines the log lacks. The next run sets that file aside and names it again: "
           "put its lines back into the log, then delete it";
  }
  // A read-only log is never replaced, by whomever the run is taken (root
  // may write any file, but the run heeds the log's bits as Windows heeds
  // its attribute), and stays so until its owner may write it again.
#ifdef _WIN32
  constexpr std::string_view kReadOnly =
      "it is read-only: its read-only attribute forbids writing it; clear that attribute";
#else
  constexpr std::string_view kReadOnly =
      "it is read-only: its permission bits forbid writing it; let its owner write it";
#endif
  const std::string cause = os.ReadOnlyAt(logs, name)
                                ? std::string(kReadOnly)
                                : "another program held it open or made it anew during the run";
  return log + " was not replaced: " + cause + ". It keeps all its lines, and its temporary file " +
         temp +
         " holds only lines the log has: once the log can be replaced, the next run deletes "
         "that file itself and replaces the log";
}

}  // namespace

std::optional<NightArgs> ParseNightArgs(const std::vector<std::string>& words) {
  NightArgs args;
  std::size_t at = 0;
  for (; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "--preview" || word == "/preview") {
      args.preview = true;
    } else if (word == "--record" && at + 1 < words.size()) {
      args.record = words[++at];
    } else if (word == "--wait-busy" && at + 1 < words.size()) {
      const std::string& seconds = words[++at];
      // Digits only, at most a week: a wait that never ends is no night.
      if (seconds.empty() || seconds.size() > 6 ||
          seconds.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      const long long value = std::stoll(seconds);
      if (value > 7 * 24 * 3600) return std::nullopt;
      args.wait_busy = std::chrono::seconds(value);
    } else {
      break;
    }
  }
  if (words.size() - at != 2) return std::nullopt;
  args.directory = words[at];
  args.days = words[at + 1];
  return args;
}

NightOutcome Judge(CapturedPlatform& os, const std::vector<TurnReport>& turns, int run_status,
                   const std::string& where) {
  NightOutcome night;
  night.run_status = run_status;
  // The run's own last failure, before the night's looks at the logs below
  // fail calls of their own.
  const std::optional<FailedCall> call = os.LastFailure();
  const Dir logs = os.Held() ? os.Held()->logs : kNoDir;
  const TurnReport* failed = nullptr;
  for (const TurnReport& turn : turns) {
    if (turn.failure) {
      failed = &turn;
      break;
    }
    LogLine line{turn.log, LogLine::State::kHandled, turn.lines_before, turn.lines_after,
                 turn.days};
    night.logs.push_back(line);
    const std::string log = Escaped(turn.log);
    if (turn.outcome == LogOutcome::kTempSetAside || turn.outcome == LogOutcome::kTempHoldsMore) {
      night.alarms.push_back(NotReplaced(os, logs, turn, where));
    }
    for (const std::string& aside : turn.set_aside) {
      night.alarms.push_back("an earlier temporary file of " + log + " was set aside as " +
                             ShownPath(where, {"logs", aside}) +
                             ": it may hold lines found nowhere else; compare it with " +
                             ShownBelow(where, {"logs", turn.log}) +
                             " and the archive files, put back any line they lack, then "
                             "delete it");
    }
  }
  // Where the run stopped: the log whose turn failed, or, at the start, a
  // fixed log that could not be opened.
  const std::vector<NamedLog> all = AllLogs();
  std::string failed_log;
  if (failed != nullptr) {
    failed_log = failed->log;
  } else if (run_status != 0 && call && call->op == std::string_view("OpenRead") &&
             std::any_of(all.begin(), all.end(),
                         [&](const NamedLog& each) { return each.name == call->name; })) {
    failed_log = call->name;
  }
  if (run_status != 0) {
    bool past = failed_log.empty();
    const std::vector<std::string> handled = [&] {
      std::vector<std::string> names;
      for (const LogLine& line : night.logs) names.push_back(line.log);
      return names;
    }();
    for (const NamedLog& each : all) {
      const std::string& name = each.name;
      const bool at = name == failed_log;
      if (at) past = true;
      if (!past || std::find(handled.begin(), handled.end(), name) != handled.end()) continue;
      if (!at && os.StatAt(logs, name) != EntryKind::kPlainFile) continue;
      night.logs.push_back({name,
                            at ? LogLine::State::kFailedAt : LogLine::State::kNotHandled,
                            CountLines(os, logs, name),
                            0,
                            {}});
    }
    int code = 0;
    const std::string what =
        failed != nullptr && failed->failure ? Described(failed->failure->raised, &code) : "";
    const std::string log = Escaped(failed_log);
    const std::string step =
        failed != nullptr && failed->failure && failed->failure->step ? failed->failure->step : "";
    std::string alarm =
        "the run in " + Escaped(where) + " failed with exit status " + std::to_string(run_status);
    const bool opening = failed == nullptr || step == "NODESCAN" || step == "READFIDO";
    if (call && call->code == kDiskFull) {
      std::vector<std::string_view> path = {"logs"};
      path.insert(path.end(), call->levels.begin(), call->levels.end());
      path.push_back(call->name);
      alarm += ": the disk is full, writing " + ShownPath(where, path) +
               "; make room on it: the next night goes on where this one stopped";
    } else if (!failed_log.empty() && opening && call && call->code == kAccessDenied &&
               call->name == failed_log) {
      night.busy = true;
      std::string by;
      for (const std::string& holder : os.Holders(logs, failed_log)) {
        by += (by.empty() ? " (" : ", ") + Escaped(holder);
      }
      if (!by.empty()) by += ")";
      alarm += ": " + log + " is held open by another program" + by +
               ", so the run could not read it; "
               "it keeps all its lines: close that program, or let the next night take it";
    } else if (failed != nullptr && failed->failure && failed->failure->line > 0) {
      alarm += " at line " + std::to_string(failed->failure->line) + " of " + log + ": " +
               Escaped(what) +
               "; it keeps all its lines: mend that line, and the next run "
               "goes on from there";
    } else if (!failed_log.empty()) {
      alarm += " at " + log + (what.empty() ? "" : ": " + Escaped(what)) +
               "; it keeps all its lines, and the next run goes on from there";
    } else {
      alarm += "; the failure report follows";
    }
    night.alarms.push_back(alarm);
    night.status = run_status;
  } else {
    night.status = night.alarms.empty() ? 0 : 1;
  }
  return night;
}

namespace {

// The run taken on `captured`, again while a log another program holds
// open may be free a little later, judged; its output and how often it was
// taken go into `record`. A preview's run that is interrupted ends after
// the turn under way, and answers nothing.
struct Ran {
  NightOutcome night;
  int run_status = 0;
};
// Thrown by a preview's listener when an interruption came during a log's
// turn: being no Exception, it passes by the run's own failure handling
// and ends the run at once, between two turns.
struct StoppedBetweenTurns {};
Ran RunNight(Platform& os, CapturedPlatform& captured, const NightArgs& args,
             std::vector<std::string>& record) {
  // The run is taken again, which archives nothing twice and loses
  // nothing, until the log is free or the wait is over. The wait is counted
  // in pauses.
  std::vector<TurnReport> turns;
  int run_status = 0;
  NightOutcome night;
  int tries = 0;
  bool stopped = false;
  for (std::chrono::seconds waited{0};; waited += kBusyStep) {
    ++tries;
    turns.clear();
    captured.StartRun();
    {
      RunState run(captured, {args.days}, [&](const TurnReport& turn) {
        // The line kept on top of a log (up to 64 KB) is no part of the
        // record: 262 of them are not held.
        TurnReport kept = turn;
        kept.kept.reset();
        turns.push_back(std::move(kept));
        // A preview's copy is removed once it is interrupted: the turns
        // still to come could tell nothing.
        if (args.preview && os.StopAsked()) throw StoppedBetweenTurns{};
      });
      try {
        run_status = run.Main();
      } catch (const StoppedBetweenTurns&) {
        stopped = true;
      }
    }
    captured.EndRun();
    if (stopped) return {};
    night = Judge(captured, turns, run_status, args.directory);
    if (!night.busy || waited + kBusyStep > args.wait_busy) break;
    os.Pause(kBusyStep);
  }
  for (const std::string& line : OutputLines(captured.Output())) record.push_back(line);
  if (tries > 1) {
    record.push_back("The run was taken " + std::to_string(tries) +
                     " times: a log was held open by another program" +
                     (night.busy ? ", to the end of the wait" : ", until it was let go"));
  }
  return {night, run_status};
}

// Removes the work directory on every way out of the preview; Remove
// tells whether it went.
class WorkDirGuard {
 public:
  WorkDirGuard(Platform& os, TempDir work) : os_(os), work_(std::move(work)) {}
  WorkDirGuard(const WorkDirGuard&) = delete;
  WorkDirGuard& operator=(const WorkDirGuard&) = delete;
  ~WorkDirGuard() { (void)Remove(); }
  const TempDir& work() const { return work_; }
  /// The copy's `logs`, closed before the removal.
  void Hold(Dir logs) { logs_ = logs; }
  bool Remove() {
    if (done_) return removed_;
    done_ = true;
    if (logs_ != kNoDir) (void)os_.CloseDir(logs_);
    removed_ = RemoveWorkDir(os_, work_);
    return removed_;
  }

 private:
  Platform& os_;
  TempDir work_;
  Dir logs_ = kNoDir;
  bool done_ = false;
  bool removed_ = false;
};

// The preview: the record on standard output, alarms included (on standard
// error too only when the preview could not be made, unless both lead to
// one file: `one_console`), and nothing in the BBS directory changed.
int PreviewMain(Platform& os, const NightArgs& args, bool one_console) {
  std::vector<std::string> record{Stamp(os.Now())};
  auto alarm = [&record](const std::string& text) { record.push_back("tarnwick: " + text); };
  auto finish = [&](int status, std::optional<int> run_status) {
    record.push_back(StatusLine(status, run_status));
    std::string text;
    for (const std::string& line : record) text += line + "\n";
    Put(os, StdStream::kOutput, text);
    // A preview that could not be made is told as a night that was not run
    // is: its alarm on standard error too, once where both are one file.
    if (!run_status && status != 0 && !one_console) {
      for (const std::string& line : record) {
        if (line.starts_with("tarnwick: ")) Put(os, StdStream::kError, line + "\n");
      }
    }
    return status;
  };
  const std::string where = Escaped(args.directory);
  // The same checks as the night's: `logs` held, which on a root run makes
  // the process its owner, so that the copy is read as the board and never
  // through a link the board put anywhere.
  if (os.EnterBase(args.directory) != kOk) {
    alarm("no logs directory in " + where + ": tarnwick was not run");
    return finish(2, std::nullopt);
  }
  const Platform::HeldDirs held = os.HoldRunDirs("logs");
  if (held.code != kOk) {
    alarm("no logs directory in " + where + ": tarnwick was not run");
    return finish(2, std::nullopt);
  }
  const Result<TempDir> made = os.MakeWorkDir();
  if (!made.ok()) {
    alarm("the preview could not make its work directory in the temporary directory (" +
          IoErrorMessage(made.code) +
          "): set TMPDIR to a directory it may write in; tarnwick was not run");
    return finish(2, std::nullopt);
  }
  WorkDirGuard guard(os, made.value);
  const std::string room_in = guard.work().path;
  // Nothing could stay behind: answers `status`, or an alarm when the work
  // directory could not be removed.
  auto removed = [&](int status) {
    if (guard.Remove()) return status;
    alarm("the preview could not remove its work directory " + Escaped(room_in) + ": delete it");
    return status == 0 ? 1 : status;
  };
  Dir copy_logs = kNoDir;
  if (const int code = os.MakeDirAt(guard.work().dir, "logs"); code != kOk) {
    alarm("the preview could not make its copy in " + Escaped(room_in) + " (" +
          IoErrorMessage(code) + "): tarnwick was not run");
    return finish(removed(2), std::nullopt);
  }
  const Result<Dir> opened = os.OpenDirAt(guard.work().dir, "logs");
  if (!opened.ok()) {
    alarm("the preview could not open its copy in " + Escaped(room_in) + " (" +
          IoErrorMessage(opened.code) + "): tarnwick was not run");
    return finish(removed(2), std::nullopt);
  }
  copy_logs = opened.value;
  guard.Hold(copy_logs);
  const LogsCopy copy = CopyLogs(os, held.logs, copy_logs, args.directory, room_in);
  if (copy.code != kOk) {
    alarm(copy.alarm);
    return finish(removed(copy.code), std::nullopt);
  }
  record.push_back("Preview: tarnwick " + Escaped(args.days) + " on a copy of " +
                   std::to_string(copy.files) + " files (" + std::to_string(copy.bytes) +
                   " bytes) of " + ShownPath(args.directory, {"logs"}) + "; nothing in " + where +
                   " is changed");
  for (const std::string& name : copy.left_out) {
    record.push_back("Preview: " + ShownBelow(args.directory, {"logs", name}) +
                     " is no plain file: it was neither followed nor copied");
  }
  auto interrupted = [&] {
    alarm("the preview was interrupted: its copy was removed; nothing in " + where + " is changed");
    return finish(removed(2), std::nullopt);
  };
  if (os.StopAsked()) return interrupted();
  // Asked again after each log's turn (RunNight).
  CapturedPlatform captured(os, Platform::HeldDirs{kOk, Platform::OwnerStep::kNone, {}, copy_logs});
  Ran ran = RunNight(os, captured, args, record);
  if (os.StopAsked()) return interrupted();
  // The copy held no archive tree: every archive file in it is new. A day
  // whose real file already ends with those lines is one the real night
  // would not write to.
  const std::vector<ArchiveDay> written = ArchiveDays(os, copy_logs);
  std::vector<ArchiveDay> real_holds;
  for (const ArchiveDay& day : written) {
    if (RealTreeHolds(os, held.logs, copy_logs, day)) real_holds.push_back(day);
  }
  LeaveOut(ran.night.logs, real_holds, written);
  for (const LogLine& line : ran.night.logs) record.push_back(LogLineText(line));
  for (const std::string& text : ran.night.alarms) alarm(text);
  return finish(removed(ran.night.status), ran.run_status);
}

}  // namespace

int NightMain(Platform& os, const std::vector<std::string>& words) {
  const std::optional<NightArgs> args = ParseNightArgs(words);
  // Where standard output and error lead to the same file (a terminal, a
  // scheduler's 2>&1, the journal), an alarm the record on standard output
  // holds is not told a second time.
  const Result<FileId> out_id = os.IdentifyFile(os.StdHandle(StdStream::kOutput));
  const Result<FileId> err_id = os.IdentifyFile(os.StdHandle(StdStream::kError));
  const bool one_console = out_id.ok() && err_id.ok() && out_id.value == err_id.value;
  std::optional<RecordFile> record_file;
  auto alarm = [&os, &record_file, one_console](std::vector<std::string>& record,
                                                const std::string& text) {
    record.push_back("tarnwick: " + text);
    if (!one_console || record_file) Put(os, StdStream::kError, "tarnwick: " + text + "\n");
  };
  if (!args) {
    Put(os, StdStream::kError,
        "tarnwick: usage: tarnwick-night [--preview] [--record FILE] [--wait-busy SECONDS] "
        "BBS-DIRECTORY DAYS\n");
    return 2;
  }
  if (args->preview) return PreviewMain(os, *args, one_console);
  std::vector<std::string> record{Stamp(os.Now())};
  // The record file is opened before the BBS directory is entered: its
  // name is the caller's, from where the night was started.
  bool record_lost = false;
  if (args->record) {
    record_file.emplace(os);
    if (const int code = record_file->Open(*args->record); code != kOk) {
      record_file.reset();
      record_lost = true;
      alarm(record, "the record file " + Escaped(*args->record) + " cannot be kept (" +
                        IoErrorMessage(code) +
                        "): this night's record is on standard output; give a file in a "
                        "directory only its owner may write");
    }
  }
  // Answers the night's status: a record that could not be written is an
  // alarm of its own, on standard error, and the record goes to standard
  // output instead.
  auto finish = [&](int status, std::optional<int> run_status) {
    if (record_lost && status == 0) status = 1;
    record.push_back(StatusLine(status, run_status));
    std::string text;
    for (const std::string& line : record) text += line + "\n";
    if (record_file) {
      const std::string closing = "exit status " + std::to_string(status) +
                                  " (this night's record was cut short: the disk is full)\n";
      const int code = record_file->Append(text, "\n" + closing);
      if (code == kOk) return status;
      Put(os, StdStream::kError,
          "tarnwick: the night's record could not be written to " + Escaped(*args->record) + " (" +
              IoErrorMessage(code) + "): it follows on standard output\n");
      if (status == 0) status = 1;
    }
    Put(os, StdStream::kOutput, text);
    return status;
  };
  CapturedPlatform captured(os);
  // `logs` is held here first, so that a BBS directory without one runs
  // nothing: the run would find no log and end as after a good night.
  if (os.EnterBase(args->directory) != kOk || captured.HoldRunDirs("logs").code != kOk) {
    alarm(record, "no logs directory in " + Escaped(args->directory) + ": tarnwick was not run");
    return finish(2, std::nullopt);
  }
  const Ran ran = RunNight(os, captured, *args, record);
  const NightOutcome& night = ran.night;
  const int run_status = ran.run_status;
  for (const LogLine& line : night.logs) record.push_back(LogLineText(line));
  for (const std::string& text : night.alarms) alarm(record, text);
  // The run's own failure report follows the alarms, unchanged.
  if (run_status != 0) Put(os, StdStream::kError, captured.Errors());
  return finish(night.status, run_status);
}

}  // namespace tarnwick
