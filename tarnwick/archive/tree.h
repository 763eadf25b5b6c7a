// The archive tree logs\<year>\<month>\<day>\ and the archive files in it:
// opening a day's directory from `logs`, making or continuing a log's
// archive file there, writing lines to it without repeating what an earlier
// run left, and letting the day go. The tree holds the levels it opened; no
// name is looked up through the current directory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarnwick/archive/linematch.h"
#include "tarnwick/archive/textfile.h"
#include "tarnwick/failure.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// The four header lines of a new archive file, line ends included.
std::string ArchiveHeader(int rule_width);

/// The day directory a line goes to: its year, month and day levels
/// (LYEAR, LMONTH, LDAY). An empty level is left out of the path.
struct LineDay {
  std::string year, month, day;
  bool operator==(const LineDay&) const = default;
};

/// The archive file a day directory gets: the log's, under the log's own
/// name, its header ruled `rule_width` wide, in the tree below `logs`.
struct ArchiveTarget {
  Dir logs;
  std::string name;
  int rule_width;
  Handle log;  // the log read, whose permission bits a new file takes
};

class ArchiveTree {
 public:
  ArchiveTree(Platform& os, Failures& failures)
      : os_(os), failures_(failures), archive_(os, failures) {}

  /// Opens the directory of `day` below the target's `logs`, making missing
  /// levels, and opens the target's archive file there: the tree holds the
  /// day directory and the archive file of the log being read.
  void Enter(const LineDay& day, const ArchiveTarget& target);
  /// Lets go of the day directory, if one is entered.
  void Leave();
  /// Enter and Leave under the names the failure report's back trace
  /// shows for them, as procedures called at the caller's line.
  void CREATEDIRECTORIES(const LineDay& day, const ArchiveTarget& target,
                         std::source_location where = std::source_location::current());
  void GOBACKDIR(std::source_location where = std::source_location::current());
  /// The day directory entered, if any.
  const std::optional<LineDay>& entered() const { return entered_; }

  /// Writes a line to the open archive file: whole, or with its rest still
  /// to be read from `from`. A line that repeats what an earlier run left at
  /// the file's end is held back until it is known to be a repeat. A
  /// failure stops the run at the caller's place.
  void ArchiveLine(TextFile& from, std::string& line, bool whole,
                   std::source_location where = std::source_location::current());
  /// Writes a whole line straight to the open archive file, unless the
  /// lines coming are still compared with an earlier run's last lines;
  /// answers whether it did. A failure stops the run at the caller's place.
  bool PassWhole(std::string_view line,
                 std::source_location where = std::source_location::current()) {
    if (overlap_.matching) return false;
    archive_.WriteLn(line, where);
    return true;
  }
  /// Writes what is held back and closes the file.
  void CloseArchive();
  /// The run is ending on a failure: what the archive file holds is
  /// written out and the file closed, whatever fails.
  void AbandonArchive() { archive_.Abandon(); }
  /// The log's turn is over: its day files met again are another log's.
  void EndLog();
  /// Every log has had its turn: the directories held are let go. Answers
  /// the first close's failure code, as the run may be failing already.
  int EndRun();

 private:
  // Opens the level `name` in `from`, making it when nothing stands there;
  // the tree then holds it. An empty level is `from` itself.
  Dir EnterLevel(Dir from, const std::string& name);
  // Lets go of a level EnterLevel opened from `from`; an empty level, which
  // is `from` itself, stays held.
  int LeaveLevel(Dir level, Dir from);
  // Lets go of the held month directory; the next day is opened from `logs`.
  int LeaveMonthDir();
  void OpenArchive(const ArchiveTarget& target, const LineDay& day);
  // Opens the file an earlier run made, whose end overlap_ holds, to go on
  // after its lines; `first` is where its first whole line there begins.
  void ContinueArchive(const std::string& header, std::size_t first);
  const std::string& HeaderFor(int rule_width);
  // Writes a line whose first bytes are `head` and whose rest, unless
  // `whole`, is still to be read from `from`; CR LF ends it.
  void WriteLine(TextFile& from, const std::string& head, bool whole, std::source_location where);
  // Reads an existing archive file into overlap_.bytes, or only its end
  // when it is long; answers where its first whole line there begins. A
  // missing file leaves the bytes empty.
  std::size_t ReadArchiveTail(const std::string& name, const std::string& header);
  // The same, for the file open as `file`; answers the failure code of the
  // read that failed, if one did.
  Result<std::size_t> ReadTail(Handle file, const std::string& header);
  // Reads on until the end of the file, or until more than `limit` bytes
  // are held; answers whether the end was reached.
  Result<bool> ReadOn(Handle file, std::size_t limit);
  void IndexArchiveTail(std::size_t first);
  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  Platform& os_;
  Failures& failures_;
  // The archive file of the log being read, open in the day directory
  // entered.
  TextFile archive_;
  // The log whose archive file is open.
  Handle archive_log_ = -1;
  // The day directory entered, while the archive file is open in it (the
  // program's BOOL, with LYEAR1, LMONTH1 and LDAY1), and the day directory
  // held open meanwhile.
  std::optional<LineDay> entered_;
  Dir day_dir_ = kNoDir;
  // The current log's archive files made so far, so a day that comes back
  // simply appends.
  std::unordered_set<std::string> archived_this_log_;
  // Each rule width's header, made once: a year of days makes thousands
  // of archive files.
  std::vector<std::pair<int, std::string>> headers_;
  // The directory the day levels of one month stand in, held open from day
  // to day and from log to log: the next day of the same month, for this log
  // or the next, is opened from it rather than walked to again from `logs`.
  // kNoDir while none is held; `logs` itself for days without year and
  // month levels.
  Dir month_dir_ = kNoDir;
  Dir month_logs_ = kNoDir;  // the `logs` it stands below
  std::string month_dir_year_, month_dir_month_;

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
