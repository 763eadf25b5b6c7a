// Main log replacement: the line the reader stopped at and every line after
// it go into the temporary file beside the main log, which then takes the
// main log's place.
#include "tarnwick/archive/logset.h"

namespace tarnwick {

void RunState::ReplaceMainLog(const LogRow& row) {
  TextFile& main = this->*row.main;
  TextFile& temp = this->*row.temp;
  if (BOOL) CloseArchive(this->*row.archive);
  GOBACKDIR();
  Fail(os_.ChangeDir("logs"));
  failures_.IOCHECK();
  if (row.layout == Layout::kNode) NODEBAK.Assign(TempName(row));

  if (keep_whole_log_ && &row == &kMutilRow) {
    // No line of it was archived: the main log stays exactly as it is.
    main.Close();
    failures_.IOCHECK();
  } else {
    if (os_.FileExists(temp.name())) KeepStrayTemp(row, main);
    temp.Rewrite();
    failures_.IOCHECK();
    temp.WriteLn(LINETMP);
    failures_.IOCHECK();
    for (;;) {
      const bool at_end = main.Eof();
      failures_.IOCHECK();
      if (at_end) break;
      main.ReadLn(LINETMP);
      failures_.IOCHECK();
      temp.WriteLn(LINETMP);
      failures_.IOCHECK();
    }
    // Bytes behind a Ctrl-Z are no lines, but they are the sysop's: they
    // travel on unchanged rather than die with the old main log.
    if (main.StoppedAtCtrlZ()) {
      main.CopyRestTo(temp);
      failures_.IOCHECK();
    }
    temp.Close();
    failures_.IOCHECK();
    main.Close();
    failures_.IOCHECK();

    const std::string main_name = MainName(row);
    if (os_.Delete(main_name) != kOk) {
      OUTPUT.WriteLn("Could not delete file");
      failures_.IOCHECK();
    }
    if (os_.Rename(temp.name(), main_name) != kOk) {
      OUTPUT.WriteLn("Could not rename file");
      failures_.IOCHECK();
      std::string answer;
      INPUT.ReadLn(answer);
      failures_.IOCHECK();
    }
  }
  Fail(os_.ChangeDir(base_dir_));
  failures_.IOCHECK();
  this->*row.present = false;
}

void RunState::KeepStrayTemp(const LogRow& row, TextFile& main) {
  (void)row;
  (void)main;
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
