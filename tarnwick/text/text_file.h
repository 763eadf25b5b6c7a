// A text file of lines read and written through a 256-byte buffer.
//
// An operation that fails stops the run through the run's Failures, with
// the failure code in brackets below and its caller's place, so a caller
// never checks after it. Reading accepts LF, CR LF and a lone CR as line ends, stops
// for good at a Ctrl-Z, and yields empty lines past the end. Writing always
// ends lines with CR LF.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarnwick/failure/failures.h"
#include "tarnwick/platform/platform.h"
#include "tarnwick/text/line_end.h"

namespace tarnwick {

class TextFile {
 public:
  static constexpr std::size_t kBufferSize = 256;
  static constexpr char kCtrlZ = 26;

  enum class State { kUnnamed, kClosed, kInput, kOutput };

  TextFile(Platform& os, Failures& failures) : os_(os), failures_(failures) {}
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  /// Gives the variable a name in the directory `dir`, looked up only when
  /// it is opened. Never fails.
  void Assign(Dir dir, std::string name);
  using Where = std::source_location;

  /// Opens the named file for reading (2, 3, 5, 102).
  void Reset(Where where = Where::current());
  /// Creates the named file empty for writing (3, 5, 102).
  void Rewrite(Where where = Where::current());
  /// Opens the named existing file for writing after its last byte.
  void Append(Where where = Where::current());
  /// Writes each line out as it comes, in one piece where it fits the
  /// buffer: another program appending to the same file meanwhile never
  /// lands inside one of ours.
  void WriteEachLineOut() { line_by_line_ = true; }
  /// Binds the variable to a console stream, open from the start.
  void AttachConsole(StdStream stream);

  /// Reads the current line's bytes and consumes its line end (103, 104).
  void ReadLn(std::string& line, Where where = Where::current());

  /// How a piece of a line read by ReadLnPart ended.
  using Piece = LineEnd;
  /// Passes the next bytes of the current line, at most `limit`, to `sink`
  /// (called with std::string_view pieces that live only during the call),
  /// so that a line of any length is read in bounded memory. Reading ends
  /// the line as ReadLn does (103, 104).
  template <typename Sink>
  Piece ReadLnPart(Sink&& sink, std::size_t limit = SIZE_MAX, Where where = Where::current());
  /// Appends the next bytes of the current line, at most `limit`, to `text`.
  Piece ReadLnPart(std::string& text, std::size_t limit, Where where = Where::current());
  /// Writes the rest of the current line into `out`, without a line end.
  void CopyLnTo(TextFile& out, Where where = Where::current()) {
    ReadLnPart([&out, where](std::string_view piece) { out.Write(piece, where); }, SIZE_MAX, where);
  }
  /// Reads past the rest of the current line.
  void SkipLn(Where where = Where::current()) {
    ReadLnPart([](std::string_view) {}, SIZE_MAX, where);
  }
  /// The next line, when it stands whole in the block read with its line
  /// end: a view of it without the line end, good until the file is read
  /// again. Nothing is taken; TakeLine() takes the line and its end. A line
  /// that goes on into the next block, or ends it with a CR whose LF may
  /// follow there, is left to ReadLnPart.
  bool PeekLine(std::string_view& line);
  void TakeLine() { pos_ += peeked_; }
  /// Whether bytes read from the file are still waiting in the block: Eof()
  /// then answers without reading on.
  bool HasBuffered() const { return pos_ < end_; }
  /// True when nothing more can be read (103, 104).
  bool Eof(Where where = Where::current());
  /// True when no byte at all is left to read, not even behind a Ctrl-Z
  /// (103, 104).
  bool AtFileEnd(Where where = Where::current()) {
    CanRead(where);
    return !Fill(where);
  }
  /// Appends bytes (103, 105); a full buffer is written out (101).
  void Write(std::string_view text, Where where = Where::current());
  /// Appends the bytes and CR LF.
  void WriteLn(std::string_view text = {}, Where where = Where::current());
  /// Writes out what the buffer holds and closes the file (103). The file
  /// is closed even when writing out fails.
  void Close(Where where = Where::current());
  /// Writes out what the buffer holds and closes a file open for writing,
  /// whatever fails: the run is ending already, and whole lines written so
  /// far should still reach the disk. Does nothing to any other file.
  void Abandon();

  /// True after Eof() when reading stopped at a Ctrl-Z rather than the end.
  bool StoppedAtCtrlZ() const { return pos_ < end_ && buffer_[pos_] == kCtrlZ; }
  /// Copies every byte from the read position to the end of the file into
  /// `out` unchanged, Ctrl-Z included.
  void CopyRestTo(TextFile& out, Where where = Where::current());
  /// The local date on which the open file was last written (103).
  CivilDate ModifiedDate(Where where = Where::current());
  /// Writes out the buffer and gives the file the last-write time of the
  /// open file `model` (103, 105 for this file; 103 for `model`).
  void TakeModifiedTime(const TextFile& model, Where where = Where::current());
  /// Byte offset of the next byte that reading would give.
  std::uint64_t Tell() const { return offset_ - (end_ - pos_); }
  /// Bytes written since the file was opened for writing.
  std::uint64_t Written() const { return offset_ + pos_; }
  /// Moves reading to byte `offset` of a file open for reading.
  void Seek(std::uint64_t offset, Where where = Where::current());
  /// Writes out the buffer and pushes the file onto stable storage; with
  /// kFileSystem also, where the platform can, every file written to the same
  /// file system so far.
  enum class SyncScope { kFile, kFileSystem };
  void Sync(SyncScope scope = SyncScope::kFile, Where where = Where::current());

