// The readers: each walks one log from its first line and moves its old
// lines into the archive tree, stopping at the first line of the cutoff day
// or at the end of the log. No reader changes the log itself.
//
// A reader is handed what it reads from: the log's layout and its main
// file, open at the first line, the cutoff, the log's archive file and, for
// a server log, the year the mutil log gave. It answers the line it stopped
// at, which the replacement makes the first line of the shortened main log,
// the year it read and how many lines it read.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/archive/archive_file.h"
#include "tarnwick/archive/day_dirs.h"
#include "tarnwick/base/compiler.h"
#include "tarnwick/dates/cutoff.h"
#include "tarnwick/dates/server_years.h"
#include "tarnwick/failure/failures.h"
#include "tarnwick/text/line_head.h"
#include "tarnwick/text/text_file.h"
#include "tarnwick/turn/log_table.h"

namespace tarnwick {

/// What a reader found.
struct LogReading {
  /// The line it stopped at, which the main log keeps; nothing when a
  /// mutil log holds no marker line and stays as it is.
  std::optional<LineHead> boundary;
  /// The year of the mutil log's last marker line read (LYEAR): without it
  /// the server logs' archives have no year level. Empty when none was read,
  /// and for every other log.
  std::string year;
  /// The lines read, the one stopped at included.
  std::uint64_t lines = 0;
};

/// Reads one log at a time; keeps nothing from one log to the next.
class LogReader {
 public:
  LogReader(Failures& failures, Cutoff& cutoff, ArchiveFile& archive)
      : failures_(failures), cutoff_(cutoff), archive_(archive) {}

  /// Reads the log `main`, open at its first line, by its `layout`, its
  /// old lines into the archive file. `lines` counts the lines read as
  /// they are read, so that a failure can tell where it stopped. A mutil log's marker lines give
  /// the day of the lines after them; it stops at the first marker of the cutoff day or later and
  /// answers the year of the last marker read. A server or node log's lines
  /// carry their own day; a server log's lines go under a year level only
  /// when `run_year` (the mutil log's) is known.
  LogReading Read(Layout layout, TextFile& main, const std::string& run_year, std::uint64_t& lines);

 private:
  // The log a reader reads.
  struct LogToRead {
    Layout layout;
    TextFile& main;  // open for reading at its first line
  };

  // The mutil log: each marker line gives the day of the lines after it,
  // and the first one of the cutoff day or later is the boundary, even when
  // none stands on the cutoff day itself.
  LogReading ReadMutil(const LogToRead& log, std::uint64_t& lines);
  // A server or node log: each line's day from its first bytes. A server
  // log's month-day lines are of the years its end puts them in
  // (ServerYears), looked at once before its first line is archived, and go
  // under a year level only when `run_year` (the mutil log's) is known. Its
  // other lines borrow `run_year`, or are of the year their month and day
  // put them in.
  LineHead ReadDated(const LogToRead& log, const std::string& run_year, std::uint64_t& lines);

  // One server or node log being read.
  struct DatedRead {
    const LogToRead& log;
    const std::string& run_year;
    bool node;
    LineHead line{};  // the line being read; at the end, the one stopped at
    // The date bytes of the day entered, when reading them did not need
    // the clock: a line that begins with the same bytes is of that day.
    std::string day_bytes{};
    // Where the line's day stands against the cutoff.
    std::strong_ordering ch = std::strong_ordering::equal;
    bool ended = false;       // the log ended
    ServerYears years{};      // of a server log's month-day lines
    std::uint64_t lines = 0;  // read so far
  };
  // Taken for every line: kept in the reading loop's own code.
  TARNWICK_INLINE bool PassedWhole(DatedRead& read);
  TARNWICK_INLINE bool OfDayEntered(const DatedRead& read, std::string_view text) const;
  void DateLine(DatedRead& read);
  // The first pass over a server log: each month-day line counted, then the
  // day the log was last written. Reading goes back to where it began.
  void CountServerYears(DatedRead& read);
  // Where a month-day line's day stands; the year level it goes under.
  std::string DateMonthDayLine(DatedRead& read, MonthDay month_day);
  // Where another server line's day stands and the year level it goes under.
  std::string DateServerLine(DatedRead& read, const std::string& date_text);

  // Reads the next line of `log`, as far as kLineHead bytes.
  void ReadLineHead(TextFile& log, LineHead& line);
  // Reads past separator lines; answers false when one ended the log.
  bool PassSeparators(TextFile& log, LineHead& line, std::uint64_t& lines);
  bool HoldsMarker(TextFile& log, const LineHead& line);
  // Enters the directory of `day`, leaving another one first; answers
  // whether a directory was entered.
  bool EnterLineDay(const LineDay& day);
  // Whether a marker line's date is the cutoff day or later.
  bool ReachesCutoff(const std::string& marker_line);
  // Mutil lines from `from` up to the marker line at `marker_start`.
  void WriteUnmarkedLines(TextFile& main, std::uint64_t from, std::uint64_t marker_start);

  Failures& failures_;
  Cutoff& cutoff_;
  ArchiveFile& archive_;
};

}  // namespace tarnwick
