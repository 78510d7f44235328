#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"
#include "testing/LoopbackSocket.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A file made and held open by "another program": Wine, like Windows, enforces share modes
// between handles of one process too, which a Linux process holding the file could not show.
class Holder {
 public:
  Holder(const std::string& path, DWORD access, DWORD share)
      : handle_(CreateFileW(Utf8ToWide(path).c_str(), access, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
  }
  ~Holder() { CloseHandle(handle_); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  HANDLE handle_;
};

std::map<std::string, EntryKind> ListAll(const std::string& path) {
  std::string reason;
  auto listing = Env::Current()->OpenDirectory(path, &reason);
  EXPECT_NE(listing, nullptr) << reason;
  std::map<std::string, EntryKind> entries;
  DirEntry entry;
  while (listing != nullptr && listing->Next(&entry)) entries[entry.name] = entry.kind;
  return entries;
}

void SetAttributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(Utf8ToWide(path).c_str(), attributes)) << path;
}

TEST(WindowsEnvTest, ListingGivesEveryEntryWhateverItsAttributes) {
  TempDir dir;
  // Łódź and 日本 are in no ANSI code page that also has ç and ã.
  const std::string foreign = "\xC5\x81\xC3\xB3\x64\xC5\xBA \xE6\x97\xA5\xE6\x9C\xAC.xml";
  for (const char* name : {"plain.xml", "hidden.xml", "system.xml", "read-only.xml"}) {
    testing::WriteFile(dir / name, "<a/>");
  }
  testing::WriteFile(dir / foreign, "<b/>");
  testing::MakeDirs(dir / "sub");
  testing::MakeDirs(dir / "hidden folder");
  SetAttributes(dir / "hidden.xml", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(dir / "system.xml", FILE_ATTRIBUTE_SYSTEM);
  SetAttributes(dir / "read-only.xml", FILE_ATTRIBUTE_READONLY);
  SetAttributes(dir / "hidden folder", FILE_ATTRIBUTE_HIDDEN);

  std::map<std::string, EntryKind> expected = {
      {".", EntryKind::kDirectory},
      {"..", EntryKind::kDirectory},
      {"plain.xml", EntryKind::kFile},
      {"hidden.xml", EntryKind::kFile},
      {"system.xml", EntryKind::kFile},
      {"read-only.xml", EntryKind::kFile},
      {foreign, EntryKind::kFile},
      {"sub", EntryKind::kDirectory},
      {"hidden folder", EntryKind::kDirectory},
  };
  EXPECT_EQ(ListAll(dir.path()), expected);

  // A name the ANSI code page cannot hold is read by its real name.
  std::string contents;
  std::string reason;
  ASSERT_TRUE(ReadWholeFile(dir / foreign, &contents, &reason)) << reason;
  EXPECT_EQ(contents, "<b/>");
}

TEST(WindowsEnvTest, WhatIsNotAFolderHasNoListing) {
  TempDir dir;
  testing::WriteFile(dir / "f", "x");
  for (const std::string& path : {dir / "f", dir / "missing", std::string()}) {
    std::string reason;
    EXPECT_EQ(Env::Current()->OpenDirectory(path, &reason), nullptr) << path;
    EXPECT_NE(reason, "") << path;
    EXPECT_FALSE(Env::Current()->DirectoryExists(path)) << path;
  }
  EXPECT_TRUE(Env::Current()->DirectoryExists(dir.path()));
  EXPECT_TRUE(Env::Current()->DirectoryExists(dir.path() + "\\"));
}

TEST(WindowsEnvTest, SharedAndExclusiveOpensAgainstAnotherProgramsShareModes) {
  struct Case {
    const char* holder;
    DWORD access;
    DWORD share;
    bool shared_opens;  // the check's too
    bool exclusive_opens;
    bool unwritten;  // as the check's open tells
  } cases[] = {
      {"a writer letting others read and write", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       true, false, false},
      {"a writer letting others read", GENERIC_WRITE, FILE_SHARE_READ, true, false, false},
      {"a reader letting others read", GENERIC_READ, FILE_SHARE_READ, true, false, true},
      {"a reader letting others read and write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
       true, false, true},
      {"a writer letting nobody in", GENERIC_WRITE, 0, false, false, false},
  };
  TempDir dir;
  const std::string path = dir / "NFe123.xml";
  testing::WriteFile(path, "<NFe/>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    Holder holder(path, c.access, c.share);
    for (auto [mode, opens] :
         {std::pair{OpenMode::kShared, c.shared_opens}, std::pair{OpenMode::kCheck, c.shared_opens},
          std::pair{OpenMode::kExclusive, c.exclusive_opens}}) {
      SCOPED_TRACE(static_cast<int>(mode));
      std::string reason;
      std::unique_ptr<ReadableFile> file = Env::Current()->OpenForRead(path, mode, &reason);
      EXPECT_EQ(file != nullptr, opens);
      if (!opens) {
        EXPECT_EQ(reason, SystemErrorText(ERROR_SHARING_VIOLATION));
      } else if (mode == OpenMode::kCheck) {
        EXPECT_EQ(file->Unwritten(), c.unwritten);
      }
    }
  }

  // Alone, both open; the shared read keeps no writer out, the exclusive one keeps all out.
  std::string reason;
  for (auto [mode, writer_may_open] :
       {std::pair{OpenMode::kShared, true}, std::pair{OpenMode::kExclusive, false}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::unique_ptr<ReadableFile> file = Env::Current()->OpenForRead(path, mode, &reason);
    ASSERT_NE(file, nullptr) << reason;
    HANDLE writer =
        CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer != INVALID_HANDLE_VALUE, writer_may_open);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_EQ(file->Unwritten(), mode == OpenMode::kExclusive);
    char buffer[16];
    EXPECT_EQ(file->Size(), 6u);
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &reason), 6);
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &reason), 0);
  }
}