  State state() const { return state_; }
  bool IsOpen() const { return state_ == State::kInput || state_ == State::kOutput; }
  const std::string& name() const { return name_; }
  /// The directory the name stands in.
  Dir dir() const { return dir_; }
  /// The platform's handle while the file is open.
  Handle handle() const { return handle_; }

 private:
  // Each stops the run, at the operation's caller, when it fails.
  void CanRead(Where where);
  void CanWrite(Where where);
  // Refills an empty buffer; false at the end of the file. Most calls find
  // bytes waiting and answer where they stand.
  bool Fill(Where where) { return pos_ < end_ || Refill(where); }
  bool Refill(Where where);
  void ConsumeLineEnd(Where where);
  void Flush(Where where) { failures_.Check(WriteOut(), where); }
  // Writes out what the buffer holds; answers the write's code.
  int WriteOut();
  void Put(std::string_view text, Where where);
  void Opened(Result<Handle> opened, State state, Where where);

  Platform& os_;
  Failures& failures_;
  Dir dir_;
  std::string name_;
  State state_ = State::kUnnamed;
  bool console_ = false;
  bool line_by_line_ = false;
  Handle handle_ = -1;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t peeked_ = 0;    // the line PeekLine saw, with its line end
  std::uint64_t offset_ = 0;  // bytes taken from the file, or given to it, so far
  char buffer_[kBufferSize];
};

// Every byte that can end a line is at most Ctrl-Z, so ordinary text
// passes with one comparison.
inline bool EndsLine(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= TextFile::kCtrlZ && (c == '\n' || c == '\r' || c == TextFile::kCtrlZ);
}

/// Where the first byte of `text` that can end a line (LF, CR, Ctrl-Z)
/// lies, or text.size() when none does.
///
/// A line is short next to the cost of looking at it a byte at a time, so
/// many bytes are searched in one step for any byte up to Ctrl-Z; the first
/// one found is then checked on its own, and one that ends no line (a TAB,
/// say) is stepped over. With SSE2 (every x86-64) a step is sixteen bytes.
/// Otherwise, and for the rest, it is a word of eight: subtracting 27 from
/// every byte borrows out of each byte below 27, which sets its top bit,
/// and `& ~word` drops the top bits of bytes that had theirs already. In
/// "ab\tc\r\nde" TAB and CR come out flagged. A borrow can only flag bytes
/// above a flagged one, so the lowest flag is exact.
inline std::size_t FindLineEnd(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi8(TextFile::kCtrlZ);
  while (i + 16 <= n) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A byte is at most Ctrl-Z where the smaller of it and Ctrl-Z is itself.
    const int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, top), bytes));
    if (low == 0) {
      i += 16;
      continue;
    }
    i += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(low)));
    if (EndsLine(p[i])) return i;
    ++i;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kTops = kOnes * 0x80;
    constexpr std::uint64_t kBelow = kOnes * (TextFile::kCtrlZ + 1);
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      const std::uint64_t low = (word - kBelow) & ~word & kTops;
      if (low == 0) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(low)) / 8;
      if (EndsLine(p[i])) return i;
      ++i;
    }
  }
  for (; i < n; ++i) {
    if (EndsLine(p[i])) return i;
  }
  return n;
}

inline void TextFile::ConsumeLineEnd(Where where) {
  const char end = buffer_[pos_++];
  // A CR takes an LF directly after it along, even across two blocks.
  if (end == '\r' && Fill(where) && buffer_[pos_] == '\n') ++pos_;
}

inline bool TextFile::PeekLine(std::string_view& line) {
  if (state_ != State::kInput || pos_ >= end_) return false;
  const char* start = buffer_ + pos_;
  const std::size_t left = end_ - pos_;
  const std::size_t n = FindLineEnd(std::string_view(start, left));
  if (n == left || start[n] == kCtrlZ) return false;
  std::size_t taken = n + 1;
  if (start[n] == '\r') {
    if (taken == left) return false;
    if (start[taken] == '\n') ++taken;
  }
  peeked_ = taken;
  line = std::string_view(start, n);
  return true;
}

template <typename Sink>
TextFile::Piece TextFile::ReadLnPart(Sink&& sink, std::size_t limit, Where where) {
  CanRead(where);
  while (Fill(where)) {
    const char* start = buffer_ + pos_;
    const std::size_t n = FindLineEnd(std::string_view(start, std::min(end_ - pos_, limit)));
    if (n > 0) {
      pos_ += n;
      limit -= n;
      sink(std::string_view(start, n));
    }
    if (pos_ == end_) continue;  // the line goes on in the next block
    if (!EndsLine(buffer_[pos_])) return Piece::kGoesOn;
    if (buffer_[pos_] == kCtrlZ) return Piece::kCutShort;
    ConsumeLineEnd(where);
    return Piece::kLineEnd;
  }
  return Piece::kCutShort;
}

}  // namespace tarnwick
