// What the knowledge does where the kernel reports changes (inotify): directories that did not
// change are not listed, and the racy case, with times set through utimensat: a file whose times
// fall within the time granularity of a run's start may change again unseen, so it is read again
// by the next run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "run/FileKnowledge.h"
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
  FileKnowledge knowledge([&] { return now; });
  knowledge_ = &knowledge;
  const std::string dir = root_ / "nfe";
  WriteFile(dir + "/a.xml", "<a/>");
  WriteFile(dir + "/bad.xml", "<a>");
  SetModified(dir + "/a.xml", now + GetParam());
  SetModified(dir + "/bad.xml", now + GetParam());
  SetFolder(kNFe, dir);
  ReadCounter counter;
  ScopedEnv scoped(&counter);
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

// Records the directories listed (relative to root) and the ".xml" files read; with lose_changes,
// every watch it gives reports that changes were lost.
class ListingRecorder : public EnvWrapper {
 public:
  explicit ListingRecorder(std::string root) : EnvWrapper(Env::Default()), root_(std::move(root)) {}
  std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                  std::string* reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path == root_) listed_.insert(".");
    if (path.starts_with(root_ + "/")) listed_.insert(path.substr(root_.size() + 1));
    return EnvWrapper::OpenDirectory(path, reason);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    if (path.ends_with(".xml")) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++reads_[fs::path(path).filename().string()];
    }
    return EnvWrapper::OpenForRead(path, mode, reason);
  }
  std::unique_ptr<DirectoryWatch> WatchDirectories() override {
    auto watch = EnvWrapper::WatchDirectories();
    if (!lose_changes || watch == nullptr) return watch;
    struct Losing : DirectoryWatch {
      explicit Losing(std::unique_ptr<DirectoryWatch> inner) : inner(std::move(inner)) {}
      bool Watch(const std::string& path) override { return inner->Watch(path); }
      void Unwatch(const std::string& path) override { inner->Unwatch(path); }
      bool TakeChanged(std::vector<std::string>* paths) override {
        inner->TakeChanged(paths);
        return false;
      }
      std::unique_ptr<DirectoryWatch> inner;
    };
    return std::make_unique<Losing>(std::move(watch));
  }
  // What was listed and read since the last call.
  std::pair<std::set<std::string>, std::map<std::string, int>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {std::exchange(listed_, {}), std::exchange(reads_, {})};
  }
  bool lose_changes = false;

 private:
  std::string root_;
  std::mutex mutex_;
  std::set<std::string> listed_;
  std::map<std::string, int> reads_;
};

bool KernelReportsChanges(const std::string& dir) {
  auto watch = Env::Default()->WatchDirectories();
  return watch != nullptr && watch->Watch(dir);
}

// A delivered tree: nfe/{a.xml, bad.xml, 2026/{b.xml, 12/c.xml}, 2025/d.xml}, runs on a clock
// ahead of the files' times, so that every file is old enough to be trusted.
class FollowedTreeTest : public ::testing::Test, protected RunScene {
 protected:
  FollowedTreeTest() : knowledge_store_([this] { return now_ns_; }), recorder_(root_ / "nfe") {
    knowledge_ = &knowledge_store_;
    WriteFile(At("a.xml"), "<a/>");
    WriteFile(At("bad.xml"), "<a>");
    WriteFile(At("2026/b.xml"), "<b/>");
    WriteFile(At("2026/12/c.xml"), "<c/>");
    WriteFile(At("2025/d.xml"), "<d/>");
    SetFolder(kNFe, root_ / "nfe");
  }
  void SetUp() override {
    if (!KernelReportsChanges(root_.path())) GTEST_SKIP() << "no change reports here";
  }
  std::string At(const std::string& relative) const { return root_ / ("nfe/" + relative); }
  // One run: what it listed and read.
  std::pair<std::set<std::string>, std::map<std::string, int>> Run() {
    now_ns_ += 10 * kSecond;
    ScopedEnv scoped(&recorder_);
    RunOnce();
    EXPECT_EQ(report_.errors, 0u);
    return recorder_.Take();
  }

  int64_t now_ns_ = WallClockNs() + 10 * kSecond;
  FileKnowledge knowledge_store_;
  ListingRecorder recorder_;
};

struct TreeChange {
  const char* name;
  std::function<void(const std::string& nfe)> change;
  std::set<std::string> listed;      // by the run after the change
  std::map<std::string, int> reads;  // by that run: examined, then once more if uploaded
  bool settles;                      // the run after that lists nothing
};

