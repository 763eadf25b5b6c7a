// The set of logs a run handles and the run state that every procedure of
// the job shares. One RunState is one run: the fields carry the names the
// program has always used, and the parameterless procedures are its members.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwick/archive/textfile.h"
#include "tarnwick/failure.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

class RunState;

/// How a log's lines carry their date.
enum class Layout { kMutil, kServer, kNode };

/// One row of the log table: everything that tells one log from another.
struct LogRow {
  const char* name;  // main log's name without ".log"; "node" for the node logs
  Layout layout;
  TextFile RunState::*main;
  TextFile RunState::*archive;
  TextFile RunState::*temp;
  bool RunState::*present;
  int rule_width;  // of the rule in the archive header
};

/// The seven rows in the order of handling; the last serves every node log.
extern const LogRow kLogTable[7];
inline const LogRow& kMutilRow = kLogTable[0];
inline const LogRow& kBinkpRow = kLogTable[1];
inline const LogRow& kFidopollRow = kLogTable[2];
inline const LogRow& kTelnetRow = kLogTable[3];
inline const LogRow& kEventsRow = kLogTable[4];
inline const LogRow& kNntpRow = kLogTable[5];
inline const LogRow& kNodeRow = kLogTable[6];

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

  // Archive tree.
  void CREATEDIRECTORIES();
  void GOBACKDIR();

  // Readers.
  void READLOG();
  void READBINK();
  void READFIDO();
  void READTELNET();
  void READEVENTS();
  void READNNTP();
  void READNODE();

  // Main log replacements.
  void RESETMUTIL();
  void RESETBINK();
  void RESETFIDO();
  void RESETTELNET();
  void RESETEVENTS();
  void RESETNNTP();
  void RESETNODE();

  /// The row whose log is being read: its archive file is the one a day
  /// directory entered gets. The mutil log is read first.
  const LogRow& reading() const { return *reading_; }
  void set_reading(const LogRow& row) { reading_ = &row; }

  // The run state. The names are the program's own; nothing prints them.
  //   field          holds                                 written by            read by
  //   PARM1          days to keep                          STARTUP               DATECHECK
  //   LOGDATE        the cutoff's date text                DATECHECK             the readers
  //   LINETMP        head of the line just read; after a   ReadLineHead          the readers,
  //                  reader stopped, the boundary line                           WriteBoundaryLine
  //   LYEAR LMONTH   levels of the current line's day      the readers           CREATEDIRECTORIES
  //   LDAY
  //   LYEAR1 LMONTH1 levels of the day directory entered   CREATEDIRECTORIES     EnterLineDay
  //   LDAY1
  //   BOOL           a day directory is entered and the    CREATEDIRECTORIES,    the readers,
  //                  reading row's archive file is open    GOBACKDIR             RESET*
  //   NODE           number of the node log being handled  NODESCAN              MainName, TempName
  //   BMUTIL..BNODE  the log is there and still to handle  OpenFixedLogs,        Main, NODESCAN,
  //                                                        NODESCAN, RESET*      CREATEDIRECTORIES
  // Each row's three files: its main log (LOGFILE, SERVBINK, ...), opened at
  // the start and read by its reader; its archive file (BAKFILE, BAKBINK,
  // ...), opened by CREATEDIRECTORIES for the row being read and written line
  // by line; its temporary file (MUTILBAK, BINKBAK, ...), written by RESET*
  // and put in the main log's place.
  std::int32_t PARM1 = 0;
  std::string LOGDATE, LINETMP, LMONTH, LDAY, LDAY1, LYEAR;
  std::string LYEAR1, LMONTH1;
  std::int32_t NODE = 0;
  bool BOOL = false;
  bool BMUTIL = false, BBINK = false, BFIDO = false, BTEL = false, BEVENT = false, BNNTP = false;
  bool BNODE = false;

  Platform& os_;
  Failures failures_;
  TextFile OUTPUT{os_, failures_}, INPUT{os_, failures_};
  TextFile LOGFILE{os_, failures_}, BAKFILE{os_, failures_}, MUTILBAK{os_, failures_};
  TextFile SERVBINK{os_, failures_}, BAKBINK{os_, failures_}, BINKBAK{os_, failures_};
  TextFile FIDOPOLL{os_, failures_}, BAKFIDO{os_, failures_}, FIDOBAK{os_, failures_};
  TextFile SERVTEL{os_, failures_}, BAKTEL{os_, failures_}, TELBAK{os_, failures_};
  TextFile SERVEVEN{os_, failures_}, BAKEVENT{os_, failures_}, EVENTBAK{os_, failures_};
  TextFile SERVNNTP{os_, failures_}, BAKNNTP{os_, failures_}, NNTPBAK{os_, failures_};
  TextFile NODEFILE{os_, failures_}, BAKNODE{os_, failures_}, NODEBAK{os_, failures_};

 private:
  struct Halt {};  // the usage screen ends the run

  // The shared procedures behind the entry points.
  void ReadDatedLog(const LogRow& row);
  // Enters the day directory of the current line, leaving another one
  // first; answers whether a directory was entered.
  bool EnterLineDay(TextFile& archive);
  // Reads past separator lines; answers false when one ended the log.
  bool PassSeparators(TextFile& log);
  void ReplaceMainLog(const LogRow& row);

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
  // Reads the next line of `log` into LINETMP, as far as kLineHead bytes.
  void ReadLineHead(TextFile& log);
  // Reads past what LINETMP did not take of its line.
  void SkipLineRest(TextFile& log);
  bool HoldsMarker(TextFile& log);
  // Writes a line whose first bytes are `head` and whose rest, unless
  // `whole`, is still to be read from `from`; CR LF ends it.
  void WriteLine(TextFile& out, TextFile& from, const std::string& head, bool whole);

  // Archive files: created, or continued where an earlier run left them.
  void OpenArchive(const LogRow& row);
  // `line` as ReadLineHead leaves LINETMP: `whole`, or the rest in `from`.
  void ArchiveLine(TextFile& archive, TextFile& from, std::string& line, bool whole);
  void CloseArchive(TextFile& archive);
  void EnterLevel(const std::string& level);
  // Closes the held month directory; the next day is walked to from `logs`.
  void LeaveMonthDir();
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
  void WriteTemp(const LogRow& row, bool& past_ctrl_z);
  // Puts the temporary file in the main log's place; without `may_replace`
  // the old log stays, as when its deletion is refused.
  void PutTempInPlace(const LogRow& row, bool& past_ctrl_z, bool may_replace);
  // Syncs, and copies what was added meanwhile, until the log stands still.
  void SettleTemp(TextFile& main, TextFile& temp, bool& past_ctrl_z);
  void RestoreFromTemp(const std::string& log_path);
  void WriteBoundaryLine(TextFile& main, TextFile& temp);
  bool TempStandsInLog(const std::string& temp_name, const std::string& log_name);
  bool LinesAgree(TextFile& temp, TextFile& log);
  void Fail(int code) { failures_.Fail(code); }
  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  std::vector<std::string> params_;
  const LogRow* reading_ = &kMutilRow;
  std::string base_dir_;
  // The current log's archive files made so far, so a day that comes back
  // simply appends.
  std::set<std::string> archived_this_log_;
  // The directory the day levels of LYEAR1/LMONTH1 stand in, held open while
  // a log is read: the next day of the same month is entered from it rather
  // than walked to again from `logs`. -1 while none is held.
  Handle month_dir_ = -1;
  std::string month_dir_year_, month_dir_month_;

  // The line LINETMP begins: whether it holds all of it, and where in its
  // log the rest begins when not.
  bool line_whole_ = true;
  std::uint64_t line_rest_at_ = 0;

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
  bool keep_whole_log_ = false;
  // The cutoff, read once: the comparison's second text is always LOGDATE.
  std::string cutoff_text_;
  std::int64_t cutoff_day_ = 0;
};

}  // namespace tarnwick
