// Whether lines coming now already stand, one after another, in a file: the
// rule that says when two lines are the same, and the places in the file
// where the coming lines may still stand.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tarnwick/text/line_end.h"

namespace tarnwick {

/// How a piece of a line compares with the same piece of another line.
enum class Agreement {
  kDiffer,  // the lines are not the same
  kSoFar,   // the pieces are the same and both lines go on
  kSame     // the lines are the same
};

/// Follows a run of coming lines through the lines of a file. A start is a
/// file line where the run may begin; every coming line keeps the starts
/// whose next file line agrees with it. How the file's lines are reached is
/// the caller's: held in memory and followed at every start at once, or
/// read from disk one start after another.
///
/// The rule: whole lines agree when their bytes are the same; a line cut
/// short (the file ends inside it, before any line end) agrees with every
/// line it is the beginning of, as a run that died while writing it left it.
///
/// One example, continuing an archive file whose last lines are
///
///   file line  0 "A"   1 "B"   2 "A"   3 "B"   4 "C"(cut short)
///
/// with the coming lines "A", "B", "CD", "E":
///
///   "A"   starts {0, 2}  both file lines 0 and 2 are "A"
///   "B"   starts {0, 2}  file lines 1 and 3 are "B"
///   "CD"  starts {2}     file line 2 is "A"; the cut-short file line 4,
///                        "C", begins "CD". Start 2 reached the file's end:
///                        the three lines so far are the file's last three.
///                        It is the only start left, and nothing can follow
///                        the file's end: "D" completes file line 4 now.
///
/// "A" and "B" were copies and are dropped; "E" is written as usual. Had
/// "X" come in place of "CD", no start would be left: the file's cut-short
/// line gets its line end, and the held "A" and "B" are written back before
/// "X", as file lines 0 and 1 (from the first start). Had the lines ended
/// after "B" instead, both held lines stand inside the file already: they
/// are dropped, and the file is left as it was.
class LineMatcher {
 public:
  using Piece = LineEnd;
  static constexpr std::uint64_t kLengthUnknown = UINT64_MAX;

  /// The rule, a piece at a time: `piece`, of the line that may be cut
  /// short, ended as `piece_end` says; `other` is the same piece of the line
  /// it is held against. Pieces of a line longer than a block are compared
  /// in turn while they answer kSoFar.
  static Agreement Compare(std::string_view piece, Piece piece_end, std::string_view other,
                           Piece other_end);
  /// The rule for a file line held whole (or cut short) and a coming line
  /// of which `line` is all (`whole`) or only its beginning.
  static bool Agrees(std::string_view file_line, bool cut_short, std::string_view line,
                     bool whole) {
    return Compare(file_line, cut_short ? Piece::kCutShort : Piece::kLineEnd, line,
                   whole ? Piece::kLineEnd : Piece::kGoesOn) == Agreement::kSame;
  }

  /// A file of `file_lines` lines where they are known; `last_cut_short`
  /// when its last line is cut short. At most `max_starts` starts are ever
  /// opened.
  LineMatcher() = default;
  explicit LineMatcher(std::uint64_t file_lines, bool last_cut_short = false,
                       std::size_t max_starts = SIZE_MAX)
      : file_lines_(file_lines), last_cut_short_(last_cut_short), max_starts_(max_starts) {}

  /// Opens `start` before the first coming line; false, opening nothing,
  /// once `max_starts` starts were opened.
  bool Open(std::uint64_t start) {
    if (opened_ == max_starts_) return false;
    ++opened_;
    starts_.push_back(start);
    return true;
  }
  /// Opens every line of a file whose length is known.
  void OpenEvery() {
    starts_.reserve(std::min<std::uint64_t>(file_lines_, max_starts_ - opened_));
    for (std::uint64_t start = 0; start < file_lines_ && Open(start);) ++start;
  }
  /// Takes the next coming line: `agrees(file_line)` answers whether that
  /// line of the file agrees with it. Keeps the starts whose next line
  /// does; answers false when none is left, and then keeps what the run
  /// held before this line for WriteBack.
  template <typename AgreesWith>
  bool Take(AgreesWith&& agrees);
  /// Ends the run: nothing of it is held any more, and new starts may be
  /// opened while any of `max_starts` are left.
  void Clear() {
    starts_.clear();
    matched_ = 0;
    at_end_ = 0;
  }

  /// Coming lines that stand at every start left.
  std::size_t matched() const { return matched_; }
  /// The most of the coming lines that are the file's last lines.
  std::size_t at_end() const { return at_end_; }
  bool exhausted() const { return opened_ == max_starts_; }
  /// The only start left is the one whose run has just reached the file's
  /// cut-short last line: the coming line may be longer, and no more of
  /// the file follows, so the line completes the file's last line now.
  bool CompletesCutLine() const {
    return last_cut_short_ && starts_.size() == 1 && starts_[0] + matched_ == file_lines_;
  }

  /// What is still to be written of the run when it ends, given to
  /// `write_line` as lines to end: the file's cut-short line completed or
  /// ended, and the held lines that are not the file's last lines, read
  /// back through `file_line(i)`. `line_follows` when a coming line that
  /// broke the run follows. Coming lines that all stand together inside
  /// the file, or are its last lines, are copies: nothing is written.
  template <typename FileLine, typename WriteLine>
  void WriteBack(bool line_follows, FileLine&& file_line, WriteLine&& write_line) const;

 private:
  std::uint64_t file_lines_ = kLengthUnknown;
  bool last_cut_short_ = false;
  std::size_t max_starts_ = SIZE_MAX;
  std::size_t opened_ = 0;
  std::vector<std::uint64_t> starts_;
  // The first start of the run as it stood last: the held lines are the
  // file's lines from there, also once a line has broken the run.
  std::uint64_t first_ = 0;
  std::size_t matched_ = 0;
  std::size_t at_end_ = 0;
};

template <typename AgreesWith>
bool LineMatcher::Take(AgreesWith&& agrees) {
  std::size_t kept = 0;
  for (const std::uint64_t start : starts_) {
    if (start + matched_ < file_lines_ && agrees(start + matched_)) starts_[kept++] = start;
  }
  if (kept == 0) {
    // Every start went: what the run held is read back from the first one.
    starts_.clear();
    return false;
  }
  starts_.resize(kept);
  first_ = starts_.front();
  ++matched_;
  // Starts stand in file order, so only the last can end at the file's end.
  if (starts_.back() + matched_ == file_lines_) at_end_ = matched_;
  return true;
}

template <typename FileLine, typename WriteLine>
void LineMatcher::WriteBack(bool line_follows, FileLine&& file_line, WriteLine&& write_line) const {
  if (!line_follows && matched_ > 0 && at_end_ != matched_) return;
  if (last_cut_short_ && at_end_ > 0) {
    // The held line at the file's end is whole where the first start stands.
    const std::size_t cut = std::string_view(file_line(file_lines_ - 1)).size();
    write_line(std::string_view(file_line(first_ + at_end_ - 1)).substr(cut));
  } else if (last_cut_short_ && (matched_ > 0 || line_follows)) {
    write_line(std::string_view());
  }
  for (std::size_t i = at_end_; i < matched_; ++i) write_line(file_line(first_ + i));
}

}  // namespace tarnwick
