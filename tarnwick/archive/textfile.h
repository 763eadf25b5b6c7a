// A text file of lines read and written through a 256-byte buffer.
//
// Each operation leaves its failure code pending in the run's Failures and
// does nothing while a code is pending; the caller follows it with the
// failure check. Reading accepts LF, CR LF and a lone CR as line ends, stops
// for good at a Ctrl-Z, and yields empty lines past the end. Writing always
// ends lines with CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwick/failure.h"
#include "tarnwick/platform/platform.h"

namespace tarnwick {

class TextFile {
 public:
  static constexpr std::size_t kBufferSize = 256;
  static constexpr char kCtrlZ = 26;

  enum class State { kUnnamed, kClosed, kInput, kOutput };

  TextFile(Platform& os, Failures& failures) : os_(os), failures_(failures) {}
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  /// Gives the variable a name, resolved only when it is opened. Never fails.
  void Assign(std::string name);
  /// Opens the named file for reading (2, 3, 5, 102).
  void Reset();
  /// Creates the named file empty for writing (3, 5, 102).
  void Rewrite();
  /// Opens the named existing file for writing after its last byte.
  void Append();
  /// Writes each line out as it comes, in one piece where it fits the
  /// buffer: another program appending to the same file meanwhile never
  /// lands inside one of ours.
  void WriteEachLineOut() { line_by_line_ = true; }
  /// Binds the variable to a console stream, open from the start.
  void AttachConsole(StdStream stream);

  /// Reads the current line's bytes and consumes its line end (103, 104).
  void ReadLn(std::string& line);
  /// True when nothing more can be read (103, 104).
  bool Eof();
  /// Appends bytes (103, 105); a full buffer is written out (101).
  void Write(std::string_view text);
  /// Appends the bytes and CR LF.
  void WriteLn(std::string_view text = {});
  /// Writes out what the buffer holds and closes the file (103).
  void Close();

  /// True after Eof() when reading stopped at a Ctrl-Z rather than the end.
  bool StoppedAtCtrlZ() const { return pos_ < end_ && buffer_[pos_] == kCtrlZ; }
  /// Copies every byte from the read position to the end of the file into
  /// `out` unchanged, Ctrl-Z included.
  void CopyRestTo(TextFile& out);
  /// Byte offset of the next byte that reading would give.
  std::uint64_t Tell() const { return offset_ - (end_ - pos_); }
  /// Moves reading to byte `offset` of a file open for reading.
  void Seek(std::uint64_t offset);
  /// Writes out the buffer and pushes the file onto stable storage; with
  /// kFileSystem also, where the platform can, every file written to the same
  /// file system so far.
  enum class SyncScope { kFile, kFileSystem };
  void Sync(SyncScope scope = SyncScope::kFile);

  State state() const { return state_; }
  bool IsOpen() const { return state_ == State::kInput || state_ == State::kOutput; }
  const std::string& name() const { return name_; }
  /// The platform's handle while the file is open.
  Handle handle() const { return handle_; }

 private:
  bool CanRead();
  bool CanWrite();
  bool Fill();
  void Flush();
  void Put(std::string_view text);
  void Opened(Result<Handle> opened, State state);

  Platform& os_;
  Failures& failures_;
  std::string name_;
  State state_ = State::kUnnamed;
  bool console_ = false;
  bool line_by_line_ = false;
  Handle handle_ = -1;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t offset_ = 0;  // bytes taken from the file so far
  char buffer_[kBufferSize];
};

}  // namespace tarnwick
