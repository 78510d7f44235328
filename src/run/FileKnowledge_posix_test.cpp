// What the knowledge does where the kernel reports changes (inotify), beyond what every system
// does: a file with another name elsewhere, or reached through a symbolic link, keeps its
// directory listed; the racy case, with times set through utimensat: a file whose times fall
// within the time granularity of a run's start may change again unseen, so it is read again by
// the next run, whatever this computer's clock says; a file written through a shared memory
// mapping; and times beyond 2262.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "run/FileKnowledge.h"
#include "testing/ClockEnv.h"
#include "testing/FollowedTree.h"
#include "testing/RunScene.h"

namespace velarix {
namespace {

using namespace velarix::testing;

namespace fs = std::filesystem;

constexpr int64_t kSecond = 1'000'000'000;

int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class ReadCounter : public EnvWrapper {
 public:
  ReadCounter() : EnvWrapper(Env::Default()) {}
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    if (path.ends_with(".xml")) ++reads;
    return EnvWrapper::OpenForRead(path, mode, reason);
  }
  std::atomic<int> reads{0};
};

void SetModified(const std::string& path, int64_t ns) {
  const timespec times[2] = {{0, UTIME_OMIT}, {ns / kSecond, ns % kSecond}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class RacyTest : public ::testing::Test,
                 protected RunScene,
                 public ::testing::WithParamInterface<int64_t> {};

// The parameter: the file's modification time less the first run's start.
TEST_P(RacyTest, ATimeWithinTheGranularityOfTheStartIsNotTrusted) {
  // The run's clock runs ahead of the file's change time, which utimensat cannot set.
  int64_t now = WallClockNs() + 10 * kSecond;
  FileKnowledge knowledge;
  knowledge_ = &knowledge;
  const std::string dir = root_ / "nfe";
  WriteFile(dir + "/a.xml", "<a/>");
  WriteFile(dir + "/bad.xml", "<a>");
  SetModified(dir + "/a.xml", now + GetParam());
  SetModified(dir + "/bad.xml", now + GetParam());
  SetFolder(kNFe, dir);
  ReadCounter counter;
  ClockEnv clock(&counter, [&] { return now; });
  ScopedEnv scoped(&clock);
  RunOnce();
  ASSERT_EQ(counter.reads, 3);  // both examined, a.xml uploaded
  const bool racy = GetParam() >= -FileKnowledge::kGranularityNs;
  now += 10 * kSecond;
  RunOnce();
  EXPECT_EQ(counter.reads, racy ? 5 : 3);
  now += 10 * kSecond;
  RunOnce();
  EXPECT_EQ(counter.reads, racy ? 5 : 3);  // examined long after its last change: kept
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(report_.invalid, 1u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, RacyTest,
                         ::testing::Values(5 * kSecond, 0, -kSecond, -2 * kSecond, -2 * kSecond - 1,
                                           -60 * kSecond));

// A file system that keeps one time a file, in whole seconds, as FAT keeps its write time and no
// change time: every file's times are its write time cut to the second, which utimensat sets.
// So a file rewritten with the same size and that time put back is the same version, as it is on
// such a file system when the rewrite falls within the second of the first write. This
// computer's clock runs clock_offset_ns off the file system's; is_local false makes it a share.
class OneSecondFileSystem : public SettlingEnv {
 public:
  int64_t clock_offset_ns = 0;
  bool is_local = true;

  // The ".xml" files opened since the last call, by name: an examination or an upload each.
  std::map<std::string, int> TakeReads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(reads_, {});
  }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    if (path.ends_with(".xml")) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++reads_[fs::path(path).filename().string()];
    }
    return SettlingEnv::OpenForRead(path, mode, reason);
  }

  int64_t WallClockNs() override { return SettlingEnv::WallClockNs() + clock_offset_ns; }
  bool LocalFileSystem(const std::string& path) override {
    return is_local && SettlingEnv::LocalFileSystem(path);
  }
  bool Stat(const std::string& path, FileStatus* status) override {
    if (!SettlingEnv::Stat(path, status)) return false;
    Coarsen(&status->modified_ns, &status->changed_ns);
    return true;
  }
  bool StampFile(const std::string& path, FileStatus* status) override {
    if (!SettlingEnv::StampFile(path, status)) return false;
    Coarsen(&status->modified_ns, &status->changed_ns);
    return true;
  }
  std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                  std::string* reason) override {
    struct Coarse : DirectoryListing {
      explicit Coarse(std::unique_ptr<DirectoryListing> inner) : inner(std::move(inner)) {}
      bool Next(DirEntry* entry) override { return inner->Next(entry); }
      bool Describe(FileVersion* version) override {
        if (!inner->Describe(version)) return false;
        Coarsen(&version->modified_ns, &version->changed_ns);
        return true;
      }
      bool OnlyNameHere() override { return inner->OnlyNameHere(); }
      bool Ended() const override { return inner->Ended(); }
      std::unique_ptr<DirectoryListing> inner;
    };
    auto listing = SettlingEnv::OpenDirectory(path, reason);
    return listing == nullptr ? nullptr : std::make_unique<Coarse>(std::move(listing));
  }

