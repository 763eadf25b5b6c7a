// The night's record: when it ran, the run's output made safe to read,
// one line for each log from what its turn answered, the alarms and the
// night's exit status. Built from values only: the text is the same for
// the same night, whatever platform it ran on, but for the separator in
// the paths it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/archive/archive_file.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// Control bytes as three-digit octal escapes (\012, \033): a name or a
/// log line in the record can then neither forge a line of its own nor
/// drive the terminal of whoever reads the mail. A backslash stands as it
/// is, so that a Windows path reads as the sysop wrote it, except where an
/// octal digit or the end of the text follows it: there it is \134, and a
/// backslash with three octal digits after it always is an escape.
std::string Escaped(std::string_view text);

/// The path of `names` below `directory`, as the record shows it: joined
/// with the platform's separator (on Windows the one the directory is
/// written with, "\" where it has none; none added after one the directory
/// ends with), escaped as a whole.
std::string ShownPath(std::string_view directory, const std::vector<std::string_view>& names);
/// The same path below `directory`, without it: "logs/node1.log" (on
/// Windows "logs\\node1.log" for a directory written with backslashes).
std::string ShownBelow(std::string_view directory, const std::vector<std::string_view>& names);

/// "2024-03-15 03:00:00 +0000".
std::string Stamp(const LocalTime& now);

/// A day directory below logs as the record names it: "2024/Feb/01", or
/// "Feb/01" for a server log's day without a year level.
std::string DayName(const LineDay& day);

/// What the record says of one log.
struct LogLine {
  std::string log;  // "node1.log"
  enum class State {
    kHandled,     ///< its turn ended: lines before and after, days archived
    kFailedAt,    ///< the run failed at it
    kNotHandled,  ///< the run ended before its turn
  } state = State::kHandled;
  /// Counted as the run counts lines; none when it could not be read.
  std::optional<std::uint64_t> lines_before;
  std::uint64_t lines_after = 0;
  ArchivedDays days;
};

/// "node1.log: 120 -> 30 lines; archived into 2024/Feb/01 .. 2024/Feb/13
/// (13 days)", "... nothing archived", "node3.log: 40 lines; not handled
/// (the run failed at it)".
std::string LogLineText(const LogLine& line);

/// The run's output as lines of the record: each line escaped, its CR LF
/// or LF taken off.
std::vector<std::string> OutputLines(std::string_view output);

/// "exit status 1", or "exit status 1 (the run's: 0)".
std::string StatusLine(int night_status, std::optional<int> run_status);

}  // namespace tarnwick