void PrintTo(const TreeChange& c, std::ostream* out) { *out << c.name; }

class TreeChangeTest : public FollowedTreeTest, public ::testing::WithParamInterface<TreeChange> {};

TEST_P(TreeChangeTest, OnlyTheDirectoriesThatChangedAreListed) {
  const TreeChange& c = GetParam();
  Run();
  const auto [listed, reads] = Run();
  EXPECT_EQ(listed, std::set<std::string>{});
  EXPECT_EQ(reads, (std::map<std::string, int>{}));
  EXPECT_EQ(report_.invalid, 1u);  // bad.xml, reported though nothing was listed
  c.change(root_ / "nfe");
  const auto [listed_after, reads_after] = Run();
  EXPECT_EQ(listed_after, c.listed);
  EXPECT_EQ(reads_after, c.reads);
  EXPECT_EQ(Run().first.empty(), c.settles);
  EXPECT_EQ(HistoryRows().size(), Uploads().size());
}

void PutBackTimes(const std::string& path, const std::function<void()>& write) {
  const auto modified = fs::last_write_time(path);
  write();
  fs::last_write_time(path, modified);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeChangeTest,
    ::testing::Values(
        TreeChange{"Nothing", [](const std::string&) {}, {}, {}, true},
        TreeChange{"NewFileDeepDown",
                   [](const std::string& nfe) { WriteFile(nfe + "/2026/12/e.xml", "<e/>"); },
                   {"2026/12"},
                   {{"e.xml", 2}},
                   true},
        TreeChange{"RewrittenInPlaceSameSizeSameTime",
                   [](const std::string& nfe) {
                     PutBackTimes(nfe + "/2025/d.xml",
                                  [&] { WriteFile(nfe + "/2025/d.xml", "<D/>"); });
                   },
                   {"2025"},
                   {{"d.xml", 2}},
                   true},
        TreeChange{"MalformedMended",
                   [](const std::string& nfe) { WriteFile(nfe + "/bad.xml", "<a/>"); },
                   {"."},
                   {{"bad.xml", 1}},  // the same content as a.xml: recorded already
                   true},
        TreeChange{"NewSubdirectory",
                   [](const std::string& nfe) { WriteFile(nfe + "/2026/11/f.xml", "<f/>"); },
                   {"2026", "2026/11"},
                   {{"f.xml", 2}},
                   true},
        TreeChange{"SubdirectoryReplaced",
                   [](const std::string& nfe) {
                     fs::remove_all(nfe + "/2025");
                     WriteFile(nfe + "/2025/d.xml", "<d/>");
                   },
                   {".", "2025"},
                   {{"d.xml", 1}},
                   true},
        // Changes to a file with another name elsewhere may come through that name: its
        // directory is listed every run.
        TreeChange{"NewFileWithAHardLinkElsewhere",
                   [](const std::string& nfe) {
                     WriteFile(nfe + "/2025/h.xml", "<h/>");
                     ASSERT_EQ(link((nfe + "/2025/h.xml").c_str(), (nfe + "/../h-link").c_str()),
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

// Whatever may hide a change lists the whole tree: a history no longer trusted, changes the
// kernel lost, and the time since everything was last listed.
TEST_F(FollowedTreeTest, WhatMayHideAChangeListsEverything) {
  const std::set<std::string> everything = {".", "2025", "2026", "2026/12"};
  EXPECT_EQ(Run().first, everything);
  EXPECT_EQ(Run().first, std::set<std::string>{});

  fs::remove(JoinPath(cwd_, kHistoryFileName));
  const auto [listed, reads] = Run();
  EXPECT_EQ(listed, everything);
  EXPECT_EQ(reads.size(), 4u);  // every well-formed file goes out again
  EXPECT_EQ(Run().first, std::set<std::string>{});

  now_ns_ += FileKnowledge::kListAllEveryNs;
  EXPECT_EQ(Run(), std::make_pair(everything, std::map<std::string, int>{}));
  EXPECT_EQ(Run().first, std::set<std::string>{});
  EXPECT_EQ(Uploads().size(), 8u);
}

TEST_F(FollowedTreeTest, ChangesLostListEverythingEveryRun) {
  recorder_.lose_changes = true;
  const std::set<std::string> everything = {".", "2025", "2026", "2026/12"};
  EXPECT_EQ(Run().first, everything);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Run(), std::make_pair(everything, std::map<std::string, int>{}));
  }
}

}  // namespace
}  // namespace velarix
