// What the product's tests take from the doubles about held directories:
// how the fake names entries from a Dir, what a Dir reaches after its
// directory is renamed or deleted, kNoDir, names that are no single entry, the names
// the journal and FailOperation know the calls by, and the names the fault
// wrapper reports.
#include "testing/fake.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "testing/faulty.h"

namespace tarnwick {
namespace {

std::string ReadAll(Platform& os, Handle h) {
  std::string bytes;
  char buf[64];
  for (Result<std::size_t> got; (got = os.Read(h, buf, sizeof buf)).value > 0;) {
    bytes.append(buf, got.value);
  }
  return bytes;
}

TEST(FakeDirs, HoldRunDirsAnswersTheDirOfLogsOnlyWhenItIsADirectory) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> make;
    int code;
  } cases[] = {
      {"missing", [](FakePlatform&) {}, kFileNotFound},
      {"a file", [](FakePlatform& os) { os.AddFile("logs", "x"); }, kPathNotFound},
      {"an odd entry", [](FakePlatform& os) { os.AddOddEntry("logs"); }, kPathNotFound},
      {"a directory", [](FakePlatform& os) { os.AddFile("logs\\a.log", "a"); }, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform os;
    c.make(os);
    const Platform::HeldDirs held = os.HoldRunDirs("logs");
    EXPECT_EQ(held.code, c.code);
    EXPECT_EQ(os.Journal().back(), "HoldRunDirs /bbs/logs");
    EXPECT_EQ(held.logs == kNoDir, c.code != kOk);
    if (c.code != kOk) continue;
    const Result<Handle> file = os.OpenAt(held.logs, "a.log", OpenMode::kRead);
    ASSERT_TRUE(file.ok());
    EXPECT_NE(file.value, held.logs.handle);
    EXPECT_EQ(ReadAll(os, file.value), "a");
    // A Dir is no file handle, nor a file handle a Dir.
    EXPECT_EQ(os.Close(held.logs.handle), kInvalidHandle);
    EXPECT_EQ(os.CloseDir(Dir{file.value}), kInvalidHandle);
    // The held `logs` is held until the process ends.
    EXPECT_EQ(os.CloseDir(held.logs), kInvalidHandle);
    EXPECT_EQ(os.StatAt(held.logs, "a.log"), EntryKind::kPlainFile);
    EXPECT_EQ(os.Close(file.value), kOk);
    EXPECT_EQ(os.OpenCount(), 0u) << "the held logs is not counted";
  }
}

// A Dir stays the directory it was opened on, as a directory handle does:
// after a rename it still reaches the directory, not one made anew under
// the old name; once another program deletes it, it reaches nothing. An
// open file follows its file.
TEST(FakeDirs, ADirFollowsItsDirectoryAndAFileFollowsItsFile) {
  FakePlatform os;
  os.AddFile("logs\\2024\\Feb\\a.log", "a");
  const Dir logs = os.HoldRunDirs("logs").logs;
  const Result<Dir> year = os.OpenDirAt(logs, "2024");
  ASSERT_TRUE(year.ok());
  const Result<Dir> month = os.OpenDirAt(year.value, "Feb");
  ASSERT_TRUE(month.ok());
  EXPECT_EQ(os.OpenDirs(), (std::vector<std::string>{"/bbs/logs/2024", "/bbs/logs/2024/Feb"}));
  const Result<Handle> open = os.OpenAt(month.value, "a.log", OpenMode::kRead);
  ASSERT_TRUE(open.ok());

  ASSERT_EQ(os.RenameAt(logs, "2024", "old"), kOk);
  EXPECT_EQ(os.FilesUnder("logs"), std::vector<std::string>{"/bbs/logs/old/Feb/a.log"});
  EXPECT_EQ(ReadAll(os, open.value), "a");
  EXPECT_EQ(os.Close(open.value), kOk);
  EXPECT_EQ(os.FilesUnder("logs"), std::vector<std::string>{"/bbs/logs/old/Feb/a.log"})
      << "reading the moved file leaves nothing under its old name";
  EXPECT_EQ(os.OpenDirs(), (std::vector<std::string>{"/bbs/logs/old", "/bbs/logs/old/Feb"}));
  EXPECT_EQ(os.StatAt(year.value, "Feb"), EntryKind::kDirectory);
  const Result<Handle> again = os.OpenAt(month.value, "a.log", OpenMode::kRead);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(ReadAll(os, again.value), "a");
  EXPECT_EQ(os.Close(again.value), kOk);

  os.AddDir("logs\\2024\\Feb");
  const Result<Handle> made = os.OpenAt(month.value, "b.log", OpenMode::kCreate);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(os.Close(made.value), kOk);
  EXPECT_TRUE(os.HasFile("logs\\old\\Feb\\b.log"));
  EXPECT_FALSE(os.HasFile("logs\\2024\\Feb\\b.log")) << "not the directory made anew";

  os.OtherDelete("logs\\old");
  os.AddDir("logs\\old\\Feb");
  EXPECT_EQ(os.StatAt(year.value, "Feb"), EntryKind::kMissing);
  EXPECT_EQ(os.OpenAt(month.value, "a.log", OpenMode::kRead).code, kPathNotFound);
  EXPECT_EQ(os.OpenAt(month.value, "c.log", OpenMode::kCreate).code, kPathNotFound);
  EXPECT_TRUE(os.FilesUnder("logs\\old").empty()) << "nothing made where it was";

  EXPECT_EQ(os.OpenCount(), 2u);
  EXPECT_EQ(os.CloseDir(month.value), kOk);
  EXPECT_EQ(os.CloseDir(month.value), kInvalidHandle);
  EXPECT_EQ(os.OpenDirs().size(), 1u);
  os.Restart();
  EXPECT_EQ(os.OpenCount(), 0u);
  EXPECT_EQ(os.StatAt(logs, "2024"), EntryKind::kMissing) << "a process's Dirs end with it";
}

// One call of each kind, on logs holding a.log (read-only, for
// LetOwnerWrite to change) and the directory sub.
struct Call {
  const char* journaled;  // the Journal's text; its first word is the op
  std::function<int(FakePlatform&, Dir)> run;
};

FileId IdOf(FakePlatform& os, Dir dir, const char* name) {
  const Result<Handle> h = os.OpenAt(dir, name, OpenMode::kRead);
  const FileId id = os.IdentifyFile(h.value).value;
  os.Close(h.value);
  return id;
}

const std::vector<Call>& Calls() {
  static const std::vector<Call> calls = {
      {"OpenRead /bbs/logs/a.log",
       [](FakePlatform& os, Dir d) { return os.OpenAt(d, "a.log", OpenMode::kRead).code; }},
      {"Create /bbs/logs/new.log",
       [](FakePlatform& os, Dir d) { return os.OpenAt(d, "new.log", OpenMode::kCreate).code; }},
      {"OpenAppend /bbs/logs/b.log",
       [](FakePlatform& os, Dir d) { return os.OpenAt(d, "b.log", OpenMode::kAppend).code; }},
      {"MakeDir /bbs/logs/2024", [](FakePlatform& os, Dir d) { return os.MakeDirAt(d, "2024"); }},
      {"OpenDir /bbs/logs/sub",
       [](FakePlatform& os, Dir d) { return os.OpenDirAt(d, "sub").code; }},
      {"CloseDir /bbs/logs/sub",
       [](FakePlatform& os, Dir d) { return os.CloseDir(os.OpenDirAt(d, "sub").value); }},
      {"Delete /bbs/logs/b.log",
       [](FakePlatform& os, Dir d) { return os.DeleteAt(d, "b.log", ReadOnly::kRefuse); }},
      {"DeleteIfStill /bbs/logs/b.log",
       [](FakePlatform& os, Dir d) {
         const FileId was = IdOf(os, d, "b.log");
         return os.DeleteAt(d, "b.log", ReadOnly::kRefuse, &was);
       }},
      {"DeleteEvenReadOnly /bbs/logs/a.log",
       [](FakePlatform& os, Dir d) { return os.DeleteAt(d, "a.log", ReadOnly::kDelete); }},
      {"Rename /bbs/logs/b.log -> /bbs/logs/new.log",
       [](FakePlatform& os, Dir d) { return os.RenameAt(d, "b.log", "new.log"); }},
      {"ReplaceFile /bbs/logs/b.log -> /bbs/logs/c.log",
       [](FakePlatform& os, Dir d) {
         const FileId was = IdOf(os, d, "c.log");
         return os.ReplaceFileAt(d, "b.log", "c.log", was);
       }},
      {"LetOwnerWrite /bbs/logs/a.log",
       [](FakePlatform& os, Dir d) { return os.LetOwnerWrite(d, "a.log"); }},
      {"LockDir /bbs/logs",
       [](FakePlatform& os, Dir d) { return os.LockDir(d, std::chrono::milliseconds(0)); }},
      {"LockDirWait /bbs/logs",
       [](FakePlatform& os, Dir d) { return os.LockDir(d, std::chrono::milliseconds(5)); }},
  };
  return calls;
}

// The product's tests find operations in the Journal and fail them by these
// names, which the calls had before they took a Dir.
TEST(FakeDirs, CallsAreJournaledAndFailedByTheirOldNamesAndAbsoluteNames) {
  for (const Call& call : Calls()) {
    SCOPED_TRACE(call.journaled);
    const std::string text = call.journaled;
    const std::string op = text.substr(0, text.find(' '));
    for (const bool fail : {false, true}) {
      FakePlatform os;
      os.SetOneStepReplace(true);
      os.AddFile("logs\\a.log", "a");
      os.SetReadOnly("logs\\a.log");
      os.AddFile("logs\\b.log", "b");
      os.AddFile("logs\\c.log", "c");
      os.AddDir("logs\\sub");
      const Dir logs = os.HoldRunDirs("logs").logs;
      // The part is matched in the absolute name, '\' standing for '/'.
      if (fail) os.FailOperation(op, 29, "bbs\\logs");
      std::vector<std::string> seen;
      os.before_each = [&](const std::string& o, const std::string& name) {
        seen.push_back(o + " " + name);
      };
      const int code = call.run(os, logs);
      ASSERT_FALSE(os.Journal().empty());
      EXPECT_EQ(os.Journal().back(), text);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), text);
      if (!fail) {
        EXPECT_EQ(code, kOk);
        continue;
      }
      EXPECT_EQ(code, 29);
      EXPECT_EQ(os.FilesUnder("logs"),
                (std::vector<std::string>{"/bbs/logs/a.log", "/bbs/logs/b.log", "/bbs/logs/c.log"}))
          << "a failed operation does nothing";
      EXPECT_FALSE(os.HasDir("logs\\2024"));
      EXPECT_TRUE(os.Locked().empty());
    }
  }
}

