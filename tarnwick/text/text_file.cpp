#include "tarnwick/text/text_file.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

void TextFile::Assign(Dir dir, std::string name) {
  dir_ = dir;
  name_ = std::move(name);
  state_ = State::kClosed;
  console_ = false;
}

void TextFile::Opened(Result<Handle> opened, State state, Where where) {
  pos_ = end_ = 0;
  offset_ = 0;
  if (!opened.ok()) {
    state_ = State::kClosed;
    return failures_.Check(opened.code, where);
  }
  handle_ = opened.value;
  state_ = state;
}

void TextFile::Reset(Where where) {
  if (IsOpen()) Close(where);
  if (state_ == State::kUnnamed) return failures_.Check(kNotAssigned, where);
  Opened(os_.OpenAt(dir_, name_, OpenMode::kRead), State::kInput, where);
}

void TextFile::Rewrite(Where where) {
  if (IsOpen()) Close(where);
  if (state_ == State::kUnnamed) return failures_.Check(kNotAssigned, where);
  Opened(os_.OpenAt(dir_, name_, OpenMode::kCreate), State::kOutput, where);
}

void TextFile::Append(Where where) {
  if (IsOpen()) Close(where);
  if (state_ == State::kUnnamed) return failures_.Check(kNotAssigned, where);
  Opened(os_.OpenAt(dir_, name_, OpenMode::kAppend), State::kOutput, where);
}

void TextFile::AttachConsole(StdStream stream) {
  dir_ = kNoDir;
  name_.clear();
  console_ = true;
  handle_ = os_.StdHandle(stream);
  state_ = stream == StdStream::kInput ? State::kInput : State::kOutput;
  pos_ = end_ = 0;
  offset_ = 0;
}

void TextFile::CanRead(Where where) {
  if (state_ == State::kInput) return;
  failures_.Check(state_ == State::kOutput ? kNotOpenForInput : kNotOpen, where);
}

void TextFile::CanWrite(Where where) {
  if (state_ == State::kOutput) return;
  failures_.Check(state_ == State::kInput ? kNotOpenForOutput : kNotOpen, where);
}

bool TextFile::Refill(Where where) {
  pos_ = end_ = 0;
  Result<std::size_t> got = os_.Read(handle_, buffer_, kBufferSize);
  failures_.Check(got.code, where);
  end_ = got.value;
  offset_ += got.value;
  return end_ > 0;
}

// Here rather than in the header: the line reader's own steps then join
// it in one piece of code, as the readers use it for every line.
TextFile::Piece TextFile::ReadLnPart(std::string& text, std::size_t limit, Where where) {
  return ReadLnPart([&text](std::string_view piece) { text.append(piece); }, limit, where);
}

void TextFile::ReadLn(std::string& line, Where where) {
  line.clear();
  ReadLnPart(line, SIZE_MAX, where);
}

bool TextFile::Eof(Where where) {
  CanRead(where);
  if (!Fill(where)) return true;
  return buffer_[pos_] == kCtrlZ;
}

int TextFile::WriteOut() {
  if (pos_ == 0) return kOk;
  const int code = os_.Write(handle_, buffer_, pos_);
  offset_ += pos_;
  pos_ = 0;
  return code;
}

void TextFile::Put(std::string_view text, Where where) {
  while (!text.empty()) {
    const std::size_t n = std::min(text.size(), kBufferSize - pos_);
    std::memcpy(buffer_ + pos_, text.data(), n);
    pos_ += n;
    text.remove_prefix(n);
    if (pos_ == kBufferSize) Flush(where);
  }
}

void TextFile::Write(std::string_view text, Where where) {
  CanWrite(where);
  Put(text, where);
  // A line written in pieces goes out with its line end, in one piece
  // where it fits the buffer.
  if (console_) Flush(where);
}

void TextFile::WriteLn(std::string_view text, Where where) {
  CanWrite(where);
  // Most lines fit in what is left of the buffer without filling it. One
  // that fills it goes out up to the block's end first; its line end then
  // nearly always fits the emptied buffer.
  if (text.size() + 2 < kBufferSize - pos_) {
    pos_ += text.copy(buffer_ + pos_, text.size());
  } else {
    Put(text, where);
  }
  if (pos_ + 2 < kBufferSize) {
    buffer_[pos_++] = '\r';
    buffer_[pos_++] = '\n';
  } else {
    Put("\r\n", where);
  }
  if (console_ || line_by_line_) Flush(where);
}

void TextFile::Close(Where where) {
  if (!IsOpen() || console_) return failures_.Check(kNotOpen, where);
  const int written = state_ == State::kOutput ? WriteOut() : kOk;
  const int closed = os_.Close(handle_);
  state_ = State::kClosed;
  handle_ = -1;
  pos_ = end_ = 0;
  failures_.Check(written != kOk ? written : closed, where);
}

void TextFile::Abandon() {
  if (state_ != State::kOutput || console_) return;
  (void)WriteOut();
  (void)os_.Close(handle_);
  state_ = State::kClosed;
  handle_ = -1;
  pos_ = end_ = 0;
}

void TextFile::CopyRestTo(TextFile& out, Where where) {
  CanRead(where);
  while (Fill(where)) {
    out.Write(std::string_view(buffer_ + pos_, end_ - pos_), where);
    pos_ = end_;
  }
}

CivilDate TextFile::ModifiedDate(Where where) {
  if (!IsOpen() || console_) failures_.Check(kNotOpen, where);
  const Result<CivilDate> modified = os_.ModifiedDate(handle_);
  failures_.Check(modified.code, where);
  return modified.value;
}

void TextFile::TakeModifiedTime(const TextFile& model, Where where) {
  CanWrite(where);
  if (!model.IsOpen() || model.console_) failures_.Check(kNotOpen, where);
  // Written after the time is given, the buffer would set it to now.
  Flush(where);
  failures_.Check(os_.CopyModifiedTime(model.handle_, handle_), where);
}

void TextFile::Seek(std::uint64_t offset, Where where) {
  CanRead(where);
  pos_ = end_ = 0;
  offset_ = offset;
  failures_.Check(os_.Seek(handle_, offset), where);
}

void TextFile::Sync(SyncScope scope, Where where) {
  CanWrite(where);
  Flush(where);
  failures_.Check(scope == SyncScope::kFile ? os_.Sync(handle_) : os_.SyncFileSystem(handle_),
                  where);
}

}  // namespace tarnwick
