// tarnwick-restore: finds the archive files of one log, day by day in
// calendar order, and copies their lines as they stand, each file's header
// left out.
#include "tarnwick/restore/restore.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "tarnwick/archive/archive_file.h"
#include "tarnwick/dates/calendar.h"
#include "tarnwick/failure/failures.h"
#include "tarnwick/run/screens.h"
#include "tarnwick/text/text_file.h"
#include "tarnwick/turn/log_table.h"
#include "tarnwick/turn/replacement.h"

namespace tarnwick {
namespace {

constexpr char kUsage[] =
    "usage: tarnwick-restore [--put-back] [--no-year] BBS-DIRECTORY LOG FROM [TO]\n";
constexpr char kPrefix[] = "tarnwick-restore: ";

// What the command line asks for.
struct Request {
  bool put_back = false;
  bool no_year = false;
  std::string base;
  const LogRow* row = nullptr;
  std::string log_name;  // "node1.log"
  CivilDate from, to;
};

// A usage error: its message, if any, goes before the usage line.
struct Usage {
  std::string message;
};

// The row of a main log's name, "node1.log"; none for a name no run
// handles.
const LogRow* RowOf(const std::string& log_name) {
  for (const NamedLog& log : AllLogs()) {
    if (log.name == log_name) return log.row;
  }
  return nullptr;
}

// YYYY-MM-DD, a day of the calendar.
std::optional<CivilDate> DateParam(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const CivilDate date{std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                       std::stoi(text.substr(8, 2))};
  if (!IsValidDate(date)) return std::nullopt;
  return date;
}

Request ReadParams(const std::vector<std::string>& params) {
  Request request;
  std::vector<std::string> words;
  for (const std::string& param : params) {
    if (param == "--put-back") {
      request.put_back = true;
    } else if (param == "--no-year") {
      request.no_year = true;
    } else if (param.starts_with("--")) {
      throw Usage{"no option " + param};
    } else {
      words.push_back(param);
    }
  }
  if (words.size() < 3 || words.size() > 4) throw Usage{};
  request.base = words[0];
  request.log_name = words[1].ends_with(".log") ? words[1] : words[1] + ".log";
  request.row = RowOf(request.log_name);
  if (request.row == nullptr) {
    throw Usage{"no log named " + words[1] +
                ": mutil, server_binkp, fidopoll, server_telnet, server_events, server_nntp "
                "or node0 to node255"};
  }
  if (request.no_year && request.row->layout != Layout::kServer) {
    throw Usage{"--no-year is for the server logs only: " + request.log_name +
                "'s archives always have a year level"};
  }
  const std::string& to_text = words.size() == 4 ? words[3] : words[2];
  const std::optional<CivilDate> from = DateParam(words[2]);
  const std::optional<CivilDate> to = DateParam(to_text);
  if (!from) throw Usage{words[2] + " is no date (YYYY-MM-DD)"};
  if (!to) throw Usage{to_text + " is no date (YYYY-MM-DD)"};
  if (DayNumber(*to) < DayNumber(*from)) throw Usage{to_text + " is before " + words[2]};
  request.from = *from;
  request.to = *to;
  return request;
}

// A failure that ends the restore with kNotRestored; its message is said.
struct Stop {
  std::string message;
};

// The bytes of the days restored go to a sink: standard output, or the
// front of the new main log.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Put(std::string_view bytes) = 0;
};

// Writes the days into the new log, counting lines and keeping the last
// one, which the log's first line may repeat.
class Front final : public Sink {
 public:
  explicit Front(TextFile& file) : file_(file) {}
  void Put(std::string_view bytes) override {
    file_.Write(bytes);
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos;
         end = bytes.find('\n')) {
      Take(bytes.substr(0, end));
      EndLine();
      bytes.remove_prefix(end + 1);
    }
    Take(bytes);
  }
  // A last line without its line end is ended, so that the log's first
  // line stays a line of its own.
  std::uint64_t Finish() {
    if (!line_.empty() || long_) {
      file_.WriteLn();
      EndLine();
    }
    return lines_;
  }
  const std::optional<std::string>& last() const { return last_; }

 private:
  void Take(std::string_view part) {
    if (long_) return;
    line_.append(part);
    if (line_.size() > kLongest) {
      line_.clear();
      long_ = true;
    }
  }
  void EndLine() {
    ++lines_;
    if (line_.ends_with('\r')) line_.pop_back();
    last_ = long_ ? std::nullopt : std::optional<std::string>(line_);
    line_.clear();
    long_ = false;
  }
  // A longer last line is never compared: it cannot be a boundary line a
  // run left, which it reads as a head of at most this size.
  static constexpr std::size_t kLongest = 64 * 1024;
  TextFile& file_;
  std::string line_;
  bool long_ = false;
  std::uint64_t lines_ = 0;
  std::optional<std::string> last_;
};

