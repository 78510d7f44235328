// The platform's directory watches, handed out through an Env that can wait until they have been
// told of every change made so far: some systems report a change a little after it was made, so a
// test that changes a followed tree settles the watches before its next run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "platform/Path.h"
#include "testing/TempDir.h"

namespace velarix::testing {

// path with "/" for every separator.
inline std::string Generic(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

class SettlingEnv : public EnvWrapper {
 public:
  SettlingEnv() : EnvWrapper(Env::Default()) {}
  // The watches it gave report through it: whatever holds them must go first.
  ~SettlingEnv() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!given_.empty()) ADD_FAILURE() << "a watch outlives the Env that gave it";
  }

  std::unique_ptr<DirectoryWatch> WatchDirectories() override {
    auto watch = EnvWrapper::WatchDirectories();
    if (watch == nullptr) return nullptr;
    return std::make_unique<Given>(this, std::move(watch));
  }

  // Changes each of markers, empty directories inside the trees the watches follow (each walked
  // once already, so that it is followed), and waits, at most ten seconds, until every watch given
  // that follows anything has reported one of them: what changed before has been reported too.
  // What the watches report meanwhile is kept for their next TakeChanged.
  void Settle(const std::vector<std::string>& markers) {
    for (const std::string& marker : markers) {
      WriteFile(JoinNative(marker, "mark"), "m");
      ASSERT_EQ(Env::Default()->DeleteFile(JoinNative(marker, "mark")), 0);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (Given* given : given_) {
      if (given->followed.empty()) continue;
      const int64_t give_up = Env::Default()->MonotonicMs() + 10'000;
      auto reported = [&] {
        return std::any_of(given->kept.begin(), given->kept.end(), [&](const std::string& path) {
          return std::any_of(markers.begin(), markers.end(), [&](const std::string& marker) {
            return Generic(path) == Generic(marker);
          });
        });
      };
      while (!reported()) {
        std::vector<std::string> paths;
        if (!given->inner->TakeChanged(&paths)) given->kept_complete = false;
        given->kept.insert(paths.begin(), paths.end());
        if (Env::Default()->MonotonicMs() > give_up) {
          ADD_FAILURE() << "no change to a marker was reported (" << Generic(markers.front())
                        << "...)";
          break;
        }
        std::this_thread::yield();
      }
    }
  }

  bool lose_changes = false;  // every watch given reports that changes were lost

 private:
  struct Given : DirectoryWatch {
    Given(SettlingEnv* env, std::unique_ptr<DirectoryWatch> inner)
        : env(env), inner(std::move(inner)) {
      std::lock_guard<std::mutex> lock(env->mutex_);
      env->given_.insert(this);
    }
    ~Given() override {
      std::lock_guard<std::mutex> lock(env->mutex_);
      env->given_.erase(this);
    }
    bool Watch(const std::string& path) override {
      const bool watched = inner->Watch(path);
      std::lock_guard<std::mutex> lock(env->mutex_);
      if (watched) {
        followed.insert(Generic(path));
      } else {
        followed.erase(Generic(path));
      }
      return watched;
    }
    void Unwatch(const std::string& path) override {
      inner->Unwatch(path);
      std::lock_guard<std::mutex> lock(env->mutex_);
      followed.erase(Generic(path));
    }
    bool TakeChanged(std::vector<std::string>* paths) override {
      std::lock_guard<std::mutex> lock(env->mutex_);
      const bool complete = inner->TakeChanged(paths) & std::exchange(kept_complete, true);
      paths->insert(paths->end(), kept.begin(), kept.end());
      kept.clear();
      return complete && !env->lose_changes;
    }
    SettlingEnv* env;
    std::unique_ptr<DirectoryWatch> inner;
    std::set<std::string> followed;  // the paths watched
    std::set<std::string> kept;      // taken by Settle, for the next TakeChanged
    bool kept_complete = true;
  };

  std::mutex mutex_;
  std::set<Given*> given_;
};

}  // namespace velarix::testing
