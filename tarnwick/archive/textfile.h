// A text file of lines read and written through a 256-byte buffer.
//
// Each operation leaves its failure code pending in the run's Failures and
// does nothing while a code is pending; the caller follows it with the
// failure check. Reading accepts LF, CR LF and a lone CR as line ends, stops
// for good at a Ctrl-Z, and yields empty lines past the end. Writing always
// ends lines with CR LF.
#pragma once

#include <algorithm>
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

  /// How a piece of a line read by ReadLnPart ended.
  enum class Piece {
    kGoesOn,   // the line has more bytes; reading stands inside it
    kLineEnd,  // the line ended at its line end, which is consumed
    kCutShort  // the file (or its readable content) ended before any line end
  };
  /// Passes the next bytes of the current line, at most `limit`, to `sink`
  /// (called with std::string_view pieces that live only during the call),
  /// so that a line of any length is read in bounded memory. Reading ends
  /// the line as ReadLn does; a failure answers kCutShort (103, 104).
  template <typename Sink>
  Piece ReadLnPart(Sink&& sink, std::size_t limit = SIZE_MAX);
  /// Appends the next bytes of the current line, at most `limit`, to `text`.
  Piece ReadLnPart(std::string& text, std::size_t limit);
  /// Writes the rest of the current line into `out`, without a line end.
  void CopyLnTo(TextFile& out) {
    ReadLnPart([&out](std::string_view piece) { out.Write(piece); });
  }
  /// Reads past the rest of the current line.
  void SkipLn() {
    ReadLnPart([](std::string_view) {});
  }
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
  void ConsumeLineEnd();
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

// Every byte that can end a line is at most Ctrl-Z, so ordinary text
// passes with one comparison.
inline bool EndsLine(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= TextFile::kCtrlZ && (c == '\n' || c == '\r' || c == TextFile::kCtrlZ);
}

inline void TextFile::ConsumeLineEnd() {
  const char end = buffer_[pos_++];
  // A CR takes an LF directly after it along, even across two blocks.
  if (end == '\r' && Fill() && buffer_[pos_] == '\n') ++pos_;
}

template <typename Sink>
TextFile::Piece TextFile::ReadLnPart(Sink&& sink, std::size_t limit) {
  if (!CanRead()) return Piece::kCutShort;
  while (Fill()) {
    const char* start = buffer_ + pos_;
    const char* stop = start + std::min(end_ - pos_, limit);
    const char* p = std::find_if(start, stop, EndsLine);
    const auto n = static_cast<std::size_t>(p - start);
    if (n > 0) {
      pos_ += n;
      limit -= n;
      sink(std::string_view(start, n));
      if (failures_.Pending()) return Piece::kCutShort;
    }
    if (pos_ == end_) continue;  // the line goes on in the next block
    if (!EndsLine(buffer_[pos_])) return Piece::kGoesOn;
    if (buffer_[pos_] == kCtrlZ) return Piece::kCutShort;
    ConsumeLineEnd();
    return Piece::kLineEnd;
  }
  return Piece::kCutShort;
}

}  // namespace tarnwick
