// The readers: each walks one log from its first line and moves its old
// lines into the archive tree, stopping at the first line of the cutoff day
// or at the end of the log. No reader changes the log itself.
#include "tarnwick/archive/datecheck.h"
#include "tarnwick/archive/logset.h"

namespace tarnwick {
namespace {

constexpr char kMarker[] = " MUTIL ";

// Columns count from 1; what lies past the end of the line is left out.
void Cut(std::string& field, const std::string& line, std::size_t column, std::size_t count) {
  if (column > line.size()) {
    field.clear();
    return;
  }
  field.assign(line, column - 1, count);
}

}  // namespace

void RunState::ReadLineHead(TextFile& log) {
  LINETMP.clear();
  line_whole_ = log.ReadLnPart(LINETMP, kLineHead) != TextFile::Piece::kGoesOn;
  line_rest_at_ = log.Tell();
}

void RunState::SkipLineRest(TextFile& log) {
  if (!line_whole_) log.SkipLn();
}

// Whether the line LINETMP begins holds the marker: a long line is searched
// to its end, then reading goes back to where LINETMP stopped.
bool RunState::HoldsMarker(TextFile& log) {
  if (LINETMP.find(kMarker) != std::string::npos) return true;
  if (line_whole_) return false;
  constexpr std::size_t kOverlap = sizeof kMarker - 2;
  std::string seen = LINETMP.substr(LINETMP.size() - kOverlap);
  bool found = false;
  log.ReadLnPart([&](std::string_view piece) {
    if (found) return;
    seen.append(piece);
    found = seen.find(kMarker) != std::string::npos;
    seen.erase(0, seen.size() - kOverlap);
  });
  log.Seek(line_rest_at_);
  return found;
}

void RunState::ReadDatedLog(const LogRow& row) {
  reading_ = &row;
  TextFile& log = this->*row.main;
  TextFile& archive = this->*row.archive;
  const bool node = row.layout == Layout::kNode;
  // Server lines borrow the year of the run (the mutil log's). A line the
  // borrowed year puts after today was written the year before, and that
  // year names its year level while it is handled; the logs after this one
  // still see the run's year.
  const std::string run_year = LYEAR;
  std::string year_level = run_year;
  // A day's lines share one date text: it is compared with the cutoff when
  // it changes, not for every line. Only full date texts are remembered; one
  // whose year would come from the clock is compared each time.
  std::string compared;   // empty when nothing is remembered
  std::string date_text;  // the line's date, as DATECHECK reads it
  std::int32_t ch = 0;    // where that date stands against the cutoff
  for (;;) {
    ReadLineHead(log);
    failures_.IOCHECK();
    if (node && !PassSeparators(log)) break;
    // A line of the day just archived needs no more than that: its month,
    // day and year levels are cut from the same bytes as the line before.
    // Its date is compared where it stands in the line, without a copy.
    const std::size_t own = node ? 11 : 7;  // the date bytes a line holds itself
    const bool same_day = BOOL && compared.size() == own + (node ? 0 : run_year.size()) &&
                          LINETMP.size() >= own && LINETMP.compare(0, own, compared, 0, own) == 0;
    if (!same_day) {
      if (node) {
        Cut(date_text, LINETMP, 1, 11);
      } else {
        // Server lines carry no year: the mutil log's last one stands in.
        Cut(date_text, LINETMP, 1, 7);
        date_text += run_year;
      }
      if (node) {
        ch = DATECHECK(date_text, LOGDATE);
      } else {
        const ServerDay day = DateServerLine(date_text, LOGDATE);
        ch = day.ch;
        // The year level of a line moved back is its year as four digits,
        // the last four characters of its date text.
        year_level = day.year_before && !run_year.empty() ? DateText(day.date).substr(7) : run_year;
      }
      compared = IsFullDateText(date_text) ? date_text : std::string();
      Cut(LMONTH, LINETMP, 1, 3);
      Cut(LDAY, LINETMP, 5, 2);
      if (node) {
        Cut(LYEAR, LINETMP, 8, 4);
      } else {
        LYEAR = year_level;
      }
      EnterLineDay(archive);
    }
    ArchiveLine(archive, log, LINETMP, line_whole_);
    failures_.IOCHECK();
    if (ch >= 0) break;
    const bool at_end = log.Eof();
    failures_.IOCHECK();
    if (at_end) break;
  }
  if (!node) LYEAR = run_year;
}

bool RunState::PassSeparators(TextFile& log) {
  // Separator lines of a node log are dropped however many stand together
  // (a call that logged nothing leaves two). One that ends the log ends the
  // reading: it is archived nowhere and stays on top of the new main log,
  // ahead of what the next call writes.
  while (LINETMP.starts_with("---")) {
    SkipLineRest(log);
    failures_.IOCHECK();
    const bool at_end = log.Eof();
    failures_.IOCHECK();
    if (at_end) return false;
    ReadLineHead(log);
    failures_.IOCHECK();
  }
  return true;
}

bool RunState::EnterLineDay(TextFile& archive) {
  // A day is its year, month and day together: 5 February after 5 January
  // is another day, even though its day text is the same.
  if (BOOL && (LYEAR != LYEAR1 || LMONTH != LMONTH1 || LDAY != LDAY1)) {
    CloseArchive(archive);
    GOBACKDIR();
  }
  if (BOOL) return false;
  CREATEDIRECTORIES();
  return true;
}

void RunState::READLOG() {
  Failures::Frame frame(failures_, "READLOG");
  reading_ = &kMutilRow;
  // The first marker line of the cutoff day or later is the boundary, even
  // when no marker line stands on the cutoff day itself (a night the job did
  // not run, a board younger than the days kept).
  bool boundary = false;
  while (!boundary) {
    const bool at_end = LOGFILE.Eof();
    failures_.IOCHECK();
    if (at_end) break;
    const std::uint64_t line_start = LOGFILE.Tell();
    ReadLineHead(LOGFILE);
    failures_.IOCHECK();
    if (LINETMP.empty()) continue;
    const bool marker = HoldsMarker(LOGFILE);
    failures_.IOCHECK();
    if (marker) {
      std::string marker_date;
      Cut(marker_date, LINETMP, 41, 11);
      Cut(LYEAR, LINETMP, 48, 4);
      Cut(LMONTH, LINETMP, 41, 3);
      Cut(LDAY, LINETMP, 45, 2);
      boundary = ReachesCutoff(marker_date);
      if (EnterLineDay(BAKFILE) && unmarked_pending_) WriteUnmarkedLines(line_start);
    } else if (!BOOL) {
      // Lines before the first marker line belong to no day yet: they go
      // into the day of the marker line that follows them.
      if (!unmarked_pending_) unmarked_from_ = line_start;
      unmarked_pending_ = true;
      SkipLineRest(LOGFILE);
      failures_.IOCHECK();
      continue;
    }
    ArchiveLine(BAKFILE, LOGFILE, LINETMP, line_whole_);
    failures_.IOCHECK();
  }
  // Without any marker line the log belongs to no day and stays as it is.
  if (unmarked_pending_ && !BOOL) keep_whole_log_ = true;
}

void RunState::WriteUnmarkedLines(std::uint64_t marker_start) {
  const std::uint64_t resume = LOGFILE.Tell();
  LOGFILE.Seek(unmarked_from_);
  failures_.IOCHECK();
  std::string line;
  while (LOGFILE.Tell() < marker_start) {
    line.clear();
    const bool whole = LOGFILE.ReadLnPart(line, kLineHead) != TextFile::Piece::kGoesOn;
    failures_.IOCHECK();
    if (line.empty()) continue;
    ArchiveLine(BAKFILE, LOGFILE, line, whole);
    failures_.IOCHECK();
  }
  LOGFILE.Seek(resume);
  failures_.IOCHECK();
  unmarked_pending_ = false;
}

void RunState::READBINK() {
  Failures::Frame frame(failures_, "READBINK");
  ReadDatedLog(kBinkpRow);
}

void RunState::READFIDO() {
  Failures::Frame frame(failures_, "READFIDO");
  FIDOPOLL.Reset();
  failures_.IOCHECK();
  ReadDatedLog(kFidopollRow);
}

void RunState::READTELNET() {
  Failures::Frame frame(failures_, "READTELNET");
  ReadDatedLog(kTelnetRow);
}

void RunState::READEVENTS() {
  Failures::Frame frame(failures_, "READEVENTS");
  ReadDatedLog(kEventsRow);
}

void RunState::READNNTP() {
  Failures::Frame frame(failures_, "READNNTP");
  ReadDatedLog(kNntpRow);
}

void RunState::READNODE() {
  Failures::Frame frame(failures_, "READNODE");
  ReadDatedLog(kNodeRow);
}

}  // namespace tarnwick
