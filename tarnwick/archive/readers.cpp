// The readers: each walks one log from its first line and moves its old
// lines into the archive tree, stopping at the first line of the cutoff day
// or at the end of the log. No reader changes the log itself.
#include <cstring>

#include "tarnwick/archive/datecheck.h"
#include "tarnwick/archive/logset.h"

namespace tarnwick {
namespace {

constexpr char kMarker[] = " MUTIL ";

// A node log's separator line, between one call's lines and the next.
bool IsSeparator(std::string_view line) { return line.starts_with("---"); }

// Columns count from 1; what lies past the end of the line is left out.
void Cut(std::string& field, const std::string& line, std::size_t column, std::size_t count) {
  if (column > line.size()) {
    field.clear();
    return;
  }
  field.assign(line, column - 1, count);
}

}  // namespace

void RunState::ReadLineHead(TextFile& log, LineHead& line) {
  line.text.clear();
  line.whole = log.ReadLnPart(line.text, kLineHead) != TextFile::Piece::kGoesOn;
  line.rest_at = log.Tell();
}

void RunState::SkipLineRest(TextFile& log, const LineHead& line) {
  if (!line.whole) log.SkipLn();
}

// Whether a line holds the marker: a long line is searched to its end, then
// reading goes back to where its head stopped.
bool RunState::HoldsMarker(TextFile& log, const LineHead& line) {
  if (line.text.find(kMarker) != std::string::npos) return true;
  if (line.whole) return false;
  constexpr std::size_t kOverlap = sizeof kMarker - 2;
  std::string seen = line.text.substr(line.text.size() - kOverlap);
  bool found = false;
  log.ReadLnPart([&](std::string_view piece) {
    if (found) return;
    seen.append(piece);
    found = seen.find(kMarker) != std::string::npos;
    seen.erase(0, seen.size() - kOverlap);
  });
  log.Seek(line.rest_at);
  return found;
}

LineHead RunState::ReadDatedLog(const LogRow& row) {
  reading_ = &row;
  TextFile& log = files(row).main;
  TextFile& archive = files(row).archive;
  const bool node = row.layout == Layout::kNode;
  // Server lines borrow the year of the run (the mutil log's), but a line's
  // own year may differ: in January the run's year may still be December's,
  // and a line the borrowed year puts after today was written the year
  // before. That own year names its year level while it is handled; the logs
  // after this one still see the run's year.
  const std::string& run_year = run_year_;
  std::string year_level = run_year;
  LineHead line;  // the line being read; at the end, the one stopped at
  LineDay day;    // the levels of its day
  // A day's lines share one date text: it is compared with the cutoff when
  // it changes, not for every line. Only full date texts are remembered; one
  // whose year would come from the clock is compared each time.
  std::string compared;   // empty when nothing is remembered
  std::string date_text;  // the line's date, as DATECHECK reads it
  std::int32_t ch = 0;    // where that date stands against the cutoff
  // A line of the day just archived needs no more than that: its month,
  // day and year levels are cut from the same bytes as the line before. Its
  // date is compared where it stands in the line, without a copy.
  const std::size_t own = node ? 11 : 7;  // the date bytes a line holds itself
  auto of_day_entered = [&](std::string_view text) {
    if (!tree_.entered() || compared.size() != own + (node ? 0 : run_year.size())) return false;
    if (text.size() < own) return false;
    // Sizes the compiler knows compare in a step or two.
    return node ? std::memcmp(text.data(), compared.data(), 11) == 0
                : std::memcmp(text.data(), compared.data(), 7) == 0;
  };
  for (;;) {
    // Most lines stand whole in the block read, belong to the day entered
    // and go to an archive file that compares nothing: their bytes pass from
    // the log's block to the archive file's without being held. Separator
    // lines are passed over as PassSeparators does. The line is kept only
    // where the reading may end at it.
    std::string_view next;
    const bool peeked = log.PeekLine(next);
    const bool separator = peeked && node && IsSeparator(next);
    if (separator || (peeked && !tree_.Comparing() && of_day_entered(next))) {
      if (!separator) {
        archive.WriteLn(next);
      }
      log.TakeLine();
      const bool buffered = log.HasBuffered();
      auto keep = [&] {
        line.text.assign(next);
        line.whole = true;
        line.rest_at = log.Tell();
      };
      if (!buffered) keep();  // reading on overwrites the block
      const bool at_end = log.Eof();
      if (at_end && buffered) keep();
      if (at_end) break;
      continue;
    }
    ReadLineHead(log, line);
    if (node && !PassSeparators(log, line)) break;
    const bool same_day = of_day_entered(line.text);
    if (!same_day) {
      if (node) {
        Cut(date_text, line.text, 1, 11);
        ch = DATECHECK(date_text, cutoff_.text());
      } else {
        // Server lines carry no year: the mutil log's last one stands in.
        Cut(date_text, line.text, 1, 7);
        date_text += run_year;
        Failures::Frame frame(failures_, "DATECHECK");
        const Cutoff::ServerDay server_day = cutoff_.DateServerLine(date_text, cutoff_.text());
        ch = server_day.ch;
        // The year level of a line moved to another year is that year as four
        // digits, the last four characters of its date text.
        year_level = server_day.year_moved && !run_year.empty()
                         ? DateText(server_day.date).substr(7)
                         : run_year;
      }
      compared = IsFullDateText(date_text) ? date_text : std::string();
      Cut(day.month, line.text, 1, 3);
      Cut(day.day, line.text, 5, 2);
      if (node) {
        Cut(day.year, line.text, 8, 4);
      } else {
        day.year = year_level;
      }
      EnterLineDay(day);
    }
    tree_.ArchiveLine(archive, log, line.text, line.whole);
    if (ch >= 0) break;
    if (log.Eof()) break;
  }
  return line;
}

bool RunState::PassSeparators(TextFile& log, LineHead& line) {
  // Separator lines of a node log are dropped however many stand together
  // (a call that logged nothing leaves two). One that ends the log ends the
  // reading: it is archived nowhere and stays on top of the new main log,
  // ahead of what the next call writes.
  while (IsSeparator(line.text)) {
    SkipLineRest(log, line);
    if (log.Eof()) return false;
    ReadLineHead(log, line);
  }
  return true;
}

void RunState::CREATEDIRECTORIES(const LineDay& day) {
  Failures::Frame frame(failures_, "CREATEDIRECTORIES");
  // The day directory gets the archive file of the log being read.
  LogFiles& log = files(*reading_);
  tree_.Enter(day, {log.present ? &log.archive : nullptr, MainName(*reading_), reading_->rule_width,
                    log.main.handle()});
}

void RunState::GOBACKDIR() {
  Failures::Frame frame(failures_, "GOBACKDIR");
  tree_.Leave();
}

bool RunState::EnterLineDay(const LineDay& day) {
  // A day is its year, month and day together: 5 February after 5 January
  // is another day, even though its day text is the same.
  if (tree_.entered() && *tree_.entered() != day) {
    tree_.CloseArchive(files(*reading_).archive);
    GOBACKDIR();
  }
  if (tree_.entered()) return false;
  CREATEDIRECTORIES(day);
  return true;
}

std::optional<LineHead> RunState::READLOG() {
  Failures::Frame frame(failures_, "READLOG");
  reading_ = &kMutilRow;
  TextFile& log = files(kMutilRow).main;
  TextFile& archive = files(kMutilRow).archive;
  LineHead line;
  // The first marker line of the cutoff day or later is the boundary, even
  // when no marker line stands on the cutoff day itself (a night the job did
  // not run, a board younger than the days kept).
  bool boundary = false;
  while (!boundary) {
    if (log.Eof()) break;
    const std::uint64_t line_start = log.Tell();
    ReadLineHead(log, line);
    if (line.text.empty()) continue;
    if (HoldsMarker(log, line)) {
      std::string marker_date;
      LineDay day;
      Cut(marker_date, line.text, 41, 11);
      Cut(day.year, line.text, 48, 4);
      Cut(day.month, line.text, 41, 3);
      Cut(day.day, line.text, 45, 2);
      // The year of the server lines, which carry none.
      run_year_ = day.year;
      boundary = cutoff_.ReachedBy(marker_date);
      if (EnterLineDay(day) && unmarked_pending_) WriteUnmarkedLines(line_start);
    } else if (!tree_.entered()) {
      // Lines before the first marker line belong to no day yet: they go
      // into the day of the marker line that follows them.
      if (!unmarked_pending_) unmarked_from_ = line_start;
      unmarked_pending_ = true;
      SkipLineRest(log, line);
      continue;
    }
    tree_.ArchiveLine(archive, log, line.text, line.whole);
  }
  // Without any marker line the log belongs to no day and stays as it is.
  if (unmarked_pending_ && !tree_.entered()) return std::nullopt;
  return line;
}

void RunState::WriteUnmarkedLines(std::uint64_t marker_start) {
  TextFile& log = files(kMutilRow).main;
  const std::uint64_t resume = log.Tell();
  log.Seek(unmarked_from_);
  std::string line;
  while (log.Tell() < marker_start) {
    line.clear();
    const bool whole = log.ReadLnPart(line, kLineHead) != TextFile::Piece::kGoesOn;
    if (line.empty()) continue;
    tree_.ArchiveLine(files(kMutilRow).archive, log, line, whole);
  }
  log.Seek(resume);
  unmarked_pending_ = false;
}

LineHead RunState::READBINK() {
  Failures::Frame frame(failures_, "READBINK");
  return ReadDatedLog(kBinkpRow);
}

LineHead RunState::READFIDO() {
  Failures::Frame frame(failures_, "READFIDO");
  files(kFidopollRow).main.Reset();
  return ReadDatedLog(kFidopollRow);
}

LineHead RunState::READTELNET() {
  Failures::Frame frame(failures_, "READTELNET");
  return ReadDatedLog(kTelnetRow);
}

LineHead RunState::READEVENTS() {
  Failures::Frame frame(failures_, "READEVENTS");
  return ReadDatedLog(kEventsRow);
}

LineHead RunState::READNNTP() {
  Failures::Frame frame(failures_, "READNNTP");
  return ReadDatedLog(kNntpRow);
}

LineHead RunState::READNODE() {
  Failures::Frame frame(failures_, "READNODE");
  return ReadDatedLog(kNodeRow);
}

}  // namespace tarnwick
