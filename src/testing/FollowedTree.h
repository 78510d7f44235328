// A delivered tree followed through the platform's change reports, for the tests of steady runs
// that go through unchanged directories from memory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/Env.h"
#include "run/FileKnowledge.h"
#include "testing/ClockEnv.h"
#include "testing/RunScene.h"
#include "testing/SettlingEnv.h"

namespace velarix::testing {

inline constexpr int64_t kFollowedSecond = 1'000'000'000;

inline int64_t WallClockNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Records the directories listed (relative to root, "/" between names) and the ".xml" files
// read, leaving out the directory hidden.
class ListingRecorder : public SettlingEnv {
 public:
  ListingRecorder(const std::string& root, const std::string& hidden)
      : root_(Generic(root)), hidden_(hidden) {}

  std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                  std::string* reason) override {
    const std::string generic = Generic(path);
    std::lock_guard<std::mutex> lock(mutex_);
    if (generic == root_) listed_.insert(".");
    if (generic.starts_with(root_ + "/")) {
      const std::string relative = generic.substr(root_.size() + 1);
      if (relative != hidden_) listed_.insert(relative);
    }
    return SettlingEnv::OpenDirectory(path, reason);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    if (path.ends_with(".xml")) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++reads_[FsPath(path).filename().string()];
    }
    return SettlingEnv::OpenForRead(path, mode, reason);
  }

  // What was listed and read since the last call.
  std::pair<std::set<std::string>, std::map<std::string, int>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {std::exchange(listed_, {}), std::exchange(reads_, {})};
  }

 private:
  std::string root_;
  std::string hidden_;
  std::mutex mutex_;
  std::set<std::string> listed_;
  std::map<std::string, int> reads_;
};

inline bool KernelReportsChanges(const std::string& dir) {
  auto watch = Env::Default()->WatchDirectories();
  return watch != nullptr && watch->Watch(dir);
}

// A delivered tree: nfe/{a.xml, bad.xml, 2026/{b.xml, 12/c.xml}, 2025/d.xml}, runs on a clock
// ahead of the files' times, so that every file is old enough to be trusted. nfe/marker, empty,
// is left out of what the recorder reports: changing it tells when a change has been delivered.
class FollowedTreeTest : public ::testing::Test, protected RunScene {
 protected:
  FollowedTreeTest() : recorder_(root_ / "nfe", "marker") {
    knowledge_ = &knowledge_store_;
    WriteFile(At("a.xml"), "<a/>");
    WriteFile(At("bad.xml"), "<a>");
    WriteFile(At("2026/b.xml"), "<b/>");
    WriteFile(At("2026/12/c.xml"), "<c/>");
    WriteFile(At("2025/d.xml"), "<d/>");
    MakeDirs(At("marker"));
    SetFolder(kNFe, root_ / "nfe");
  }
  void SetUp() override {
    if (!KernelReportsChanges(root_.path())) GTEST_SKIP() << "no change reports here";
  }
  std::string At(const std::string& relative) const { return root_ / ("nfe/" + relative); }
  // Waits until every change made so far has been reported to the runs' watches.
  void Settle() { recorder_.Settle({At("marker")}); }
  // One run: what it listed and read.
  std::pair<std::set<std::string>, std::map<std::string, int>> Run() {
    now_ns_ += 10 * kFollowedSecond;
    ScopedEnv scoped(&clock_);
    RunOnce();
    EXPECT_EQ(report_.errors, 0u);
    return recorder_.Take();
  }

  int64_t now_ns_ = WallClockNowNs() + 10 * kFollowedSecond;
  ListingRecorder recorder_;  // outlives the watches it gave, which the knowledge holds
  ClockEnv clock_{&recorder_, [this] { return now_ns_; }};
  FileKnowledge knowledge_store_;
};

struct TreeChange {
  const char* name;
  std::function<void(const std::string& nfe)> change;
  std::set<std::string> listed;      // by the run after the change
  std::map<std::string, int> reads;  // by that run: examined, then once more if uploaded
  bool settles;                      // the run after that lists nothing
};

inline void PrintTo(const TreeChange& c, std::ostream* out) { *out << c.name; }

class TreeChangeTest : public FollowedTreeTest, public ::testing::WithParamInterface<TreeChange> {};

}  // namespace velarix::testing
