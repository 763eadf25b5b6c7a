#include "tarnwick/text/text_file.h"

#include <gtest/gtest.h>

#include "testing/fake.h"

namespace tarnwick {
namespace {

class TextFileTest : public testing::Test {
 protected:
  // Every line until the end-of-file test is true, then one more read.
  std::vector<std::string> ReadAll(const std::string& bytes) {
    os.AddFile("logs\\f.txt", bytes);
    TextFile file(os, failures);
    file.Assign(dir, "f.txt");
    file.Reset();
    std::vector<std::string> lines;
    std::string line;
    while (!file.Eof()) {
      file.ReadLn(line);
      lines.push_back(line);
    }
    file.ReadLn(line);
    EXPECT_EQ(line, "") << "reads past the end give empty lines";
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(FailureOf([&] { file.Close(); }), 0);
    return lines;
  }

  // The code of the failure that `operation` stops the run with; 0 when
  // it stops nothing.
  template <typename Operation>
  static int FailureOf(Operation&& operation) {
    try {
      operation();
    } catch (const EInOutError& failure) {
      return failure.code();
    }
    return 0;
  }

  FakePlatform os;
  Failures failures;
  // The files of each test stand in logs, held as the run holds it.
  Dir dir = [this] {
    os.AddDir("logs");
    return os.HoldRunDirs("logs").logs;
  }();
};

TEST_F(TextFileTest, LineEndsAndEndOfContent) {
  using Lines = std::vector<std::string>;
  const std::string big(300, 'x'), huge(10000, 'y');
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\t\x01 x\x7f\xff\n", {"\t\x01 x\x7f\xff"}},
      {"a\r\nb\x1a"
       "c\r\nd\r\n",
       {"a", "b"}},
      {"a\r\n\x1a"
       "rest",
       {"a"}},
      {"\x1a", {}},
      {big + "\r\n" + huge, {big, huge}},
      // CR LF split across two 256-byte blocks is one line end.
      {std::string(255, 'p') + "\r\nq", {std::string(255, 'p'), "q"}},
      {std::string(255, 'p') + "\r\rq", {std::string(255, 'p'), "", "q"}},
  };
  for (const auto& [bytes, lines] : cases) {
    EXPECT_EQ(ReadAll(bytes), lines) << testing::PrintToString(bytes);
  }
}

// Taking whole lines straight from the block where they stand must read a
// file exactly as ReadLn does: the same lines, the same end.
TEST_F(TextFileTest, LinesTakenFromTheBlockAreTheLinesReadLnGives) {
  const std::string cases[] = {
      "a\r\nb\r\n",
      "a\nb\rc\r\nd",
      "a\n\rb",
      "a\r\nb\x1a"
      "c\r\n",
      std::string(60, 'x') + "\r\n" + std::string(300, 'y') + "\r\n" + "z\r\n",
      // A CR that ends a block: its LF may stand in the next one.
      std::string(255, 'p') + "\r\nq\r\n",
      std::string(255, 'p') + "\r\rq",
      std::string(254, 'p') + "\r\nq",
      std::string(253, 'p') + "\r\n\r\nq\r\n",
  };
  for (const std::string& bytes : cases) {
    const std::vector<std::string> expected = ReadAll(bytes);
    os.AddFile("logs\\g.txt", bytes);
    TextFile file(os, failures);
    file.Assign(dir, "g.txt");
    file.Reset();
    std::vector<std::string> lines;
    int taken = 0;
    while (!file.Eof()) {
      std::string_view line;
      if (file.PeekLine(line)) {
        lines.emplace_back(line);
        file.TakeLine();
        ++taken;
      } else {
        lines.emplace_back();
        file.ReadLn(lines.back());
      }
    }
    EXPECT_EQ(lines, expected) << testing::PrintToString(bytes);
    EXPECT_GT(taken, 0) << testing::PrintToString(bytes);
    EXPECT_EQ(FailureOf([&] { file.Close(); }), 0);
  }
}

TEST(FindLineEndTest, FindsTheFirstLineEndAtEveryPlaceAndNothingPastTheText) {
  // Bytes that a quick look takes for a line end (control bytes, NUL) or
  // that a borrow could disturb (0x1b, top bit set) stand before it; line
  // ends stand after it and behind the text's end. Lengths up to 48 pass
  // every step width once and each remainder after it.
  const std::string decoys("\t\0\x19\x1b\x80\x9b\xff x", 9);
  for (const char end : {'\n', '\r', TextFile::kCtrlZ}) {
    for (std::size_t size = 0; size <= 48; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string bytes(size + 16, end);
        for (std::size_t i = 0; i < at; ++i) bytes[i] = decoys[(i + size) % decoys.size()];
        const std::string_view text(bytes.data(), size);
        EXPECT_EQ(FindLineEnd(text), at) << testing::PrintToString(std::string(text));
      }
    }
  }
}

