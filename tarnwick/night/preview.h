// The preview: the night taken on a copy of the main logs in a private
// work directory, so that its record tells what the real night would do
// while nothing in the BBS directory changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/night/record.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

/// What copying the logs gave.
struct LogsCopy {
  int code = kOk;  ///< not 0: the copy was given up; `alarm` says why
  std::string alarm;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  /// Entries of the logs' names that are no plain file (a link, FIFO,
  /// device or directory), or that were no longer one when opened: never
  /// followed nor copied.
  std::vector<std::string> left_out;
};

/// Whether the entry `name` of `logs` is one the copy takes: a main log
/// (*.log) or a temporary file (*.bak*).
bool IsCopied(const std::string& name);

/// Copies the main logs and temporary files of `from` into `to`, each
/// opened from `from` without following a link and given its original's
/// last-write time. At most twice the size they had when first looked at
/// is copied, and no more than the room `FreeBytes` tells for `to`: a log
/// that grows or is swapped for a bigger one meanwhile stops the copy
/// (status 2) before it fills the disk. `where` and `room_in` name the BBS
/// directory and the work directory in alarms.
LogsCopy CopyLogs(Platform& os, Dir from, Dir to, const std::string& where,
                  const std::string& room_in);

/// The day directories below `logs` that hold an archive file of each log:
/// `log` -> its days, read without following a link.
struct ArchiveDay {
  std::string log;
  LineDay day;
};
std::vector<ArchiveDay> ArchiveDays(Platform& os, Dir logs);

/// Whether the archive file `day`/`log` below `real` ends with exactly the
/// lines the copy's file below `copy` holds behind its header: a day the
/// real night would not write to. Read in bounded pieces.
bool RealTreeHolds(Platform& os, Dir real, Dir copy, const ArchiveDay& day);

/// Takes out of each log line the days that `held` names for its log: the
/// count goes down, and a first or last day taken out is replaced by the
/// earliest or latest one left.
void LeaveOut(std::vector<LogLine>& logs, const std::vector<ArchiveDay>& held,
              const std::vector<ArchiveDay>& written);

/// Deletes everything below `dir`, directory by directory through held
/// handles, never following a link; false when something stayed.
bool EmptyTree(Platform& os, Dir dir);

/// Empties and removes the work directory and lets go of it and its
/// parent; false when something stayed.
bool RemoveWorkDir(Platform& os, const TempDir& work);

}  // namespace tarnwick