 private:
  static void Coarsen(int64_t* modified, int64_t* changed) {
    *modified -= *modified % kSecond;
    *changed = *modified;
  }

  std::mutex mutex_;
  std::map<std::string, int> reads_;
};

struct ClockCase {
  const char* name;
  int64_t clock_offset_ns;  // this computer's clock less the file system's
  bool local;
};

void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.name; }

class FileSystemClockTest : public ::testing::Test,
                            protected RunScene,
                            public ::testing::WithParamInterface<ClockCase> {};

// A malformed document rewritten whole, the same size, in the second it was judged in: only a
// rule that compares its time with the file system's own clock can tell that its verdict may not
// hold, whichever way this computer's clock is off. An old file is still trusted, on a local
// file system; on a share, nothing is.
TEST_P(FileSystemClockTest, AFreshFileIsNeverTakenForAnOldOne) {
  const ClockCase& c = GetParam();
  OneSecondFileSystem coarse;
  coarse.clock_offset_ns = c.clock_offset_ns;
  coarse.is_local = c.local;
  FileKnowledge knowledge;  // this computer's clock, and the file system's where it can be read
  knowledge_ = &knowledge;
  const std::string dir = root_ / "nfe";
  std::string proper = kWellFormed;
  std::string malformed = proper;
  malformed.replace(malformed.rfind("NFe"), 3, "NFx");  // the same size, the end tag mismatched
  const int64_t now = WallClockNs() / kSecond * kSecond;
  WriteFile(dir + "/a.xml", malformed);
  SetModified(dir + "/a.xml", now);
  WriteFile(dir + "/old.xml", "<velho/>");
  SetModified(dir + "/old.xml", now - 60 * kSecond);
  SetFolder(kNFe, dir);
  auto run = [&] {
    ScopedEnv scoped(&coarse);
    RunOnce();
    EXPECT_EQ(report_.errors, 0u);
    return coarse.TakeReads();
  };
  // Both examined; the old one goes out.
  EXPECT_EQ(run(), (std::map<std::string, int>{{"a.xml", 1}, {"old.xml", 2}}));
  ASSERT_EQ(report_.invalid, 1u);
  WriteFile(dir + "/a.xml", proper);
  SetModified(dir + "/a.xml", now);
  // The rewrite is examined and goes out; the old file is read again only on a share.
  std::map<std::string, int> expected = {{"a.xml", 2}};
  if (!c.local) expected["old.xml"] = 1;
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(report_.invalid, 0u);
  ASSERT_EQ(Uploads().size(), 2u);
  EXPECT_EQ(Uploads().back().bytes, proper);
  if (!c.local) {
    EXPECT_EQ(run()["old.xml"], 1);
  }
  EXPECT_EQ(Uploads().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSystemClockTest,
    ::testing::Values(ClockCase{"ClockAheadOfTheFileSystems", 30 * kSecond, true},
                      ClockCase{"SameClock", 0, true},
                      ClockCase{"ClockBehindTheFileSystems", -30 * kSecond, true},
                      ClockCase{"AShareWhoseClockLags", 30 * kSecond, false}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// Runs on a clock far enough ahead of the files' times that every file is old enough to trust,
// each after the changes made before it were reported.
class AheadRunTest : public ::testing::Test, protected RunScene {
 protected:
  AheadRunTest() {
    knowledge_ = &knowledge_store_;
    MakeDirs(dir_ + "/marker");
    SetFolder(kNFe, dir_);
  }
  // The ".xml" files the run opened.
  int Run() {
    reads_.Settle({dir_ + "/marker"});
    const int before = reads_.reads;
    ScopedEnv scoped(&clock_);
    RunOnce();
    now_ns_ += 10 * kSecond;
    EXPECT_EQ(report_.errors, 0u);
    return reads_.reads - before;
  }

  struct Reads : SettlingEnv {
    std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                              std::string* reason) override {
      if (path.ends_with(".xml")) ++reads;
      return SettlingEnv::OpenForRead(path, mode, reason);
    }
    std::atomic<int> reads{0};
  };

  const std::string dir_ = root_ / "nfe";
  int64_t now_ns_ = WallClockNs() + 10 * kSecond;
  Reads reads_;  // outlives the watches it gave, which the knowledge holds
  ClockEnv clock_{&reads_, [this] { return now_ns_; }};
  FileKnowledge knowledge_store_;
};

// A document written through a shared memory mapping, as some programs write their files: judged
// while its writer still holds the mapping, then completed through it, which moves none of the
// file's times. A verdict kept then would stand for ever; none is, until the writer lets go.
TEST_F(AheadRunTest, ADocumentCompletedThroughItsMappingGoesOutOnceTheWriterLetsGo) {
  const std::string path = dir_ + "/mapeado.xml";
  const std::string document = kWellFormed;
  WriteFile(path, "");
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(document.size())), 0);
  void* mapped = mmap(nullptr, document.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  char* bytes = static_cast<char*>(mapped);
  const size_t half = document.size() / 2;
  std::memcpy(bytes, document.data(), half);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Run(), 1);  // half a document, and zeros: examined in every run
    EXPECT_EQ(report_.invalid, 1u);
  }
  std::memcpy(bytes + half, document.data() + half, document.size() - half);
  ASSERT_EQ(munmap(mapped, document.size()), 0);
  EXPECT_EQ(Run(), 2);  // examined, and sent
  EXPECT_EQ(report_.invalid, 0u);
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(Uploads()[0].bytes, document);
}

