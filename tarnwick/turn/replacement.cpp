// Main log replacement: the line the reader stopped at and every line after
// it go into the temporary file beside the main log, which then takes the
// main log's place.
#include "tarnwick/turn/replacement.h"

#include "tarnwick/turn/log_table.h"

namespace tarnwick {

Replaced Replacement::Replace(Dir logs, const std::string& log_name, TextFile& main, TextFile& temp,
                              const std::optional<LineHead>& boundary) {
  if (!boundary) {
    // No line of it was archived: the main log stays exactly as it is.
    main.Close();
    return {LogOutcome::kKeptWhole, 0, {}};
  }
  temp.Assign(logs, TempName(log_name));
  Swap swap{logs, main, temp, log_name};
  // The file read, which alone may be replaced: a log the board made anew
  // meanwhile holds lines this run never read.
  const Result<FileId> read = os_.IdentifyFile(main.handle());
  Check(read.code);
  swap.read = read.value;
  const int owned = WriteTemp(swap, *boundary);
  // The board must go on writing its log as before: a new log it could not
  // write takes no old one's place. A log gone meanwhile has no owner to
  // keep.
  const LogOutcome outcome = PutTempInPlace(swap, owned == kOk || owned == kFileNotFound);
  return {outcome, swap.lines, std::move(swap.set_aside)};
}

void Replacement::SetAside(Swap& swap, std::vector<std::string> names) {
  for (std::string& name : names) swap.set_aside.push_back(std::move(name));
}

Replaced Replacement::PutInFront(Dir logs, const std::string& log_name, TextFile& main,
                                 TextFile& temp,
                                 const std::function<std::uint64_t(TextFile&)>& write_front,
                                 const std::optional<std::string>& repeated_line) {
  temp.Assign(logs, TempName(log_name));
  Swap swap{logs, main, temp, log_name};
  // Anything but a plain file in the log's place (a link, a directory) is
  // refused when it is opened: nothing is put in its place.
  const bool present = os_.StatAt(logs, log_name) != EntryKind::kMissing;
  if (present) {
    main.Assign(logs, log_name);
    main.Reset();
    const Result<FileId> read = os_.IdentifyFile(main.handle());
    Check(read.code);
    swap.read = read.value;
  }
  StartTemp(swap);
  swap.lines += write_front(temp);
  if (present) {
    if (repeated_line) PassRepeatedLine(swap, *repeated_line);
    const int owned = FinishTemp(swap);
    const LogOutcome outcome = PutTempInPlace(swap, owned == kOk || owned == kFileNotFound);
    return {outcome, swap.lines, std::move(swap.set_aside)};
  }
  // Nothing to swap with: the new log takes the free name, which the
  // rename never takes from a log the board made meanwhile.
  temp.Sync(TextFile::SyncScope::kFileSystem);
  temp.Close();
  if (os_.RenameAt(logs, temp.name(), log_name) != kOk) {
    TellNotRenamed(swap);
    return {LogOutcome::kTempHoldsMore, swap.lines, std::move(swap.set_aside)};
  }
  return {LogOutcome::kReplaced, swap.lines, std::move(swap.set_aside)};
}

void Replacement::PassRepeatedLine(Swap& swap, const std::string& line) {
  TextFile& main = swap.main;
  if (main.Eof()) return;
  std::string first;
  const TextFile::Piece end = main.ReadLnPart(first, line.size() + 1);
  if (end != TextFile::Piece::kGoesOn && first == line) return;
  main.Seek(0);
}

void Replacement::StartTemp(Swap& swap) {
  SetAside(swap, leftovers_.ClearTempName(swap.logs, swap.temp.name(), swap.main_name));
  swap.temp.Rewrite();
}

int Replacement::WriteTemp(Swap& swap, const LineHead& boundary) {
  StartTemp(swap);
  WriteBoundaryLine(swap, boundary);
  return FinishTemp(swap);
}

int Replacement::FinishTemp(Swap& swap) {
  TextFile& main = swap.main;
  TextFile& temp = swap.temp;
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

LogOutcome Replacement::PutTempInPlace(Swap& swap, bool may_replace) {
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
    if (late_kept) return LogOutcome::kReplaced;
    OUTPUT.WriteLn("Could not delete file");
    return LogOutcome::kTempHoldsMore;
  }
  if (swapped == kNotRenamed) {
    // The old log went, but the board made a new one in the instant before
    // ours could take its name: the temporary file holds the lines that
    // new log lacks, and stays beside it.
    TellNotRenamed(swap);
    return LogOutcome::kTempHoldsMore;
  }

  // A swap that was refused (a read-only log, one another program holds
  // open for writing, one made anew since it was read, or one whose owner
  // the new log could not be given) is a deletion that was refused: the old
  // log stays, and the temporary file beside it with every line. Where
  // there is no swap, only the file read is deleted, never one made anew
  // in its place since.
  const bool deleted = swapped == kNotSupported &&
                       os_.DeleteAt(logs, main_name, ReadOnly::kRefuse, &swap.read) == kOk;
  if (!deleted) OUTPUT.WriteLn("Could not delete file");
  if (!may_replace || os_.RenameAt(logs, temp_name, main_name) != kOk) {
    TellNotRenamed(swap);
    // Once the old log is deleted, its kept lines are the temporary
    // file's alone.
    return deleted ? LogOutcome::kTempHoldsMore : LogOutcome::kTempSetAside;
  }
  // The temporary file took the name: the old log was deleted, or had gone.
  return LogOutcome::kReplaced;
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
  SetAside(swap, leftovers_.ClearTempName(swap.logs, swap.temp.name(), swap.main_name));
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
      ++swap.lines;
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
  ++swap.lines;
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

}  // namespace tarnwick
