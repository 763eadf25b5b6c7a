// tarnwick-tally: what a night did to each log, for tarnwick-night.cmd, which
// cannot count lines or sort days by itself. Run in the BBS directory:
//
//   tarnwick-tally snapshot FILE
//       each main log's lines, size and identity, and each archive file's size,
//       into FILE (taken before the run and after it);
//   tarnwick-tally summary BEFORE AFTER OUTPUT STATUS [BBS]
//       one line for each log present before the run, from the two
//       snapshots, the run's output and its status; with BBS (a preview's
//       real BBS directory), days whose archive file there already ends
//       with the lines the copy's run wrote are no news;
//   tarnwick-tally left BEFORE AFTER NAME
//       what the temporary file logs\NAME.bak left by the run stands beside:
//       "kept" (the log the run read, which holds all its lines), "anew" (a
//       log made anew during the run, which lacks them) or "missing";
//   tarnwick-tally copy DIR
//       the preview's copy: logs\*.log and logs\*.bak* with their times
//       into DIR\logs, when twice their size is free there; prints
//       "N files (B bytes)", or (status 2) the room it would need.
//
// The lines and words are those of the POSIX wrapper, tarnwick-night.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// The logs in the order the run handles them.
std::vector<std::string> LogNames() {
  std::vector<std::string> names = {"mutil",         "server_binkp",  "fidopoll",
                                    "server_telnet", "server_events", "server_nntp"};
  for (int i = 0; i <= 255; ++i) names.push_back("node" + std::to_string(i));
  return names;
}

// Lines as the run counts them: a line ends at LF, CR LF or a lone CR, and
// reading stops at the first Ctrl-Z; a last line without its end counts.
std::uint64_t CountLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 65536> block;
  std::uint64_t ends = 0;
  bool after_cr = false;
  bool open_line = false;
  while (in.read(block.data(), block.size()) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      const char c = block[static_cast<std::size_t>(i)];
      if (c == 26) return ends + (open_line ? 1 : 0);
      if (c == '\n') {
        if (!after_cr) ++ends;
      } else if (c == '\r') {
        ++ends;
      }
      after_cr = c == '\r';
      open_line = c != '\n' && c != '\r';
    }
  }
  return ends + (open_line ? 1 : 0);
}

