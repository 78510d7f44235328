// A delivered tree followed through the platform's change reports, for the tests of steady runs
// that go through unchanged directories from memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "run/FileKnowledge.h"
#include "testing/RunScene.h"

namespace velarix::testing {

inline constexpr int64_t kFollowedSecond = 1'000'000'000;

inline int64_t WallClockNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// path with "/" for every separator.
inline std::string Generic(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Records the directories listed (relative to root, "/" between names) and the ".xml" files
// read, leaving out the directory hidden; with lose_changes, every watch it gives reports that
// changes were lost. Settle waits until the watches it gave have had every change made so far
// delivered, since some systems report changes a little after they were made.
class ListingRecorder : public EnvWrapper {
 public:
  ListingRecorder(const std::string& root, const std::string& hidden)
      : EnvWrapper(Env::Default()), root_(Generic(root)), hidden_(hidden) {}

  std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                  std::string* reason) override {
    const std::string generic = Generic(path);
    std::lock_guard<std::mutex> lock(mutex_);
    if (generic == root_) listed_.insert(".");
    if (generic.starts_with(root_ + "/")) {
      const std::string relative = generic.substr(root_.size() + 1);
      if (relative != hidden_) listed_.insert(relative);
    }
    return EnvWrapper::OpenDirectory(path, reason);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    if (path.ends_with(".xml")) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++reads_[FsPath(path).filename().string()];
    }
    return EnvWrapper::OpenForRead(path, mode, reason);
  }
  std::unique_ptr<DirectoryWatch> WatchDirectories() override {
    auto watch = EnvWrapper::WatchDirectories();
    if (watch == nullptr) return nullptr;
    return std::make_unique<Given>(this, std::move(watch));
  }

  // What was listed and read since the last call.
  std::pair<std::set<std::string>, std::map<std::string, int>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {std::exchange(listed_, {}), std::exchange(reads_, {})};
  }

  // Changes marker, a directory followed by every watch given, and waits (at most ten seconds)
  // until each watch has reported it: what changed before it has been delivered too. What the
  // watches report meanwhile is kept for their next TakeChanged.
  void Settle(const std::string& marker) {
    WriteFile(JoinNative(marker, "mark"), "m");
    ASSERT_EQ(Env::Default()->DeleteFile(JoinNative(marker, "mark")), 0);
    std::lock_guard<std::mutex> lock(mutex_);
    for (Given* given : given_) {
      const int64_t give_up = Env::Default()->MonotonicMs() + 10'000;
      auto reported = [&] {
        return std::any_of(given->kept.begin(), given->kept.end(), [&](const std::string& path) {
          return Generic(path) == Generic(marker);
        });
      };
      while (!reported()) {
        std::vector<std::string> paths;
        if (!given->inner->TakeChanged(&paths)) given->kept_complete = false;
        given->kept.insert(paths.begin(), paths.end());
        if (Env::Default()->MonotonicMs() > give_up) {
          ADD_FAILURE() << "the change to " << marker << " was never reported";
          break;
        }
        std::this_thread::yield();
      }
    }
  }

  bool lose_changes = false;

 private:
  struct Given : DirectoryWatch {
    Given(ListingRecorder* recorder, std::unique_ptr<DirectoryWatch> inner)
        : recorder(recorder), inner(std::move(inner)) {
      std::lock_guard<std::mutex> lock(recorder->mutex_);
      recorder->given_.insert(this);
    }
    ~Given() override {
      std::lock_guard<std::mutex> lock(recorder->mutex_);
      recorder->given_.erase(this);
    }
    bool Watch(const std::string& path) override { return inner->Watch(path); }
    void Unwatch(const std::string& path) override { inner->Unwatch(path); }
    bool TakeChanged(std::vector<std::string>* paths) override {
      std::lock_guard<std::mutex> lock(recorder->mutex_);
      const bool complete = inner->TakeChanged(paths) & std::exchange(kept_complete, true);
      paths->insert(paths->end(), kept.begin(), kept.end());
      kept.clear();
      return complete && !recorder->lose_changes;
    }
    ListingRecorder* recorder;
    std::unique_ptr<DirectoryWatch> inner;
    std::set<std::string> kept;  // taken by Settle, for the next TakeChanged
    bool kept_complete = true;
  };

  std::string root_;
  std::string hidden_;
  std::mutex mutex_;
  std::set<Given*> given_;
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
  FollowedTreeTest()
      : recorder_(root_ / "nfe", "marker"), knowledge_store_([this] { return now_ns_; }) {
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
  void Settle() { recorder_.Settle(At("marker")); }
  // One run: what it listed and read.
  std::pair<std::set<std::string>, std::map<std::string, int>> Run() {
    now_ns_ += 10 * kFollowedSecond;
    ScopedEnv scoped(&recorder_);
    RunOnce();
    EXPECT_EQ(report_.errors, 0u);
    return recorder_.Take();
  }

  int64_t now_ns_ = WallClockNowNs() + 10 * kFollowedSecond;
  ListingRecorder recorder_;  // outlives the watches it gave, which the knowledge holds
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
