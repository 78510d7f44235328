#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/Autostart.h"
#include "platform/Error.h"
#include "platform/Sha1.h"
#include "testing/FaultInjectionEnv.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

AppFolders Folders(bool installed) {
  AppFolders folders;
  folders.installed = installed;
  return folders;
}

class AutostartTest : public ::testing::Test {
 protected:
  AutostartTest() {
    testing::WriteFile(program_, "");
    user_.home = dir_ / "home";
    user_.config_home = dir_ / "home/.config";
    user_.config_dirs = {dir_ / "etc1", dir_ / "etc2"};
  }

  void InstallSystemEntry() {
    testing::WriteFile(dir_ / "etc2/autostart/velarix.desktop",
                       "[Desktop Entry]\nType=Application\nName=Velarix\nExec=/usr/bin/velarix\n");
  }

  TempDir dir_;
  UserFolders user_;
  // The program the entries start: a file that is there, as the desktop's TryExec wants.
  std::string program_ = dir_ / "bin/velarix";
  std::string entry_ = dir_ / "home/.config/autostart/velarix.desktop";
  const AppFolders installed_ = Folders(true);
  const AppFolders portable_ = Folders(false);
};

TEST_F(AutostartTest, InstalledAgentIsTurnedOffAndOnByTheUsersOwnEntry) {
  InstallSystemEntry();
  Autostart autostart(user_, program_, installed_);
  EXPECT_EQ(autostart.UserEntryPath(), entry_);
  EXPECT_TRUE(autostart.Enabled());

  autostart.SetEnabled(false);
  EXPECT_FALSE(autostart.Enabled());
  std::string written = testing::ReadFile(entry_);
  EXPECT_NE(written.find("\nHidden=true\n"), std::string::npos) << written;
  // The session starts it in the tray.
  EXPECT_NE(written.find("\nExec=\"" + program_ + "\" --bandeja\n"), std::string::npos) << written;

  autostart.SetEnabled(true);
  EXPECT_TRUE(autostart.Enabled());
  written = testing::ReadFile(entry_);
  EXPECT_NE(written.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("Path="), std::string::npos) << "an installed copy finds its history";
}

// The tray item shows what the session will do at the next login, whichever entry decides it:
// the user's own, else the first system one, and an entry whose program is gone starts nothing.
TEST_F(AutostartTest, EnabledIsWhatTheSessionWillDo) {
  const std::string on = "[Desktop Entry]\nExec=velarix\n";
  const std::string off = "[Desktop Entry]\nExec=velarix\nHidden=true\n";
  const std::string gone = "[Desktop Entry]\nExec=velarix\nTryExec=" + dir_ / "gone/velarix\n";
  const std::string here = "[Desktop Entry]\nExec=velarix\nTryExec=" + dir_ / "bin/com\\sespaço\n";
  testing::WriteFile(dir_ / "bin/com espaço", "");
  const struct {
    const char* what;
    std::string first_system, second_system, user;
    bool enabled;
  } cases[] = {
      {"no entry at all", "", "", "", false},
      {"a system entry", "", on, "", true},
      {"an administrator's off", off, "", "", false},
      {"the first system entry decides", off, on, "", false},
      {"the user's own turns it on over the administrator's off", off, "", on, true},
      {"the user's own turns it off", on, "", off, false},
      {"the user's entry names a program that is gone", on, "", gone, false},
      {"its program is there, named with an escape", "", "", here, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "etc1");
    fs::remove_all(dir_ / "etc2");
    fs::remove_all(dir_ / "home");
    if (!c.first_system.empty())
      testing::WriteFile(dir_ / "etc1/autostart/velarix.desktop", c.first_system);
    if (!c.second_system.empty())
      testing::WriteFile(dir_ / "etc2/autostart/velarix.desktop", c.second_system);
    if (!c.user.empty()) testing::WriteFile(entry_, c.user);
    EXPECT_EQ(Autostart(user_, program_, installed_).Enabled(), c.enabled);
  }
}