class Restorer {
 public:
  Restorer(Platform& os, const Request& request)
      : os_(os), request_(request), header_(ArchiveHeader(request.row->rule_width)) {}

  int Run();

 private:
  // Says `text` on standard error, prefixed with the program's name.
  void Say(const std::string& text);
  void HoldLogs();
  void LockLogs();
  // Copies every day's archive file to `sink`; answers false when one could
  // not be read.
  bool CopyDays(Sink& sink);
  // Copies the archive file of `date`, if there is one; false when it could
  // not be read (and says why).
  bool CopyDay(CivilDate date, Sink& sink);
  bool CopyFile(Dir day_dir, const std::string& shown, Sink& sink);
  int PutBack();

  Platform& os_;
  const Request& request_;
  const std::string header_;
  Dir logs_ = kNoDir;
};

void Restorer::Say(const std::string& text) {
  const std::string line = kPrefix + text + "\n";
  (void)os_.Write(os_.StdHandle(StdStream::kError), line.data(), line.size());
}

int Restorer::Run() {
  if (const int entered = os_.EnterBase(request_.base); entered != kOk) {
    if (entered == kFileNotFound || entered == kPathNotFound) {
      throw Stop{"no directory " + request_.base};
    }
    throw Stop{"cannot enter " + request_.base + ": " + IoErrorMessage(entered)};
  }
  HoldLogs();
  if (request_.put_back) return PutBack();
  class Output final : public Sink {
   public:
    explicit Output(Platform& os) : os_(os) {}
    void Put(std::string_view bytes) override {
      if (const int written =
              os_.Write(os_.StdHandle(StdStream::kOutput), bytes.data(), bytes.size());
          written != kOk) {
        throw Stop{"cannot write standard output: " + IoErrorMessage(written)};
      }
    }

   private:
    Platform& os_;
  } output(os_);
  return CopyDays(output) ? kRestored : kNotRestored;
}

// As a run does: a run by root becomes the owner of `logs` before it opens
// anything below it, and everything is named from the `logs` held.
void Restorer::HoldLogs() {
  const Platform::HeldDirs held = os_.HoldRunDirs("logs");
  if (const std::string told = OwnerStepLine(held); !told.empty()) Say(told);
  if (held.code == kFileNotFound) throw Stop{request_.base + " has no logs directory"};
  if (held.code != kOk) throw Stop{"cannot open logs: " + IoErrorMessage(held.code)};
  logs_ = held.logs;
}

// The run's own lock, waited for as a run waits for another: a put-back
// meeting a run halfway would have its lines archived again, or lost.
void Restorer::LockLogs() {
  constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(1);
  int locked = os_.LockDir(logs_, std::chrono::milliseconds(0));
  if (locked == kAccessDenied) {
    Say("waiting for another run in this directory to finish");
    locked = os_.LockDir(logs_, kLongestWait);
    if (locked != kOk) throw Stop{"another run holds logs: " + IoErrorMessage(locked)};
  }
  if (locked == kLockRefused) {
    throw Stop{"the lock in logs is not this user's to take: " + IoErrorMessage(kAccessDenied)};
  }
}

bool Restorer::CopyDays(Sink& sink) {
  bool all_read = true;
  for (std::int64_t day = DayNumber(request_.from); day <= DayNumber(request_.to); ++day) {
    if (!CopyDay(DateOfDay(day), sink)) all_read = false;
  }
  return all_read;
}

bool Restorer::CopyDay(CivilDate date, Sink& sink) {
  char year[8], day[8];
  std::snprintf(year, sizeof year, "%04d", date.year);
  std::snprintf(day, sizeof day, "%02d", date.day);
  const std::string month = DateText(date).substr(0, 3);
  std::vector<std::string> levels;
  if (!request_.no_year) levels.push_back(year);
  levels.push_back(month);
  levels.push_back(day);

  // Each level from the one above, never through a link.
  std::vector<Dir> opened;
  auto close_levels = [&] {
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) (void)os_.CloseDir(*it);
  };
  std::string shown = "logs";
  Dir at = logs_;
  for (const std::string& level : levels) {
    shown += "/" + level;
    const Result<Dir> next = os_.OpenDirAt(at, level);
    if (next.code == kFileNotFound || next.code == kPathNotFound) {
      close_levels();
      return true;  // no archive that day
    }
    if (!next.ok()) {
      close_levels();
      Say("cannot open " + shown + ": " + IoErrorMessage(next.code));
      return false;
    }
    opened.push_back(next.value);
    at = next.value;
  }
  bool read = true;
  try {
    read = CopyFile(at, shown + "/" + request_.log_name, sink);
  } catch (...) {
    close_levels();
    throw;
  }
  close_levels();
  return read;
}

