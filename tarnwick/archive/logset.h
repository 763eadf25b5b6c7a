// The set of logs a run handles and the run state that every procedure of
// the job shares. One RunState is one run: the fields carry the names the
// program has always used, and the parameterless procedures are its members.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/archive/textfile.h"
#include "tarnwick/failure.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// How a log's lines carry their date.
enum class Layout { kMutil, kServer, kNode };

/// One row of the log table: everything that tells one log from another.
/// The row's place in the table is also the place of its files in the run.
struct LogRow {
  const char* name;  // main log's name without ".log"; "node" for the node logs
  Layout layout;
  int rule_width;  // of the rule in the archive header
};

/// The seven rows in the order of handling; the last serves every node log.
/// The program has always called each row's files and presence flag by
/// these names:
///   row        main log  archive file  temporary file  presence
///   mutil      LOGFILE   BAKFILE       MUTILBAK        BMUTIL
///   binkp      SERVBINK  BAKBINK       BINKBAK         BBINK
///   fidopoll   FIDOPOLL  BAKFIDO       FIDOBAK         BFIDO
///   telnet     SERVTEL   BAKTEL        TELBAK          BTEL
///   events     SERVEVEN  BAKEVENT      EVENTBAK        BEVENT
///   nntp       SERVNNTP  BAKNNTP       NNTPBAK         BNNTP
///   node       NODEFILE  BAKNODE       NODEBAK         BNODE
extern const LogRow kLogTable[7];
inline const LogRow& kMutilRow = kLogTable[0];
inline const LogRow& kBinkpRow = kLogTable[1];
inline const LogRow& kFidopollRow = kLogTable[2];
inline const LogRow& kTelnetRow = kLogTable[3];
inline const LogRow& kEventsRow = kLogTable[4];
inline const LogRow& kNntpRow = kLogTable[5];
inline const LogRow& kNodeRow = kLogTable[6];

/// One log's files and whether it is still to be handled.
struct LogFiles {
  LogFiles(Platform& os, Failures& failures)
      : main(os, failures), archive(os, failures), temp(os, failures) {}
  // Opened at the start (the fidopoll log by its reader), read by the
  // log's reader, copied on by its replacement.
  TextFile main;
  // Opened in a day directory for the log being read, written line by line.
  TextFile archive;
  // Written by the replacement and put in the main log's place.
  TextFile temp;
  // The log is there and its turn has not ended.
  bool present = false;
};

/// A line as the readers hold it: its first bytes, as far as a line head
/// goes, and where in its log the rest begins when it is longer. The line a
/// reader stopped at is the first the shortened main log keeps.
struct LineHead {
  std::string text;  // LINETMP
  bool whole = true;
  std::uint64_t rest_at = 0;
};

/// The day directory a line goes to: its year, month and day levels
/// (LYEAR, LMONTH, LDAY). An empty level is left out of the path.
struct LineDay {
  std::string year, month, day;
  bool operator==(const LineDay&) const = default;
};

class RunState {
 public:
  RunState(Platform& os, std::vector<std::string> params);

  /// The whole run; answers the exit status.
  int Main();

  // Run control.
  void STARTUP();
  [[noreturn]] void TARNWICKHELP();
  void WRAPUP();
  // Takes on the user that owns logs where a root run must.
  void TakeOnLogsOwner();
  void NODESCAN();

  // Cutoff date and date comparison.
  void DATECHECK();
  std::int32_t DATECHECK(std::string D1, std::string D2);

  // Archive tree: enters the day directory of `day` and opens the archive
  // file of the row being read there; goes back to the base directory.
  void CREATEDIRECTORIES(const LineDay& day);
  void GOBACKDIR();

  // Readers: each answers the line it stopped at, which the main log keeps
  // (the mutil reader nothing when the log stays as it is).
  std::optional<LineHead> READLOG();
  LineHead READBINK();
  LineHead READFIDO();
  LineHead READTELNET();
  LineHead READEVENTS();
  LineHead READNNTP();
  LineHead READNODE();

  // Main log replacements, from the line the reader stopped at.
  void RESETMUTIL(const std::optional<LineHead>& boundary);
  void RESETBINK(const LineHead& boundary);
  void RESETFIDO(const LineHead& boundary);
  void RESETTELNET(const LineHead& boundary);
  void RESETEVENTS(const LineHead& boundary);
  void RESETNNTP(const LineHead& boundary);
  void RESETNODE(const LineHead& boundary);