TEST(FakeDirs, StatAtIsOnlyJournaled) {
  FakePlatform os;
  os.AddFile("logs\\a.log", "a");
  os.AddDir("logs\\sub");
  os.AddOddEntry("logs\\link");
  const Dir logs = os.HoldRunDirs("logs").logs;
  EXPECT_THROW(os.FailOperation("StatAt", 29), std::invalid_argument) << "nothing to fail";
  bool called = false;
  os.before_each = [&](const std::string&, const std::string&) { called = true; };
  EXPECT_EQ(os.StatAt(logs, "a.log"), EntryKind::kPlainFile);
  EXPECT_EQ(os.StatAt(logs, "sub"), EntryKind::kDirectory);
  EXPECT_EQ(os.StatAt(logs, "link"), EntryKind::kOther);
  EXPECT_EQ(os.StatAt(logs, "none"), EntryKind::kMissing);
  EXPECT_EQ(os.Journal().back(), "StatAt /bbs/logs/none");
  EXPECT_FALSE(called);
}

// A name FailOperation does not know would fail nothing: it is refused at
// once, naming the names it knows.
TEST(FakeInjections, AnUnknownOperationIsRefused) {
  for (const char* op : {"OpenWrite", "StatAt", "rename", "Rename ", ""}) {
    SCOPED_TRACE(op);
    FakePlatform os;
    try {
      os.FailOperation(op, 5);
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& refused) {
      EXPECT_NE(std::string(refused.what()).find(" OpenRead Create OpenAppend "), std::string::npos)
          << refused.what();
    }
  }
}

