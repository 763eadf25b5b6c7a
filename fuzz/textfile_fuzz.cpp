// The line reader over arbitrary bytes: each line is the bytes up to its
// line end (LF, CR LF or a lone CR), the lines and their ends give the input
// back up to its first Ctrl-Z, and past that only empty lines come. Nothing
// fails: a failure would leave as an exception, which the fuzzer reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarnwick/failure/failures.h"
#include "tarnwick/text/text_file.h"
#include "testing/fake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t readable = std::min(bytes.find('\x1a'), bytes.size());
  tarnwick::FakePlatform os;
  os.AddFile("logs\\log", bytes);
  tarnwick::Failures failures;
  tarnwick::TextFile file(os, failures);
  file.Assign(os.HoldRunDirs("logs").logs, "log");
  file.Reset();
  std::size_t pos = 0;
  std::string line;
  while (!file.Eof()) {
    file.ReadLn(line);
    if (bytes.compare(pos, line.size(), line) != 0) std::abort();
    pos += line.size();
    if (pos < readable && bytes[pos] == '\r') {
      pos += pos + 1 < readable && bytes[pos + 1] == '\n' ? 2 : 1;
    } else if (pos < readable && bytes[pos] == '\n') {
      ++pos;
    } else if (pos != readable) {
      std::abort();  // the line stopped short of a line end
    }
    if (file.Tell() != pos) std::abort();
  }
  if (pos != readable || file.StoppedAtCtrlZ() != (readable < bytes.size())) std::abort();
  file.ReadLn(line);
  if (!line.empty()) std::abort();
  file.Close();
  return 0;
}
