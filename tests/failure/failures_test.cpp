#include "tarnwick/failure/failures.h"

#include <gtest/gtest.h>

#include <new>
#include <regex>

#include "tarnwick/run/run_state.h"
#include "testing/fake.h"

namespace tarnwick {
namespace {

TEST(IoErrorMessage, KnownCodesAndPaddedUnknownOnes) {
  const std::pair<int, const char*> cases[] = {
      {2, "File not found"},
      {3, "Invalid filename"},
      {4, "Too many open files"},
      {5, "Access denied"},
      {6, "Invalid file handle"},
      {15, "Invalid drive specified"},
      {100, "Read past end of file"},
      {101, "Disk Full"},
      {102, "File not assigned"},
      {103, "File not open"},
      {104, "File not open for input"},
      {105, "File not open for output"},
      {106, "Invalid input"},
      {39, "Unknown Run-Time error : 039"},
      {123, "Unknown Run-Time error : 123"},
      {7, "Unknown Run-Time error : 007"},
      {1234, "Unknown Run-Time error : 1234"},
  };
  for (const auto& [code, message] : cases) EXPECT_EQ(IoErrorMessage(code), message) << code;
}

void Inner(Failures& failures) {
  Failures::Frame frame(failures, "INNER");
  failures.Check(kOk);  // nothing failed: nothing happens
  failures.Check(5);
  failures.Check(2);  // the first failure has stopped the run already
}

void Outer(Failures& failures) {
  Failures::Frame frame(failures, "OUTER");
  Inner(failures);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

TEST(Failures, CheckRaisesTheFirstFailureAndTheReportNamesTheProcedures) {
  Failures failures;
  FakePlatform os;
  try {
    Outer(failures);
    FAIL() << "no failure raised";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.code(), 5);
    failures.Report(os, e);
  }
  const std::vector<std::string> lines = Lines(os.Stderr());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex("An unhandled exception occurred at \\$[0-9A-F]{8}:")))
      << lines[0];
  EXPECT_EQ(lines[1], "EInOutError: Access denied");
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex("  \\$[0-9A-F]{8}  INNER,  line [0-9]+ of failures_test.cpp")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex("  \\$[0-9A-F]{8}  OUTER,  line [0-9]+ of failures_test.cpp")))
      << lines[3];
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[0].substr(36, 8), lines[2].substr(3, 8)) << "heading names the failure position";
  EXPECT_EQ(os.Stdout(), "");
}

TEST(Failures, ConversionFailureReportsItsKindAndMessage) {
  Failures failures;
  FakePlatform os;
  try {
    Failures::Frame frame(failures, "STARTUP");
    RaiseConvertError("\"abc\" is an invalid integer", "STRTOINT");
  } catch (const Exception& e) {
    failures.Report(os, e);
  }
  const std::vector<std::string> lines = Lines(os.Stderr());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "EConvertError: \"abc\" is an invalid integer");
  EXPECT_NE(lines[2].find("  STRTOINT,  line "), std::string::npos);
  EXPECT_NE(lines[3].find("  STARTUP,  line "), std::string::npos);
}

TEST(Failures, MemoryRunningOutEndsTheRunWithTheReport) {
  FakePlatform os;
  os.AddFile("logs\\node1.log", "Feb 01 2024 a\r\nMar 10 2024 b\r\n");
  os.before_each = [](const std::string& op, const std::string& name) {
    if (op == "Create" && name == "/bbs/logs/2024/Feb/01/node1.log") throw std::bad_alloc();
  };
  EXPECT_EQ(RunProgram(os, {"30"}), 217);
  const std::vector<std::string> lines = Lines(os.Stderr());
  ASSERT_GE(lines.size(), 5u) << os.Stderr();
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex("An unhandled exception occurred at \\$[0-9A-F]{8}:")))
      << lines[0];
  EXPECT_EQ(lines[1], "EOutOfMemory: Out of memory");
  EXPECT_NE(lines[2].find("  CREATEDIRECTORIES,  line "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("  READNODE,  line "), std::string::npos) << lines[3];
  EXPECT_NE(lines[lines.size() - 2].find("  main,  line "), std::string::npos);
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[0].substr(36, 8), lines[2].substr(3, 8)) << "heading names the failure position";
  EXPECT_EQ(os.FileBytes("logs\\node1.log"), "Feb 01 2024 a\r\nMar 10 2024 b\r\n");
}

}  // namespace
}  // namespace tarnwick