// The failures of a test that uses a fake as `use` does, with logs holding
// a.log open as `h`, the fake's own report at its end among them.
std::vector<std::string> Failed(const std::function<void(FakePlatform&, Dir, Handle)>& use) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    FakePlatform os;
    os.AddFile("logs\\a.log", "a");
    const Dir logs = os.HoldRunDirs("logs").logs;
    const Handle h = os.OpenAt(logs, "a.log", OpenMode::kAppend).value;
    use(os, logs, h);
  }
  std::vector<std::string> failed;
  for (int i = 0; i < results.size(); ++i) failed.push_back(results.GetTestPartResult(i).message());
  return failed;
}

// An injection that never failed an operation leaves its test testing
// nothing: the fake fails that test when it goes.
TEST(FakeInjections, OneThatFailedNothingFailsTheTest) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&, Dir, Handle)> use;
    const char* reported;  // "" for nothing
  } cases[] = {
      {"it failed its operation",
       [](FakePlatform& os, Dir d, Handle h) {
         os.FailOperation("CopyMode", 5, "a.log");
         EXPECT_EQ(os.CopyMode(-1, h), 5);
         os.FailOperation("Rename", 5);
         EXPECT_EQ(os.RenameAt(d, "a.log", "b.log"), 5);
       },
       ""},
      {"a restart between keeps it",
       [](FakePlatform& os, Dir, Handle) {
         os.FailOperation("HoldRunDirs", 5, "\\logs");
         os.Restart();
         EXPECT_EQ(os.HoldRunDirs("logs").code, 5);
       },
       ""},
      {"its operation was not called",
       [](FakePlatform& os, Dir d, Handle) {
         os.FailOperation("Delete", 2);
         EXPECT_EQ(os.RenameAt(d, "a.log", "b.log"), kOk);
       },
       "FailOperation(\"Delete\", 2, \"\") failed no operation\n"},
      {"no name the operation had held its name part",
       [](FakePlatform& os, Dir d, Handle h) {
         os.FailOperation("Write", 29, "b.log");
         EXPECT_EQ(os.Write(h, "x", 1), kOk);
         EXPECT_EQ(os.RenameAt(d, "a.log", "b.log"), kOk);
       },
       "FailOperation(\"Write\", 29, \"b.log\") failed no operation\n"},
      {"an earlier one failed the operation first",
       [](FakePlatform& os, Dir d, Handle) {
         os.FailOperation("Rename", 5);
         os.FailOperation("Rename", 6, "a.log");
         EXPECT_EQ(os.RenameAt(d, "a.log", "b.log"), 5);
       },
       "FailOperation(\"Rename\", 6, \"a.log\") failed no operation\n"},
      {"the name was refused first",
       [](FakePlatform& os, Dir d, Handle) {
         os.FailOperation("Rename", 5, "a.log");
         EXPECT_EQ(os.RenameAt(d, "a.log", "sub/b.log"), kInvalidName);
       },
       "FailOperation(\"Rename\", 5, \"a.log\") failed no operation\n"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> failed = Failed(c.use);
    std::string text;
    for (const std::string& message : failed) text += message + "\n";
    if (*c.reported == '\0') {
      EXPECT_TRUE(failed.empty()) << c.what << ":\n" << text;
    } else {
      ASSERT_EQ(failed.size(), 1u) << c.what << ":\n" << text;
      EXPECT_NE(failed[0].find(c.reported), std::string::npos) << c.what << ":\n" << text;
    }
  }
}

