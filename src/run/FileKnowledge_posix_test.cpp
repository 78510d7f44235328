// The racy case, with times set through utimensat: a file whose times fall within the time
// granularity of a run's start may change again unseen, so it is read again by the next run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>

#include "run/FileKnowledge.h"
#include "testing/RunScene.h"

namespace velarix {
namespace {

using namespace velarix::testing;

constexpr int64_t kSecond = 1'000'000'000;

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
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count() +
                10 * kSecond;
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

}  // namespace
}  // namespace velarix