  /// The row whose log is being read: its archive file is the one a day
  /// directory entered gets. The mutil log is read first.
  const LogRow& reading() const { return *reading_; }
  void set_reading(const LogRow& row) { reading_ = &row; }
  /// A row's files; the node row's are those of the node log being handled.
  LogFiles& files(const LogRow& row) { return logs_[static_cast<std::size_t>(&row - kLogTable)]; }
  /// The number of the node log being handled.
  std::int32_t node() const { return NODE; }
  void set_node(std::int32_t node) { NODE = node; }
  std::int32_t days_to_keep() const { return PARM1; }
  const std::string& cutoff() const { return LOGDATE; }
  /// The day directory entered, if any.
  const std::optional<LineDay>& day_entered() const { return entered_; }
  const Failures& failures() const { return failures_; }

 private:
  struct Halt {};  // the usage screen ends the run

  // The shared procedures behind the entry points.
  LineHead ReadDatedLog(const LogRow& row);
  // Enters the directory of `day`, leaving another one first; answers
  // whether a directory was entered.
  bool EnterLineDay(const LineDay& day);
  // Reads past separator lines; answers false when one ended the log.
  bool PassSeparators(TextFile& log, LineHead& line);
  // Without a boundary line the main log stays as it is.
  void ReplaceMainLog(const LogRow& row, const LineHead* boundary);

  // A server line's day: its year is borrowed, so it is never after today.
  struct ServerDay {
    std::int32_t ch;  // as DATECHECK answers
    CivilDate date;
    bool year_before;  // the borrowed year put it after today
  };
  ServerDay DateServerLine(std::string D1, std::string D2);
  // LOGDATE: the date text of today less the days to keep.
  void SetCutoff();
  std::int64_t ReadDay(std::string text);
  std::int32_t CompareDays(std::int64_t day1, std::string D2);
  // Whether a mutil marker line's date text is the cutoff day or later; one
  // that cannot be read as a date is neither.
  bool ReachesCutoff(std::string marker_date);
  void LockRunDirectory();

  // Log table helpers.
  void OpenFixedLogs();
  std::string MainName(const LogRow& row) const;
  std::string TempName(const LogRow& row) const;
  void CloseWrittenFiles();

  // Lines are held only as far as their first kLineHead bytes; the rest of
  // a longer line is passed on from its log block by block.
  static constexpr std::size_t kLineHead = 65536;
  // Reads the next line of `log`, as far as kLineHead bytes.
  void ReadLineHead(TextFile& log, LineHead& line);
  // Reads past what the line head did not take of its line.
  void SkipLineRest(TextFile& log, const LineHead& line);
  bool HoldsMarker(TextFile& log, const LineHead& line);
  // Writes a line whose first bytes are `head` and whose rest, unless
  // `whole`, is still to be read from `from`; CR LF ends it.
  void WriteLine(TextFile& out, TextFile& from, const std::string& head, bool whole);

  // Archive files: created, or continued where an earlier run left them.
  void OpenArchive(const LogRow& row, const LineDay& day);
  // `line` as ReadLineHead leaves LINETMP: `whole`, or the rest in `from`.
  void ArchiveLine(TextFile& archive, TextFile& from, std::string& line, bool whole);
  void CloseArchive(TextFile& archive);
  void EnterLevel(const std::string& level);
  // Reads an existing archive file into overlap_.bytes, or only its end
  // when it is long; answers where its first whole line there begins.
  std::size_t ReadArchiveTail(const std::string& name, const std::string& header);
  void IndexArchiveTail(std::size_t first);

  // Mutil lines that stand before the log's first marker line.
  void WriteUnmarkedLines(std::uint64_t marker_start);