// kNoDir is the `logs` that was missing: nothing is found or made in it,
// even once a logs stands, and each call answers as it did then.
TEST(FakeDirs, NoDirAnswersAsTheMissingLogsDid) {
  FakePlatform os;
  os.AddFile("logs\\a.log", "a");
  os.AddFile("logs\\b.log", "b");
  os.AddFile("logs\\c.log", "c");
  os.AddDir("logs\\sub");
  const Handle file = os.OpenAt(os.HoldRunDirs("logs").logs, "a.log", OpenMode::kRead).value;
  const FileId was{};
  struct Case {
    const char* call;
    int code;
    std::function<int()> run;
  } cases[] = {
      {"OpenRead", 3, [&] { return os.OpenAt(kNoDir, "a.log", OpenMode::kRead).code; }},
      {"Create", 3, [&] { return os.OpenAt(kNoDir, "new.log", OpenMode::kCreate).code; }},
      {"OpenAppend", 3, [&] { return os.OpenAt(kNoDir, "a.log", OpenMode::kAppend).code; }},
      {"MakeDir", 3, [&] { return os.MakeDirAt(kNoDir, "2024"); }},
      {"OpenDir", 3, [&] { return os.OpenDirAt(kNoDir, "sub").code; }},
      {"Delete", 2, [&] { return os.DeleteAt(kNoDir, "a.log", ReadOnly::kDelete); }},
      {"Rename", 2, [&] { return os.RenameAt(kNoDir, "a.log", "new.log"); }},
      {"LockDir", 2, [&] { return os.LockDir(kNoDir, std::chrono::milliseconds(0)); }},
      {"LetOwnerWrite", 2, [&] { return os.LetOwnerWrite(kNoDir, "a.log"); }},
      {"CopyOwnership", 2, [&] { return os.CopyOwnership(kNoDir, "a.log", file); }},
      {"CloseDir", 6, [&] { return os.CloseDir(kNoDir); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.code) << c.call;
  os.SetOneStepReplace(true);
  EXPECT_EQ(os.ReplaceFileAt(kNoDir, "b.log", "c.log", was), kFileNotFound);
  EXPECT_EQ(os.StatAt(kNoDir, "a.log"), EntryKind::kMissing);
  EXPECT_EQ(os.Journal().back(), "StatAt /bbs/logs/a.log");
  EXPECT_EQ(os.FilesUnder("logs"),
            (std::vector<std::string>{"/bbs/logs/a.log", "/bbs/logs/b.log", "/bbs/logs/c.log"}));
  EXPECT_FALSE(os.HasDir("logs\\2024"));
  EXPECT_TRUE(os.Locked().empty());
  EXPECT_EQ(os.OpenCount(), 1u);
}

// A name given with a Dir is one entry: a path in its place is refused,
// even where it would lead to an entry that stands.
TEST(FakeDirs, ANameThatIsNoSingleEntryIsRefusedWith123) {
  for (const char* name : {"sub/a.log", "sub\\a.log", "..", ".", ""}) {
    SCOPED_TRACE(name);
    FakePlatform os;
    os.AddFile("logs\\sub\\a.log", "a");
    os.AddFile("logs\\b.log", "b");
    const Platform::HeldDirs held = os.HoldRunDirs("logs");
    const Dir logs = held.logs;
    const Handle file = os.OpenAt(logs, "b.log", OpenMode::kRead).value;
    bool called = false;
    os.before_each = [&](const std::string&, const std::string&) { called = true; };
    const FileId was{};
    for (OpenMode mode : {OpenMode::kRead, OpenMode::kCreate, OpenMode::kAppend}) {
      EXPECT_EQ(os.OpenAt(logs, name, mode).code, kInvalidName);
    }
    EXPECT_EQ(os.MakeDirAt(logs, name), kInvalidName);
    EXPECT_EQ(os.OpenDirAt(logs, name).code, kInvalidName);
    EXPECT_EQ(os.DeleteAt(logs, name, ReadOnly::kDelete), kInvalidName);
    EXPECT_EQ(os.RenameAt(logs, name, "c.log"), kInvalidName);
    EXPECT_EQ(os.RenameAt(logs, "b.log", name), kInvalidName);
    EXPECT_EQ(os.ReplaceFileAt(logs, "b.log", name, was), kInvalidName);
    EXPECT_EQ(os.LetOwnerWrite(logs, name), kInvalidName);
    EXPECT_EQ(os.CopyOwnership(logs, name, file), kInvalidName);
    EXPECT_EQ(os.StatAt(logs, name), EntryKind::kMissing);
    EXPECT_FALSE(called);
    EXPECT_EQ(os.FilesUnder("/bbs"),
              (std::vector<std::string>{"/bbs/logs/b.log", "/bbs/logs/sub/a.log"}));
    EXPECT_EQ(os.OpenCount(), 1u);
  }
}

// The fault wrapper counts each call that can fail and names it from the
// base, through the directories it was reached by.
TEST(FaultyDirs, EachCountedCallIsNamedFromTheBase) {
  const auto script = [](Platform& os) {
    const Dir logs = os.HoldRunDirs("logs").logs;
    (void)os.StatAt(logs, "node1.bak");
    (void)os.LockDir(logs, std::chrono::milliseconds(0));
    const Dir year = os.OpenDirAt(logs, "2024").value;
    (void)os.MakeDirAt(year, "Feb");
    const Dir month = os.OpenDirAt(year, "Feb").value;
    const Handle h = os.OpenAt(month, "node1.log", OpenMode::kCreate).value;
    (void)os.Write(h, "x", 1);
    (void)os.Close(h);
    (void)os.CloseDir(month);
    (void)os.CloseDir(year);
    (void)os.RenameAt(logs, "node1.bak", "node1.log");
    (void)os.DeleteAt(logs, "node1.bak.1", ReadOnly::kDelete);
  };
  const std::vector<std::string> want = {
      "HoldRunDirs logs",
      "OpenDir logs\\2024",
      "MakeDir logs\\2024\\Feb",
      "OpenDir logs\\2024\\Feb",
      "Create logs\\2024\\Feb\\node1.log",
      "Write logs\\2024\\Feb\\node1.log",
      "Close logs\\2024\\Feb\\node1.log",
      "CloseDir logs\\2024\\Feb",
      "CloseDir logs\\2024",
      "Rename logs\\node1.bak -> logs\\node1.log",
      "DeleteEvenReadOnly logs\\node1.bak.1",
  };
  std::vector<std::string> fired;
  for (std::uint64_t n = 1; n <= want.size() + 1; ++n) {
    FakePlatform os;
    os.AddDir("logs\\2024");
    os.AddFile("logs\\node1.bak", "b");
    os.AddFile("logs\\node1.bak.1", "c");
    FaultyPlatform faulty(os);
    faulty.Arm(FaultyPlatform::Mode::kFailOnce, n);
    script(faulty);
    if (!faulty.Fired()) {
      EXPECT_EQ(faulty.Count(), want.size());
      // Unhindered, the script leaves every directory let go of and the
      // files where it put them.
      EXPECT_TRUE(os.OpenDirs().empty());
      EXPECT_EQ(os.FilesUnder("logs"),
                (std::vector<std::string>{"/bbs/logs/2024/Feb/node1.log", "/bbs/logs/node1.log"}));
      break;
    }
    fired.push_back(faulty.FiredAt());
    // A failed CloseDir still lets the directory go, as a failed Close does.
    if (faulty.FiredAt().starts_with("CloseDir ")) {
      EXPECT_TRUE(os.OpenDirs().empty());
    }
  }
  EXPECT_EQ(fired, want);
}

}  // namespace
}  // namespace tarnwick
