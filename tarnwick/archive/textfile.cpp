#include "tarnwick/archive/textfile.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

void TextFile::Assign(std::string name) {
  name_ = std::move(name);
  state_ = State::kClosed;
  console_ = false;
}

void TextFile::Opened(Result<Handle> opened, State state) {
  pos_ = end_ = 0;
  offset_ = 0;
  if (!opened.ok()) {
    state_ = State::kClosed;
    failures_.Fail(opened.code);
    return;
  }
  handle_ = opened.value;
  state_ = state;
}

void TextFile::Reset() {
  if (failures_.Pending()) return;
  if (IsOpen()) Close();
  if (state_ == State::kUnnamed) return failures_.Fail(kNotAssigned);
  Opened(os_.OpenRead(name_), State::kInput);
}

void TextFile::Rewrite() {
  if (failures_.Pending()) return;
  if (IsOpen()) Close();
  if (state_ == State::kUnnamed) return failures_.Fail(kNotAssigned);
  Opened(os_.Create(name_), State::kOutput);
}

void TextFile::Append() {
  if (failures_.Pending()) return;
  if (IsOpen()) Close();
  if (state_ == State::kUnnamed) return failures_.Fail(kNotAssigned);
  Opened(os_.OpenAppend(name_), State::kOutput);
}

void TextFile::AttachConsole(StdStream stream) {
  name_.clear();
  console_ = true;
  handle_ = os_.StdHandle(stream);
  state_ = stream == StdStream::kInput ? State::kInput : State::kOutput;
  pos_ = end_ = 0;
  offset_ = 0;
}

bool TextFile::CanRead() {
  if (failures_.Pending()) return false;
  if (state_ == State::kInput) return true;
  failures_.Fail(state_ == State::kOutput ? kNotOpenForInput : kNotOpen);
  return false;
}

bool TextFile::CanWrite() {
  if (failures_.Pending()) return false;
  if (state_ == State::kOutput) return true;
  failures_.Fail(state_ == State::kInput ? kNotOpenForOutput : kNotOpen);
  return false;
}

// Refills an empty buffer; false at the end of the file.
bool TextFile::Fill() {
  if (pos_ < end_) return true;
  pos_ = end_ = 0;
  Result<std::size_t> got = os_.Read(handle_, buffer_, kBufferSize);
  if (!got.ok()) {
    failures_.Fail(got.code);
    return false;
  }
  end_ = got.value;
  offset_ += got.value;
  return end_ > 0;
}

// Here rather than in the header: the line reader's own steps then join
// it in one piece of code, as the readers use it for every line.
TextFile::Piece TextFile::ReadLnPart(std::string& text, std::size_t limit) {
  return ReadLnPart([&text](std::string_view piece) { text.append(piece); }, limit);
}

void TextFile::ReadLn(std::string& line) {
  line.clear();
  ReadLnPart(line, SIZE_MAX);
}

bool TextFile::Eof() {
  if (!CanRead()) return true;
  if (!Fill()) return true;
  return buffer_[pos_] == kCtrlZ;
}

void TextFile::Flush() {
  if (pos_ == 0) return;
  const int code = os_.Write(handle_, buffer_, pos_);
  pos_ = 0;
  if (code != kOk) failures_.Fail(code);
}

void TextFile::Put(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), kBufferSize - pos_);
    std::memcpy(buffer_ + pos_, text.data(), n);
    pos_ += n;
    text.remove_prefix(n);
    if (pos_ == kBufferSize) {
      Flush();
      if (failures_.Pending()) return;
    }
  }
}

void TextFile::Write(std::string_view text) {
  if (!CanWrite()) return;
  Put(text);
  // A line written in pieces goes out with its line end, in one piece
  // where it fits the buffer.
  if (console_) Flush();
}

void TextFile::WriteLn(std::string_view text) {
  if (!CanWrite()) return;
  // Most lines fit in what is left of the buffer without filling it. One
  // that fills it goes out up to the block's end first; its line end then
  // nearly always fits the emptied buffer.
  if (text.size() + 2 < kBufferSize - pos_) {
    pos_ += text.copy(buffer_ + pos_, text.size());
  } else {
    Put(text);
    if (failures_.Pending()) return;
  }
  if (pos_ + 2 < kBufferSize) {
    buffer_[pos_++] = '\r';
    buffer_[pos_++] = '\n';
  } else {
    Put("\r\n");
  }
  if (console_ || line_by_line_) Flush();
}

void TextFile::Close() {
  if (failures_.Pending()) return;
  if (!IsOpen() || console_) return failures_.Fail(kNotOpen);
  if (state_ == State::kOutput) Flush();
  const int code = os_.Close(handle_);
  state_ = State::kClosed;
  handle_ = -1;
  pos_ = end_ = 0;
  if (code != kOk) failures_.Fail(code);
}

void TextFile::CopyRestTo(TextFile& out) {
  if (!CanRead()) return;
  while (Fill() && !failures_.Pending()) {
    out.Write(std::string_view(buffer_ + pos_, end_ - pos_));
    if (failures_.Pending()) return;
    pos_ = end_;
  }
}

void TextFile::Seek(std::uint64_t offset) {
  if (!CanRead()) return;
  pos_ = end_ = 0;
  offset_ = offset;
  const int code = os_.Seek(handle_, offset);
  if (code != kOk) failures_.Fail(code);
}

void TextFile::Sync(SyncScope scope) {
  if (!CanWrite()) return;
  Flush();
  if (failures_.Pending()) return;
  const int code = scope == SyncScope::kFile ? os_.Sync(handle_) : os_.SyncFileSystem(handle_);
  if (code != kOk) failures_.Fail(code);
}

}  // namespace tarnwick
