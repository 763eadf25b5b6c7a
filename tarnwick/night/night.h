// One night: the BBS directory entered, the run taken in this process on
// the captured platform, and the night's record and alarms made from what
// each turn answered.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/night/captured_platform.h"
#include "tarnwick/night/record.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/turn/turn.h"

namespace tarnwick {

/// The command line: tarnwick-night [--preview] [--record FILE]
/// [--wait-busy SECONDS] BBS-DIRECTORY DAYS.
struct NightArgs {
  bool preview = false;
  std::optional<std::string> record;
  /// How long a log that another program holds open is waited for.
  std::chrono::seconds wait_busy{1800};
  std::string directory;
  std::string days;
};
/// The arguments, or nothing for a command line that is none of these
/// (Windows' "/preview" is "--preview").
std::optional<NightArgs> ParseNightArgs(const std::vector<std::string>& words);

/// What the night found, for its record.
struct NightOutcome {
  std::vector<LogLine> logs;
  std::vector<std::string> alarms;  // without the "tarnwick: " in front
  std::optional<int> run_status;    // none when nothing was run
  /// The run ended at a log another program holds open: a later run may
  /// find it free.
  bool busy = false;
  int status = 0;
};

/// The alarms and log lines of a run that ended with `run_status`, from
/// its turns' answers. `os` is the platform the run stood on: the logs
/// the run did not reach are counted, and a log that was not replaced
/// looked at, through the `logs` it held. `where` names the BBS directory.
NightOutcome Judge(CapturedPlatform& os, const std::vector<TurnReport>& turns, int run_status,
                   const std::string& where);

/// How long the night waits between two runs while a log is held open.
inline constexpr std::chrono::seconds kBusyStep{10};

/// The whole night with the command line's words on `os`: the record on
/// standard output, the alarms and the run's failure report on standard
/// error. Answers the night's exit status.
int NightMain(Platform& os, const std::vector<std::string>& words);

}  // namespace tarnwick
