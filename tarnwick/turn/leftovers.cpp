// What earlier runs left beside a main log: a temporary file that holds
// lines, under the name the next replacement needs.
#include "tarnwick/turn/leftovers.h"

#include "tarnwick/text/line_head.h"
#include "tarnwick/text/line_matcher.h"
#include "tarnwick/turn/log_table.h"

namespace tarnwick {

std::vector<std::string> Leftovers::ClearTempName(Dir logs, const std::string& name,
                                                  const std::string& log_name) {
  // A link, FIFO, device or directory in the temporary file's place is
  // never opened: it goes aside under a free name, the link itself renamed.
  std::vector<std::string> set_aside;
  const EntryKind there = os_.StatAt(logs, name);
  if (there == EntryKind::kMissing) return set_aside;
  if (there != EntryKind::kPlainFile) set_aside.push_back(SetTempAside(logs, name));
  if (os_.StatAt(logs, name) != EntryKind::kMissing) {
    if (std::optional<std::string> kept = KeepStrayTemp(logs, name, log_name)) {
      set_aside.push_back(std::move(*kept));
    }
  }
  return set_aside;
}

bool Leftovers::LinesAgree(TextFile& temp, TextFile& log, LineMatcher& run) {
  using Piece = TextFile::Piece;
  std::string temp_piece, log_piece;
  bool temp_cut_short = false;
  // The next line of each, compared a block at a time.
  auto next_lines_agree = [&](std::uint64_t) {
    for (;;) {
      temp_piece.clear();
      log_piece.clear();
      const Piece temp_end = temp.ReadLnPart(temp_piece, TextFile::kBufferSize);
      const Piece log_end = log.ReadLnPart(log_piece, TextFile::kBufferSize);
      const Agreement agreement = LineMatcher::Compare(temp_piece, temp_end, log_piece, log_end);
      if (agreement == Agreement::kSoFar) continue;
      temp_cut_short = temp_end == Piece::kCutShort;
      return agreement == Agreement::kSame;
    }
  };
  for (;;) {
    if (temp.Eof()) return true;
    if (log.Eof()) return false;
    if (!run.Take(next_lines_agree)) return false;
    // A line cut short is the file's last.
    if (temp_cut_short) return true;
  }
}

bool Leftovers::TempStandsInLog(Dir logs, const std::string& temp_name,
                                const std::string& log_name) {
  TextFile temp(os_, failures_), log(os_, failures_);
  temp.Assign(logs, temp_name);
  temp.Reset();
  if (temp.Eof()) {
    temp.Close();
    return true;
  }
  // The temporary file's first line as far as a line head goes: only log
  // lines that begin the same are compared in full.
  std::string first;
  const TextFile::Piece first_end = temp.ReadLnPart(first, kLineHead);
  log.Assign(logs, log_name);
  log.Reset();
  const bool found = FindTempInLog(temp, log, first, first_end);
  log.Close();
  temp.Close();
  return found;
}

bool Leftovers::FindTempInLog(TextFile& temp, TextFile& log, const std::string& first,
                              TextFile::Piece first_end) {
  using Piece = TextFile::Piece;
  // A file whose first line begins this many log lines without standing at
  // any of them is not compared further; it is kept, which is always safe.
  // The log is read on from each start in turn, never held.
  constexpr std::size_t kMaxTries = 16;
  LineMatcher run(LineMatcher::kLengthUnknown, false, kMaxTries);
  std::string head;
  bool found = false;
  for (std::uint64_t line_number = 0; !found && !run.exhausted(); ++line_number) {
    if (log.Eof()) break;
    const std::uint64_t line_start = log.Tell();
    head.clear();
    Piece head_end = log.ReadLnPart(head, kLineHead);
    if (LineMatcher::Compare(first, first_end, head, head_end) != Agreement::kDiffer) {
      run.Open(line_number);
      temp.Seek(0);
      log.Seek(line_start);
      found = LinesAgree(temp, log, run);
      if (found) break;
      run.Clear();
      log.Seek(line_start);
      head_end = Piece::kGoesOn;
    }
    if (head_end == Piece::kGoesOn) log.SkipLn();
  }
  return found;
}

std::optional<std::string> Leftovers::KeepStrayTemp(Dir logs, const std::string& name,
                                                    const std::string& log_name) {
  // A temporary file left by an earlier run: when all its lines still stand
  // in the main log it is a copy and may go; otherwise it may hold the only
  // copy of lines the main log was to keep. What follows a Ctrl-Z in it is
  // the main log's own tail, copied unread: the lines before it are what
  // the main log must hold.
  // It is removed rather than rewritten: given a read-only log's
  // permission bits, or made read-only since, it could not be rewritten,
  // and the log would wait for its turn night after night.
  if (TempStandsInLog(logs, name, log_name) && os_.DeleteAt(logs, name, ReadOnly::kDelete) == kOk) {
    return std::nullopt;
  }
  return SetTempAside(logs, name);
}

std::string Leftovers::SetTempAside(Dir logs, const std::string& name) {
  // Any entry under a name, a link to nowhere included, takes that name.
  std::string kept;
  for (int n = 1;; ++n) {
    kept = name + "." + std::to_string(n);
    if (os_.StatAt(logs, kept) == EntryKind::kMissing) break;
  }
  Check(os_.RenameAt(logs, name, kept));
  OUTPUT.WriteLn("Kept earlier temporary file as " + ShownName(kept));
  return kept;
}

void Leftovers::RestoreFromTemp(Dir logs, const std::string& log_name) {
  // A main log that is missing while its temporary file stands was deleted
  // by a run that then failed to rename, or died before it could: that file
  // holds the log's lines and takes its place before the log's turn, or the
  // log would be passed over (and with the mutil log, the year it gives the
  // server logs).
  const std::string temp_name = TempName(log_name);
  if (os_.StatAt(logs, temp_name) != EntryKind::kPlainFile) return;
  if (os_.StatAt(logs, log_name) != EntryKind::kMissing) return;
  Check(os_.RenameAt(logs, temp_name, log_name));
  OUTPUT.WriteLn("Restored " + ShownName(log_name) + " from its temporary file");
}

}  // namespace tarnwick
