// Runs over what only a POSIX system can set up: names with line breaks, FIFOs named like XML
// files, symbolic links, and write leases held by another process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>

#include "run/ThreadTransmissao.h"
#include "testing/LeaseHolder.h"
#include "testing/RunScene.h"

namespace velarix {
namespace {

namespace fs = std::filesystem;
using namespace velarix::testing;

class PosixRunTest : public ::testing::Test, protected RunScene {
 protected:
  // One NF-e folder made by setup: what the run logs inside it and what it sends.
  void Walk(const std::function<void(const std::string& dir)>& setup,
            const std::function<std::vector<std::string>(const std::string& dir)>& lines,
            const std::vector<Sent>& sent) {
    std::string dir = root_ / "nfe";
    MakeDirs(dir);
    setup(dir);
    SetFolder(kNFe, dir);
    RunOnce();
    EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(dir, lines(dir))}}));
    EXPECT_EQ(Uploads(), sent);
    EXPECT_EQ(HistoryRows().size(), sent.size());
  }
};

// The name is sent as it is (quoted for the form) and logged escaped, on one line.
TEST_F(PosixRunTest, ANameWithALineBreakIsOneLogLine) {
  Walk([](const std::string& d) { WriteFile(d + "/nota\r\nfalsa.xml", "<n/>"); },
       [](const std::string& d) {
         return std::vector<std::string>{Delivered(d + "/nota\\r\\nfalsa.xml")};
       },
       {{"/api/docs/nfenfce/upload", "nota%0D%0Afalsa.xml", "<n/>"}});
}

TEST_F(PosixRunTest, FifoNamedLikeXmlIsNeverOpened) {
  Walk([](const std::string& d) { ASSERT_EQ(mkfifo((d + "/x.xml").c_str(), 0600), 0); },
       [](const std::string& d) {
         return std::vector<std::string>{
             Invalid(d + "/x.xml"),
             InvalidBecause(d + "/x.xml", "não é um arquivo comum (FIFO, socket ou dispositivo)")};
       },
       {});
}

TEST_F(PosixRunTest, LinkLoopIsWalkedOnce) {
  Walk(
      [](const std::string& d) {
        WriteFile(d + "/sub/a.xml", "<a/>");
        fs::create_directory_symlink(d, d + "/sub/up");
        fs::create_directory_symlink("/", d + "/sub/root");
        fs::remove(d + "/sub/root");  // only the ancestor link stays
      },
      [](const std::string& d) { return std::vector<std::string>{Delivered(d + "/sub/a.xml")}; },
      {{"/api/docs/nfenfce/upload", "a.xml", "<a/>"}});
}

// Each level links twice to the next: 2^16 paths lead to the one file at the bottom, and the
// walk must cost no more than the 17 folders it really has.
TEST_F(PosixRunTest, LinksThatMeetAgainAreWalkedOnce) {
  constexpr int kLevels = 16;
  std::string top = root_ / "n0";
  MakeDirs(top);
  for (int i = 0; i < kLevels; ++i) {
    std::string here = root_ / ("n" + std::to_string(i));
    std::string next = root_ / ("n" + std::to_string(i + 1));
    MakeDirs(next);
    fs::create_directory_symlink(next, here + "/a");
    fs::create_directory_symlink(next, here + "/b");
  }
  WriteFile(root_ / ("n" + std::to_string(kLevels) + "/x.xml"), "<x/>");
  SetFolder(kNFe, top);
  struct CountListings : EnvWrapper {
    CountListings() : EnvWrapper(Env::Default()) {}
    std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                    std::string* reason) override {
      if (path.starts_with(top)) ++listings;
      return EnvWrapper::OpenDirectory(path, reason);
    }
    std::string top;
    std::atomic<int> listings{0};
  } env;
  env.top = top;
  ScopedEnv scoped(&env);
  RunOnce();
  EXPECT_EQ(env.listings, kLevels + 1);
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.ends_with("/x.xml ENVIADO."); }),
            1);
  EXPECT_EQ(Uploads().size(), 1u);
}

TEST_F(PosixRunTest, FileUnderAnotherProgramsWriteLeaseIsReadOnceItLetsGo) {
  std::string dir = root_ / "nfe";
  // A file server's client is still writing the document when the run reaches it.
  const std::string head = "<?xml version=\"1.0\"?><NFe><infNFe Id=\"1\"/>";
  WriteFile(dir + "/a.xml", head);
  SetFolder(kNFe, dir);
  WriteLeaseHolder holder(dir + "/a.xml", "</NFe>");
  if (!holder.holding()) GTEST_SKIP() << "no write lease here: " << holder.why();
  RunOnce();
  EXPECT_TRUE(holder.WaitReleased());
  EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(dir, {Delivered(dir + "/a.xml")})}}));
  EXPECT_EQ(Uploads(), (std::vector<Sent>{{"/api/docs/nfenfce/upload", "a.xml", head + "</NFe>"}}));
}

}  // namespace
}  // namespace velarix