// An installed agent's first start turns the start at login on for its user, unless the user
// chose already or an administrator turned it off for everyone.
TEST_F(AutostartTest, FirstStartOfAnInstalledAgentTurnsItOnForItsUser) {
  const struct {
    const char* what;
    std::string system, user;
    bool turned_on;
    bool enabled_after;
  } cases[] = {
      {"a new user", "", "", true, true},
      {"a system entry starts it", "[Desktop Entry]\nExec=velarix\n", "", true, true},
      {"an administrator turned it off", "[Desktop Entry]\nHidden=true\n", "", false, false},
      {"the user turned it off", "", "[Desktop Entry]\nHidden=true\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "etc2");
    fs::remove_all(dir_ / "home");
    if (!c.system.empty()) testing::WriteFile(dir_ / "etc2/autostart/velarix.desktop", c.system);
    if (!c.user.empty()) testing::WriteFile(entry_, c.user);
    Autostart autostart(user_, program_, installed_);
    EXPECT_EQ(autostart.EnableForNewUser(), c.turned_on);
    EXPECT_EQ(autostart.Enabled(), c.enabled_after);
    EXPECT_FALSE(autostart.EnableForNewUser()) << "once only";
  }
  // A portable copy never turns itself on.
  fs::remove_all(dir_ / "home");
  Autostart portable(user_, dir_ / "bin/velarix", portable_);
  EXPECT_FALSE(portable.EnableForNewUser());
  EXPECT_FALSE(portable.Enabled());
  EXPECT_FALSE(fs::exists(dir_ / "home/.config/autostart"));
}

// A portable copy keeps its history in the folder it runs in: its entry starts it there, under
// a name of its own, so that it neither stands in for the installed agent's entry nor starts in
// the home folder with a history of its own.
TEST_F(AutostartTest, PortableCopyGetsAnEntryOfItsOwnThatStartsItWhereItsHistoryIs) {
  InstallSystemEntry();
  testing::MakeDirs(dir_ / "trabalho com espaço");
  testing::ScopedCurrentDir in_history_folder(dir_ / "trabalho com espaço");
  const std::string program = dir_ / "bin/velarix";
  Autostart autostart(user_, program, portable_);
  EXPECT_FALSE(autostart.Enabled()) << "the system's entry starts the installed agent only";
  const std::string own_entry = autostart.UserEntryPath();
  EXPECT_EQ(own_entry,
            dir_ / "home/.config/autostart/velarix-" + Sha1Hex(program).substr(0, 12) + ".desktop");

  autostart.SetEnabled(true);
  EXPECT_TRUE(autostart.Enabled());
  EXPECT_FALSE(fs::exists(entry_)) << "the installed agent's entry is left alone";
  const std::string written = testing::ReadFile(own_entry);
  EXPECT_NE(written.find("\nExec=\"" + program + "\" --bandeja\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nPath=" + dir_ / "trabalho com espaço\n"), std::string::npos) << written;
  EXPECT_TRUE(Autostart(user_, program, installed_).Enabled()) << "the system's entry still counts";

  autostart.SetEnabled(false);
  EXPECT_FALSE(autostart.Enabled());
  EXPECT_FALSE(fs::exists(own_entry));
  EXPECT_NE(Autostart(user_, dir_ / "other/velarix", portable_).UserEntryPath(), own_entry);
}

TEST_F(AutostartTest, ReadsTheUsersEntryAsTheDesktopDoes) {
  InstallSystemEntry();
  const struct {
    const char* entry;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=velarix\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\r\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=velarix\n[Desktop Action x]\nHidden=true\n", true},
      {"# Hidden=true\n[Desktop Entry]\nExec=velarix\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    testing::WriteFile(entry_, c.entry);
    EXPECT_EQ(Autostart(user_, program_, installed_).Enabled(), c.enabled);
  }
}

TEST_F(AutostartTest, EntryThatCannotBeWrittenIsReportedAndChangesNothing) {
  InstallSystemEntry();
  Autostart autostart(user_, program_, installed_);
  testing::FaultInjectionEnv env;
  {
    ScopedEnv scoped(&env);
    env.FailAt(testing::Fault::kReplace, 1);
    EXPECT_THROW(autostart.SetEnabled(false), Error);
  }
  EXPECT_TRUE(autostart.Enabled());
  EXPECT_FALSE(fs::exists(entry_));

  // A file where the user's autostart folder goes.
  fs::remove_all(dir_ / "home/.config/autostart");
  testing::WriteFile(dir_ / "home/.config/autostart", "");
  try {
    autostart.SetEnabled(false);
    FAIL() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + entry_ + ": Not a directory");
  }
  EXPECT_TRUE(autostart.Enabled());
}

// An agent that starts brings its user's entry up to date: one an older version wrote (or the
// package's example, copied) starts it without --bandeja, and so would open its window at every
// login. Only an entry that starts the agent, with this program alone, is changed, and only its
// Exec line; the user's choices and other programs' entries stay as they are.
TEST_F(AutostartTest, UpdateOwnEntryGivesAnOlderEntryTheTrayArgumentAndKeepsTheRest) {
  const std::string quoted = "\"" + program_ + "\"";
  const struct {
    const char* what;
    std::string before;
    bool updated;
    std::string after;  // when updated
  } cases[] = {
      {"an older version's entry",
       "[Desktop Entry]\nType=Application\nExec=" + quoted + "\nTryExec=" + program_ +
           "\nX-GNOME-Autostart-enabled=true\n",
       true,
       "[Desktop Entry]\nType=Application\nExec=" + quoted + " --bandeja\nTryExec=" + program_ +
           "\nX-GNOME-Autostart-enabled=true\n"},
      {"the example, copied, with CRLF",
       "# o exemplo\r\n[Desktop Entry]\r\nExec = " + program_ + "  \r\nName=Velarix\r\n", true,
       "# o exemplo\r\n[Desktop Entry]\r\nExec=" + program_ + " --bandeja\r\nName=Velarix\r\n"},
      {"up to date already", "[Desktop Entry]\nExec=" + quoted + " --bandeja\n", false, ""},
      {"turned off by the user", "[Desktop Entry]\nExec=" + quoted + "\nHidden=true\n", false, ""},
      {"another program", "[Desktop Entry]\nExec=/opt/outro/velarix\n", false, ""},
      {"arguments of the user's own", "[Desktop Entry]\nExec=" + quoted + " --outro\n", false, ""},
      {"an Exec in another group",
       "[Desktop Entry]\nExec=/opt/x\n[Desktop Action a]\nExec=" + quoted + "\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(entry_, c.before);
    Autostart autostart(user_, program_, installed_);
    EXPECT_EQ(autostart.UpdateOwnEntry(), c.updated);
    EXPECT_EQ(testing::ReadFile(entry_), c.updated ? c.after : c.before);
    EXPECT_FALSE(autostart.UpdateOwnEntry()) << "once only";
  }
  // No entry of the user's: nothing is written.
  fs::remove(entry_);
  InstallSystemEntry();
  EXPECT_FALSE(Autostart(user_, program_, installed_).UpdateOwnEntry());
  EXPECT_FALSE(fs::exists(entry_));

  // A portable copy's entry keeps the folder it starts in.
  Autostart portable(user_, program_, portable_);
  const std::string portable_entry = "[Desktop Entry]\nExec=" + quoted + "\nPath=/srv/historico\n";
  testing::WriteFile(portable.UserEntryPath(), portable_entry);
  EXPECT_TRUE(portable.UpdateOwnEntry());
  EXPECT_EQ(testing::ReadFile(portable.UserEntryPath()),
            "[Desktop Entry]\nExec=" + quoted + " --bandeja\nPath=/srv/historico\n");
}

// Whose entry starts what: a program whose path others can change has its own entry turned off
// at start, and only its own.
TEST_F(AutostartTest, OwnEntryStartsOnlyWhenTheUsersEntryStartsThisProgram) {
  InstallSystemEntry();
  const struct {
    const char* what;
    const char* entry;  // %s: the program; null: none
    bool starts;
  } cases[] = {
      {"none: the system's entry alone", nullptr, false},
      {"the user's, on", "[Desktop Entry]\nExec=\"%s\" --bandeja\n", true},
      {"the user's, as an older version wrote it", "[Desktop Entry]\nExec=%s\n", true},
      {"the user's, off", "[Desktop Entry]\nExec=%s\nHidden=true\n", false},
      {"the user's, for another copy", "[Desktop Entry]\nExec=/usr/bin/velarix\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(entry_);
    if (c.entry != nullptr) {
      std::string text = c.entry;
      if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, program_);
      testing::WriteFile(entry_, text);
    }
    EXPECT_EQ(Autostart(user_, program_, installed_).OwnEntryStarts(), c.starts);
  }
}

// The desktop's reading of an Exec value, the inverse of what the program writes.
TEST(DesktopEntryTextTest, ExecArgumentsAreReadAsTheDesktopReadsThem) {
  for (const char* path : {"/usr/bin/velarix", "/opt/com espaço/velarix", "/a\"b", "/a$b`c",
                           "/a\\b", "/100%/v", "/a\nb\tc"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DesktopExecArguments(DesktopExecArgument(path)), std::vector<std::string>{path});
    EXPECT_EQ(DesktopExecArguments(DesktopExecArgument(path) + " --bandeja"),
              (std::vector<std::string>{path, "--bandeja"}));
  }
  const struct {
    const char* exec;
    std::vector<std::string> arguments;
  } cases[] = {
      {"/usr/bin/velarix", {"/usr/bin/velarix"}},
      {"velarix  --bandeja %U", {"velarix", "--bandeja", "%U"}},
      {R"(/a\sb)", {"/a", "b"}},  // the escape makes a space, which parts arguments
      {R"("/a\sb")", {"/a b"}},
      {"100%%", {"100%"}},
      {R"("/sem fim)", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(DesktopExecArguments(c.exec), c.arguments);
  }
}

TEST(DesktopEntryTextTest, ExecArgumentsAndStringValuesAreEscaped) {
  const struct {
    const char* path;
    const char* exec;
    const char* string;
  } cases[] = {
      {"/usr/bin/velarix", R"("/usr/bin/velarix")", "/usr/bin/velarix"},
      {"/opt/com espaço/velarix", R"("/opt/com espaço/velarix")", "/opt/com espaço/velarix"},
      {"/a\"b", R"("/a\\"b")", "/a\"b"},
      {"/a$b`c", R"("/a\\$b\\`c")", "/a$b`c"},
      {"/a\\b", R"("/a\\\\b")", R"(/a\\b)"},
      {"/100%/v", R"("/100%%/v")", "/100%/v"},
      {"/a\nb\tc", R"("/a\nb\tc")", R"(/a\nb\tc)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DesktopExecArgument(c.path), c.exec);
    EXPECT_EQ(DesktopStringValue(c.path), c.string);
  }
}

// The desktop's own checker, where it is installed, accepts what the program writes.
TEST_F(AutostartTest, WrittenEntriesPassTheDesktopsChecker) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "desktop-file-validate is not installed";
  }
  for (const std::string& program :
       {std::string("/usr/bin/velarix"), dir_ / "com espaço e \"aspas\" $HOME 100%/velarix"}) {
    for (bool enabled : {false, true}) {
      SCOPED_TRACE(program + (enabled ? " on" : " off"));
      for (const AppFolders& folders : {installed_, portable_}) {
        Autostart autostart(user_, program, folders);
        autostart.SetEnabled(enabled);
        if (!fs::exists(autostart.UserEntryPath())) continue;
        const std::string command = "desktop-file-validate '" + autostart.UserEntryPath() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << testing::ReadFile(autostart.UserEntryPath());
      }
    }
  }
}

}  // namespace
}  // namespace velarix
