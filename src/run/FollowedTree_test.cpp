// What the knowledge does where the system reports changes: directories that did not change are
// not listed. Runs on every system that reports changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/Path.h"
#include "testing/FollowedTree.h"

namespace velarix::testing {

TEST_P(TreeChangeTest, OnlyTheDirectoriesThatChangedAreListed) {
  const TreeChange& c = GetParam();
  Run();
  const auto [listed, reads] = Run();
  EXPECT_EQ(listed, std::set<std::string>{});
  EXPECT_EQ(reads, (std::map<std::string, int>{}));
  EXPECT_EQ(report_.invalid, 1u);  // bad.xml, reported though nothing was listed
  c.change(root_ / "nfe");
  Settle();
  const auto [listed_after, reads_after] = Run();
  EXPECT_EQ(listed_after, c.listed);
  EXPECT_EQ(reads_after, c.reads);
  EXPECT_EQ(Run().first.empty(), c.settles);
  EXPECT_EQ(HistoryRows().size(), Uploads().size());
}

namespace {

namespace fs = std::filesystem;

void PutBackTimes(const std::string& path, const std::function<void()>& write) {
  const auto modified = fs::last_write_time(FsPath(path));
  write();
  fs::last_write_time(FsPath(path), modified);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeChangeTest,
    ::testing::Values(TreeChange{"Nothing", [](const std::string&) {}, {}, {}, true},
                      TreeChange{"NewFileDeepDown",
                                 [](const std::string& nfe) {
                                   WriteFile(JoinNative(nfe, "2026/12/e.xml"), "<e/>");
                                 },
                                 {"2026/12"},
                                 {{"e.xml", 2}},
                                 true},
                      TreeChange{"RewrittenInPlaceSameSizeSameTime",
                                 [](const std::string& nfe) {
                                   const std::string d = JoinNative(nfe, "2025/d.xml");
                                   PutBackTimes(d, [&] { WriteFile(d, "<D/>"); });
                                 },
                                 {"2025"},
                                 {{"d.xml", 2}},
                                 true},
                      TreeChange{"MalformedMended",
                                 [](const std::string& nfe) {
                                   WriteFile(JoinNative(nfe, "bad.xml"), "<a/>");
                                 },
                                 {"."},
                                 {{"bad.xml", 1}},  // the same content as a.xml: recorded already
                                 true},
                      TreeChange{"NewSubdirectory",
                                 [](const std::string& nfe) {
                                   WriteFile(JoinNative(nfe, "2026/11/f.xml"), "<f/>");
                                 },
                                 {"2026", "2026/11"},
                                 {{"f.xml", 2}},
                                 true},
                      TreeChange{"SubdirectoryReplaced",
                                 [](const std::string& nfe) {
                                   fs::remove_all(FsPath(JoinNative(nfe, "2025")));
                                   WriteFile(JoinNative(nfe, "2025/d.xml"), "<d/>");
                                 },
                                 {".", "2025"},
                                 {{"d.xml", 1}},
                                 true}),
    [](const ::testing::TestParamInfo<TreeChange>& info) { return std::string(info.param.name); });

// Whatever may hide a change lists the whole tree: a history no longer trusted, changes the
// system lost, and the time since everything was last listed.
TEST_F(FollowedTreeTest, WhatMayHideAChangeListsEverything) {
  const std::set<std::string> everything = {".", "2025", "2026", "2026/12"};
  EXPECT_EQ(Run().first, everything);
  EXPECT_EQ(Run().first, std::set<std::string>{});

  fs::remove(FsPath(JoinPath(cwd_, kHistoryFileName)));
  const auto [listed, reads] = Run();
  EXPECT_EQ(listed, everything);
  EXPECT_EQ(reads.size(), 4u);  // every well-formed file goes out again
  EXPECT_EQ(Run().first, std::set<std::string>{});

  now_ns_ += FileKnowledge::kListAllEveryNs;
  EXPECT_EQ(Run(), std::make_pair(everything, std::map<std::string, int>{}));
  EXPECT_EQ(Run().first, std::set<std::string>{});
  EXPECT_EQ(Uploads().size(), 8u);
}

// A directory renamed in letter case only is the same directory under another name, which
// Windows' change reports key without regard to case: what changes below it afterwards is
// reported under the new name, and the next run lists it.
TEST_F(FollowedTreeTest, ADirectoryRenamedInLetterCaseOnlyIsFollowedUnderItsNewName) {
  WriteFile(At("Lote/e.xml"), "<e/>");
  Run();
  EXPECT_EQ(Run().first, std::set<std::string>{});
  RenameInLetterCase(At("Lote"), At("LOTE"));
  Settle();
  EXPECT_EQ(Run(),
            std::make_pair(std::set<std::string>{".", "LOTE"}, std::map<std::string, int>{}));
  EXPECT_EQ(Run().first, std::set<std::string>{});
  WriteFile(At("LOTE/f.xml"), "<f/>");
  Settle();
  EXPECT_EQ(Run(), std::make_pair(std::set<std::string>{"LOTE"},
                                  std::map<std::string, int>{{"f.xml", 2}}));
  EXPECT_EQ(Run().first, std::set<std::string>{});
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
}  // namespace velarix::testing
