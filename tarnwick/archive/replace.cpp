// Main log replacement: the line the reader stopped at and every line after
// it go into the temporary file beside the main log, which then takes the
// main log's place.
#include "tarnwick/archive/replace.h"

namespace tarnwick {

void Replacement::Replace(Dir logs, const LogTurn& turn, const std::optional<LineHead>& boundary) {
  TextFile& main = turn.files.main;
  if (!boundary) {
    // No line of it was archived: the main log stays exactly as it is.
    main.Close();
    return;
  }
  turn.files.temp.Assign(logs, TempName(turn.name));
  Swap swap{logs, main, turn.files.temp, turn.name};
  // The file read, which alone may be replaced: a log the board made anew
  // meanwhile holds lines this run never read.
  const Result<FileId> read = os_.IdentifyFile(main.handle());
  Check(read.code);
  swap.read = read.value;
  const int owned = WriteTemp(swap, *boundary);
  // The board must go on writing its log as before: a new log it could not
  // write takes no old one's place. A log gone meanwhile has no owner to
  // keep.
  PutTempInPlace(swap, owned == kOk || owned == kFileNotFound);
}

int Replacement::WriteTemp(Swap& swap, const LineHead& boundary) {
  TextFile& main = swap.main;
  TextFile& temp = swap.temp;
  ClearTempName(swap);
  temp.Rewrite();
  WriteBoundaryLine(swap, boundary);
  CopyOn(swap, main, temp);
  SettleTemp(swap);
  // Given through the handle still open: nothing can stand in the file's
  // place between writing it and giving it away.
  const int owned = os_.CopyOwnership(swap.logs, swap.main_name, temp.handle());
  const Result<FileId> written = os_.IdentifyFile(temp.handle());
  Check(written.code);
  swap.written = written.value;
  temp.Close();
  return owned;
}

void Replacement::ClearTempName(const Swap& swap) {
  const std::string& name = swap.temp.name();
  // A link, FIFO, device or directory in the temporary file's place is
  // never opened: it goes aside under a free name, the link itself renamed.
  const EntryKind there = os_.StatAt(swap.logs, name);
  if (there == EntryKind::kMissing) return;
  if (there != EntryKind::kPlainFile) SetTempAside(swap.logs, name);
  if (os_.StatAt(swap.logs, name) != EntryKind::kMissing) KeepStrayTemp(swap);
}

void Replacement::PutTempInPlace(Swap& swap, bool may_replace) {
  TextFile& main = swap.main;
  const Dir logs = swap.logs;
  const std::string& temp_name = swap.temp.name();
  const std::string& main_name = swap.main_name;
  // Where the platform can swap the new main log in at one stroke, the
  // board never finds the log missing, and what it appended to the old one
  // after the last look is still read from our open handle.
  const int swapped =
      may_replace ? os_.ReplaceFileAt(logs, temp_name, main_name, swap.read) : kAccessDenied;
  const bool late_kept = swapped != kOk || CopyLateLines(swap);
  main.Close();
  if (swapped == kOk) {
    if (!late_kept) OUTPUT.WriteLn("Could not delete file");
    return;
  }
  if (swapped == kNotRenamed) {
    // The old log went, but the board made a new one in the instant before
    // ours could take its name: the temporary file holds the lines that
    // new log lacks, and stays beside it.
    TellNotRenamed(swap);
    return;
  }

  // A swap that was refused (a read-only log, one another program holds
  // open for writing, one made anew since it was read, or one whose owner
  // the new log could not be given) is a deletion that was refused: the old
  // log stays, and the temporary file beside it with every line. Where
  // there is no swap, only the file read is deleted, never one made anew
  // in its place since.
  if (swapped != kNotSupported ||
      os_.DeleteAt(logs, main_name, ReadOnly::kRefuse, &swap.read) != kOk) {
    OUTPUT.WriteLn("Could not delete file");
  }
  if (!may_replace || os_.RenameAt(logs, temp_name, main_name) != kOk) TellNotRenamed(swap);
}

void Replacement::TellNotRenamed(const Swap& swap) {
  // It may have been given a read-only log's permission bits: a later run
  // must still be able to rewrite it, and the board to write it once it
  // stands in for a missing log.
  const int writable = os_.LetOwnerWrite(swap.logs, swap.temp.name());
  if (writable != kFileNotFound) Check(writable);
  OUTPUT.WriteLn("Could not rename file");
  INPUT.SkipLn();
}

bool Replacement::CopyLateLines(Swap& swap) {
  TextFile& old_main = swap.main;
  TextFile late(os_, failures_);
  late.Assign(swap.logs, swap.main_name);
  late.WriteEachLineOut();
  bool into_log = true;
  // A writer that opened the old log just before the swap may still append
  // to it; once no other program has it open nothing more can come. One
  // that opened it in the very instant of the last look is looked for again.
  // The new log is opened only when there is something to add to it.
  constexpr int kMaxLooks = 3;
  for (int look = 1; look <= kMaxLooks; ++look) {
    (void)os_.AwaitSoleOpener(old_main.handle());
    if (old_main.AtFileEnd()) break;
    if (!late.IsOpen()) into_log = OpenForLateLines(swap, late);
    CopyOn(swap, old_main, late);
  }
  if (late.IsOpen()) {
    // The late lines are the board's own writes: the new log was last
    // written when the old one was, after them.
    late.TakeModifiedTime(old_main);
    late.Sync(TextFile::SyncScope::kFile);
    late.Close();
  }
  return into_log;
}

bool Replacement::OpenForLateLines(Swap& swap, TextFile& late) {
  if (os_.StatAt(swap.logs, swap.main_name) == EntryKind::kPlainFile) {
    late.Append();
    const Result<FileId> opened = os_.IdentifyFile(late.handle());
    Check(opened.code);
    if (opened.value == swap.written) return true;
    late.Close();
  }
  // The new log was itself moved away or replaced since the swap: the late
  // lines are written to nobody else's file, but kept as a stray copy.
  ClearTempName(swap);
  late.Assign(swap.logs, swap.temp.name());
  late.Rewrite();
  return false;
}

bool Replacement::CopyOn(Swap& swap, TextFile& main, TextFile& temp) {
  const std::uint64_t from = main.Tell();
  if (!swap.past_ctrl_z) {
    for (;;) {
      if (main.Eof()) break;
      main.CopyLnTo(temp);
      temp.WriteLn();
    }
    swap.past_ctrl_z = main.StoppedAtCtrlZ();
  }
  // Bytes behind a Ctrl-Z are no lines, but they are the sysop's: they
  // travel on unchanged rather than die with the old main log.
  if (swap.past_ctrl_z) {
    main.CopyRestTo(temp);
  }
  return main.Tell() != from;
}

void Replacement::SettleTemp(Swap& swap) {
  TextFile& main = swap.main;
  TextFile& temp = swap.temp;
  // The deletion that follows must not outrun the disk: the temporary file
  // and the archive files written for this log reach stable storage first,
  // or a power cut could leave a shortened log whose archived lines never
  // got there. Where one sync reaches the whole file system it also takes
  // the archive files, which were then closed without a sync of their own.
  //
  // The bulletin board may still be appending to the main log: on POSIX no
  // share mode stops it. What it added since the copy reached the end is
  // copied too, until a look after the sync finds nothing new; a line can
  // then only be lost if it lands between that look and the deletion. A
  // writer that never pauses is given a bounded number of rounds.
  //
  // Each sync takes with it the main log's last-write time, given to the
  // temporary file after its last write: a server line's year is read from
  // the time the board last wrote its log, and the line kept on top of the
  // new log must read the same year on the next night as on this one.
  constexpr int kMaxRounds = 100;
  for (int round = 1;; ++round) {
    temp.TakeModifiedTime(main);
    temp.Sync(TextFile::SyncScope::kFileSystem);
    if (!CopyOn(swap, main, temp)) return;
    if (round == kMaxRounds) {
      temp.TakeModifiedTime(main);
      temp.Sync(TextFile::SyncScope::kFileSystem);
      return;
    }
  }
}

void Replacement::WriteBoundaryLine(Swap& swap, const LineHead& boundary) {
  TextFile& main = swap.main;
  TextFile& temp = swap.temp;
  if (boundary.whole) {
    temp.WriteLn(boundary.text);
    return;
  }
  // A line longer than its head: the rest is read again from the log.
  temp.Write(boundary.text);
  main.Seek(boundary.rest_at);
  main.CopyLnTo(temp);
  temp.WriteLn();
}

bool Replacement::LinesAgree(TextFile& temp, TextFile& log, LineMatcher& run) {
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

bool Replacement::TempStandsInLog(Dir logs, const std::string& temp_name,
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

bool Replacement::FindTempInLog(TextFile& temp, TextFile& log, const std::string& first,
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

void Replacement::KeepStrayTemp(const Swap& swap) {
  // A temporary file left by an earlier run: when all its lines still stand
  // in the main log it is a copy and may go; otherwise it may hold the only
  // copy of lines the main log was to keep. What follows a Ctrl-Z in it is
  // the main log's own tail, copied unread: the lines before it are what
  // the main log must hold.
  // It is removed rather than rewritten: given a read-only log's
  // permission bits, or made read-only since, it could not be rewritten,
  // and the log would wait for its turn night after night.
  const std::string name = swap.temp.name();
  if (TempStandsInLog(swap.logs, name, swap.main_name) &&
      os_.DeleteAt(swap.logs, name, ReadOnly::kDelete) == kOk) {
    return;
  }
  SetTempAside(swap.logs, name);
}

void Replacement::SetTempAside(Dir logs, const std::string& name) {
  // Any entry under a name, a link to nowhere included, takes that name.
  std::string kept;
  for (int n = 1;; ++n) {
    kept = name + "." + std::to_string(n);
    if (os_.StatAt(logs, kept) == EntryKind::kMissing) break;
  }
  Check(os_.RenameAt(logs, name, kept));
  OUTPUT.WriteLn("Kept earlier temporary file as " + ShownName(kept));
}

void Replacement::RestoreFromTemp(Dir logs, const std::string& log_name) {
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
