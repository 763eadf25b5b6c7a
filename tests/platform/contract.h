// The one contract every platform keeps, written once against Platform and
// run against each of them: the POSIX platform, the Windows platform and the
// in-memory platform the unit tests stand on, so that none of them drifts
// from the others.
//
// Each case is one row of a table: what is put in a fresh directory, the
// call made, the answer expected and what must hold afterwards. Each
// platform comes with a host, which does what the Platform interface cannot
// do itself (make the directory, put links, play another program); a row
// that needs what a system does not have is skipped on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tarnwick/platform/platform.h"

namespace tarnwick {

// EntryKind by name in the test output.
void PrintTo(EntryKind kind, std::ostream* out);

namespace contract {

/// What a system may not have; a row that needs it is skipped where it is
/// missing.
enum Need : unsigned {
  kNothing = 0,
  kLinks = 1u << 0,      ///< symbolic links to files, and to nothing
  kFifos = 1u << 1,      ///< an entry that is no file, directory or link: a FIFO
  kHardLinks = 1u << 2,  ///< a second name for a file
  kSwap = 1u << 3,       ///< ReplaceFileAt swaps (elsewhere it answers kNotSupported)
  kLocks = 1u << 4,      ///< LockDir locks
  kModes = 1u << 5,      ///< POSIX owners and permission bits
  /// CopyOwnership gives a new file the read-only-ness of its model and
  /// LetOwnerWrite takes it back (POSIX bits, and the in-memory platform).
  kReadOnlyCopies = 1u << 6,
  /// A directory opened stays the one reached whatever takes its name: the
  /// handle names entries (POSIX), or the system refuses to rename it while
  /// it is open (Windows; Wine keeps no share modes for directories).
  kHeldDirsKept = 1u << 7,
  /// Symbolic links (or junctions) to directories: Wine shows a Unix link
  /// to a directory as a reparse point, one to a file as the file.
  kDirLinks = 1u << 8,
  /// Another program may open for writing a file we hold open for reading:
  /// POSIX has no share modes.
  kWritersBesideOurReader = 1u << 9,
  /// Another program writing a file refuses our opens for writing and our
  /// deletion of it: Windows' share modes (and the in-memory platform's).
  /// POSIX tells another writer only to a reader and to the swap.
  kShareModes = 1u << 10,
  /// A file with a second name is never opened for writing: POSIX, where a
  /// name planted by the board could lead a root run to any file.
  kSecondNamesRefused = 1u << 11,
  /// The case's directory can be handed to EnterBase by a full name: not
  /// too deep for the system's current directory, and spelt in the code
  /// page a command line is.
  kEnterablePaths = 1u << 12,
};

/// A platform and what the contract needs done past it. Made afresh for
/// each case: a new platform holding a new, empty directory. Every name
/// handed to a host is an entry of that directory, or `level/entry` for an
/// entry of a directory in it. A host is asked only for what it Has.
class Host {
 public:
  virtual ~Host() = default;
  virtual Platform& os() = 0;
  /// The directory made for the case, held by os().
  virtual Dir scratch() = 0;
  virtual bool Has(Need need) const = 0;

  virtual void PutFile(const std::string& name, const std::string& bytes) = 0;
  virtual void PutDir(const std::string& name) = 0;
  /// The bytes of the plain file `name`, read past the platform; none when
  /// no plain file has that name.
  virtual std::optional<std::string> Bytes(const std::string& name) = 0;
  /// Renames an entry as another program (a sysop's mv) would; false when
  /// the system refuses.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  /// A symbolic link `name` to `target`, which need not exist.
  virtual void PutLink(const std::string& name, const std::string& target) = 0;
  virtual void PutFifo(const std::string& name) = 0;
  /// `name` becomes a second name of the file `existing`.
  virtual void PutHardLink(const std::string& existing, const std::string& name) = 0;
  /// The read-only attribute; on POSIX, no write bit for anyone.
  virtual void SetReadOnly(const std::string& name) = 0;
  /// Another program opens the file to write it and keeps it open.
  virtual void HoldForWriting(const std::string& name) = 0;
  /// Another process takes the lock of the directory made for the case and
  /// keeps it.
  virtual void LockElsewhere() = 0;
  /// Sets the time the file was last written to a moment of the local day
  /// `day`, with a fraction of a second where the system keeps one.
  virtual void SetModified(const std::string& name, CivilDate day) = 0;
  /// The time the file was last written, to the finest step the system
  /// keeps, spelled to be compared.
  virtual std::string Modified(const std::string& name) = 0;
  /// The permission bits (kModes).
  virtual unsigned Mode(const std::string& name) = 0;
  virtual void SetMode(const std::string& name, unsigned bits) = 0;
  /// The full name of the entry `name`, as a program is handed it on its
  /// command line (kEnterablePaths). The host gives the process its
  /// current directory back when the case ends.
  virtual std::string PathOf(const std::string& name) = 0;
  /// Whether the process's current directory (the base) is the entry
  /// `name`.
  virtual bool InBase(const std::string& name) = 0;
};

/// One host for each platform, made by `make` for each case.
struct HostKind {
  const char* name;
  std::unique_ptr<Host> (*make)();
};
void PrintTo(const HostKind& kind, std::ostream* out);

/// What a case works with: the host, its platform and directory, the
/// handles and directories the case opened (closed at its end) and what its
/// set-up hands on to its call.
class Scene {
 public:
  explicit Scene(Host& host) : host(host), os(host.os()), dir(host.scratch()) {}
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene();