// A watched file dated beyond 2262 (touch -d @10000000000): its times saturate instead of
// overflowing, and being ahead of every run's start it is examined in every run, but sent once.
TEST_F(AheadRunTest, AFileDatedBeyond2262IsExaminedAndSentOnce) {
  const std::string path = dir_ + "/futuro.xml";
  WriteFile(path, kWellFormed);
  const timespec times[2] = {{10'000'000'000, 0}, {10'000'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  if (st.st_mtim.tv_sec != 10'000'000'000) GTEST_SKIP() << "the file system keeps no such time";
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Uploads().size(), 1u);
}

// Changes to a file with another name elsewhere may come through that name: its directory is
// listed every run.
INSTANTIATE_TEST_SUITE_P(
    Links, TreeChangeTest,
    ::testing::Values(TreeChange{"NewFileWithAHardLinkElsewhere",
                                 [](const std::string& nfe) {
                                   WriteFile(nfe + "/2025/h.xml", "<h/>");
                                   ASSERT_EQ(link((nfe + "/2025/h.xml").c_str(),
                                                  (nfe + "/../h-link").c_str()),
                                             0);
                                 },
                                 {"2025"},
                                 {{"h.xml", 2}},
                                 false},
                      TreeChange{"SymbolicLinkToAFileElsewhere",
                                 [](const std::string& nfe) {
                                   WriteFile(nfe + "/../g.xml", "<g/>");
                                   fs::create_symlink(nfe + "/../g.xml", nfe + "/2026/g.xml");
                                 },
                                 {"2026"},
                                 {{"g.xml", 2}},
                                 false}),
    [](const ::testing::TestParamInfo<TreeChange>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velarix
