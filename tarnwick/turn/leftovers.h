// What earlier runs left beside a main log: a temporary file standing in
// for a log that is missing, or one that may hold the only copy of lines,
// under the name the next replacement writes. Nothing an earlier run left is
// ever emptied: it takes the log's place, goes when its lines all stand in
// the log, or is set aside under a free name.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "tarnwick/failure/failures.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/text/line_matcher.h"
#include "tarnwick/text/text_file.h"

namespace tarnwick {

class Leftovers {
 public:
  /// `out` is the console, where whatever is restored or set aside is told.
  Leftovers(Platform& os, Failures& failures, TextFile& out)
      : os_(os), failures_(failures), OUTPUT(out) {}

  /// A main log `log_name` in `logs` that is missing while its temporary
  /// file stands takes that file's place, before the log's turn.
  void RestoreFromTemp(Dir logs, const std::string& log_name);
  /// Frees the temporary file's name `name` of the main log `log_name` of
  /// whatever an earlier run or the board left there; answers the names it
  /// set aside.
  std::vector<std::string> ClearTempName(Dir logs, const std::string& name,
                                         const std::string& log_name);
  /// Renames `name` in `logs` to the first free name `name`.N, says so and
  /// answers that name.
  std::string SetTempAside(Dir logs, const std::string& name);

 private:
  // A temporary file an earlier run left: it goes if its lines all stand
  // in the main log and it can be removed, else aside.
  // Answers the name it was set aside as, if it was.
  std::optional<std::string> KeepStrayTemp(Dir logs, const std::string& name,
                                           const std::string& log_name);
  bool TempStandsInLog(Dir logs, const std::string& temp_name, const std::string& log_name);
  // Looks for the temporary file, whose first line (as far as a line head)
  // is `first`, at each log line that line begins.
  bool FindTempInLog(TextFile& temp, TextFile& log, const std::string& first,
                     TextFile::Piece first_end);
  // Follows `run` from its one start through the log, line by line, until
  // the temporary file ends.
  bool LinesAgree(TextFile& temp, TextFile& log, LineMatcher& run);
  void Check(int code, std::source_location where = std::source_location::current()) {
    failures_.Check(code, where);
  }

  Platform& os_;
  Failures& failures_;
  TextFile& OUTPUT;
};

}  // namespace tarnwick
