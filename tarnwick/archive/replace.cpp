// Main log replacement: the line the reader stopped at and every line after
// it go into the temporary file beside the main log, which then takes the
// main log's place.
#include "tarnwick/archive/logset.h"

namespace tarnwick {

void RunState::ReplaceMainLog(const LogRow& row) {
  if (BOOL) CloseArchive(this->*row.archive);
  GOBACKDIR();
  Fail(os_.ChangeDir("logs"));
  failures_.IOCHECK();
  if (row.layout == Layout::kNode) NODEBAK.Assign(TempName(row));
  if (keep_whole_log_ && &row == &kMutilRow) {
    // No line of it was archived: the main log stays exactly as it is.
    (this->*row.main).Close();
    failures_.IOCHECK();
  } else {
    bool past_ctrl_z = false;
    WriteTemp(row, past_ctrl_z);
    PutTempInPlace(row, past_ctrl_z);
  }
  Fail(os_.ChangeDir(base_dir_));
  failures_.IOCHECK();
  this->*row.present = false;
  // Archive names carry the log's name: no later log meets these again.
  archived_this_run_.clear();
}

void RunState::WriteTemp(const LogRow& row, bool& past_ctrl_z) {
  TextFile& main = this->*row.main;
  TextFile& temp = this->*row.temp;
  if (os_.FileExists(temp.name())) KeepStrayTemp(row);
  temp.Rewrite();
  failures_.IOCHECK();
  temp.WriteLn(LINETMP);
  failures_.IOCHECK();
  CopyOn(main, temp, past_ctrl_z);
  SettleTemp(main, temp, past_ctrl_z);
  temp.Close();
  failures_.IOCHECK();
}

void RunState::PutTempInPlace(const LogRow& row, bool& past_ctrl_z) {
  TextFile& main = this->*row.main;
  const std::string& temp_name = (this->*row.temp).name();
  const std::string main_name = MainName(row);
  // Where the platform can swap the new main log in at one stroke, the
  // board never finds the log missing, and what it appended to the old one
  // after the last look is still read from our open handle.
  const int swapped = os_.ReplaceFile(temp_name, main_name);
  if (swapped == kOk) CopyLateLines(main, main_name, past_ctrl_z);
  main.Close();
  failures_.IOCHECK();
  if (swapped == kOk) return;

  // A swap that was refused (a read-only log, or one another program holds
  // open for writing) is a deletion that was refused.
  if (swapped != kNotSupported || os_.Delete(main_name) != kOk) {
    OUTPUT.WriteLn("Could not delete file");
    failures_.IOCHECK();
  }
  if (os_.Rename(temp_name, main_name) != kOk) {
    OUTPUT.WriteLn("Could not rename file");
    failures_.IOCHECK();
    std::string answer;
    INPUT.ReadLn(answer);
    failures_.IOCHECK();
  }
}

void RunState::CopyLateLines(TextFile& old_main, const std::string& main_name, bool& past_ctrl_z) {
  TextFile late(os_, failures_);
  late.Assign(main_name);
  late.WriteEachLineOut();
  late.Append();
  failures_.IOCHECK();
  // A writer that opened the old log just before the swap may still append
  // to it; once no other program has it open nothing more can come. One
  // that opened it in the very instant of the last look is looked for again.
  constexpr int kMaxLooks = 3;
  bool copied = false;
  for (int look = 1; look <= kMaxLooks; ++look) {
    (void)os_.AwaitSoleOpener(old_main.handle());
    if (!CopyOn(old_main, late, past_ctrl_z)) break;
    copied = true;
  }
  if (copied) {
    late.Sync(TextFile::SyncScope::kFile);
    failures_.IOCHECK();
  }
  late.Close();
  failures_.IOCHECK();
}

bool RunState::CopyOn(TextFile& main, TextFile& temp, bool& past_ctrl_z) {
  const std::uint64_t from = main.Tell();
  if (!past_ctrl_z) {
    for (;;) {
      const bool at_end = main.Eof();
      failures_.IOCHECK();
      if (at_end) break;
      main.ReadLn(LINETMP);
      failures_.IOCHECK();
      temp.WriteLn(LINETMP);
      failures_.IOCHECK();
    }
    past_ctrl_z = main.StoppedAtCtrlZ();
  }
  // Bytes behind a Ctrl-Z are no lines, but they are the sysop's: they
  // travel on unchanged rather than die with the old main log.
  if (past_ctrl_z) {
    main.CopyRestTo(temp);
    failures_.IOCHECK();
  }
  return main.Tell() != from;
}

void RunState::SettleTemp(TextFile& main, TextFile& temp, bool& past_ctrl_z) {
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
  constexpr int kMaxRounds = 100;
  for (int round = 1;; ++round) {
    temp.Sync(TextFile::SyncScope::kFileSystem);
    failures_.IOCHECK();
    if (!CopyOn(main, temp, past_ctrl_z)) return;
    if (round == kMaxRounds) {
      temp.Sync(TextFile::SyncScope::kFileSystem);
      failures_.IOCHECK();
      return;
    }
  }
}

bool RunState::LinesStandInLog(const std::vector<std::string>& lines, bool last_partial,
                               const std::string& log_name) {
  if (lines.empty()) return true;
  // Knuth-Morris-Pratt over whole lines; a last line cut short matches the
  // log line it is the beginning of, so it is looked at after the others.
  const std::size_t exact = last_partial ? lines.size() - 1 : lines.size();
  std::vector<std::size_t> fallback(exact + 1, 0);
  for (std::size_t i = 1, k = 0; i < exact; ++i) {
    while (k > 0 && lines[i] != lines[k]) k = fallback[k];
    if (lines[i] == lines[k]) ++k;
    fallback[i + 1] = k;
  }
  TextFile probe(os_, failures_);
  probe.Assign(log_name);
  probe.Reset();
  failures_.IOCHECK();
  bool found = false, check_partial = exact == 0;
  std::size_t k = 0;  // lines matched so far
  std::string line;
  for (;;) {
    const bool at_end = probe.Eof();
    failures_.IOCHECK();
    if (at_end) break;
    probe.ReadLn(line);
    failures_.IOCHECK();
    if (check_partial && line.starts_with(lines.back())) {
      found = true;
      break;
    }
    check_partial = exact == 0;
    while (k > 0 && line != lines[k]) k = fallback[k];
    if (k < exact && line == lines[k]) ++k;
    if (k == exact && exact > 0) {
      if (!last_partial) {
        found = true;
        break;
      }
      check_partial = true;
      k = fallback[k];
    }
  }
  probe.Close();
  failures_.IOCHECK();
  return found;
}

void RunState::KeepStrayTemp(const LogRow& row) {
  // A temporary file left by an earlier run: when all its lines still stand
  // in the main log it is a copy and may go; otherwise it may hold the only
  // copy of lines the main log was to keep.
  const std::string name = (this->*row.temp).name();
  std::string bytes = ReadWholeFile(name);
  // What follows a Ctrl-Z is the main log's own tail, copied unread: the
  // lines before it are what the main log must hold.
  const std::size_t ctrl_z = bytes.find(TextFile::kCtrlZ);
  if (ctrl_z != std::string::npos) bytes.erase(ctrl_z);
  bool last_partial = false;
  const std::vector<std::string> lines = SplitLines(bytes, last_partial);
  if (LinesStandInLog(lines, last_partial, MainName(row))) return;
  std::string kept;
  for (int n = 1;; ++n) {
    kept = name + "." + std::to_string(n);
    if (!os_.FileExists(kept) && !os_.DirExists(kept)) break;
  }
  Fail(os_.Rename(name, kept));
  failures_.IOCHECK();
  OUTPUT.WriteLn("Kept earlier temporary file as logs\\" + kept);
  failures_.IOCHECK();
}

void RunState::RestoreFromTemp(const std::string& log_path) {
  // A main log that is missing while its temporary file stands was deleted
  // by a run that then failed to rename, or died before it could: that file
  // holds the log's lines and takes its place before the log's turn, or the
  // log would be passed over (and with the mutil log, the year it gives the
  // server logs).
  const std::string temp_path = log_path.substr(0, log_path.size() - 4) + ".bak";
  if (!os_.FileExists(temp_path)) return;
  if (os_.FileExists(log_path) || os_.DirExists(log_path)) return;
  Fail(os_.Rename(temp_path, log_path));
  failures_.IOCHECK();
  OUTPUT.WriteLn("Restored " + log_path + " from its temporary file");
  failures_.IOCHECK();
}

void RunState::RESETMUTIL() {
  Failures::Frame frame(failures_, "RESETMUTIL");
  ReplaceMainLog(kLogTable[0]);
}

void RunState::RESETBINK() {
  Failures::Frame frame(failures_, "RESETBINK");
  ReplaceMainLog(kLogTable[1]);
}

void RunState::RESETFIDO() {
  Failures::Frame frame(failures_, "RESETFIDO");
  ReplaceMainLog(kLogTable[2]);
}

void RunState::RESETTELNET() {
  Failures::Frame frame(failures_, "RESETTELNET");
  ReplaceMainLog(kLogTable[3]);
}

void RunState::RESETEVENTS() {
  Failures::Frame frame(failures_, "RESETEVENTS");
  ReplaceMainLog(kLogTable[4]);
}

void RunState::RESETNNTP() {
  Failures::Frame frame(failures_, "RESETNNTP");
  ReplaceMainLog(kLogTable[5]);
}

void RunState::RESETNODE() {
  Failures::Frame frame(failures_, "RESETNODE");
  ReplaceMainLog(kNodeRow);
}

}  // namespace tarnwick
