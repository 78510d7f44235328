// What the knowledge does where the kernel reports changes (inotify), beyond what every system
// does: a file with another name elsewhere, or reached through a symbolic link, keeps its
// directory listed; and the racy case, with times set through utimensat: a file whose times fall
// within the time granularity of a run's start may change again unseen, so it is read again by
// the next run.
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