// The check's open never keeps a writer out, yet tells whether one may still be writing: also
// through a view of the file mapped for writing, whose file handle is closed.
TEST(WindowsEnvTest, TheChecksOpenTellsAWriterThroughAMappedView) {
  TempDir dir;
  const std::string path = dir / "NFe123.xml";
  testing::WriteFile(path, "<NFe/>");
  std::string reason;
  {
    std::unique_ptr<ReadableFile> file =
        Env::Current()->OpenForRead(path, OpenMode::kCheck, &reason);
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_TRUE(file->Unwritten());
    HANDLE writer =
        CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
  }
  HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  CloseHandle(mapping);
  CloseHandle(file);
  {
    std::unique_ptr<ReadableFile> mapped =
        Env::Current()->OpenForRead(path, OpenMode::kCheck, &reason);
    ASSERT_NE(mapped, nullptr) << reason;
    EXPECT_FALSE(mapped->Unwritten());
  }
  UnmapViewOfFile(view);
  std::unique_ptr<ReadableFile> alone =
      Env::Current()->OpenForRead(path, OpenMode::kCheck, &reason);
  ASSERT_NE(alone, nullptr) << reason;
  EXPECT_TRUE(alone->Unwritten());
}

// Times beyond what 64 bits of nanoseconds hold (2262) saturate, so they still compare as later
// than any other and never wrap into the past.
TEST(WindowsEnvTest, TimesBeyond2262Saturate) {
  TempDir dir;
  const std::string path = dir / "a.xml";
  testing::WriteFile(path, "<a/>");
  for (uint64_t ticks : {216444736000000000ull,     // 2286-11-20
                         0x7FFFFFFFFFFFFFFFull}) {  // the last time a FILETIME holds
    HANDLE file =
        CreateFileW(Utf8ToWide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const bool set = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    if (!set) continue;  // a time the system does not take
    FileStatus status;
    ASSERT_TRUE(Env::Current()->Stat(path, &status));
    EXPECT_EQ(status.modified_ns, INT64_MAX) << ticks;
    std::string reason;
    auto listing = Env::Current()->OpenDirectory(dir.path(), &reason);
    ASSERT_NE(listing, nullptr) << reason;
    DirEntry entry;
    FileVersion version;
    while (listing->Next(&entry) && entry.name != "a.xml") {
    }
    ASSERT_TRUE(listing->Describe(&version));
    EXPECT_EQ(version.modified_ns, INT64_MAX) << ticks;
  }
}

TEST(WindowsEnvTest, OpenForReadRefusesAFolder) {
  TempDir dir;
  testing::MakeDirs(dir / "d.xml");
  std::string reason;
  EXPECT_EQ(Env::Current()->OpenForRead(dir / "d.xml", OpenMode::kShared, &reason), nullptr);
  EXPECT_NE(reason, "");
}

TEST(WindowsEnvTest, ReplaceFileKeepsAttributesRefusesReadOnlyAndLeavesNothingBehind) {
  TempDir dir;
  const std::string path = dir / "velarix.ini";
  EXPECT_EQ(Env::Current()->ReplaceFile(path, "first"), 0);
  EXPECT_EQ(testing::ReadFile(path), "first");

  SetAttributes(path, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Env::Current()->ReplaceFile(path, "second"), 0);
  EXPECT_EQ(testing::ReadFile(path), "second");
  EXPECT_TRUE(GetFileAttributesW(Utf8ToWide(path).c_str()) & FILE_ATTRIBUTE_HIDDEN);

  SetAttributes(path, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Env::Current()->ReplaceFile(path, "third"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(testing::ReadFile(path), "second");

  testing::WriteFile(dir / "file", "x");
  EXPECT_NE(Env::Current()->ReplaceFile(dir / "file\\velarix.ini", "new"), 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(testing::FsPath(dir.path()))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file", "velarix.ini"}));
  SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsEnvTest, AppendCreatesThenAppends) {
  TempDir dir;
  EXPECT_EQ(Env::Current()->AppendToFile(dir / "log.txt", "a\r\n"), 0);
  EXPECT_EQ(Env::Current()->AppendToFile(dir / "log.txt", "b\r\n"), 0);
  EXPECT_EQ(testing::ReadFile(dir / "log.txt"), "a\r\nb\r\n");
  EXPECT_EQ(Env::Current()->AppendToFile(dir / "missing\\log.txt", "a"), ERROR_PATH_NOT_FOUND);
}

TEST(WindowsEnvTest, StatGivesAFolderOneIdentityWhateverThePathToIt) {
  TempDir dir;
  testing::MakeDirs(dir / "a/sub");
  testing::MakeDirs(dir / "b");
  testing::WriteFile(dir / "a/f.xml", "12345");
  FileStatus a, a_again, b, f;
  ASSERT_TRUE(Env::Current()->Stat(dir / "a", &a));
  ASSERT_TRUE(Env::Current()->Stat(dir / "a\\sub\\..", &a_again));
  ASSERT_TRUE(Env::Current()->Stat(dir.path() + "/a/", &a_again));
  ASSERT_TRUE(Env::Current()->Stat(dir / "b", &b));
  ASSERT_TRUE(Env::Current()->Stat(dir / "a\\f.xml", &f));
  EXPECT_EQ(a.kind, EntryKind::kDirectory);
  EXPECT_EQ(a.id, a_again.id);
  EXPECT_FALSE(a.id == b.id);
  EXPECT_EQ(f.kind, EntryKind::kFile);
  EXPECT_EQ(f.size, 5u);
  EXPECT_FALSE(Env::Current()->Stat(dir / "missing", &f));
  EXPECT_FALSE(Env::Current()->Stat("", &f));
}

// A listing that ran out says so, and a plain file is its only name there; a link is not.
TEST(WindowsEnvTest, ListingTellsItsEndAndWhichFilesHaveOneName) {
  TempDir dir;
  testing::WriteFile(dir / "plain.xml", "<a/>");
  testing::MakeDirs(dir / "sub");
  ASSERT_TRUE(CreateSymbolicLinkW(Utf8ToWide(dir / "link.xml").c_str(),
                                  Utf8ToWide(dir / "plain.xml").c_str(),
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
      << GetLastError();
  std::string reason;
  auto listing = Env::Current()->OpenDirectory(dir.path(), &reason);
  ASSERT_NE(listing, nullptr) << reason;
  std::map<std::string, bool> only_name;  // of every entry Describe described
  DirEntry entry;
  FileVersion version;
  while (listing->Next(&entry)) {
    EXPECT_FALSE(listing->Ended());
    if (listing->Describe(&version)) {
      only_name[entry.name] = listing->OnlyNameHere();
    } else {
      EXPECT_FALSE(listing->OnlyNameHere()) << entry.name;
    }
  }
  EXPECT_TRUE(listing->Ended());
  EXPECT_EQ(only_name, (std::map<std::string, bool>{{"plain.xml", true}}));
}

// Follows dir as the walk does: first watched, then listed (Wine follows a subdirectory of a
// watched tree only once it is opened after the watch began, which the listing does).
void WatchAndList(DirectoryWatch& watch, const std::string& dir) {
  ASSERT_TRUE(watch.Watch(dir)) << dir;
  ListAll(dir);
}

// Polls the watch until every path of expected has been reported (the system reports changes
// asynchronously), for at most ten seconds; then a change to marker, a followed directory of the
// same tree, is waited for too, so that everything reported before it has arrived. Returns all
// that was reported, marker aside (never to be expected). *complete becomes false when some
// TakeChanged returned false.
std::set<std::string> WaitForReports(DirectoryWatch& watch, const std::set<std::string>& expected,
                                     const std::string& marker, bool* complete = nullptr) {
  std::set<std::string> seen;
  if (complete != nullptr) *complete = true;
  auto take_until = [&](const std::set<std::string>& wanted) {
    const int64_t give_up = Env::Current()->MonotonicMs() + 10'000;
    for (;;) {
      std::vector<std::string> paths;
      if (!watch.TakeChanged(&paths) && complete != nullptr) *complete = false;
      seen.insert(paths.begin(), paths.end());
      if (std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()) ||
          Env::Current()->MonotonicMs() > give_up) {
        return;
      }
      Sleep(2);
    }
  };
  take_until(expected);
  testing::WriteFile(marker + "\\mark", "m");
  EXPECT_EQ(Env::Current()->DeleteFile(marker + "\\mark"), 0);
  take_until({marker});
  // The marker's own reports may straggle into the next call: it is never counted.
  seen.erase(marker);
  return seen;
}

// Every kind of change to an entry shows as a change to its directory, under the path Watch was
// given (whatever its case and separators); a subdirectory's entries are its own; what is not
// followed is not reported.
TEST(WindowsDirectoryWatchTest, ReportsEachChangedDirectoryOfTheTree) {
  struct Case {
    const char* what;
    std::function<void(const std::string& a)> change;
    std::vector<const char*> reported;  // "a", "sub" (as watched) or "marker"
  };
  const std::vector<Case> cases = {
      {"created", [](const std::string& a) { testing::WriteFile(a + "\\y.xml", "<y/>"); }, {"a"}},
      {"written",
       [](const std::string& a) { ASSERT_EQ(Env::Current()->AppendToFile(a + "\\x.xml", " "), 0); },
       {"a"}},
      {"times",
       [](const std::string& a) {
         HANDLE file =
             CreateFileW(Utf8ToWide(a + "\\x.xml").c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(file, INVALID_HANDLE_VALUE);
         FILETIME old{1, 1};
         EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &old));
         CloseHandle(file);
       },
       {"a"}},
      {"attributes",
       [](const std::string& a) { SetAttributes(a + "\\x.xml", FILE_ATTRIBUTE_HIDDEN); },
       {"a"}},
      {"renamed",
       [](const std::string& a) {
         ASSERT_EQ(Env::Current()->RenameFile(a + "\\x.xml", a + "\\z.xml"), 0);
       },
       {"a"}},
      {"removed",
       [](const std::string& a) { ASSERT_EQ(Env::Current()->DeleteFile(a + "\\x.xml"), 0); },
       {"a"}},
      {"in the subdirectory",
       [](const std::string& a) { testing::WriteFile(a + "\\sub\\w.xml", "<w/>"); },
       {"sub"}},
      {"subdirectory removed",
       [](const std::string& a) { fs::remove_all(testing::FsPath(a + "\\sub")); },
       {"a", "sub"}},
      {"in a directory listed but not watched",
       [](const std::string& a) { testing::WriteFile(a + "\\other\\v.xml", "<v/>"); },
       {}},
      {"in a subdirectory made since",
       [](const std::string& a) {
         testing::MakeDirs(a + "\\new");
         testing::WriteFile(a + "\\new\\n.xml", "<n/>");
       },
       {"a"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string a = dir / "a";
    testing::WriteFile(a + "\\x.xml", "<x/>");
    testing::MakeDirs(a + "\\sub");
    testing::MakeDirs(a + "\\other");
    testing::MakeDirs(a + "\\marker");
    const std::string sub = dir.path() + "/A/SUB";  // the same directory, as a user may type it
    auto watch = Env::Current()->WatchDirectories();
    ASSERT_NE(watch, nullptr);
    WatchAndList(*watch, a);
    WatchAndList(*watch, sub);
    WatchAndList(*watch, a + "\\marker");
    ListAll(a + "\\other");
    std::vector<std::string> none;
    EXPECT_TRUE(watch->TakeChanged(&none));
    EXPECT_EQ(none, std::vector<std::string>{}) << c.what;

    c.change(a);
    std::set<std::string> expected;
    for (const char* name : c.reported) expected.insert(std::string(name) == "a" ? a : sub);
    bool complete = false;
    EXPECT_EQ(WaitForReports(*watch, expected, a + "\\marker", &complete), expected) << c.what;
    EXPECT_TRUE(complete) << c.what;
  }
}

// A tree a, with the subdirectories sub and marker, and a watch from the current Env.
class WindowsWatchedTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDirs(sub);
    testing::MakeDirs(marker);
    watch = Env::Current()->WatchDirectories();
    ASSERT_NE(watch, nullptr);
  }

  TempDir dir;
  const std::string a = dir / "a", sub = dir / "a\\sub", marker = dir / "a\\marker";
  std::unique_ptr<DirectoryWatch> watch;
};

TEST_F(WindowsWatchedTreeTest, WhatIsUnwatchedOrReplacedIsNoLongerFollowed) {
  WatchAndList(*watch, a);
  WatchAndList(*watch, sub);
  WatchAndList(*watch, marker);

  // A subdirectory unwatched: its changes are not reported.
  watch->Unwatch(sub);
  testing::WriteFile(sub + "\\u.xml", "<u/>");
  EXPECT_EQ(WaitForReports(*watch, {}, marker), std::set<std::string>{});

  // The root replaced by another directory of that name: watching it again reports what was
  // followed under the old one, and follows the new one.
  fs::rename(testing::FsPath(a), testing::FsPath(dir / "old"));
  testing::MakeDirs(marker);
  WatchAndList(*watch, a);
  WatchAndList(*watch, marker);
  bool complete = false;
  EXPECT_EQ(WaitForReports(*watch, {a}, marker, &complete), std::set<std::string>{a});
  EXPECT_TRUE(complete);
  testing::WriteFile(a + "\\n.xml", "<n/>");
  testing::WriteFile(dir / "old\\o.xml", "<o/>");
  EXPECT_EQ(WaitForReports(*watch, {a}, marker), std::set<std::string>{a});

  // The root unwatched: changes are lost for whatever was followed under it.
  watch->Unwatch(a);
  std::vector<std::string> paths;
  EXPECT_FALSE(watch->TakeChanged(&paths));
  // Its handle is closed, so nothing can come any more.
  testing::WriteFile(marker + "\\m.xml", "<m/>");
  paths.clear();
  EXPECT_TRUE(watch->TakeChanged(&paths));
  EXPECT_EQ(paths, std::vector<std::string>{});
}

// Each run is a thread of its own, which ends; the system cancels a read when the thread that
// issued it ends, so the watch must not let the calling thread issue them.
TEST_F(WindowsWatchedTreeTest, FollowsOnAfterTheThreadsThatWatchedEnded) {
  std::thread([&] {
    WatchAndList(*watch, a);
    WatchAndList(*watch, sub);
  }).join();
  std::thread([&] { WatchAndList(*watch, marker); }).join();
  testing::WriteFile(sub + "\\s.xml", "<s/>");
  bool complete = false;
  EXPECT_EQ(WaitForReports(*watch, {sub}, marker, &complete), std::set<std::string>{sub});
  EXPECT_TRUE(complete);
  testing::WriteFile(a + "\\r.xml", "<r/>");
  std::set<std::string> seen;
  std::thread([&] { seen = WaitForReports(*watch, {a}, marker, &complete); }).join();
  EXPECT_EQ(seen, std::set<std::string>{a});
  EXPECT_TRUE(complete);
}

// A subdirectory renamed in letter case only is the same directory, under the same key: the walk
// watches the new spelling before it lets go of the old one, which must not end the new one's.
TEST_F(WindowsWatchedTreeTest, ASubdirectoryRenamedInLetterCaseOnlyIsStillFollowed) {
  WatchAndList(*watch, a);
  WatchAndList(*watch, sub);
  WatchAndList(*watch, marker);
  const std::string renamed = dir / "a\\SUB";
  testing::RenameInLetterCase(sub, renamed);
  EXPECT_EQ(WaitForReports(*watch, {a, sub}, marker), (std::set<std::string>{a, sub}));
  WatchAndList(*watch, renamed);
  watch->Unwatch(sub);
  testing::WriteFile(renamed + "\\n.xml", "<n/>");
  bool complete = false;
  EXPECT_EQ(WaitForReports(*watch, {renamed}, marker, &complete), std::set<std::string>{renamed});
  EXPECT_TRUE(complete);
}

TEST(WindowsDirectoryWatchTest, RefusesWhatItCannotFollow) {
  TempDir dir;
  testing::WriteFile(dir / "file.xml", "<x/>");
  testing::MakeDirs(dir / "target");
  auto watch = Env::Current()->WatchDirectories();
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(watch->Watch(dir / "file.xml"));
  EXPECT_FALSE(watch->Watch(dir / "missing"));
  EXPECT_FALSE(watch->Watch(""));
  EXPECT_FALSE(watch->Watch("\\\\localhost\\c$\\windows"));  // a network path
  EXPECT_FALSE(Env::Current()->LocalFileSystem("\\\\localhost\\c$\\windows"));
  // What the knowledge keeps from one start to the next: an NTFS volume's files, a share's never.
  EXPECT_TRUE(Env::Current()->KeepsFileIdentities(dir / "file.xml"));
  EXPECT_FALSE(Env::Current()->KeepsFileIdentities("\\\\localhost\\c$\\windows"));
  if (CreateSymbolicLinkW(
          Utf8ToWide(dir / "link").c_str(), Utf8ToWide(dir / "target").c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    EXPECT_FALSE(watch->Watch(dir / "link"));  // a directory link, as the root
    ASSERT_TRUE(watch->Watch(dir.path()));
    EXPECT_FALSE(watch->Watch(dir / "link"));  // or inside a tree
    EXPECT_TRUE(watch->Watch(dir / "target"));
  } else {
    ADD_FAILURE() << "no directory link: " << SystemErrorText(static_cast<int>(GetLastError()));
  }
}

TEST(WindowsEnvTest, ExecutablePathNamesThisProgram) {
  std::string path = Env::Current()->ExecutablePath();
  EXPECT_TRUE(path.ends_with(".exe")) << path;
  EXPECT_EQ(FolderPart(path).back(), '\\') << path;
  EXPECT_TRUE(fs::is_regular_file(testing::FsPath(path))) << path;
}

TEST(WindowsEnvTest, SocketWaitsAreBounded) {
  uint16_t port = 0;
  testing::SocketHandle listener = testing::ListenOnLoopback(&port, 4);
  ASSERT_NE(listener, testing::kNoSocket);
  std::string reason;
  std::vector<SocketAddress> addresses = Env::Current()->Resolve("127.0.0.1", port, &reason);
  ASSERT_EQ(addresses.size(), 1u) << reason;
  // Nobody accepts, so nothing ever comes: the wait runs out.
  std::unique_ptr<Socket> socket = Env::Current()->Connect(addresses[0], &reason);
  ASSERT_NE(socket, nullptr) << reason;
  EXPECT_FALSE(socket->HasInput());
  char buffer[16];
  int64_t start = Env::Current()->MonotonicMs();
  EXPECT_EQ(socket->Receive(buffer, sizeof buffer, 300, &reason), -1);
  EXPECT_GE(Env::Current()->MonotonicMs() - start, 250);
  EXPECT_EQ(reason, SystemErrorText(WSAETIMEDOUT));
  testing::CloseSocket(listener);

  // Nobody listens any more.
  EXPECT_EQ(Env::Current()->Connect(addresses[0], &reason), nullptr);
  EXPECT_NE(reason, "");
}

}  // namespace
}  // namespace velarix
