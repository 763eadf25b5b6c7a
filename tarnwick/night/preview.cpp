#include "tarnwick/night/preview.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

#include "tarnwick/dates/calendar.h"
#include "tarnwick/failure/failures.h"

namespace tarnwick {
namespace {

// Copied and compared in pieces of this size: no file is held whole,
// whatever it holds.
constexpr std::size_t kPiece = 64 << 10;
// No directory of the copy or the archive tree is listed past this many
// entries: 262 logs and their temporary files fit many times over.
constexpr std::size_t kMostEntries = 100000;

// Closes a handle on every path out.
struct Closer {
  Platform& os;
  Handle h;
  ~Closer() {
    if (h >= 0) (void)os.Close(h);
  }
};
struct DirCloser {
  Platform& os;
  Dir dir;
  ~DirCloser() {
    if (dir != kNoDir) (void)os.CloseDir(dir);
  }
};

std::string Kb(std::uint64_t bytes) { return std::to_string((bytes + 1023) / 1024); }

// Copies the file `name`; answers the bytes copied, or a code and how far
// it came. `budget` is what may still be copied.
struct Copied {
  int code = kOk;
  std::uint64_t bytes = 0;
  bool over = false;  // the budget was passed
  bool stopped = false;
};
Copied CopyOne(Platform& os, Dir from, Dir to, const std::string& name, std::uint64_t budget) {
  Copied copied;
  // OpenAt never follows a link nor opens a FIFO or device: one put in the
  // log's place since the listing is refused, not read.
  const Result<Handle> source = os.OpenAt(from, name, OpenMode::kRead);
  if (!source.ok()) return {source.code};
  Closer source_closer{os, source.value};
  const Result<Handle> target = os.OpenAt(to, name, OpenMode::kCreate);
  if (!target.ok()) return {target.code};
  Closer target_closer{os, target.value};
  std::string piece(kPiece, '\0');
  for (;;) {
    if (os.StopAsked()) {
      copied.stopped = true;
      return copied;
    }
    const Result<std::size_t> got = os.Read(source.value, piece.data(), piece.size());
    if (!got.ok()) {
      copied.code = got.code;
      return copied;
    }
    if (got.value == 0) break;
    // Counted before it is written: the bound holds however the file grew.
    if (got.value > budget - copied.bytes) {
      copied.over = true;
      return copied;
    }
    if (const int code = os.Write(target.value, piece.data(), got.value); code != kOk) {
      copied.code = code;
      return copied;
    }
    copied.bytes += got.value;
  }
  // A read-only log stays read-only in the copy (its permission bits, and
  // its owner where that is the process's), so that the preview meets what
  // the night meets. A log whose owner may not be given keeps the copy's
  // own bits: the preview still runs.
  (void)os.CopyOwnership(from, name, target.value);
  // A server line's year is read from its log's last-write time.
  copied.code = os.CopyModifiedTime(source.value, target.value);
  // Windows's read-only attribute, last: it is a mark on the file, not a
  // right of the handle already open.
  if (copied.code == kOk) copied.code = os.CopyReadOnlyMark(source.value, target.value);
  return copied;
}

// A level that names no month sorts after every month.
int MonthNumber(const std::string& month) { return MonthOfName(month).value_or(13); }

// Days in calendar order, as the record names its first and last. A
// server log's days have no year: its months count on from `origin`, the
// month its first line came from, so that December comes before the
// January after it.
auto DayKey(const LineDay& day, int origin) {
  const int month = MonthNumber(day.month);
  const int counted = day.year.empty() && month <= 12 ? (month - origin + 12) % 12 : month;
  return std::make_tuple(day.year.size(), day.year, counted, day.month, day.day.size(), day.day);
}

// Opens the day directory of `day` below `logs`, level by level, never
// through a link; kNoDir where it is missing.
Dir OpenDay(Platform& os, Dir logs, const LineDay& day) {
  Dir at = logs;
  bool own = false;
  for (const std::string* level : {&day.year, &day.month, &day.day}) {
    if (level->empty()) continue;
    const Result<Dir> next = os.OpenDirAt(at, *level);
    if (own) (void)os.CloseDir(at);
    if (!next.ok()) return kNoDir;
    at = next.value;
    own = true;
  }
  return own ? at : kNoDir;
}

// The end of the header of an archive file: the fourth line end among its
// first bytes.
std::optional<std::uint64_t> HeaderEnd(Platform& os, Handle h) {
  std::string start(4096, '\0');
  if (os.Seek(h, 0) != kOk) return std::nullopt;
  const Result<std::size_t> got = os.Read(h, start.data(), start.size());
  if (!got.ok()) return std::nullopt;
  int ends = 0;
  for (std::size_t i = 0; i < got.value; ++i) {
    if (start[i] == '\n' && ++ends == 4) return i + 1;
  }
  return std::nullopt;
}

bool ReadExactly(Platform& os, Handle h, char* buf, std::size_t n) {
  while (n > 0) {
    const Result<std::size_t> got = os.Read(h, buf, n);
    if (!got.ok() || got.value == 0) return false;
    buf += got.value;
    n -= got.value;
  }
  return true;
}

}  // namespace

bool IsCopied(const std::string& name) {
  return (name.size() > 4 && name.ends_with(".log")) || name.find(".bak") != std::string::npos;
}

LogsCopy CopyLogs(Platform& os, Dir from, Dir to, const std::string& where,
                  const std::string& room_in) {
  LogsCopy copy;
  const Result<std::vector<DirEntry>> listed = os.ListDirAt(from, kMostEntries);
  if (!listed.ok()) {
    copy.code = 2;
    copy.alarm = "the preview could not list the logs of " + Escaped(where) + " (" +
                 IoErrorMessage(listed.code) + "): tarnwick was not run";
    return copy;
  }
  std::vector<std::string> names;
  for (const DirEntry& entry : listed.value) {
    if (!IsCopied(entry.name)) continue;
    if (entry.kind == EntryKind::kPlainFile) {
      names.push_back(entry.name);
    } else {
      copy.left_out.push_back(entry.name);
    }
  }
  std::sort(names.begin(), names.end());
  // Their size as first seen, for the room the copy and the run need.
  std::uint64_t size = 0;
  for (const std::string& name : names) {
    const Result<Handle> h = os.OpenAt(from, name, OpenMode::kRead);
    if (!h.ok()) continue;
    const Result<std::uint64_t> length = os.FileSize(h.value);
    (void)os.Close(h.value);
    if (length.ok()) size += length.value;
  }
  const std::uint64_t need = 2 * size;
  const Result<std::uint64_t> free = os.FreeBytes(to);
  if (free.ok() && free.value < need) {
    copy.code = 2;
    copy.alarm = "the preview needs " + Kb(need) + " KB in " + Escaped(room_in) +
                 " (a copy of the logs and what the run writes there), but only " + Kb(free.value) +
                 " KB are free there: set TMPDIR to a directory with room";
    return copy;
  }
  const std::uint64_t bound = free.ok() ? std::min(need, free.value) : need;
  for (const std::string& name : names) {
    const Copied one = CopyOne(os, from, to, name, bound - copy.bytes);
    if (one.stopped) {
      copy.code = 2;
      copy.alarm = "the preview was interrupted while it copied the logs: tarnwick was not run";
      return copy;
    }
    if (one.over) {
      copy.code = 2;
      copy.alarm = "the preview's copy of the logs of " + Escaped(where) + " passed " +
                   std::to_string(bound) +
                   " bytes, twice their size when it began or the room free in " +
                   Escaped(room_in) +
                   " (a log grew or was replaced meanwhile): the copy was stopped and "
                   "removed; tarnwick was not run";
      return copy;
    }
    if (one.code == kAccessDenied || one.code == kFileNotFound) {
      // Replaced by a link, FIFO or device, or deleted, since the listing.
      (void)os.DeleteAt(to, name, ReadOnly::kDelete);
      copy.left_out.push_back(name);
      continue;
    }
    if (one.code != kOk) {
      copy.code = 2;
      copy.alarm = "the preview could not copy " + ShownPath(where, {"logs", name}) + " into " +
                   Escaped(room_in) + " (" + IoErrorMessage(one.code) + "): tarnwick was not run";
      return copy;
    }
    ++copy.files;
    copy.bytes += one.bytes;
  }
  std::sort(copy.left_out.begin(), copy.left_out.end());
  return copy;
}

std::vector<ArchiveDay> ArchiveDays(Platform& os, Dir logs) {
  std::vector<ArchiveDay> days;
  // Levels: year, month, day (server logs: month, day). A file stands at
  // the day level: two or three levels down.
  struct Walk {
    Platform& os;
    std::vector<ArchiveDay>& days;
    void At(Dir dir, std::vector<std::string>& levels) {
      const Result<std::vector<DirEntry>> listed = os.ListDirAt(dir, kMostEntries);
      if (!listed.ok()) return;
      for (const DirEntry& entry : listed.value) {
        if (entry.kind == EntryKind::kPlainFile && levels.size() >= 2) {
          LineDay day;
          day.day = levels.back();
          day.month = levels[levels.size() - 2];
          if (levels.size() == 3) day.year = levels[0];
          days.push_back({entry.name, day});
        } else if (entry.kind == EntryKind::kDirectory && levels.size() < 3) {
          const Result<Dir> sub = os.OpenDirAt(dir, entry.name);
          if (!sub.ok()) continue;
          levels.push_back(entry.name);
          At(sub.value, levels);
          levels.pop_back();
          (void)os.CloseDir(sub.value);
        }
      }
    }
  };
  std::vector<std::string> levels;
  Walk{os, days}.At(logs, levels);
  return days;
}

bool RealTreeHolds(Platform& os, Dir real, Dir copy, const ArchiveDay& day) {
  DirCloser real_day{os, OpenDay(os, real, day.day)};
  DirCloser copy_day{os, OpenDay(os, copy, day.day)};
  if (real_day.dir == kNoDir || copy_day.dir == kNoDir) return false;
  const Result<Handle> real_file = os.OpenAt(real_day.dir, day.log, OpenMode::kRead);
  if (!real_file.ok()) return false;
  Closer real_closer{os, real_file.value};
  const Result<Handle> copy_file = os.OpenAt(copy_day.dir, day.log, OpenMode::kRead);
  if (!copy_file.ok()) return false;
  Closer copy_closer{os, copy_file.value};
  const std::optional<std::uint64_t> header = HeaderEnd(os, copy_file.value);
  const Result<std::uint64_t> copy_size = os.FileSize(copy_file.value);
  const Result<std::uint64_t> real_size = os.FileSize(real_file.value);
  if (!header || !copy_size.ok() || !real_size.ok() || copy_size.value < *header) return false;
  const std::uint64_t lines = copy_size.value - *header;
  if (real_size.value < lines) return false;
  if (os.Seek(copy_file.value, *header) != kOk ||
      os.Seek(real_file.value, real_size.value - lines) != kOk) {
    return false;
  }
  std::string mine(kPiece, '\0'), theirs(kPiece, '\0');
  for (std::uint64_t left = lines; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    if (!ReadExactly(os, copy_file.value, mine.data(), n) ||
        !ReadExactly(os, real_file.value, theirs.data(), n) ||
        std::string_view(mine).substr(0, n) != std::string_view(theirs).substr(0, n)) {
      return false;
    }
    left -= n;
  }
  return true;
}

void LeaveOut(std::vector<LogLine>& logs, const std::vector<ArchiveDay>& held,
              const std::vector<ArchiveDay>& written) {
  for (LogLine& line : logs) {
    if (line.state != LogLine::State::kHandled || line.days.count == 0) continue;
    auto is_held = [&](const LineDay& day) {
      return std::any_of(held.begin(), held.end(), [&](const ArchiveDay& each) {
        return each.log == line.log && each.day == day;
      });
    };
    std::vector<LineDay> left;
    std::size_t taken = 0;
    for (const ArchiveDay& each : written) {
      if (each.log != line.log) continue;
      if (is_held(each.day)) {
        ++taken;
      } else {
        left.push_back(each.day);
      }
    }
    if (taken == 0) continue;
    line.days.count = taken < line.days.count ? line.days.count - taken : 0;
    if (line.days.count == 0 || left.empty()) {
      line.days = {};
      continue;
    }
    const int origin = line.days.first ? MonthNumber(line.days.first->month) : 1;
    std::sort(left.begin(), left.end(), [origin](const LineDay& a, const LineDay& b) {
      return DayKey(a, origin) < DayKey(b, origin);
    });
    if (!line.days.first || is_held(*line.days.first)) line.days.first = left.front();
    if (!line.days.last || is_held(*line.days.last)) line.days.last = left.back();
  }
}

bool EmptyTree(Platform& os, Dir dir) {
  struct Remover {
    Platform& os;
    bool At(Dir at, int depth) {
      const Result<std::vector<DirEntry>> listed = os.ListDirAt(at, kMostEntries);
      if (!listed.ok()) return false;
      bool all = true;
      for (const DirEntry& entry : listed.value) {
        if (entry.kind == EntryKind::kDirectory && depth < 8) {
          // Opened without following a link: a link put in a level's place
          // is deleted as the entry it is, never entered.
          const Result<Dir> sub = os.OpenDirAt(at, entry.name);
          if (sub.ok()) {
            all = At(sub.value, depth + 1) && all;
            (void)os.CloseDir(sub.value);
          }
          all = os.RemoveDirAt(at, entry.name) == kOk && all;
        } else {
          all = os.DeleteAt(at, entry.name, ReadOnly::kDelete) == kOk && all;
        }
      }
      return all;
    }
  };
  return Remover{os}.At(dir, 0);
}

bool RemoveWorkDir(Platform& os, const TempDir& work) {
  bool removed = EmptyTree(os, work.dir);
  (void)os.CloseDir(work.dir);
  removed = os.RemoveDirAt(work.parent, work.name) == kOk && removed;
  (void)os.CloseDir(work.parent);
  return removed;
}

}  // namespace tarnwick
