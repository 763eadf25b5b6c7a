// The archive tree logs\<year>\<month>\<day>\ and the archive files in it.
#include "tarnwick/archive/tree.h"

#include <algorithm>
#include <cstring>

#include "tarnwick/title.h"

namespace tarnwick {
namespace {

constexpr std::size_t kHeaderWidth = 77;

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

std::string ArchiveHeader(int rule_width) {
  return "\r\n" + Centred(Title()) + "\r\n" + Centred(Rule(static_cast<std::size_t>(rule_width))) +
         "\r\n\r\n";
}

const std::string& ArchiveTree::HeaderFor(int rule_width) {
  for (const auto& [width, header] : headers_) {
    if (width == rule_width) return header;
  }
  return headers_.emplace_back(rule_width, ArchiveHeader(rule_width)).second;
}

Dir ArchiveTree::EnterLevel(Dir from, const std::string& name) {
  if (name.empty()) return from;
  // Most levels exist already: opening is tried first, making only when
  // nothing stands under the name. A level that is a link is never opened:
  // it could lead the archive files anywhere.
  Result<Dir> level = os_.OpenDirAt(from, name);
  if (level.code == kPathNotFound || level.code == kFileNotFound) {
    Check(os_.MakeDirAt(from, name));
    level = os_.OpenDirAt(from, name);
  }
  Check(level.code);
  return level.value;
}

int ArchiveTree::LeaveLevel(Dir level, Dir from) {
  if (level == from || level == kNoDir) return kOk;
  return os_.CloseDir(level);
}

int ArchiveTree::LeaveMonthDir() {
  const Dir month = month_dir_;
  month_dir_ = kNoDir;
  return LeaveLevel(month, month_logs_);
}

void ArchiveTree::EndLog() { archived_this_log_.clear(); }

int ArchiveTree::EndRun() {
  const Dir day = day_dir_;
  day_dir_ = kNoDir;
  entered_.reset();
  const int day_closed = LeaveLevel(day, month_dir_);
  const int month_closed = LeaveMonthDir();
  return day_closed != kOk ? day_closed : month_closed;
}

void ArchiveTree::Enter(const LineDay& day, const ArchiveTarget& target) {
  const bool same_month = month_dir_ != kNoDir && month_logs_ == target.logs &&
                          day.year == month_dir_year_ && day.month == month_dir_month_;
  // Every level is looked at before the first one is made.
  for (const std::string* level : {&day.year, &day.month, &day.day}) {
    if (!level->empty() && !IsAllowedLevelName(*level)) Check(kInvalidName);
  }
  if (!same_month) {
    Check(LeaveMonthDir());
    // The year level is held only until its month level is open (a run
    // that fails in between ends with the process, which lets go of it).
    const Dir year = EnterLevel(target.logs, day.year);
    month_dir_ = EnterLevel(year, day.month);
    month_logs_ = target.logs;
    if (month_dir_ != year) Check(LeaveLevel(year, target.logs));
    month_dir_year_ = day.year;
    month_dir_month_ = day.month;
  }
  day_dir_ = EnterLevel(month_dir_, day.day);
  OpenArchive(target, day);
  entered_ = day;
}

void ArchiveTree::Leave() {
  // Nothing is left to go back to: the day directory held is let go, and
  // the next day is opened from the month held or from `logs`.
  if (!entered_) return;
  const Dir day = day_dir_;
  day_dir_ = kNoDir;
  entered_.reset();
  Check(LeaveLevel(day, month_dir_));
}

void ArchiveTree::CREATEDIRECTORIES(const LineDay& day, const ArchiveTarget& target,
                                    std::source_location where) {
  Failures::Frame frame(failures_, "CREATEDIRECTORIES", where);
  Enter(day, target);
}

void ArchiveTree::GOBACKDIR(std::source_location where) {
  Failures::Frame frame(failures_, "GOBACKDIR", where);
  Leave();
}

std::size_t ArchiveTree::ReadArchiveTail(const std::string& name, const std::string& header) {
  // Opened without looking first: most days are new, and then the missing
  // file is the answer.
  Result<Handle> file = os_.OpenAt(day_dir_, name, OpenMode::kRead);
  if (file.code == kFileNotFound) return 0;
  Check(file.code);
  // Whatever fails while reading, the file is closed before the run stops.
  const Result<std::size_t> first = ReadTail(file.value, header);
  const int closed = os_.Close(file.value);
  Check(first.ok() ? closed : first.code);
  return first.value;
}

Result<std::size_t> ArchiveTree::ReadTail(Handle file, const std::string& header) {
  std::string& bytes = overlap_.bytes;
  Result<bool> ended = ReadOn(file, kReadBlock);
  if (!ended.ok()) return {0, ended.code};
  const std::size_t skip = bytes.starts_with(header) ? header.size() : 0;
  if (ended.value) return {skip, kOk};
  // More than a block: only the file's end is read, from behind its header
  // at the earliest.
  const Result<std::uint64_t> size = os_.FileSize(file);
  if (!size.ok()) return {0, size.code};
  const std::uint64_t from =
      std::max<std::uint64_t>(skip, size.value - std::min<std::uint64_t>(size.value, kTailBytes));
  bytes.clear();
  if (const int sought = os_.Seek(file, from); sought != kOk) return {0, sought};
  ended = ReadOn(file, kTailBytes);
  if (!ended.ok()) return {0, ended.code};
  if (from == skip) return {0, kOk};
  // The first line there may be cut: the first whole one follows its end.
  const std::size_t end = bytes.find_first_of("\r\n");
  if (end == std::string::npos) return {bytes.size(), kOk};
  return {end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1), kOk};
}

Result<bool> ArchiveTree::ReadOn(Handle file, std::size_t limit) {
  std::string& bytes = overlap_.bytes;
  // Read through a block of its own: most archive files are short, and
  // making room in `bytes` first would clear a whole block for each.
  if (!read_block_) read_block_ = std::make_unique<char[]>(kReadBlock);
  while (bytes.size() <= limit) {
    // Room for all at once past the first block: growing step by step
    // would hold the old and the new copy at the same moment.
    if (bytes.size() >= kReadBlock && bytes.capacity() < limit + kReadBlock) {
      bytes.reserve(limit + kReadBlock);
    }
    const Result<std::size_t> got = os_.Read(file, read_block_.get(), kReadBlock);
    if (!got.ok() || got.value == 0) return {true, got.code};
    bytes.append(read_block_.get(), got.value);
  }
  return {false, kOk};
}

void ArchiveTree::IndexArchiveTail(std::size_t first) {
  Overlap& tail = overlap_;
  const std::string& bytes = tail.bytes;
  // Split as reading splits: CR, LF or CR LF ends a line.
  for (std::size_t at = first; at < bytes.size();) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string::npos) {
      tail.lines.emplace_back(at, bytes.size() - at);
      break;
    }
    tail.lines.emplace_back(at, end - at);
    at = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  if (tail.lines.size() > kTailLines) {
    tail.lines.erase(tail.lines.begin(), tail.lines.end() - kTailLines);
  }
  tail.last_partial = !bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n';
  tail.matching = !tail.lines.empty() || tail.last_partial;
  tail.run = LineMatcher(tail.lines.size(), tail.last_partial);
}

