// The readers: each walks one log from its first line and moves its old
// lines into the archive tree, stopping at the first line of the cutoff day
// or at the end of the log. No reader changes the log itself.
#include "tarnwick/turn/log_reader.h"

#include <cstdio>
#include <cstring>

#include "tarnwick/dates/calendar.h"
#include "tarnwick/dates/server_years.h"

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

// The levels a marker line names: its date stands at columns 41 to 51
// (kMarkerDate).
LineDay MarkerDay(const std::string& line) {
  LineDay day;
  Cut(day.year, line, 48, 4);
  Cut(day.month, line, 41, 3);
  Cut(day.day, line, 45, 2);
  return day;
}

// The year level of a year as dates write it: four digits.
std::string YearLevel(int year) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", year);
  return digits;
}

}  // namespace

void LogReader::ReadLineHead(TextFile& log, LineHead& line) {
  line.text.clear();
  line.whole = log.ReadLnPart(line.text, kLineHead) != TextFile::Piece::kGoesOn;
  line.rest_at = log.Tell();
}

// Whether a line holds the marker: a long line is searched to its end, then
// reading goes back to where its head stopped.
bool LogReader::HoldsMarker(TextFile& log, const LineHead& line) {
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

LineHead LogReader::ReadDated(const LogToRead& log, const std::string& run_year,
                              std::uint64_t& lines) {
  DatedRead read{.log = log, .run_year = run_year, .node = log.layout == Layout::kNode};
  // The count is kept in the reading's own state and handed out at the end,
  // whichever way the reading ends.
  try {
    if (!read.node) CountServerYears(read);
    for (;;) {
      if (PassedWhole(read)) {
        if (read.ended) break;
        continue;
      }
      ReadLineHead(log.main, read.line);
      ++read.lines;
      if (read.node && !PassSeparators(log.main, read.line, read.lines)) break;
      if (!OfDayEntered(read, read.line.text)) DateLine(read);
      archive_.ArchiveLine(log.main, read.line.text, read.line.whole);
      if (read.ch >= 0 || log.main.Eof()) break;
    }
  } catch (...) {
    lines = read.lines;
    throw;
  }
  lines = read.lines;
  return std::move(read.line);
}

// Most lines stand whole in the block read, belong to the day entered and go
// to an archive file that compares nothing: their bytes pass from the log's
// block to the archive file's without being held. Separator lines are passed
// over as PassSeparators does. The line is kept only where the reading may
// end at it.
bool LogReader::PassedWhole(DatedRead& read) {
  TextFile& log = read.log.main;
  std::string_view next;
  if (!log.PeekLine(next)) return false;
  if (!read.node || !IsSeparator(next)) {
    if (!OfDayEntered(read, next) || !archive_.PassWhole(next)) return false;
  }
  log.TakeLine();
  ++read.lines;
  const bool buffered = log.HasBuffered();
  auto keep = [&] {
    read.line.text.assign(next);
    read.line.whole = true;
    read.line.rest_at = log.Tell();
  };
  if (!buffered) keep();  // reading on overwrites the block
  read.ended = log.Eof();
  if (read.ended && buffered) keep();
  return true;
}

// A line of the day just archived needs no more than that: its month, day
// and year levels are cut from the same bytes as the line before. Its date
// bytes are compared where they stand in the line, without a copy.
bool LogReader::OfDayEntered(const DatedRead& read, std::string_view text) const {
  if (!archive_.entered() || read.day_bytes.empty() || text.size() < read.day_bytes.size()) {
    return false;
  }
  // Sizes the compiler knows compare in a step or two.
  return read.node ? std::memcmp(text.data(), read.day_bytes.data(), kNodeDate.width) == 0
                   : std::memcmp(text.data(), read.day_bytes.data(), kServerDate.width) == 0;
}

// A server line's year is known only from the lines after it: the log is
// looked at once before its first line is archived, a line's first six
// bytes at most, holding nothing of the lines but the one before.
void LogReader::CountServerYears(DatedRead& read) {
  TextFile& log = read.log.main;
  const std::uint64_t start = log.Tell();
  std::string head;
  while (!log.Eof()) {
    std::string_view line;
    if (log.PeekLine(line)) {
      log.TakeLine();
    } else {
      head.clear();
      if (log.ReadLnPart(head, 6) == TextFile::Piece::kGoesOn) log.SkipLn();
      line = head;
    }
    if (const std::optional<MonthDay> month_day = MonthDayLine(line)) read.years.Count(*month_day);
  }
  log.Seek(start);
  // Asked once every line counted is written: none is newer than this.
  read.years.Anchor(cutoff_.LastWritten(log.ModifiedDate()));
}

void LogReader::DateLine(DatedRead& read) {
  const std::string& text = read.line.text;
  LineDay day;
  Cut(day.month, text, 1, 3);
  Cut(day.day, text, 5, 2);
  std::string date_text;  // the date as a date text, where only that reads it
  if (read.node) {
    Cut(day.year, text, 8, 4);
    if (const std::optional<CivilDate> date = PlainDate(text, kNodeDate)) {
      read.ch = cutoff_.Against(DayNumber(*date));
    } else {
      Cut(date_text, text, 1, kNodeDate.width);
      Failures::Frame frame(failures_, "DATECHECK");
      read.ch = cutoff_.AgainstText(date_text);
    }
  } else if (const std::optional<MonthDay> month_day = MonthDayLine(text)) {
    day.year = DateMonthDayLine(read, *month_day);
  } else {
    // Nor does any other server line: the mutil log's last one stands in.
    Cut(date_text, text, 1, kServerDate.width);
    date_text += read.run_year;
    day.year = DateServerLine(read, date_text);
  }
  // A day's lines share their date bytes: the date is read when they
  // change, not for every line. A date whose year would come from the
  // clock is read each time.
  const std::size_t own = (read.node ? kNodeDate : kServerDate).width;
  const bool full = date_text.empty() || IsFullDateText(date_text);
  read.day_bytes = full ? text.substr(0, own) : std::string();
  EnterLineDay(day);
}

std::string LogReader::DateMonthDayLine(DatedRead& read, MonthDay month_day) {
  Failures::Frame frame(failures_, "DATECHECK");
  const CivilDate date = read.years.Date(month_day);
  if (!IsValidDate(date)) RaiseConvertError("Invalid date", "STRTODATE");
  read.ch = cutoff_.Against(DayNumber(date));
  // Without the mutil log's year the archives have no year level.
  return read.run_year.empty() ? std::string() : YearLevel(date.year);
}

std::string LogReader::DateServerLine(DatedRead& read, const std::string& date_text) {
  Failures::Frame frame(failures_, "DATECHECK");
  const std::optional<CivilDate> borrowed = PlainDate(read.line.text, kServerDate, read.run_year);
  const Cutoff::ServerDay server_day =
      borrowed ? cutoff_.DateServerLine(*borrowed) : cutoff_.DateServerLine(date_text);
  read.ch = server_day.ch;
  // A line's own year may differ from the borrowed one: in January the
  // run's year may still be December's, and a line the borrowed year puts
  // after today was written the year before. That own year names its year
  // level; the logs after this one still borrow the run's year.
  if (server_day.year_moved && !read.run_year.empty()) return YearLevel(server_day.date.year);
  return read.run_year;
}

bool LogReader::PassSeparators(TextFile& log, LineHead& line, std::uint64_t& lines) {
  // Separator lines of a node log are dropped however many stand together
  // (a call that logged nothing leaves two). One that ends the log ends the
  // reading: it is archived nowhere and stays on top of the new main log,
  // ahead of what the next call writes.
  while (IsSeparator(line.text)) {
    if (!line.whole) log.SkipLn();
    if (log.Eof()) return false;
    ReadLineHead(log, line);
    ++lines;
  }
  return true;
}

bool LogReader::EnterLineDay(const LineDay& day) {
  // A day is its year, month and day together: 5 February after 5 January
  // is another day, even though its day text is the same.
  if (archive_.entered() && *archive_.entered() != day) archive_.EndDay();
  if (archive_.entered()) return false;
  archive_.CREATEDIRECTORIES(day);
  return true;
}

LogReading LogReader::Read(Layout layout, TextFile& main, const std::string& run_year,
                           std::uint64_t& lines) {
  const LogToRead log{layout, main};
  if (layout == Layout::kMutil) return ReadMutil(log, lines);
  LogReading found;
  found.boundary = ReadDated(log, run_year, lines);
  found.lines = lines;
  return found;
}

LogReading LogReader::ReadMutil(const LogToRead& log, std::uint64_t& lines) {
  LogReading found;
  LineHead line;
  // Lines before the first marker line belong to no day yet: they go into
  // the day of the marker line that follows them. Where they start:
  constexpr std::uint64_t kNone = UINT64_MAX;
  std::uint64_t unmarked_from = kNone;
  bool boundary = false;
  while (!boundary && !log.main.Eof()) {
    const std::uint64_t line_start = log.main.Tell();
    ReadLineHead(log.main, line);
    ++lines;
    if (line.text.empty()) continue;
    if (HoldsMarker(log.main, line)) {
      const LineDay day = MarkerDay(line.text);
      found.year = day.year;
      boundary = ReachesCutoff(line.text);
      if (EnterLineDay(day) && unmarked_from != kNone) {
        WriteUnmarkedLines(log.main, unmarked_from, line_start);
        unmarked_from = kNone;
      }
    } else if (!archive_.entered()) {
      if (unmarked_from == kNone) unmarked_from = line_start;
      if (!line.whole) log.main.SkipLn();
      continue;
    }
    archive_.ArchiveLine(log.main, line.text, line.whole);
  }
  // Without any marker line the log belongs to no day and stays as it is.
  if (unmarked_from == kNone || archive_.entered()) found.boundary = std::move(line);
  found.lines = lines;
  return found;
}

bool LogReader::ReachesCutoff(const std::string& marker_line) {
  if (const std::optional<CivilDate> date = PlainDate(marker_line, kMarkerDate)) {
    return cutoff_.Against(DayNumber(*date)) >= 0;
  }
  std::string marker_date;
  Cut(marker_date, marker_line, kMarkerDate.at + 1, kMarkerDate.width);
  return cutoff_.ReachedBy(marker_date);
}

void LogReader::WriteUnmarkedLines(TextFile& main, std::uint64_t from, std::uint64_t marker_start) {
  const std::uint64_t resume = main.Tell();
  main.Seek(from);
  std::string line;
  while (main.Tell() < marker_start) {
    line.clear();
    const bool whole = main.ReadLnPart(line, kLineHead) != TextFile::Piece::kGoesOn;
    if (line.empty()) continue;
    archive_.ArchiveLine(main, line, whole);
  }
  main.Seek(resume);
}

}  // namespace tarnwick