  // Replacement helpers.
  void KeepStrayTemp(const LogRow& row);
  // Renames the temporary file to the first free name `name`.N.
  void SetTempAside(const std::string& name);
  // Copies what the main log holds beyond the read position into the
  // temporary file; answers whether anything came.
  bool CopyOn(TextFile& main, TextFile& temp, bool& past_ctrl_z);
  void CopyLateLines(TextFile& old_main, const std::string& main_name, bool& past_ctrl_z);
  void WriteTemp(const LogRow& row, const LineHead& boundary, bool& past_ctrl_z);
  // Puts the temporary file in the main log's place; without `may_replace`
  // the old log stays, as when its deletion is refused.
  void PutTempInPlace(const LogRow& row, bool& past_ctrl_z, bool may_replace);
  // Syncs, and copies what was added meanwhile, until the log stands still.
  void SettleTemp(TextFile& main, TextFile& temp, bool& past_ctrl_z);
  void RestoreFromTemp(const std::string& log_path);
  void WriteBoundaryLine(TextFile& main, TextFile& temp, const LineHead& boundary);
  bool TempStandsInLog(const std::string& temp_name, const std::string& log_name);
  bool LinesAgree(TextFile& temp, TextFile& log);
  void Fail(int code) { failures_.Fail(code); }
  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  // The run state. Capital names are the program's own; nothing prints them.
  //   field       holds                                  written by           read by
  //   PARM1       days to keep                           STARTUP              DATECHECK
  //   LOGDATE     the cutoff's date text                 DATECHECK            the readers
  //   run_year_   the year of the last mutil marker      READLOG              the server
  //               line (LYEAR as it carries over)                             readers
  //   entered_    the day directory entered, while the   CREATEDIRECTORIES,   the readers,
  //               reading row's archive file is open     GOBACKDIR            RESET*
  //               (BOOL, with LYEAR1 LMONTH1 LDAY1)
  //   NODE        number of the node log being handled   NODESCAN             MainName,
  //                                                                           TempName
  //   logs_       each row's files and presence flag     OpenFixedLogs,       their reader
  //               (LogFiles), in the table's order       NODESCAN, RESET*     and RESET*
  // What moves from step to step is passed along: a reader hands each
  // line's day (LineDay) to CREATEDIRECTORIES and the line it stopped at
  // (LineHead) to the replacement.
  Platform& os_;
  Failures failures_;
  TextFile OUTPUT{os_, failures_}, INPUT{os_, failures_};
  LogFiles logs_[7] = {{os_, failures_}, {os_, failures_}, {os_, failures_}, {os_, failures_},
                       {os_, failures_}, {os_, failures_}, {os_, failures_}};
  std::int32_t PARM1 = 0;
  std::string LOGDATE;
  std::string run_year_;
  std::optional<LineDay> entered_;
  std::int32_t NODE = 0;

  std::vector<std::string> params_;
  const LogRow* reading_ = &kMutilRow;
  std::string base_dir_;
  // The current log's archive files made so far, so a day that comes back
  // simply appends.
  std::set<std::string> archived_this_log_;

  // The last lines of an existing archive file and how far the lines now
  // coming for that day repeat them. Only the file's last kTailBytes, and of
  // them the last kTailLines lines, are compared, so any file is handled in
  // bounded memory; a line coming again that stands further back is written
  // again, never dropped.
  static constexpr std::size_t kTailBytes = 4 << 20;
  static constexpr std::size_t kTailLines = 1 << 17;
  struct Overlap {
    bool matching = false;
    bool last_partial = false;
    std::string bytes;  // the file's last bytes
    // Where each line stands in `bytes`: offset and length.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
    // Where the held lines stand in `lines`; the first is always an exact
    // copy of them, so they are written from there when they must be.
    std::vector<std::uint32_t> starts;
    std::size_t held = 0;  // lines that came and are held back
    std::size_t tail = 0;  // held lines that are the file's last lines
    std::string_view Line(std::size_t i) const {
      return std::string_view(bytes).substr(lines[i].first, lines[i].second);
    }
  } overlap_;
  // `next` is the line that ended the run of repeats, read as ArchiveLine's.
  void OverlapFinish(TextFile& archive, TextFile* from, const std::string* next, bool whole);

  // Mutil lines before the first marker line: where they start.
  bool unmarked_pending_ = false;
  std::uint64_t unmarked_from_ = 0;
  // The cutoff, read once: the comparison's second text is always LOGDATE.
  std::string cutoff_text_;
  std::int64_t cutoff_day_ = 0;
};

}  // namespace tarnwick
