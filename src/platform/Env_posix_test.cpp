#include "platform/Env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "testing/DeepFolder.h"
#include "testing/LeaseHolder.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

std::map<std::string, EntryKind> ListAll(const std::string& path) {
  std::string reason;
  auto listing = Env::Current()->OpenDirectory(path, &reason);
  EXPECT_NE(listing, nullptr) << reason;
  std::map<std::string, EntryKind> entries;
  DirEntry entry;
  while (listing != nullptr && listing->Next(&entry)) entries[entry.name] = entry.kind;
  return entries;
}

TEST(EnvTest, ListingGivesEveryEntryWithTheKindItReaches) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<a/>");
  testing::WriteFile(dir / ".hidden.xml", "<a/>");
  testing::MakeDirs(dir / "sub");
  fs::create_directory_symlink(dir / "sub", dir / "link-to-dir");
  fs::create_symlink(dir / "a.xml", dir / "link-to-file");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "pipe.xml").c_str(), 0600), 0);

  std::map<std::string, EntryKind> expected = {
      {".", EntryKind::kDirectory},       {"..", EntryKind::kDirectory},
      {"a.xml", EntryKind::kFile},        {".hidden.xml", EntryKind::kFile},
      {"sub", EntryKind::kDirectory},     {"link-to-dir", EntryKind::kDirectory},
      {"link-to-file", EntryKind::kFile}, {"dangling", EntryKind::kMissing},
      {"pipe.xml", EntryKind::kOther},
  };
  EXPECT_EQ(ListAll(dir.path()), expected);
}

TEST(EnvTest, OpenDirectoryFailsForAFileOrNothing) {
  TempDir dir;
  testing::WriteFile(dir / "f", "x");
  std::string reason;
  EXPECT_EQ(Env::Current()->OpenDirectory(dir / "f", &reason), nullptr);
  EXPECT_EQ(reason, "Not a directory");
  EXPECT_EQ(Env::Current()->OpenDirectory(dir / "missing", &reason), nullptr);
  EXPECT_EQ(reason, "No such file or directory");
}

TEST(EnvTest, OpenForReadRefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "x.xml").c_str(), 0600), 0);
  testing::MakeDirs(dir / "d.xml");
  std::string reason;
  EXPECT_EQ(Env::Current()->OpenForRead(dir / "x.xml", OpenMode::kShared, &reason), nullptr);
  EXPECT_EQ(reason, "Não é um arquivo comum");
  EXPECT_EQ(Env::Current()->OpenForRead(dir / "d.xml", OpenMode::kShared, &reason), nullptr);
  EXPECT_EQ(reason, "Is a directory");
}

TEST(EnvTest, ExclusiveOpenIsRefusedWhileTheFileIsOpenForWriting) {
  TempDir dir;
  testing::WriteFile(dir / "n.xml", "<a/>");
  std::string reason;
  {
    std::ofstream writer(dir / "n.xml", std::ios::app);
    EXPECT_NE(Env::Current()->OpenForRead(dir / "n.xml", OpenMode::kShared, &reason), nullptr);
    EXPECT_EQ(Env::Current()->OpenForRead(dir / "n.xml", OpenMode::kExclusive, &reason), nullptr);
    EXPECT_EQ(reason, "O arquivo está em uso por outro programa");
  }
  auto file = Env::Current()->OpenForRead(dir / "n.xml", OpenMode::kExclusive, &reason);
  ASSERT_NE(file, nullptr) << reason;
  char buffer[16];
  EXPECT_EQ(file->Size(), 4u);
  EXPECT_EQ(file->Read(buffer, sizeof buffer, &reason), 4);
  EXPECT_EQ(file->Read(buffer, sizeof buffer, &reason), 0);
}

TEST(EnvTest, OpenWaitsUntilAnotherProcessLetsGoOfItsWriteLease) {
  for (OpenMode mode : {OpenMode::kShared, OpenMode::kCheck, OpenMode::kExclusive}) {
    TempDir dir;
    testing::WriteFile(dir / "n.xml", "<a>");
    testing::WriteLeaseHolder holder(dir / "n.xml", "</a>");
    if (!holder.holding()) GTEST_SKIP() << "no write lease here: " << holder.why();
    std::string reason;
    auto file = Env::Current()->OpenForRead(dir / "n.xml", mode, &reason);
    ASSERT_NE(file, nullptr) << reason;
    // The file is opened once the holder has written its last bytes and let go.
    EXPECT_TRUE(holder.WaitReleased());
    char buffer[16];
    EXPECT_EQ(file->Size(), 7u);
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &reason), 7);
    EXPECT_EQ(std::string(buffer, 7), "<a></a>");
  }
}