fs::path PathOf(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Text(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// A file's size and identity as one word, to tell whether the run put a
// new file in its place. (Its time cannot tell: the C library reads it in
// local time, which a clock change moves.)
std::string Stamp(const fs::directory_entry& entry) {
  std::string stamp = std::to_string(entry.file_size());
#ifdef _WIN32
  const HANDLE file = CreateFileW(entry.path().c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info)) {
    stamp += ":" + std::to_string(info.dwVolumeSerialNumber) + ":" +
             std::to_string((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
#endif
  return stamp;
}

int Snapshot(const std::string& out_name) {
  std::ofstream out(out_name, std::ios::binary);
  for (const std::string& name : LogNames()) {
    // A missing log is counted from its temporary file, which the run puts
    // back in its place.
    std::optional<fs::path> counted;
    for (const char* ending : {".log", ".bak"}) {
      const fs::path file = fs::path("logs") / (name + ending);
      std::error_code error;
      const fs::directory_entry entry(file, error);
      // A link in a log's place is passed over by the run, as here.
      if (error || entry.is_symlink(error) || !entry.is_regular_file(error)) continue;
      out << "L " << name << ending << ' ' << Stamp(entry) << '\n';
      // Only a log that is missing altogether is put back from it.
      const bool missing =
          !fs::exists(fs::symlink_status(fs::path("logs") / (name + ".log"), error));
      if (!counted && (std::string(ending) == ".log" || missing)) counted = file;
    }
    if (counted) out << "C " << name << ".log " << CountLines(*counted) << '\n';
  }
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator("logs", error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const int depth = it.depth();
    if (depth >= 3 || !it->is_directory(error)) {
      if (depth >= 3) it.disable_recursion_pending();
      if ((depth == 2 || depth == 3) && it->is_regular_file(error)) {
        out << "A " << it->file_size() << ' ' << Text(fs::relative(it->path(), "logs")) << '\n';
      }
    }
  }
  return out.good() ? 0 : 1;
}

struct Snap {
  std::map<std::string, std::string> counts;   // log -> lines
  std::map<std::string, std::string> stamps;   // log or temporary file -> size and identity
  std::map<std::string, std::string> archive;  // path below logs -> size
};

Snap ReadSnap(const std::string& name) {
  Snap snap;
  std::ifstream in(name, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind >> a;
    if (kind == "A") {
      std::getline(words >> std::ws, b);
      snap.archive[b] = a;
    } else {
      words >> b;
      (kind == "C" ? snap.counts : snap.stamps)[a] = b;
    }
  }
  return snap;
}

// The log the failure report's innermost reader or replacement names:
// "mutil.log" ..., "node" or "node temp" for a node log, "start" for the
// opening, "" without a report.
std::string FailedAt(const std::string& output_name) {
  static const std::map<std::string, std::string> kLabels = {{"READLOG", "mutil.log"},
                                                             {"RESETMUTIL", "mutil.log"},
                                                             {"READBINK", "server_binkp.log"},
                                                             {"RESETBINK", "server_binkp.log"},
                                                             {"READFIDO", "fidopoll.log"},
                                                             {"RESETFIDO", "fidopoll.log"},
                                                             {"READTELNET", "server_telnet.log"},
                                                             {"RESETTELNET", "server_telnet.log"},
                                                             {"READEVENTS", "server_events.log"},
                                                             {"RESETEVENTS", "server_events.log"},
                                                             {"READNNTP", "server_nntp.log"},
                                                             {"RESETNNTP", "server_nntp.log"},
                                                             {"READNODE", "node"},
                                                             {"RESETNODE", "node temp"},
                                                             {"STARTUP", "start"}};
  std::ifstream in(output_name, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // "  $0040A1B2  READNODE,  line 43 of turn.cpp"
    if (line.rfind("  $", 0) != 0) continue;
    const std::size_t label = line.find_first_not_of(' ', line.find(' ', 3));
    const std::size_t comma = line.find(',', label);
    if (label == std::string::npos || comma == std::string::npos) continue;
    const auto found = kLabels.find(line.substr(label, comma - label));
    if (found != kLabels.end()) return found->second;
  }
  return "";
}

// Days in calendar order: year (none first), month by its place in the
// year, day.
std::string DayKey(const std::vector<std::string>& levels) {
  static const std::array<std::string, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string year = levels.size() == 3 ? levels[0] : "";
  const std::string& month = levels[levels.size() - 2];
  const auto at = std::find(kMonths.begin(), kMonths.end(), month);
  const int number = at == kMonths.end() ? 13 : static_cast<int>(at - kMonths.begin()) + 1;
  auto pad = [](const std::string& s, std::size_t n) {
    return std::string(n - std::min(n, s.size()), ' ') + s;
  };
  return pad(year, 6) + "|" + pad(std::to_string(number), 2) + "|" + month + "|" +
         pad(levels.back(), 3);
}

// Whether the file at `real` already ends with what `copy` holds after its
// header: the real run would write nothing there.
bool AlreadyThere(const fs::path& real, const fs::path& copy) {
  constexpr std::uintmax_t kHeader = 162;
  std::error_code error;
  if (!fs::is_regular_file(real, error)) return false;
  const std::uintmax_t copy_size = fs::file_size(copy, error);
  const std::uintmax_t real_size = fs::file_size(real, error);
  if (error || copy_size < kHeader || real_size < copy_size - kHeader) return false;
  std::ifstream a(copy, std::ios::binary), b(real, std::ios::binary);
  a.seekg(static_cast<std::streamoff>(kHeader));
  b.seekg(static_cast<std::streamoff>(real_size - (copy_size - kHeader)));
  std::array<char, 65536> x, y;
  while (a.read(x.data(), x.size()) || a.gcount() > 0) {
    const std::streamsize n = a.gcount();
    if (!b.read(y.data(), n) || !std::equal(x.begin(), x.begin() + n, y.begin())) return false;
  }
  return true;
}

int Summary(const std::string& before_name, const std::string& after_name,
            const std::string& output_name, int status, const std::optional<std::string>& bbs) {
  const Snap before = ReadSnap(before_name);
  const Snap after = ReadSnap(after_name);
  struct Days {
    int count = 0;
    std::string first_key, first, last_key, last;
  };
  std::map<std::string, Days> days;
  for (const auto& [path, size] : after.archive) {
    // An archive file the run writes to grows: it only ever appends.
    const auto was = before.archive.find(path);
    if (was != before.archive.end() && was->second == size) continue;
    if (bbs && AlreadyThere(PathOf(*bbs) / "logs" / PathOf(path), fs::path("logs") / PathOf(path)))
      continue;
    std::vector<std::string> levels;
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) levels.push_back(part);
    const std::string log = levels.back();
    levels.pop_back();
    const std::string key = DayKey(levels);
    const std::string day = path.substr(0, path.size() - log.size() - 1);
    Days& d = days[log];
    if (d.count++ == 0 || key < d.first_key) d.first_key = key, d.first = day;
    if (d.count == 1 || key > d.last_key) d.last_key = key, d.last = day;
  }

  const std::string failed_at = status != 0 ? FailedAt(output_name) : "";
  std::vector<std::string> order;
  for (const std::string& name : LogNames()) order.push_back(name + ".log");
  std::size_t stop = order.size();
  auto stamp_of = [](const Snap& s, const std::string& name) {
    const auto found = s.stamps.find(name);
    return found == s.stamps.end() ? std::string() : found->second;
  };
  if (status != 0) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::string& log = order[i];
      if (!before.counts.count(log)) continue;
      if (failed_at == "start" || failed_at == log) {
        stop = i;
        break;
      }
      if (log.rfind("node", 0) != 0 && !failed_at.empty()) continue;
      // A log the run did not replace: it failed there, or the log was
      // kept whole and its temporary file left. A failure while writing
      // the temporary file leaves one too: then it is the last of them.
      const std::string temp = log.substr(0, log.size() - 4) + ".bak";
      const bool replaced =
          after.stamps.count(log) && stamp_of(after, log) != stamp_of(before, log);
      const bool temp_left =
          after.stamps.count(temp) && stamp_of(after, temp) != stamp_of(before, temp);
      if (replaced) continue;
      if (failed_at == "node temp") {
        if (temp_left) stop = i;
        continue;
      }
      if (!temp_left) {
        stop = i;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& log = order[i];
    const auto was = before.counts.find(log);
    if (was == before.counts.end()) continue;
    std::cout << log << ": " << was->second;
    if (i >= stop) {
      const bool named = i == stop && !failed_at.empty() && failed_at != "start";
      std::cout << " lines; not handled" << (named ? " (the run failed at it)" : "") << '\n';
      continue;
    }
    const auto now = after.counts.find(log);
    std::cout << " -> " << (now == after.counts.end() ? "missing" : now->second + " lines") << "; ";
    const Days& d = days[log];
    if (d.count == 0) {
      std::cout << "nothing archived\n";
    } else if (d.count == 1) {
      std::cout << "archived into " << d.first << " (1 day)\n";
    } else {
      std::cout << "archived into " << d.first << " .. " << d.last << " (" << d.count << " days)\n";
    }
  }
  return 0;
}

// As the POSIX wrapper tells the same three cases.
int Left(const std::string& before_name, const std::string& after_name, const std::string& name) {
  const Snap before = ReadSnap(before_name);
  const Snap after = ReadSnap(after_name);
  const std::string log = name + ".log";
  const std::string temp = name + ".bak";
  const auto stamp = [](const Snap& snap, const std::string& file) {
    const auto found = snap.stamps.find(file);
    return found == snap.stamps.end() ? std::string() : found->second;
  };
  const std::string now = stamp(after, log);
  if (now.empty()) {
    std::cout << "missing\n";
  } else if (now == stamp(before, log) || now == stamp(before, temp)) {
    std::cout << "kept\n";
  } else {
    std::cout << "anew\n";
  }
  return 0;
}

int Copy(const std::string& to_name) {
  const fs::path to = fs::path(to_name) / "logs";
  std::vector<fs::path> files;
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("logs", error)) {
    const std::string name = Text(entry.path().filename());
    const bool log = name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0;
    if ((!log && name.find(".bak") == std::string::npos) || !entry.is_regular_file(error)) continue;
    files.push_back(entry.path());
    bytes += entry.file_size(error);
  }
  fs::create_directories(to);
  // The copy, and the archive files and new main logs the run writes
  // beside it: twice the logs' size at most.
  const std::uintmax_t need = (2 * bytes + 1023) / 1024;
  const std::uintmax_t free = fs::space(to).available / 1024;
  if (need > free) {
    std::cout << "the preview needs " << need << " KB in " << Text(fs::path(to_name))
              << " (a copy of the logs and what the run writes there), but only " << free
              << " KB are free there: set TEMP to a folder with room\n";
    return 2;
  }
  for (const fs::path& file : files) {
    const fs::path copy = to / file.filename();
    fs::copy_file(file, copy);
    // Its times (the dating of server lines reads them) and its read-only
    // attribute, which decides whether the run may replace it.
    fs::last_write_time(copy, fs::last_write_time(file));
    fs::permissions(copy, fs::status(file).permissions());
  }
  std::cout << files.size() << " files (" << bytes << " bytes)\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "snapshot") return Snapshot(args[1]);
    if (args.size() == 2 && args[0] == "copy") return Copy(args[1]);
    if (args.size() == 4 && args[0] == "left") return Left(args[1], args[2], args[3]);
    if ((args.size() == 5 || args.size() == 6) && args[0] == "summary") {
      const std::optional<std::string> bbs =
          args.size() == 6 ? std::optional<std::string>(args[5]) : std::nullopt;
      return Summary(args[1], args[2], args[3], std::stoi(args[4]), bbs);
    }
  } catch (const std::exception& e) {
    std::cerr << "tarnwick-tally: " << e.what() << '\n';
    return 1;
  }
  std::cerr << "usage: tarnwick-tally snapshot FILE | summary BEFORE AFTER OUTPUT STATUS [BBS] | "
               "left BEFORE AFTER NAME | copy DIR\n";
  return 2;
}
