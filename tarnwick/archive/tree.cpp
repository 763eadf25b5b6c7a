// The archive tree logs\<year>\<month>\<day>\ and the archive files in it.
#include <algorithm>
#include <cstring>

#include "tarnwick/archive/logset.h"

namespace tarnwick {
namespace {

constexpr std::size_t kHeaderWidth = 77;
constexpr char kHeaderRule[] = "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

std::string Centred(const std::string& text) {
  if (text.size() >= kHeaderWidth) return text;
  std::string line(kHeaderWidth / 2 - text.size() / 2, ' ');
  line += text;
  line.resize(kHeaderWidth, ' ');
  return line;
}

// Level names are cut out of log lines; nothing they hold may lead out of
// the tree or name something other than a plain directory.
bool IsAllowedLevelName(const std::string& name) {
  if (name == "." || name == "..") return false;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '/' || c == '\\') return false;
#ifdef _WIN32
    // Windows refuses these in names.
    if (std::strchr("<>:\"|?*", c) != nullptr) return false;
#endif
  }
#ifdef _WIN32
  // Windows drops trailing dots and blanks, which would name another level.
  if (name.back() == '.' || name.back() == ' ') return false;
#endif
  return true;
}

}  // namespace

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

std::string ArchiveHeader(int rule_width) {
  const std::string rule(kHeaderRule, static_cast<std::size_t>(rule_width));
  return "\r\n" + Centred(std::string("KVT Log Manager 1.0a")) + "\r\n" + Centred(rule) +
         "\r\n\r\n";
}

void RunState::EnterLevel(const std::string& level) {
  if (level.empty()) return;
  if (!os_.DirExists(level)) {
    Fail(os_.MakeDir(level));
    failures_.IOCHECK();
  }
  // A level that is a link could lead the archive files anywhere.
  Fail(os_.EnterDir(level));
  failures_.IOCHECK();
}

void RunState::CREATEDIRECTORIES() {
  Failures::Frame frame(failures_, "CREATEDIRECTORIES");
  Fail(os_.ChangeDir("logs"));
  failures_.IOCHECK();
  // Every level is looked at before the first one is made.
  for (const std::string* level : {&LYEAR, &LMONTH, &LDAY}) {
    if (!level->empty() && !IsAllowedLevelName(*level)) Fail(kInvalidName);
  }
  failures_.IOCHECK();
  EnterLevel(LYEAR);
  EnterLevel(LMONTH);
  EnterLevel(LDAY);
  for (const LogRow& row : kLogTable) {
    const bool holds = (row.kind == nullptr || this->*row.kind) &&
                       (row.unlike_a == nullptr || !(this->*row.unlike_a)) &&
                       (row.unlike_b == nullptr || !(this->*row.unlike_b)) && this->*row.present;
    if (holds) OpenArchive(row);
  }
  BOOL = true;
  LYEAR1 = LYEAR;
  LMONTH1 = LMONTH;
  LDAY1 = LDAY;
}

void RunState::GOBACKDIR() {
  Failures::Frame frame(failures_, "GOBACKDIR");
  // Back to the remembered base directory rather than up through "..": a
  // linked level must not lead anywhere else.
  if (BOOL) {
    Fail(os_.ChangeDir(base_dir_));
    failures_.IOCHECK();
  }
  BOOL = false;
}

std::string RunState::ReadWholeFile(const std::string& name) {
  std::string bytes;
  Result<Handle> file = os_.OpenRead(name);
  Fail(file.code);
  failures_.IOCHECK();
  char block[65536];
  for (;;) {
    Result<std::size_t> got = os_.Read(file.value, block, sizeof block);
    if (!got.ok() || got.value == 0) {
      Fail(got.code);
      break;
    }
    bytes.append(block, got.value);
  }
  const int closed = os_.Close(file.value);
  Fail(closed);
  failures_.IOCHECK();
  return bytes;
}

