// The Startup shortcut as the start at logon, on real shortcuts in a folder of the test's own.
#include "app/StartupShortcut.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "platform/Error.h"
#include "platform/ShellLink_win32.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

class StartupShortcutTest : public ::testing::Test {
 protected:
  StartupShortcutTest() {
    testing::WriteFile(program_, "");
    testing::WriteFile(other_, "");
    testing::MakeDirs(startup_);
  }

  ShellLink Read() {
    ShellLink link;
    EXPECT_TRUE(ReadShellLink(shortcut_, &link));
    return link;
  }

  testing::TempDir dir_;
  std::string program_ = dir_ / "Programs/Velarix/velarix.exe";
  std::string other_ = dir_ / "Outra/velarix.exe";
  std::string startup_ = dir_ / "Startup";
  std::string shortcut_ = dir_ / "Startup/Velarix.lnk";
};

// On makes the shortcut the installer makes (this program, in its own folder, where the history
// is, started in the tray); off deletes it.
TEST_F(StartupShortcutTest, OnMakesTheInstallersShortcutAndOffDeletesIt) {
  StartupShortcut shortcut(program_, startup_);
  EXPECT_EQ(shortcut.Path(), shortcut_);
  EXPECT_FALSE(shortcut.Enabled());
  shortcut.SetEnabled(true);
  EXPECT_TRUE(shortcut.Enabled());
  EXPECT_TRUE(shortcut.OwnEntryStarts());
  const ShellLink link = Read();
  EXPECT_EQ(link.target, program_);
  EXPECT_EQ(link.arguments, "--bandeja");
  EXPECT_EQ(link.working_folder, dir_ / "Programs/Velarix");
  EXPECT_EQ(link.icon, program_);
  EXPECT_EQ(link.icon_index, 0);

  // The same program spelled in other letters is still this one.
  std::string other_case = program_;
  for (char& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(StartupShortcut(other_case, startup_).Enabled());
  // Another copy's shortcut is not this one's start.
  EXPECT_FALSE(StartupShortcut(other_, startup_).Enabled());

  shortcut.SetEnabled(false);
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(shortcut_)));
  EXPECT_FALSE(shortcut.Enabled());
  shortcut.SetEnabled(false);  // off already
  EXPECT_FALSE(shortcut.EnableForNewUser()) << "the installer's choice, or the user's, stands";
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(shortcut_)));
}

// An older installer's shortcut starts the program without --bandeja: the start brings it up to
// date; a shortcut to another program, or with arguments of the user's, stays as it is.
TEST_F(StartupShortcutTest, OlderInstallersShortcutGetsTheTrayArgument) {
  const struct {
    const char* what;
    std::string target;
    std::string arguments;
    bool updated;
  } cases[] = {
      {"an older installer's", program_, "", true},
      {"up to date already", program_, "--bandeja", false},
      {"the user's own arguments", program_, "--outro", false},
      {"another copy's", other_, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellLink before;
    before.target = c.target;
    before.arguments = c.arguments;
    before.working_folder = dir_ / "Programs/Velarix";
    before.icon = c.target;
    WriteShellLink(shortcut_, before);
    StartupShortcut shortcut(program_, startup_);
    EXPECT_EQ(shortcut.UpdateOwnEntry(), c.updated);
    const ShellLink after = Read();
    EXPECT_EQ(after.arguments, c.updated ? "--bandeja" : c.arguments);
    EXPECT_EQ(after.target, c.target);
    EXPECT_EQ(after.working_folder, before.working_folder);
  }
  std::filesystem::remove(testing::FsPath(shortcut_));
  EXPECT_FALSE(StartupShortcut(program_, startup_).UpdateOwnEntry());
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(shortcut_)));
}

TEST_F(StartupShortcutTest, ShortcutThatCannotBeWrittenIsReported) {
  testing::WriteFile(dir_ / "arquivo", "");
  StartupShortcut shortcut(program_, dir_ / "arquivo");
  EXPECT_THROW(shortcut.SetEnabled(true), Error);
  EXPECT_FALSE(shortcut.Enabled());
  // The user's own Startup folder, by default.
  const std::string path = StartupShortcut(program_).Path();
  EXPECT_EQ(path, StartupFolder() + "\\Velarix.lnk");
}

}  // namespace
}  // namespace velarix
