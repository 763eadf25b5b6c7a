#include "testing/promise.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/archive/archive_file.h"
#include "tarnwick/turn/log_table.h"

namespace tarnwick::fault {
namespace {

// Splits bytes into lines at LF, CR LF or a lone CR; `last_partial` tells
// whether the last line lacks its line end.
std::vector<std::string> SplitLines(const std::string& bytes, bool& last_partial) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  last_partial = false;
  while (start < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      last_partial = true;
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

enum class Role { kMain, kTemporary, kArchive, kOther };

struct Place {
  Role role = Role::kOther;
  std::string log;  // the main log's name: "node1.log"
};

bool IsDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// logs/<log>, logs/<stem>.bak, logs/<stem>.bak.<n>, logs/<...>/<log>.
Place PlaceOf(const std::string& rel) {
  if (!rel.starts_with("logs/")) return {};
  const std::string inside = rel.substr(5);
  const std::size_t slash = inside.rfind('/');
  const std::string name = slash == std::string::npos ? inside : inside.substr(slash + 1);
  if (slash != std::string::npos) {
    return name.ends_with(".log") ? Place{Role::kArchive, name} : Place{};
  }
  if (name.ends_with(".log")) return {Role::kMain, name};
  const std::size_t bak = name.find(".bak");
  if (bak == std::string::npos) return {};
  const std::string rest = name.substr(bak + 4);
  if (rest.empty() || (rest[0] == '.' && IsDigits(rest.substr(1)))) {
    return {Role::kTemporary, name.substr(0, bak) + ".log"};
  }
  return {};
}

// An archive file without its header; a header cut short holds no line.
std::string WithoutHeader(const std::string& bytes) {
  for (int width : {39, 41}) {
    const std::string header = ArchiveHeader(width);
    if (bytes.starts_with(header)) return bytes.substr(header.size());
    if (bytes.size() < header.size() && header.starts_with(bytes)) return {};
  }
  return bytes;
}

std::vector<std::string> LogLines(const std::string& log, Role role, const std::string& bytes) {
  std::string text = role == Role::kArchive ? WithoutHeader(bytes) : bytes;
  std::string after_ctrl_z;
  if (role != Role::kArchive) {
    const std::size_t z = text.find('\x1a');
    if (z != std::string::npos) {
      after_ctrl_z = text.substr(z);
      text.erase(z);
    }
  }
  bool last_partial = false;
  std::vector<std::string> lines;
  for (std::string& line : SplitLines(text, last_partial)) {
    if (line.empty()) continue;
    if (log.starts_with("node") && line.starts_with("---")) continue;
    lines.push_back(std::move(line));
  }
  // Bytes after a Ctrl-Z travel unread; their lines still count, the first
  // one with the Ctrl-Z in front.
  for (std::string& line : SplitLines(after_ctrl_z, last_partial)) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// Each line of one log, with how often it stands in the tree; the boundary
// line kept on top of the main log and in its archive file counts once.
using Count = std::map<std::string, std::map<std::string, int>>;

Count CountLines(const Tree& tree, std::vector<std::string>* temporary) {
  Count count;
  std::map<std::string, std::map<std::string, bool>> archived;
  std::map<std::string, std::optional<std::string>> top, temporary_top;
  for (const auto& [rel, bytes] : tree) {
    const Place place = PlaceOf(rel);
    if (place.role == Role::kOther) continue;
    const std::vector<std::string> lines = LogLines(place.log, place.role, bytes);
    for (const std::string& line : lines) {
      ++count[place.log][line];
      if (place.role == Role::kArchive) archived[place.log][line] = true;
    }
    if (place.role == Role::kTemporary && temporary != nullptr) temporary->push_back(rel);
    if (lines.empty()) continue;
    if (place.role == Role::kMain) top[place.log] = lines.front();
    if (place.role == Role::kTemporary && rel.ends_with(".bak")) {
      temporary_top[place.log] = lines.front();
    }
  }
  // A main log missing while its temporary file stands was cut off between
  // the deletion and the rename: the temporary file is its new content.
  for (const auto& [log, line] : temporary_top) top.try_emplace(log, line);
  for (const auto& [log, line] : top) {
    if (line && archived[log][*line]) --count[log][*line];
  }
  return count;
}

std::string Entry(const std::string& log, const std::string& line, int was, int now) {
  std::string shown = line.size() > 60 ? line.substr(0, 60) + "..." : line;
  return log + ": '" + shown + "' stood " + std::to_string(was) + " times, now " +
         std::to_string(now);
}

}  // namespace

Tree Snapshot(const FakePlatform& os) {
  Tree tree;
  const std::string base = std::string(FakePlatform::kBase) + "/";
  for (const std::string& path : os.FilesUnder(FakePlatform::kBase)) {
    tree[path.substr(base.size())] = os.FileBytes(path);
  }
  return tree;
}

Breaches CheckPromise(const Tree& before, const Tree& after, Settled settled) {
  Breaches breaches;
  const Count was = CountLines(before, nullptr);
  const Count now = CountLines(after, settled == Settled::kYes ? &breaches.temporary : nullptr);
  for (const auto& [log, lines] : was) {
    for (const auto& [line, n] : lines) {
      auto log_now = now.find(log);
      int m = 0;
      if (log_now != now.end()) {
        auto it = log_now->second.find(line);
        if (it != log_now->second.end()) m = it->second;
      }
      if (m < n) breaches.lost.push_back(Entry(log, line, n, m));
    }
  }
  if (settled == Settled::kNo) return breaches;
  for (const auto& [log, lines] : now) {
    for (const auto& [line, m] : lines) {
      int n = 0;
      auto log_was = was.find(log);
      if (log_was != was.end()) {
        auto it = log_was->second.find(line);
        if (it != log_was->second.end()) n = it->second;
      }
      if (m > n) breaches.doubled.push_back(Entry(log, line, n, m));
    }
  }
  return breaches;
}

std::string Breaches::Describe() const {
  std::string text;
  for (const auto& [title, entries] : {std::pair{"lost", &lost}, std::pair{"doubled", &doubled},
                                       std::pair{"temporary file left", &temporary}}) {
    for (const std::string& entry : *entries) text += std::string(title) + ": " + entry + "\n";
  }
  return text;
}

}  // namespace tarnwick::fault