TEST_F(TextFileTest, WritesCrLfAndReachesTheDiskInBlocksAndOnClose) {
  TextFile file(os, failures);
  file.Assign(dir, "out.txt");
  file.Rewrite();
  file.WriteLn("");
  file.WriteLn("line");
  EXPECT_EQ(os.FileBytes("logs\\out.txt"), "") << "held in the buffer";
  file.Write(std::string(300, 'z'));
  EXPECT_EQ(os.FileBytes("logs\\out.txt").size(), 256u);
  EXPECT_EQ(FailureOf([&] { file.Close(); }), 0);
  EXPECT_EQ(os.FileBytes("logs\\out.txt"), "\r\nline\r\n" + std::string(300, 'z'));

  file.Rewrite();  // creating again empties it
  file.Close();
  EXPECT_EQ(os.FileBytes("logs\\out.txt"), "");
}

TEST_F(TextFileTest, EachLineOutLeavesWithItsLineEndInOneWrite) {
  // Another program appending to the same file must never land between a
  // line and its line end.
  TextFile file(os, failures);
  file.Assign(dir, "out.txt");
  file.Rewrite();
  file.WriteEachLineOut();
  file.Write("first ");
  file.Write("half");
  EXPECT_EQ(os.FileBytes("logs\\out.txt"), "") << "no line end yet";
  file.WriteLn();
  EXPECT_EQ(os.FileBytes("logs\\out.txt"), "first half\r\n");
  file.WriteLn("whole");
  EXPECT_EQ(os.FileBytes("logs\\out.txt"), "first half\r\nwhole\r\n");
  EXPECT_EQ(FailureOf([&] { file.Close(); }), 0);
}

TEST_F(TextFileTest, MisuseAndOpenFailuresLeaveTheirCodes) {
  auto code_of = [&](auto&& operation) {
    TextFile file(os, failures);
    return FailureOf([&] { operation(file); });
  };
  std::string line;
  os.AddFile("logs\\there.txt", "x");
  os.AddDir("logs\\adir");
  EXPECT_EQ(code_of([&](TextFile& f) { f.Reset(); }), 102);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Rewrite(); }), 102);
  EXPECT_EQ(code_of([&](TextFile& f) { f.ReadLn(line); }), 103);
  EXPECT_EQ(code_of([&](TextFile& f) { f.WriteLn("x"); }), 103);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Close(); }), 103);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Eof(); }), 103);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Assign(dir, "missing.txt"), f.Reset(); }), 2);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Assign(kNoDir, "x.txt"), f.Reset(); }), 3);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Assign(kNoDir, "x.txt"), f.Rewrite(); }), 3);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Assign(dir, "adir"), f.Rewrite(); }), 5);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Assign(dir, "there.txt"), f.Reset(), f.WriteLn("x"); }),
            105);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Assign(dir, "o.txt"), f.Rewrite(), f.ReadLn(line); }),
            104);
  EXPECT_EQ(code_of([&](TextFile& f) { f.Assign(dir, "o2.txt"), f.Rewrite(), f.Eof(); }), 104);
  os.HoldForWriting("logs\\there.txt");
  EXPECT_EQ(code_of([&](TextFile& f) { f.Assign(dir, "there.txt"), f.Reset(); }), 5);
}

TEST_F(TextFileTest, FullDiskIsAShortWrite) {
  os.SetFreeSpace(100);
  TextFile file(os, failures);
  file.Assign(dir, "full.txt");
  file.Rewrite();
  EXPECT_EQ(FailureOf([&] { file.Write(std::string(256, 'a')); }), 101);
}

TEST_F(TextFileTest, NameIsLookedUpInItsDirectoryWhenOpened) {
  TextFile file(os, failures);
  file.Assign(dir, "late.bak");
  EXPECT_FALSE(os.HasFile("logs\\late.bak")) << "naming creates nothing";
  file.Rewrite();
  file.Close();
  EXPECT_TRUE(os.HasFile("/bbs/logs/late.bak"));
  EXPECT_FALSE(os.HasFile("/bbs/late.bak"));
}