void ArchiveTree::OpenArchive(const ArchiveTarget& target, const LineDay& day) {
  TextFile& archive = archive_;
  const std::string& name = target.name;
  archive.Assign(day_dir_, name);
  archive_log_ = target.log;
  overlap_ = Overlap{};

  std::string key;
  for (const std::string* level : {&day.year, &day.month, &day.day}) {
    if (!level->empty()) key.append(*level).append(1, '\\');
  }
  key += name;
  // A day this run has written already simply goes on.
  if (!archived_this_log_.insert(std::move(key)).second) {
    archive.Append();
    return;
  }
  const std::string& header = HeaderFor(target.rule_width);
  const std::size_t first = ReadArchiveTail(name, header);
  if (overlap_.bytes.empty()) {
    archive.Rewrite();
    // Nobody reads the archived lines who could not read them in the log.
    Check(os_.CopyMode(target.log, archive.handle()));
    archive.Write(header);
    return;
  }
  ContinueArchive(header, first);
}

void ArchiveTree::ContinueArchive(const std::string& header, std::size_t first) {
  TextFile& archive = archive_;
  const std::string& bytes = overlap_.bytes;
  // An earlier run made this file: it is continued, never emptied. A header
  // cut short is completed; the lines after it are what the coming lines
  // may repeat.
  archive.Append();
  if (bytes.size() < header.size() && header.compare(0, bytes.size(), bytes) == 0) {
    archive.Write(std::string_view(header).substr(bytes.size()));
    overlap_ = Overlap{};
    return;
  }
  // A run that died between the CR and the LF of a line end left a lone CR:
  // the line is whole, its line end gets its LF.
  if (bytes.ends_with('\r')) {
    archive.Write("\n");
  }
  IndexArchiveTail(first);
}

void ArchiveTree::WriteLine(TextFile& from, const std::string& head, bool whole,
                            std::source_location where) {
  if (whole) return archive_.WriteLn(head, where);
  archive_.Write(head, where);
  from.CopyLnTo(archive_, where);
  archive_.WriteLn({}, where);
}

void ArchiveTree::ArchiveLine(TextFile& from, std::string& line, bool whole,
                              std::source_location where) {
  Overlap& tail = overlap_;
  if (!tail.matching) return WriteLine(from, line, whole, where);
  // The first coming line may stand at any line of the tail.
  if (tail.run.matched() == 0) tail.run.OpenEvery();
  const std::size_t count = tail.lines.size();
  const bool held = tail.run.Take([&](std::uint64_t i) {
    return LineMatcher::Agrees(tail.Line(i), i + 1 == count && tail.last_partial, line, whole);
  });
  if (!held) return OverlapFinish(&from, &line, whole, where);
  // Every other held line is a copy of tail lines, written from there if
  // it must be; this one may be longer than the cut-short line it matched.
  if (tail.run.CompletesCutLine()) {
    archive_.Write(std::string_view(line).substr(tail.Line(count - 1).size()), where);
    if (!whole) from.CopyLnTo(archive_, where);
    archive_.WriteLn({}, where);
    tail = Overlap{};
  }
}

void ArchiveTree::OverlapFinish(TextFile* from, const std::string* next, bool whole,
                                std::source_location where) {
  overlap_.run.WriteBack(
      next != nullptr, [&](std::uint64_t i) { return overlap_.Line(i); },
      [&](std::string_view text) { archive_.WriteLn(text, where); });
  overlap_ = Overlap{};
  if (next != nullptr) WriteLine(*from, *next, whole, where);
}

void ArchiveTree::CloseArchive() {
  if (overlap_.matching) OverlapFinish(nullptr, nullptr, true, std::source_location::current());
  // The main log's replacement syncs the file system of `logs` before the
  // log is shortened. An archive file that sync does not reach is synced
  // now, before its close: each one where no sync reaches a whole file
  // system, and one on a file system of its own (an archive tree on a disk
  // of its own, mounted below `logs`).
  if (!os_.SharesFileSystem(archive_log_, archive_.handle())) archive_.Sync();
  archive_.Close();
}

}  // namespace tarnwick