bool Restorer::CopyFile(Dir day_dir, const std::string& shown, Sink& sink) {
  switch (os_.StatAt(day_dir, request_.log_name)) {
    case EntryKind::kMissing:
      return true;
    case EntryKind::kPlainFile:
      break;
    default:
      // A link could lead anywhere, to a file of root's too: it is no
      // archive file of this tree's.
      Say(shown + " is no plain file: not read");
      return false;
  }
  const Result<Handle> opened = os_.OpenAt(day_dir, request_.log_name, OpenMode::kRead);
  if (!opened.ok()) {
    Say("cannot read " + shown + ": " + IoErrorMessage(opened.code));
    return false;
  }
  const Handle h = opened.value;
  constexpr std::size_t kBlock = 64 * 1024;
  std::string block(kBlock, '\0');
  // The header is looked for in the first bytes; a file that does not start
  // with it is copied whole.
  std::string head;
  bool header_passed = false;
  int code = kOk;
  for (;;) {
    const Result<std::size_t> got = os_.Read(h, block.data(), block.size());
    if (!got.ok()) {
      code = got.code;
      break;
    }
    std::string_view bytes(block.data(), got.value);
    if (!header_passed) {
      const std::size_t wanted = header_.size() - head.size();
      head.append(bytes.substr(0, wanted));
      bytes.remove_prefix(std::min(wanted, bytes.size()));
      if (head.size() < header_.size() && got.value != 0) continue;
      header_passed = true;
      if (head != header_) sink.Put(head);
    }
    if (got.value == 0) break;
    sink.Put(bytes);
  }
  const int closed = os_.Close(h);
  if (code == kOk) code = closed;
  if (code != kOk) {
    Say("cannot read " + shown + ": " + IoErrorMessage(code));
    return false;
  }
  return true;
}

int Restorer::PutBack() {
  LockLogs();
  Failures failures;
  TextFile out(os_, failures), in(os_, failures);
  // The replacement's own words for a put-back it could not make go where
  // ours go; a refused rename waits for a line, as a run does.
  out.AttachConsole(StdStream::kError);
  in.AttachConsole(StdStream::kInput);
  Replacement replacement(os_, failures, out, in);
  TextFile main(os_, failures), temp(os_, failures);

  // Known once the days are written, before the log is read.
  std::optional<std::string> repeated;
  auto abandon = [&] {
    // A temporary file still being written holds only part of the lines:
    // it goes, and the main log stays as it was.
    if (temp.IsOpen()) {
      temp.Abandon();
      (void)os_.DeleteAt(logs_, temp.name(), ReadOnly::kDelete);
    }
    if (main.IsOpen()) main.Abandon();
  };
  try {
    const Replaced replaced = replacement.PutInFront(
        logs_, request_.log_name, main, temp,
        [&](TextFile& file) {
          Front front(file);
          // A day missing from the front would leave a gap for good: the
          // old log stays as it is.
          if (!CopyDays(front)) throw Stop{"nothing put back into logs/" + request_.log_name};
          const std::uint64_t lines = front.Finish();
          repeated = front.last();
          return lines;
        },
        repeated);
    if (replaced.outcome != LogOutcome::kReplaced) {
      throw Stop{"could not put the lines back into logs/" + request_.log_name + "; logs/" +
                 TempName(request_.log_name) + " holds them and the log's own"};
    }
  } catch (const Exception& failure) {
    abandon();
    throw Stop{"cannot put the lines back into logs/" + request_.log_name + ": " +
               failure.message()};
  } catch (...) {
    abandon();
    throw;
  }
  return kRestored;
}

}  // namespace

int RestoreProgram(Platform& os, const std::vector<std::string>& params) {
  auto say = [&](const std::string& text) {
    (void)os.Write(os.StdHandle(StdStream::kError), text.data(), text.size());
  };
  Request request;
  try {
    if (params.size() == 1 && (params[0] == "--help" || params[0] == "-?")) {
      (void)os.Write(os.StdHandle(StdStream::kOutput), kUsage, sizeof kUsage - 1);
      return kRestored;
    }
    request = ReadParams(params);
  } catch (const Usage& usage) {
    if (!usage.message.empty()) say(kPrefix + usage.message + "\n");
    say(kUsage);
    return kRestoreUsage;
  }
  try {
    return Restorer(os, request).Run();
  } catch (const Stop& stop) {
    say(kPrefix + stop.message + "\n");
  } catch (const Exception& failure) {
    say(std::string(kPrefix) + failure.message() + "\n");
  }
  return kNotRestored;
}

}  // namespace tarnwick