// A process that holds a file the way a writer may, until it is destroyed.
class ChildHolding {
 public:
  // hold runs in the child, which then waits until the parent lets it go.
  explicit ChildHolding(const std::function<void()>& hold) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      hold();
      char c = 'h';
      if (write(from_child[1], &c, 1) != 1 || read(to_child[0], &c, 1) < 0) _exit(1);
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_child_ = to_child[1];
    char c;
    EXPECT_EQ(read(from_child[0], &c, 1), 1);
    close(from_child[0]);
  }
  ~ChildHolding() {
    close(to_child_);
    int status = 0;
    if (child_ > 0) waitpid(child_, &status, 0);
  }

 private:
  pid_t child_ = -1;
  int to_child_ = -1;
};

// A writable shared mapping that outlives its descriptor; nullptr when it cannot be made.
char* MapForWriting(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return map == MAP_FAILED ? nullptr : static_cast<char*>(map);
}

// What the check's open tells: whether another process may still be writing the file, through a
// descriptor or through a mapping whose descriptor is closed (which writes without moving the
// file's times). In this process or another: a read lease counts every writer.
TEST(EnvTest, TheChecksOpenTellsWhetherAnyoneMayStillWriteTheFile) {
  struct Case {
    const char* holder;
    std::function<void(const std::string& path)> hold;  // in the caller, until it returns
    bool in_child;
    bool unwritten;
  };
  auto reader = [](const std::string& path) {
    static int fd = -1;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  };
  auto writer = [](const std::string& path) {
    static int fd = -1;
    fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  };
  auto mapping = [](const std::string& path) { ASSERT_NE(MapForWriting(path, 4), nullptr); };
  const std::vector<Case> cases = {
      {"nobody", [](const std::string&) {}, false, true},
      {"a reader here", reader, false, true},
      {"a writer here", writer, false, false},
      {"a writable mapping here, its descriptor closed", mapping, false, false},
      {"a reader elsewhere", reader, true, true},
      {"a writer elsewhere", writer, true, false},
      {"a writable mapping elsewhere, its descriptor closed", mapping, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    TempDir dir;
    const std::string path = dir / "n.xml";
    testing::WriteFile(path, "<a/>");
    std::unique_ptr<ChildHolding> child;
    if (c.in_child) {
      child = std::make_unique<ChildHolding>([&] { c.hold(path); });
    } else {
      c.hold(path);  // left open, or mapped, until the process ends: a few descriptors
    }
    std::string reason;
    auto file = Env::Current()->OpenForRead(path, OpenMode::kCheck, &reason);
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_EQ(file->Unwritten(), c.unwritten);
    char buffer[8];
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &reason), 4);  // it never stops the reading
    // Only the check's open asks.
    EXPECT_FALSE(Env::Current()->OpenForRead(path, OpenMode::kShared, &reason)->Unwritten());
  }
}

TEST(EnvTest, LocalFileSystemsAreThoseThatReportEveryChange) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<a/>");
  EXPECT_TRUE(Env::Current()->LocalFileSystem(dir.path()));
  EXPECT_TRUE(Env::Current()->LocalFileSystem(dir / "a.xml"));
  EXPECT_FALSE(Env::Current()->LocalFileSystem("/proc/self/status"));
  EXPECT_FALSE(Env::Current()->LocalFileSystem(dir / "missing"));
  // A path longer than the system takes in one call is reached a piece at a time.
  testing::DeepFolder deep(dir.path(), PATH_MAX + 100);
  EXPECT_TRUE(Env::Current()->LocalFileSystem(deep.path()));

  // Of those, the ones whose files keep their numbers from one mount to the next: not tmpfs,
  // which a restart empties and numbers anew.
  struct statfs fs;
  ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
  if (fs.f_type == 0xEF53 || fs.f_type == 0x58465342 || fs.f_type == 0x9123683E) {
    EXPECT_TRUE(Env::Current()->KeepsFileIdentities(dir / "a.xml"));
    EXPECT_TRUE(Env::Current()->KeepsFileIdentities(deep.path()));
  }
  EXPECT_FALSE(Env::Current()->KeepsFileIdentities("/proc/self/status"));
  EXPECT_FALSE(Env::Current()->KeepsFileIdentities(dir / "missing"));
  if (statfs("/dev/shm", &fs) == 0 && fs.f_type == 0x01021994) {
    EXPECT_TRUE(Env::Current()->LocalFileSystem("/dev/shm"));
    EXPECT_FALSE(Env::Current()->KeepsFileIdentities("/dev/shm"));
  }
}

