// The file the nights' records are appended to (--record FILE): opened by
// the program itself, appended to, and kept to its last nights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwick/platform/platform.h"

namespace tarnwick {

class RecordFile {
 public:
  /// Past this size the file is cut back to its last kKeptBytes, from the
  /// start of a night on: some hundreds of nights.
  static constexpr std::uint64_t kMaxBytes = 1 << 20;
  static constexpr std::uint64_t kKeptBytes = kMaxBytes / 2;

  explicit RecordFile(Platform& os) : os_(os) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  /// Opens the directory of `path`, a full name or one from the current
  /// directory; the file itself is opened when the night is appended.
  /// Answers the failure code.
  int Open(const std::string& path);
  /// Appends the night's record, then cuts the file back where it has
  /// grown past kMaxBytes. A write that fails partway is followed, where
  /// the disk still takes it, by `closing`, so that the next night's
  /// record does not run on from a torn line. Answers the failure code.
  int Append(std::string_view night, std::string_view closing);
  const std::string& name() const { return name_; }

 private:
  // Keeps the file's last nights, through a temporary file beside it that
  // takes its place once the file read is closed.
  int CutBack(std::uint64_t size);
  // Whether the file's last byte ends no line.
  bool EndsTorn();
  int CutBackFrom(Handle file, std::uint64_t size);
  int Swap();

  Platform& os_;
  Dir dir_ = kNoDir;
  std::string name_;
  // The file read, once its last nights stand in the temporary file.
  std::optional<FileId> swap_;
};

/// Whether `line` begins a night: the date and time it ran,
/// "2024-03-15 03:00:00 +0000".
bool IsNightStart(std::string_view line);

}  // namespace tarnwick
