// One log's archive file in the day directory of the lines being read:
// made with its header or continued after what an earlier run left, its
// lines written without repeating that run's last ones, and closed when the
// day changes. It lives for one log's turn.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarnwick/archive/day_dirs.h"
#include "tarnwick/failure/failures.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/text/line_matcher.h"
#include "tarnwick/text/text_file.h"

namespace tarnwick {

/// The four header lines of a new archive file, line ends included.
std::string ArchiveHeader(int rule_width);

/// The first and the last day directory an archive file was written or
/// added to in a turn, in the order the lines came, and how many were;
/// nothing when none was. A day whose coming lines all stood in an earlier
/// run's file already is none.
struct ArchivedDays {
  std::optional<LineDay> first, last;
  std::size_t count = 0;
};

class ArchiveFile {
 public:
  /// The archive file of the log open as `log`, under the name `name` (the
  /// main log's), its header ruled `rule_width` wide, in the day
  /// directories `days` opens below `logs`. A new file takes the log's
  /// permission bits.
  ArchiveFile(Platform& os, Failures& failures, DayDirs& days, Dir logs, std::string name,
              int rule_width, Handle log);
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  /// Opens the directory of `day`, making missing levels, and opens the
  /// file there: made anew with its header, added to when this turn wrote
  /// there before, or continued after an earlier run's lines.
  void Enter(const LineDay& day);
  /// Writes what is held back and closes the file, then lets the day go
  /// (GOBACKDIR), if one is entered.
  void EndDay();
  /// Enter and Leave under the names the failure report's back trace
  /// shows for them, as procedures called at the caller's line.
  void CREATEDIRECTORIES(const LineDay& day,
                         std::source_location where = std::source_location::current());
  void GOBACKDIR(std::source_location where = std::source_location::current());
  /// The day directory entered, if any.
  const std::optional<LineDay>& entered() const { return entered_; }

  /// Writes a line to the file: whole, or with its rest still to be read
  /// from `from`. A line that repeats what an earlier run left at the
  /// file's end is held back until it is known to be a repeat. A failure
  /// stops the run at the caller's place.
  void ArchiveLine(TextFile& from, std::string& line, bool whole,
                   std::source_location where = std::source_location::current());
  /// Writes a whole line straight to the file, unless the lines coming are
  /// still compared with an earlier run's last lines; answers whether it
  /// did. A failure stops the run at the caller's place.
  bool PassWhole(std::string_view line,
                 std::source_location where = std::source_location::current()) {
    if (overlap_.matching) return false;
    file_.WriteLn(line, where);
    return true;
  }
  /// The turn is over: the file is closed and its day let go; answers the
  /// days written.
  ArchivedDays Close();
  /// The run is ending on a failure: what the file holds is written out
  /// and the file closed, whatever fails; answers the days written.
  ArchivedDays Abandon();

 private:
  // Writes what is held back, syncs where no later sync reaches, closes.
  void CloseFile();
  // Counts the day entered among the days written, if its file grew.
  void NoteWritten();
  // Lets go of the day directory entered, if one is.
  void Leave();
  void Open(Dir day_dir, const LineDay& day);
  // Opens the file an earlier run made, whose end overlap_ holds, to go on
  // after its lines; `first` is where its first whole line there begins.
  void Continue(std::size_t first);
  // Writes a line whose first bytes are `head` and whose rest, unless
  // `whole`, is still to be read from `from`; CR LF ends it.
  void WriteLine(TextFile& from, const std::string& head, bool whole, std::source_location where);
  // Reads an existing archive file into overlap_.bytes, or only its end
  // when it is long; answers where its first whole line there begins. A
  // missing file leaves the bytes empty.
  std::size_t ReadTail(Dir day_dir);
  // The same, for the file open as `file`; answers the failure code of the
  // read that failed, if one did.
  Result<std::size_t> ReadTailOf(Handle file);
  // Reads on until the end of the file, or until more than `limit` bytes
  // are held; answers whether the end was reached.
  Result<bool> ReadOn(Handle file, std::size_t limit);
  void IndexTail(std::size_t first);
  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  Platform& os_;
  Failures& failures_;
  DayDirs& days_;
  const Dir logs_;
  const std::string name_;
  const std::string header_;
  const Handle log_;  // the log read
  TextFile file_;
  // The day directory entered, while the file is open in it (the program's
  // BOOL, with LYEAR1, LMONTH1 and LDAY1).
  std::optional<LineDay> entered_;
  ArchivedDays days_written_;
  // The days this turn has opened so far, so a day that comes back simply
  // appends, and whether it added to each (counted once).
  std::unordered_map<std::string, bool> opened_;
  std::string entered_key_;

  // The last lines of an existing archive file and how far the lines now
  // coming for that day repeat them. Only the file's last kTailBytes, and of
  // them the last kTailLines lines, are compared, so any file is handled in
  // bounded memory; a line coming again that stands further back is written
  // again, never dropped.
  static constexpr std::size_t kTailBytes = 4 << 20;
  static constexpr std::size_t kReadBlock = 65536;
  std::unique_ptr<char[]> read_block_;
  static constexpr std::size_t kTailLines = 1 << 17;
  struct Overlap {
    bool matching = false;
    bool last_partial = false;
    std::string bytes;  // the file's last bytes
    // Where each line stands in `bytes`: offset and length.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
    // The coming lines held back, as lines of `lines` from each start.
    LineMatcher run;
    std::string_view Line(std::uint64_t i) const {
      return std::string_view(bytes).substr(lines[i].first, lines[i].second);
    }
  } overlap_;
  // `next` is the line that ended the run of repeats, read as ArchiveLine's.
  void OverlapFinish(TextFile* from, const std::string* next, bool whole,
                     std::source_location where);
};

}  // namespace tarnwick
