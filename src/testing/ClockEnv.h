// A clock that stands for every clock, this computer's and the file systems' (StampFile reads
// none), over another Env: for tests that let time pass, or run ahead of the files' times so that
// the knowledge of the files trusts them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/Env.h"

namespace velarix::testing {

class ClockEnv : public EnvWrapper {
 public:
  // now gives the time, in nanoseconds since 1970-01-01 UTC.
  ClockEnv(Env* target, std::function<int64_t()> now) : EnvWrapper(target), now_(std::move(now)) {}

  int64_t WallClockNs() override { return now_(); }
  bool StampFile(const std::string& path, FileStatus* status) override {
    (void)path;
    (void)status;
    return false;
  }

 private:
  std::function<int64_t()> now_;
};

}  // namespace velarix::testing