TEST_F(TextFileTest, ConsoleIsPassedOnAtEveryWrite) {
  TextFile out(os, failures);
  out.AttachConsole(StdStream::kOutput);
  out.WriteLn("hello");
  EXPECT_EQ(os.Stdout(), "hello\r\n");
  TextFile in(os, failures);
  in.AttachConsole(StdStream::kInput);
  os.SetStdin("first\nsecond\n");
  std::string line;
  in.ReadLn(line);
  EXPECT_EQ(line, "first");
}

TEST_F(TextFileTest, CopyRestCarriesBytesBehindCtrlZ) {
  os.AddFile("logs\\in.txt",
             "a\r\nb\x1a"
             "after\r\nmore");
  TextFile in(os, failures), out(os, failures);
  in.Assign(dir, "in.txt");
  in.Reset();
  out.Assign(dir, "out.txt");
  out.Rewrite();
  std::string line;
  while (!in.Eof()) {
    in.ReadLn(line);
    out.WriteLn(line);
  }
  ASSERT_TRUE(in.StoppedAtCtrlZ());
  in.CopyRestTo(out);
  out.Close();
  EXPECT_EQ(os.FileBytes("logs\\out.txt"),
            "a\r\nb\r\n\x1a"
            "after\r\nmore");
}

TEST_F(TextFileTest, LinesReadInPiecesEndAsWholeLinesDo) {
  using Piece = TextFile::Piece;
  struct Case {
    std::string bytes;
    std::size_t limit;
    std::vector<std::string> pieces;  // one ReadLnPart each, until a line ends
    Piece last;
    std::string after;  // the next whole line
  } cases[] = {
      {"abc\r\nnext", 2, {"ab", "c"}, Piece::kLineEnd, "next"},
      {"abc\r\nnext", 3, {"abc"}, Piece::kLineEnd, "next"},
      {"abc\rnext", 10, {"abc"}, Piece::kLineEnd, "next"},
      {"abc", 3, {"abc"}, Piece::kCutShort, ""},
      {"ab\x1a"
       "cd",
       5,
       {"ab"},
       Piece::kCutShort,
       ""},
      {"", 4, {""}, Piece::kCutShort, ""},
      // The limit falls on a block's end and the CR LF is split across two.
      {std::string(256, 'p') + "\r\nq", 256, {std::string(256, 'p')}, Piece::kLineEnd, "q"},
      {std::string(255, 'p') + "\r\nq", 300, {std::string(255, 'p')}, Piece::kLineEnd, "q"},
      {std::string(600, 'p') + "\nq",
       256,
       {std::string(256, 'p'), std::string(256, 'p'), std::string(88, 'p')},
       Piece::kLineEnd,
       "q"},
  };
  int file_number = 0;
  for (const Case& c : cases) {
// GCC 12 at -O3 takes the copies inside std::string's operator+ for
// overlapping ones (GCC bug 105651, a false alarm).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    const std::string name = "p" + std::to_string(file_number++) + ".txt";
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
    os.AddFile("logs\\" + name, c.bytes);
    TextFile file(os, failures);
    file.Assign(dir, name);
    file.Reset();
    std::vector<std::string> pieces;
    Piece end = Piece::kGoesOn;
    while (end == Piece::kGoesOn) {
      std::string piece;
      end = file.ReadLnPart(piece, c.limit);
      pieces.push_back(piece);
    }
    EXPECT_EQ(pieces, c.pieces) << testing::PrintToString(c.bytes);
    EXPECT_EQ(end, c.last) << testing::PrintToString(c.bytes);
    std::string line;
    EXPECT_EQ(FailureOf([&] { file.ReadLn(line); }), 0);
    EXPECT_EQ(line, c.after) << testing::PrintToString(c.bytes);
  }
}

TEST_F(TextFileTest, ALineOfAnyLengthIsCopiedWithoutBeingHeld) {
  const std::string long_line(100000, 'x');
  os.AddFile("logs\\in.txt", long_line + "\nshort\r\n");
  TextFile in(os, failures), out(os, failures);
  in.Assign(dir, "in.txt");
  in.Reset();
  out.Assign(dir, "out.txt");
  out.Rewrite();
  std::size_t biggest = 0;
  in.ReadLnPart([&](std::string_view piece) {
    biggest = std::max(biggest, piece.size());
    out.Write(piece);
  });
  out.WriteLn();
  in.CopyLnTo(out);
  EXPECT_EQ(FailureOf([&] { out.Close(); }), 0);
  EXPECT_EQ(os.FileBytes("logs\\out.txt"), long_line + "\r\nshort");
  EXPECT_LE(biggest, TextFile::kBufferSize) << "pieces are views of the buffer";
  EXPECT_TRUE(in.Eof());
}

}  // namespace
}  // namespace tarnwick
