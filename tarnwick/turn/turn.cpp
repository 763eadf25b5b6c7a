#include "tarnwick/turn/turn.h"

#include <new>

#include "tarnwick/turn/log_reader.h"

namespace tarnwick {

Turn::Turn(const TurnNeeds& needs, const LogRow& row, std::int32_t number, TextFile& main,
           const std::string& run_year)
    : needs_(needs),
      row_(row),
      name_(LogName(row, number)),
      main_(main),
      run_year_(run_year),
      temp_(needs.os, needs.failures) {}

void Turn::Fail(TurnReport& report, std::optional<ArchiveFile>& archive, const char* step,
                std::uint64_t lines_read) {
  // A failure ends the run: whole lines written so far reach the disk,
  // and nothing is checked any more.
  if (archive) report.days = archive->Abandon();
  temp_.Abandon();
  report.outcome = LogOutcome::kNotHandled;
  report.failure =
      TurnFailure{step, step == row_.read_label ? lines_read : 0, std::current_exception()};
}

TurnReport Turn::Take() {
  TurnReport report;
  report.log = name_;
  std::uint64_t lines_read = 0;
  // The archive file lives for the turn: made once the log is open, whose
  // permission bits a new one takes.
  std::optional<ArchiveFile> archive;
  const char* step = row_.scan_label != nullptr ? row_.scan_label : row_.read_label;
  try {
    // A log the scan finds is opened there, under the scan's label.
    if (row_.opening == Opening::kWhenFound) main_.Reset();
    step = row_.read_label;
    LogReading reading;
    {
      Failures::Frame frame(needs_.failures, row_.read_label);
      if (row_.opening == Opening::kByReader) main_.Reset();
      archive.emplace(needs_.os, needs_.failures, needs_.days, needs_.logs, name_, row_.rule_width,
                      main_.handle());
      LogReader reader(needs_.failures, needs_.cutoff, *archive);
      reading = reader.Read(row_.layout, main_, run_year_, lines_read);
    }
    step = row_.reset_label;
    Replaced replaced;
    {
      Failures::Frame frame(needs_.failures, row_.reset_label);
      // The reader is done with the log once its last day is let go.
      report.days = archive->Close();
      Replacement replacement(needs_.os, needs_.failures, needs_.out, needs_.in);
      replaced = replacement.Replace(needs_.logs, name_, main_, temp_, reading.boundary);
    }
    report.outcome = replaced.outcome;
    report.set_aside = std::move(replaced.set_aside);
    report.year = std::move(reading.year);
    // The line the reader stopped at is the new log's first.
    report.lines_before = reading.boundary ? lines_read - 1 + replaced.lines : lines_read;
    report.lines_after =
        replaced.outcome == LogOutcome::kReplaced ? replaced.lines : report.lines_before;
    if (replaced.outcome == LogOutcome::kReplaced) report.kept = std::move(reading.boundary);
  } catch (const Exception&) {
    Fail(report, archive, step, lines_read);
  } catch (const std::bad_alloc&) {
    Fail(report, archive, step, lines_read);
  }
  return report;
}

}  // namespace tarnwick