  /// OpenAt in `in`; the handle is closed at the end of the case.
  Result<Handle> Open(const std::string& name, OpenMode mode, Dir in);
  Result<Handle> Open(const std::string& name, OpenMode mode) { return Open(name, mode, dir); }
  /// OpenDirAt from the directory of the case; closed at the end.
  Result<Dir> OpenDir(const std::string& name);
  int Close(Handle h);
  /// Opens `name` with `mode`, writes `bytes` and closes it: the first
  /// code that is not 0.
  int WriteThrough(const std::string& name, OpenMode mode, const std::string& bytes, Dir in);
  int WriteThrough(const std::string& name, OpenMode mode, const std::string& bytes) {
    return WriteThrough(name, mode, bytes, dir);
  }
  /// Everything from `h`'s position on, read through the platform.
  std::string ReadRest(Handle h);
  /// The file `name` opened for reading, identified and closed again.
  FileId IdOf(const std::string& name);
  /// StatAt as an answer (Kind).
  int Stat(const std::string& name) { return Kind(os.StatAt(dir, name)); }

  /// An answer that is an EntryKind rather than a failure code.
  static constexpr int Kind(EntryKind kind) { return 1000 + static_cast<int>(kind); }

  void ExpectBytes(const std::string& name, const std::string& bytes);
  void ExpectKind(const std::string& name, EntryKind kind);

  Host& host;
  Platform& os;
  const Dir dir;
  // Handed on from a case's set-up to its call.
  Handle handle = -1;
  FileId was{};

 private:
  std::vector<Handle> handles_;
  std::vector<Dir> dirs_;
};

/// An answer as the test output shows it: a failure code by number and
/// name, an EntryKind by name.
std::string Named(int answer);

/// A row of the contract: set-up (may be null), the call and its answer,
/// and checks of what holds afterwards (may be null).
struct Case {
  const char* name;
  unsigned needs;
  void (*set_up)(Scene&);
  int (*call)(Scene&);
  int answer;
  void (*then)(Scene&);
};
void PrintTo(const Case* row, std::ostream* out);

/// A row of ReplaceFileAt(dir, "new", "log", was): its set-up puts both
/// files and sets `was`. A platform that cannot swap answers kNotSupported
/// and leaves both as they were.
struct SwapCase {
  const char* name;
  unsigned needs;  // besides kSwap
  void (*set_up)(Scene&);
  int answer;
  void (*then)(Scene&);
};
void PrintTo(const SwapCase* row, std::ostream* out);

const std::vector<const Case*>& Cases();
const std::vector<const SwapCase*>& SwapCases();

class PlatformContract : public testing::TestWithParam<std::tuple<HostKind, const Case*>> {};
class PlatformSwapContract : public testing::TestWithParam<std::tuple<HostKind, const SwapCase*>> {
};

template <typename Row>
std::string RowName(const testing::TestParamInfo<std::tuple<HostKind, const Row*>>& info) {
  return std::get<1>(info.param)->name;
}

}  // namespace contract
}  // namespace tarnwick

/// Runs the whole contract against the host that `make` makes, under the
/// name `Name`.
#define TARNWICK_CONTRACT_HOST(Name, make)                                           \
  INSTANTIATE_TEST_SUITE_P(                                                          \
      Name, PlatformContract,                                                        \
      testing::Combine(testing::Values(::tarnwick::contract::HostKind{#Name, make}), \
                       testing::ValuesIn(::tarnwick::contract::Cases())),            \
      ::tarnwick::contract::RowName<::tarnwick::contract::Case>);                    \
  INSTANTIATE_TEST_SUITE_P(                                                          \
      Name, PlatformSwapContract,                                                    \
      testing::Combine(testing::Values(::tarnwick::contract::HostKind{#Name, make}), \
                       testing::ValuesIn(::tarnwick::contract::SwapCases())),        \
      ::tarnwick::contract::RowName<::tarnwick::contract::SwapCase>)
