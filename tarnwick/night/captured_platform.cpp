#include "tarnwick/night/captured_platform.h"

#include <string>

namespace tarnwick {

void BoundedText::Add(std::string_view bytes) {
  if (head_.size() < head_limit_) {
    const std::size_t take = std::min(bytes.size(), head_limit_ - head_.size());
    head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  tail_.append(bytes);
  // Trimmed in steps of a whole tail, so that each byte moves once or twice.
  if (tail_.size() > 2 * tail_limit_) {
    const std::size_t drop = tail_.size() - tail_limit_;
    left_out_ += drop;
    tail_.erase(0, drop);
  }
}

std::string BoundedText::Text() const {
  std::string text = head_;
  std::string_view tail = tail_;
  std::uint64_t left_out = left_out_;
  if (tail.size() > tail_limit_) {
    left_out += tail.size() - tail_limit_;
    tail.remove_prefix(tail.size() - tail_limit_);
  }
  if (left_out > 0) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "[" + std::to_string(left_out) + " bytes of the run's output left out]\n";
  }
  text.append(tail);
  return text;
}

Result<Handle> CapturedPlatform::OpenAt(Dir dir, const std::string& name, OpenMode mode) {
  const Result<Handle> opened = real_.OpenAt(dir, name, mode);
  if (opened.ok()) {
    names_[opened.value] = {name, LevelsOf(dir)};
  } else {
    Noted(mode == OpenMode::kRead ? "OpenRead" : "OpenWrite", dir, name, opened.code);
  }
  return opened;
}

Result<std::size_t> CapturedPlatform::Read(Handle h, char* buf, std::size_t n) {
  // The run is given an empty standard input: nobody answers it at night.
  if (h == real_.StdHandle(StdStream::kInput)) return {0, kOk};
  return real_.Read(h, buf, n);
}

int CapturedPlatform::Write(Handle h, const char* buf, std::size_t n) {
  const std::string_view bytes(buf, n);
  if (h == real_.StdHandle(StdStream::kOutput)) {
    output_.Add(bytes);
    return kOk;
  }
  if (h == real_.StdHandle(StdStream::kError)) {
    output_.Add(bytes);
    errors_.Add(bytes);
    return kOk;
  }
  return Noted("Write", h, real_.Write(h, buf, n));
}

int CapturedPlatform::Close(Handle h) {
  const int code = Noted("Close", h, real_.Close(h));
  names_.erase(h);
  return code;
}

void CapturedPlatform::StartRun() {
  output_ = BoundedText(kKeptHead, kKeptTail);
  errors_ = BoundedText(kKeptHead, kKeptTail);
  last_failure_.reset();
}

void CapturedPlatform::EndRun() {
  for (const auto& [h, name] : names_) (void)real_.Close(h);
  names_.clear();
  for (const auto& [dir, levels] : dirs_) (void)real_.CloseDir(Dir{dir});
  dirs_.clear();
}

Result<Dir> CapturedPlatform::OpenDirAt(Dir dir, const std::string& name) {
  const Result<Dir> opened = real_.OpenDirAt(dir, name);
  if (opened.ok()) {
    std::vector<std::string> levels = LevelsOf(dir);
    levels.push_back(name);
    dirs_[opened.value.handle] = std::move(levels);
  }
  return opened;
}

int CapturedPlatform::CloseDir(Dir dir) {
  dirs_.erase(dir.handle);
  return real_.CloseDir(dir);
}

Platform::HeldDirs CapturedPlatform::HoldRunDirs(const std::string& logs) {
  if (!held_) held_ = real_.HoldRunDirs(logs);
  return *held_;
}

std::vector<std::string> CapturedPlatform::LevelsOf(Dir dir) const {
  const auto it = dirs_.find(dir.handle);
  return it != dirs_.end() ? it->second : std::vector<std::string>();
}

int CapturedPlatform::Noted(const char* op, Dir dir, const std::string& name, int code) {
  if (code != kOk) last_failure_ = FailedCall{op, name, code, LevelsOf(dir)};
  return code;
}

int CapturedPlatform::Noted(const char* op, Handle h, int code) {
  if (code == kOk) return code;
  const auto it = names_.find(h);
  if (it == names_.end()) {
    last_failure_ = FailedCall{op, {}, code, {}};
  } else {
    last_failure_ = FailedCall{op, it->second.name, code, it->second.levels};
  }
  return code;
}

}  // namespace tarnwick
