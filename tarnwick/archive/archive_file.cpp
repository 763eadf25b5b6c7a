#include "tarnwick/archive/archive_file.h"

#include <algorithm>

#include "tarnwick/base/title.h"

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

}  // namespace

std::string ArchiveHeader(int rule_width) {
  return "\r\n" + Centred(Title()) + "\r\n" + Centred(Rule(static_cast<std::size_t>(rule_width))) +
         "\r\n\r\n";
}

ArchiveFile::ArchiveFile(Platform& os, Failures& failures, DayDirs& days, Dir logs,
                         std::string name, int rule_width, Handle log)
    : os_(os),
      failures_(failures),
      days_(days),
      logs_(logs),
      name_(std::move(name)),
      header_(ArchiveHeader(rule_width)),
      log_(log),
      file_(os, failures) {}

void ArchiveFile::Enter(const LineDay& day) {
  Open(days_.Enter(logs_, day), day);
  entered_ = day;
}

void ArchiveFile::NoteWritten() {
  if (!entered_ || file_.Written() == 0) return;
  if (!days_written_.first) days_written_.first = *entered_;
  days_written_.last = *entered_;
  bool& counted = opened_[entered_key_];
  if (!counted) ++days_written_.count;
  counted = true;
}

void ArchiveFile::Leave() {
  if (!entered_) return;
  entered_.reset();
  days_.Leave();
}

void ArchiveFile::CREATEDIRECTORIES(const LineDay& day, std::source_location where) {
  Failures::Frame frame(failures_, "CREATEDIRECTORIES", where);
  Enter(day);
}

void ArchiveFile::GOBACKDIR(std::source_location where) {
  Failures::Frame frame(failures_, "GOBACKDIR", where);
  Leave();
}

void ArchiveFile::EndDay() {
  if (entered_) CloseFile();
  GOBACKDIR();
}

ArchivedDays ArchiveFile::Close() {
  EndDay();
  return days_written_;
}

ArchivedDays ArchiveFile::Abandon() {
  NoteWritten();
  file_.Abandon();
  return days_written_;
}

std::size_t ArchiveFile::ReadTail(Dir day_dir) {
  // Opened without looking first: most days are new, and then the missing
  // file is the answer.
  Result<Handle> file = os_.OpenAt(day_dir, name_, OpenMode::kRead);
  if (file.code == kFileNotFound) return 0;
  Check(file.code);
  // Whatever fails while reading, the file is closed before the run stops.
  const Result<std::size_t> first = ReadTailOf(file.value);
  const int closed = os_.Close(file.value);
  Check(first.ok() ? closed : first.code);
  return first.value;
}

Result<std::size_t> ArchiveFile::ReadTailOf(Handle file) {
  std::string& bytes = overlap_.bytes;
  Result<bool> ended = ReadOn(file, kReadBlock);
  if (!ended.ok()) return {0, ended.code};
  const std::size_t skip = bytes.starts_with(header_) ? header_.size() : 0;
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

Result<bool> ArchiveFile::ReadOn(Handle file, std::size_t limit) {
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

void ArchiveFile::IndexTail(std::size_t first) {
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

void ArchiveFile::Open(Dir day_dir, const LineDay& day) {
  file_.Assign(day_dir, name_);
  overlap_ = Overlap{};

  std::string key;
  for (const std::string* level : {&day.year, &day.month, &day.day}) {
    if (!level->empty()) key.append(*level).append(1, '\\');
  }
  entered_key_ = key;
  // A day this turn has opened already simply goes on.
  if (!opened_.emplace(std::move(key), false).second) {
    file_.Append();
    return;
  }
  const std::size_t first = ReadTail(day_dir);
  if (overlap_.bytes.empty()) {
    file_.Rewrite();
    // Nobody reads the archived lines who could not read them in the log.
    Check(os_.CopyMode(log_, file_.handle()));
    file_.Write(header_);
    return;
  }
  Continue(first);
}

void ArchiveFile::Continue(std::size_t first) {
  TextFile& archive = file_;
  const std::string& bytes = overlap_.bytes;
  // An earlier run made this file: it is continued, never emptied. A header
  // cut short is completed; the lines after it are what the coming lines
  // may repeat.
  archive.Append();
  if (bytes.size() < header_.size() && header_.compare(0, bytes.size(), bytes) == 0) {
    archive.Write(std::string_view(header_).substr(bytes.size()));
    overlap_ = Overlap{};
    return;
  }
  // A run that died between the CR and the LF of a line end left a lone CR:
  // the line is whole, its line end gets its LF.
  if (bytes.ends_with('\r')) {
    archive.Write("\n");
  }
  IndexTail(first);
}

void ArchiveFile::WriteLine(TextFile& from, const std::string& head, bool whole,
                            std::source_location where) {
  if (whole) return file_.WriteLn(head, where);
  file_.Write(head, where);
  from.CopyLnTo(file_, where);
  file_.WriteLn({}, where);
}

void ArchiveFile::ArchiveLine(TextFile& from, std::string& line, bool whole,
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
    file_.Write(std::string_view(line).substr(tail.Line(count - 1).size()), where);
    if (!whole) from.CopyLnTo(file_, where);
    file_.WriteLn({}, where);
    tail = Overlap{};
  }
}

void ArchiveFile::OverlapFinish(TextFile* from, const std::string* next, bool whole,
                                std::source_location where) {
  overlap_.run.WriteBack(
      next != nullptr, [&](std::uint64_t i) { return overlap_.Line(i); },
      [&](std::string_view text) { file_.WriteLn(text, where); });
  overlap_ = Overlap{};
  if (next != nullptr) WriteLine(*from, *next, whole, where);
}

void ArchiveFile::CloseFile() {
  if (overlap_.matching) OverlapFinish(nullptr, nullptr, true, std::source_location::current());
  // The main log's replacement syncs the file system of `logs` before the
  // log is shortened. An archive file that sync does not reach is synced
  // now, before its close: each one where no sync reaches a whole file
  // system, and one on a file system of its own (an archive tree on a disk
  // of its own, mounted below `logs`).
  if (!os_.SharesFileSystem(log_, file_.handle())) file_.Sync();
  NoteWritten();
  file_.Close();
}

}  // namespace tarnwick
