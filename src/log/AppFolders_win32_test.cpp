#include "log/AppFolders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Env.h"
#include "platform/Path.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

// Every Windows copy keeps its files beside itself and its history where it is started.
TEST(AppFoldersTest, WindowsCopyKeepsEverythingBesideItselfAndTheHistoryWhereItStarts) {
  testing::TempDir dir;
  testing::ScopedCurrentDir start(dir.path());
  const std::string beside(FolderPart(Env::Default()->ExecutablePath()));
  const AppFolders folders = RunningAppFolders();
  EXPECT_FALSE(folders.installed);
  EXPECT_EQ(folders.settings_dir, beside);
  EXPECT_EQ(folders.application_dir, beside);
  EXPECT_EQ(folders.history_dir, "");
  EnterAppFolders(folders);
  EXPECT_EQ(CurrentAppFolders().settings_dir, beside);
  EXPECT_TRUE(
      std::filesystem::equivalent(std::filesystem::current_path(), testing::FsPath(dir.path())));
  ClearAppFolders();
}

}  // namespace
}  // namespace velarix