void RunState::OpenArchive(const LogRow& row) {
  TextFile& archive = this->*row.archive;
  const std::string name = MainName(row);
  archive.Assign(name);
  overlap_ = Overlap{};

  std::string key;
  for (const std::string* level : {&LYEAR, &LMONTH, &LDAY}) {
    if (!level->empty()) key += *level + "\\";
  }
  // A day this run has written already simply goes on.
  if (!archived_this_run_.insert(key + name).second) {
    archive.Append();
    failures_.IOCHECK();
    return;
  }
  const std::string header = ArchiveHeader(row.rule_width);
  std::string bytes = os_.FileExists(name) ? ReadWholeFile(name) : std::string();
  if (bytes.empty()) {
    archive.Rewrite();
    failures_.IOCHECK();
    // Nobody reads the archived lines who could not read them in the log.
    Fail(os_.CopyMode(base_dir_ + "\\logs\\" + name, name));
    failures_.IOCHECK();
    archive.Write(header);
    failures_.IOCHECK();
    return;
  }
  // An earlier run made this file: it is continued, never emptied. A header
  // cut short is completed; the lines after it are what the coming lines
  // may repeat.
  archive.Append();
  failures_.IOCHECK();
  if (bytes.size() < header.size() && header.compare(0, bytes.size(), bytes) == 0) {
    archive.Write(std::string_view(header).substr(bytes.size()));
    failures_.IOCHECK();
    return;
  }
  // A run that died between the CR and the LF of a line end left a lone CR:
  // the line is whole, its line end gets its LF.
  if (bytes.ends_with('\r')) {
    archive.Write("\n");
    failures_.IOCHECK();
  }
  if (bytes.compare(0, header.size(), header) == 0) bytes.erase(0, header.size());
  overlap_.lines = SplitLines(bytes, overlap_.last_partial);
  overlap_.matching = !overlap_.lines.empty();
}

void RunState::ArchiveLine(TextFile& archive, const std::string& line) {
  Overlap& o = overlap_;
  if (!o.matching) {
    archive.WriteLn(line);
    return;
  }
  const std::size_t n = o.lines.size();
  const std::size_t j = o.held.size();
  auto matches = [&](std::size_t i) {
    // A last line cut short matches the line it is the beginning of.
    if (i + 1 == n && o.last_partial) return line.compare(0, o.lines[i].size(), o.lines[i]) == 0;
    return line == o.lines[i];
  };
  std::vector<std::size_t> starts;
  if (j == 0) {
    for (std::size_t p = 0; p < n; ++p) {
      if (matches(p)) starts.push_back(p);
    }
  } else {
    for (std::size_t p : o.starts) {
      if (p + j < n && matches(p + j)) starts.push_back(p);
    }
  }
  if (starts.empty()) return OverlapFinish(archive, &line);
  if (std::find(starts.begin(), starts.end(), n - (j + 1)) != starts.end()) o.tail = j + 1;
  o.starts = std::move(starts);
  o.held.push_back(line);
}

void RunState::OverlapFinish(TextFile& archive, const std::string* next) {
  Overlap& o = overlap_;
  o.matching = false;
  const std::size_t j = o.held.size();
  // Every line that came stands together inside the file already.
  if (next == nullptr && j > 0 && o.tail != j) return;
  const std::size_t k = o.tail;
  if (o.last_partial && k > 0) {
    archive.WriteLn(std::string_view(o.held[k - 1]).substr(o.lines.back().size()));
  } else if (o.last_partial && (j > 0 || next != nullptr)) {
    archive.WriteLn();
  }
  for (std::size_t i = k; i < j; ++i) archive.WriteLn(o.held[i]);
  if (next != nullptr) archive.WriteLn(*next);
  o.held.clear();
}

void RunState::CloseArchive(TextFile& archive) {
  if (overlap_.matching) OverlapFinish(archive, nullptr);
  failures_.IOCHECK();
  // Where no single sync reaches a closed file, each archive file is synced
  // now; the main log's replacement waits for it before its deletion.
  if (!os_.SyncsWholeFileSystem()) {
    archive.Sync();
    failures_.IOCHECK();
  }
  archive.Close();
  failures_.IOCHECK();
}

}  // namespace tarnwick
