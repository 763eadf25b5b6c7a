#include "tarnwick/night/record_file.h"

#include <memory>

namespace tarnwick {
namespace {

constexpr std::size_t kBlock = 65536;

}  // namespace

bool IsNightStart(std::string_view line) {
  constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd sdddd";
  if (line.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const char c = line[i];
    switch (kForm[i]) {
      case 'd':
        if (c < '0' || c > '9') return false;
        break;
      case 's':
        if (c != '+' && c != '-') return false;
        break;
      default:
        if (c != kForm[i]) return false;
    }
  }
  return line.size() == kForm.size() || line[kForm.size()] == '\n';
}

RecordFile::~RecordFile() {
  if (dir_ != kNoDir) (void)os_.CloseDir(dir_);
}

int RecordFile::Open(const std::string& path) {
  std::size_t cut = path.find_last_of('/');
#ifdef _WIN32
  const std::size_t back = path.find_last_of("\\:");
  if (back != std::string::npos && (cut == std::string::npos || back > cut)) cut = back;
#endif
  std::string dir = cut == std::string::npos ? "." : path.substr(0, cut + 1);
  name_ = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name_.empty()) return kInvalidName;
  const Result<Dir> opened = os_.OpenDirPath(dir);
  if (!opened.ok()) return opened.code;
  dir_ = opened.value;
  return kOk;
}

int RecordFile::Append(std::string_view night, std::string_view closing) {
  // Made when missing, appended to otherwise; never a link, a FIFO or a
  // file of several names (OpenAt refuses each).
  const bool exists = os_.StatAt(dir_, name_) != EntryKind::kMissing;
  // A night before whose record the disk cut short left a torn last line:
  // it is closed first, so that this night's begins a line of its own.
  const bool torn = exists && EndsTorn();
  const Result<Handle> opened =
      os_.OpenAt(dir_, name_, exists ? OpenMode::kAppend : OpenMode::kCreate);
  if (!opened.ok()) return opened.code;
  const Handle h = opened.value;
  int code = kOk;
  if (torn) {
    static constexpr std::string_view kTorn = "\n(the record of the night before was cut short)\n";
    code = os_.Write(h, kTorn.data(), kTorn.size());
  }
  if (code == kOk) code = os_.Write(h, night.data(), night.size());
  if (code != kOk) (void)os_.Write(h, closing.data(), closing.size());
  const Result<std::uint64_t> size = os_.FileSize(h);
  const int closed = os_.Close(h);
  if (code == kOk) code = closed;
  if (code == kOk && size.ok() && size.value > kMaxBytes) code = CutBack(size.value);
  return code;
}

bool RecordFile::EndsTorn() {
  const Result<Handle> read = os_.OpenAt(dir_, name_, OpenMode::kRead);
  if (!read.ok()) return false;
  bool torn = false;
  const Result<std::uint64_t> size = os_.FileSize(read.value);
  char last = '\n';
  if (size.ok() && size.value > 0 && os_.Seek(read.value, size.value - 1) == kOk) {
    const Result<std::size_t> got = os_.Read(read.value, &last, 1);
    torn = got.ok() && got.value == 1 && last != '\n';
  }
  (void)os_.Close(read.value);
  return torn;
}

int RecordFile::CutBack(std::uint64_t size) {
  const Result<Handle> read = os_.OpenAt(dir_, name_, OpenMode::kRead);
  if (!read.ok()) return read.code;
  const Handle file = read.value;
  const int code = CutBackFrom(file, size);
  (void)os_.Close(file);
  if (code != kOk || !swap_) return code;
  return Swap();
}

int RecordFile::Swap() {
  const std::string temp = name_ + ".new";
  const FileId was = *swap_;
  swap_.reset();
  int code = os_.ReplaceFileAt(dir_, temp, name_, was);
  if (code == kNotSupported) {
    // No one-step swap (Windows): the old record goes, the new takes its
    // name; only the very file read is deleted.
    code = os_.DeleteAt(dir_, name_, ReadOnly::kRefuse, &was);
    if (code == kOk) code = os_.RenameAt(dir_, temp, name_);
  }
  if (code != kOk) (void)os_.DeleteAt(dir_, temp, ReadOnly::kRefuse);
  return code;
}

int RecordFile::CutBackFrom(Handle file, std::uint64_t size) {
  // The first night that begins in the last kKeptBytes: found block by
  // block, so the file is never held whole.
  const std::unique_ptr<char[]> block(new char[kBlock]);
  std::uint64_t at = size - kKeptBytes;
  std::uint64_t start = size;
  bool line_start = false;
  std::string head;  // the line begun, up to a stamp's length
  if (int code = os_.Seek(file, at - 1)) return code;
  std::uint64_t pos = at - 1;
  for (;;) {
    const Result<std::size_t> got = os_.Read(file, block.get(), kBlock);
    if (!got.ok()) return got.code;
    if (got.value == 0) break;
    for (std::size_t i = 0; i < got.value && start == size; ++i, ++pos) {
      const char c = block[i];
      if (line_start) {
        if (head.empty()) head.reserve(32);
        if (c != '\n' && head.size() < 25) {
          head += c;
          continue;
        }
        if (IsNightStart(head)) start = pos - head.size();
        line_start = false;
        head.clear();
      }
      if (c == '\n') line_start = true;
    }
    if (start != size) break;
  }
  if (start == size) return kOk;  // no night begins there: kept as it is
  const std::string temp = name_ + ".new";
  const Result<Handle> made = os_.OpenAt(dir_, temp, OpenMode::kCreate);
  if (!made.ok()) return made.code;
  int code = os_.Seek(file, start);
  while (code == kOk) {
    const Result<std::size_t> got = os_.Read(file, block.get(), kBlock);
    if (!got.ok()) code = got.code;
    if (code != kOk || got.value == 0) break;
    code = os_.Write(made.value, block.get(), got.value);
  }
  if (code == kOk) code = os_.Sync(made.value);
  const int closed = os_.Close(made.value);
  if (code == kOk) code = closed;
  const Result<FileId> was = os_.IdentifyFile(file);
  if (code == kOk) code = was.code;
  if (code != kOk) {
    (void)os_.DeleteAt(dir_, temp, ReadOnly::kRefuse);
    return code;
  }
  swap_ = was.value;
  return kOk;
}

}  // namespace tarnwick
