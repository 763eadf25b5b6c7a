#include "tarnwick/night/record.h"

#include <cstdio>
#include <cstdlib>

namespace tarnwick {

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    const bool ambiguous =
        c == '\\' && (at + 1 == text.size() || (text[at + 1] >= '0' && text[at + 1] <= '7'));
    if (byte < 32 || byte == 127 || ambiguous) {
      char code[5];
      std::snprintf(code, sizeof code, "\\%03o", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The path of `names` below `directory`, the directory itself left out
// where `from_directory` is false.
std::string Joined(std::string_view directory, const std::vector<std::string_view>& names,
                   bool from_directory) {
#ifdef _WIN32
  // Windows takes either separator: the one the directory was written
  // with, a backslash where it has none.
  constexpr std::string_view kSeparators = "\\/:";
  const std::size_t last = directory.find_last_of("\\/");
  const char separator = last == std::string_view::npos ? '\\' : directory[last];
#else
  constexpr std::string_view kSeparators = "/";
  const char separator = '/';
#endif
  std::string path = from_directory ? std::string(directory) : std::string();
  for (const std::string_view name : names) {
    if (!path.empty() && kSeparators.find(path.back()) == std::string_view::npos) {
      path += separator;
    }
    path += name;
  }
  return Escaped(path);
}

}  // namespace

std::string ShownPath(std::string_view directory, const std::vector<std::string_view>& names) {
  return Joined(directory, names, true);
}

std::string ShownBelow(std::string_view directory, const std::vector<std::string_view>& names) {
  return Joined(directory, names, false);
}

std::string Stamp(const LocalTime& now) {
  const int offset = std::abs(now.utc_offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", now.date.year,
                now.date.month, now.date.day, now.hour, now.minute, now.second,
                now.utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string DayName(const LineDay& day) {
  std::string name = day.year.empty() ? std::string() : day.year + "/";
  return name + day.month + "/" + day.day;
}

std::string LogLineText(const LogLine& line) {
  const std::string counted =
      line.lines_before ? std::to_string(*line.lines_before) + " lines" : "lines not counted";
  switch (line.state) {
    case LogLine::State::kFailedAt:
      return line.log + ": " + counted + "; not handled (the run failed at it)";
    case LogLine::State::kNotHandled:
      return line.log + ": " + counted + "; not handled";
    case LogLine::State::kHandled:
      break;
  }
  std::string text = line.log + ": " + std::to_string(line.lines_before.value_or(0)) + " -> " +
                     std::to_string(line.lines_after) + " lines; ";
  const ArchivedDays& days = line.days;
  if (days.count == 0 || !days.first || !days.last) return text + "nothing archived";
  // The turn's first and last day are those of its first and last lines,
  // which come in calendar order, also across New Year without a year level.
  if (days.count == 1) return text + "archived into " + DayName(*days.first) + " (1 day)";
  return text + "archived into " + DayName(*days.first) + " .. " + DayName(*days.last) + " (" +
         std::to_string(days.count) + " days)";
}

std::vector<std::string> OutputLines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(Escaped(line));
  }
  return lines;
}

std::string StatusLine(int night_status, std::optional<int> run_status) {
  std::string text = "exit status " + std::to_string(night_status);
  if (run_status && *run_status != night_status) {
    text += " (the run's: " + std::to_string(*run_status) + ")";
  }
  return text;
}

}  // namespace tarnwick