// Times beyond what 64 bits of nanoseconds hold (2262) saturate, so they still compare as later
// than any other and never wrap into the past.
TEST(EnvTest, TimesBeyond2262Saturate) {
  TempDir dir;
  const std::string path = dir / "a.xml";
  testing::WriteFile(path, "<a/>");
  const timespec times[2] = {{10'000'000'000, 0}, {10'000'000'000, 0}};  // 2286-11-20
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  if (st.st_mtim.tv_sec != 10'000'000'000) GTEST_SKIP() << "the file system keeps no such time";
  FileStatus status;
  ASSERT_TRUE(Env::Current()->Stat(path, &status));
  EXPECT_EQ(status.modified_ns, INT64_MAX);
  EXPECT_GT(status.changed_ns, 0);  // now
  std::string reason;
  auto listing = Env::Current()->OpenDirectory(dir.path(), &reason);
  ASSERT_NE(listing, nullptr) << reason;
  DirEntry entry;
  FileVersion version;
  while (listing->Next(&entry) && entry.name != "a.xml") {
  }
  ASSERT_TRUE(listing->Describe(&version));
  EXPECT_EQ(version.modified_ns, INT64_MAX);
}

TEST(EnvTest, ReplaceFileKeepsPermissionsAndRefusesReadOnlyFiles) {
  TempDir dir;
  std::string path = dir / "agent.ini";
  testing::WriteFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(Env::Current()->ReplaceFile(path, "new"), 0);
  EXPECT_EQ(testing::ReadFile(path), "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(Env::Current()->ReplaceFile(path, "newer"), EACCES);
  EXPECT_EQ(testing::ReadFile(path), "new");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(EnvTest, ReplaceFileThroughALinkReplacesItsTarget) {
  TempDir dir;
  testing::WriteFile(dir / "real.ini", "old");
  fs::create_symlink(dir / "real.ini", dir / "link.ini");
  EXPECT_EQ(Env::Current()->ReplaceFile(dir / "link.ini", "new"), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
  EXPECT_EQ(testing::ReadFile(dir / "real.ini"), "new");
}

TEST(EnvTest, ReplaceFileInAFolderThatIsAFileFails) {
  TempDir dir;
  testing::WriteFile(dir / "file", "x");
  EXPECT_EQ(Env::Current()->ReplaceFile(dir / "file/agent.ini", "new"), ENOTDIR);
}

TEST(EnvTest, AppendCreatesThenAppends) {
  TempDir dir;
  EXPECT_EQ(Env::Current()->AppendToFile(dir / "log.txt", "a\r\n"), 0);
  EXPECT_EQ(Env::Current()->AppendToFile(dir / "log.txt", "b\r\n"), 0);
  EXPECT_EQ(testing::ReadFile(dir / "log.txt"), "a\r\nb\r\n");
  EXPECT_EQ(Env::Current()->AppendToFile(dir / "missing/log.txt", "a"), ENOENT);
}

std::set<std::string> TakeChanged(DirectoryWatch& watch, bool* complete = nullptr) {
  std::vector<std::string> paths;
  const bool all = watch.TakeChanged(&paths);
  if (complete != nullptr) *complete = all;
  return {paths.begin(), paths.end()};
}

// Every kind of change to an entry shows as a change to its directory, once, under every path
// the directory is followed by; a subdirectory's entries are its own.
TEST(DirectoryWatchTest, ReportsEachChangedDirectoryUnderEveryPathItIsFollowedBy) {
  TempDir dir;
  const std::string a = dir / "a", sub = dir / "a/sub", link = dir / "link-to-a";
  testing::WriteFile(a + "/x.xml", "<x/>");
  testing::MakeDirs(sub);
  fs::create_directory_symlink(a, link);
  auto watch = Env::Default()->WatchDirectories();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(watch->Watch(a));
  ASSERT_TRUE(watch->Watch(link));
  ASSERT_TRUE(watch->Watch(sub));
  bool complete = false;
  EXPECT_EQ(TakeChanged(*watch, &complete), std::set<std::string>{});
  EXPECT_TRUE(complete);

  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"created", [&] { testing::WriteFile(a + "/y.xml", "<y/>"); }},
      {"written", [&] { ASSERT_EQ(Env::Default()->AppendToFile(a + "/x.xml", " "), 0); }},
      {"times", [&] { fs::last_write_time(a + "/x.xml", fs::file_time_type()); }},
      {"renamed", [&] { fs::rename(a + "/y.xml", a + "/z.xml"); }},
      {"removed", [&] { fs::remove(a + "/z.xml"); }},
  };
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_EQ(TakeChanged(*watch), (std::set<std::string>{a, link})) << what;
    EXPECT_EQ(TakeChanged(*watch), std::set<std::string>{}) << what;
  }
  testing::WriteFile(sub + "/w.xml", "<w/>");
  EXPECT_EQ(TakeChanged(*watch), std::set<std::string>{sub});

  watch->Unwatch(link);
  testing::WriteFile(a + "/v.xml", "<v/>");
  EXPECT_EQ(TakeChanged(*watch), std::set<std::string>{a});
  watch->Unwatch(a);
  testing::WriteFile(a + "/u.xml", "<u/>");
  EXPECT_EQ(TakeChanged(*watch), std::set<std::string>{});

  // A followed directory removed is reported (with its parent's change, were that followed).
  fs::remove_all(sub);
  EXPECT_EQ(TakeChanged(*watch), std::set<std::string>{sub});
  EXPECT_EQ(TakeChanged(*watch), std::set<std::string>{});
}

TEST(DirectoryWatchTest, RefusesWhatItCannotFollow) {
  TempDir dir;
  auto watch = Env::Default()->WatchDirectories();
  ASSERT_NE(watch, nullptr);
  testing::WriteFile(dir / "file.xml", "<x/>");
  EXPECT_FALSE(watch->Watch(dir / "file.xml"));  // no directory
  EXPECT_FALSE(watch->Watch(dir / "missing"));
  EXPECT_FALSE(watch->Watch("/proc/self"));  // a file system that does not report changes
  EXPECT_FALSE(watch->Watch(std::string(PATH_MAX + 10, 'a')));
}

// The zone's rules of the moment asked for, not of now; a moment before 1970 in its own second.
TEST(EnvTest, LocalTimeAtFollowsTheZone) {
  const char* zone = std::getenv("TZ");
  const std::string kept = zone != nullptr ? zone : "";
  setenv("TZ", "<-03>3", 1);
  tzset();
  const struct {
    int64_t unix_ms;
    LocalTime local;
  } cases[] = {
      {1797183120000, {2026, 12, 13, 14, 32, 0}},
      {1797183120999, {2026, 12, 13, 14, 32, 0}},
      {0, {1969, 12, 31, 21, 0, 0}},
      {-1, {1969, 12, 31, 20, 59, 59}},
  };
  for (const auto& c : cases) {
    const LocalTime t = Env::Default()->LocalTimeAt(c.unix_ms);
    EXPECT_EQ(std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second),
              std::tie(c.local.year, c.local.month, c.local.day, c.local.hour, c.local.minute,
                       c.local.second))
        << c.unix_ms;
  }
  if (zone != nullptr) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(EnvTest, SeparatorsOfTheCLocale) {
  setenv("LC_ALL", "C", 1);  // read once, at the first call
  EXPECT_EQ(Env::Current()->DateSeparator(), '/');
  EXPECT_EQ(Env::Current()->TimeSeparator(), ':');
}

}  // namespace
}  // namespace velarix
