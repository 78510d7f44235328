/*
 * Tests, on real folders under a temporary directory, which layout ChooseAppFolders gives each
 * kind of copy, what EnterAppFolders creates and where it leaves the current directory, and which
 * folder AgentFolder settles on or refuses. FromMap builds the user's folders from a made-up
 * environment with the real uid, so the home and XDG folders lie inside the temporary directory.
 * The fixture starts each test there and clears the folders in force afterwards, so every test
 * begins from the default layout.
 */
#include "log/AppFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/Env.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// lstat reports a link itself rather than its target; 07777 keeps the permission bits along with
// setuid, setgid and sticky.
int ModeOf(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return static_cast<int>(status.st_mode & 07777);
}

// A variable missing from the map reads as unset.
UserFolders FromMap(const std::map<std::string, std::string>& variables) {
  return UserFolders::FromEnvironment(
      [&variables](const char* name) -> const char* {
        auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
      },
      getuid());
}

class AppFoldersTest : public ::testing::Test {
 protected:
  // Drops whatever EnterAppFolders put in force, so the next test sees the default layout.
  ~AppFoldersTest() override { ClearAppFolders(); }

  TempDir dir_;
  testing::ScopedCurrentDir start_{dir_.path()};
};

// The mapping on real folders: a program in a folder of its user's own keeps today's layout; an
// installed one (a folder its user cannot write or others can, or a system program folder even
// for a user who can write there) uses the user's folders, from the variables when they are set
// and from the home otherwise.
TEST_F(AppFoldersTest, MapsEachCaseToItsFoldersAndCreatesTheUsersOwnPrivately) {
  const std::string home = dir_ / "home";
  // An existing folder keeps its mode; its 0755 is checked again at the end.
  testing::MakeDirs(home + "/.config");  // already there: left as the user made it
  chmod((home + "/.config").c_str(), 0755);
  const std::map<std::string, std::string> unset = {{"HOME", home}};
  const std::map<std::string, std::string> set = {{"HOME", home},
                                                  {"XDG_CONFIG_HOME", dir_ / "xdg/config"},
                                                  {"XDG_STATE_HOME", dir_ / "xdg/state"},
                                                  {"XDG_DATA_HOME", dir_ / "xdg/data"}};
  // variables is a reference, shared by the cases through the two maps above.
  const struct {
    const char* what;
    std::string program;
    bool own_folder;
    const std::map<std::string, std::string>& variables;
    bool installed;
    std::string settings, application, history;
  } cases[] = {
      {"portable copy", dir_ / "bin/velarix", true, unset, false, dir_ / "bin/", dir_ / "bin/", ""},
      {"portable copy, variables set", dir_ / "bin/velarix", true, set, false, dir_ / "bin/",
       dir_ / "bin/", ""},
      {"system install", "/opt/velarix/bin/velarix", false, unset, true, home + "/.config/velarix/",
       home + "/.local/state/velarix/", home + "/.local/share/velarix"},
      {"system install, variables set", "/opt/velarix/bin/velarix", false, set, true,
       dir_ / "xdg/config/velarix/", dir_ / "xdg/state/velarix/", dir_ / "xdg/data/velarix"},
      {"system program folder the user can write", "/usr/bin/velarix", true, unset, true,
       home + "/.config/velarix/", home + "/.local/state/velarix/", home + "/.local/share/velarix"},
      {"folder named like a system one", "/usr/bin/velarix/velarix", true, unset, false,
       "/usr/bin/velarix/", "/usr/bin/velarix/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts in dir_ again, since an installed case moves the current directory into its
    // history folder.
    testing::ScopedCurrentDir elsewhere(dir_.path());
    const AppFolders folders = ChooseAppFolders(c.program, c.own_folder, FromMap(c.variables));
    EXPECT_EQ(folders.installed, c.installed);
    EXPECT_EQ(folders.settings_dir, c.settings);
    EXPECT_EQ(folders.application_dir, c.application);
    EXPECT_EQ(folders.history_dir, c.history);
    // Where an administrator's defaults are looked for: the system's configuration folders.
    EXPECT_EQ(folders.default_settings_dirs,
              c.installed ? std::vector<std::string>{"/etc/xdg"} : std::vector<std::string>{});

    if (!folders.installed) {
      // A portable copy creates nothing and leaves the current directory where it was.
      EnterAppFolders(folders);
      EXPECT_EQ(fs::current_path(), dir_.path()) << "the history stays in the current directory";
      continue;
    }
    EnterAppFolders(folders);
    EXPECT_EQ(CurrentAppFolders().settings_dir, c.settings);
    EXPECT_EQ(fs::current_path(), c.history);
    for (const std::string& made : {c.settings, c.application, c.history}) {
      EXPECT_EQ(ModeOf(made), 0700) << made;
    }
    // Removed so that the next case using them makes them afresh and its mode check is not met by
    // folders made earlier.
    fs::remove_all(dir_ / "xdg");
  }
  // .config existed before and kept its mode; .local was made on the way to .local/state and got
  // 0700.
  EXPECT_EQ(ModeOf(home + "/.config"), 0755);
  EXPECT_EQ(ModeOf(home + "/.local"), 0700);
}

// Started from anywhere, an installed copy ends up in the same history folder.
TEST_F(AppFoldersTest, InstalledCopyUsesOneHistoryWhereverItIsStarted) {
  const AppFolders folders =
      ChooseAppFolders("/usr/bin/velarix", false, FromMap({{"HOME", dir_ / "home"}}));
  // Started from dir_ and from the root, the same history folder is reached.
  for (const std::string& start : {dir_.path(), std::string("/")}) {
    testing::ScopedCurrentDir from(start);
    EnterAppFolders(folders);
    EXPECT_EQ(fs::current_path(), dir_ / "home/.local/share/velarix");
  }
}

TEST_F(AppFoldersTest, HistoryFolderThatCannotBeMadeIsNamedAndLeavesTheCurrentDirectory) {
  // A file where the history folder goes makes the folder's creation fail; the system's text for
  // that failure ends the message.
  testing::WriteFile(dir_ / "home/.local/share/velarix", "a file where the folder goes");
  const AppFolders folders =
      ChooseAppFolders("/usr/bin/velarix", false, FromMap({{"HOME", dir_ / "home"}}));
  try {
    EnterAppFolders(folders);
    FAIL() << "no error";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Não é possível usar a pasta " + dir_ / "home/.local/share/velarix: Not a directory");
  }
  // The current directory is unchanged, yet the installed folders are in force.
  EXPECT_EQ(fs::current_path(), dir_.path());
  EXPECT_TRUE(CurrentAppFolders().installed);
}

TEST_F(AppFoldersTest, UntilChosenTheFoldersAreThoseBesideTheExecutable) {
  const std::string program = Env::Current()->ExecutablePath();
  const std::string beside = program.substr(0, program.rfind('/') + 1);
  EXPECT_FALSE(CurrentAppFolders().installed);
  EXPECT_EQ(CurrentAppFolders().settings_dir, beside);
  EXPECT_EQ(CurrentAppFolders().application_dir, beside);
  EXPECT_EQ(CurrentAppFolders().history_dir, "");
}

// The agent's folder is the same whatever the session's variables say, so that every session
// of the user meets the same agent; only a home that cannot hold it leaves it to the session.
TEST(AgentFolderTest, TheHomesPrivateFolderWhateverTheSessionOrTheSessionsWhenTheHomeCannot) {
  TempDir dir;
  testing::MakeDirs(dir / "run");
  testing::MakeDirs(dir / "home");
  // An 80-byte name, so that its .local/state/velarix, a separator and kName bytes do not fit a
  // local socket's path.
  const std::string long_home = dir / std::string(80, 'h');
  testing::MakeDirs(long_home);
  testing::MakeDirs(dir / "linked/.local/state");
  testing::MakeDirs(dir / "elsewhere");
  // The agent's folder in this home is a link, which AgentFolder refuses rather than following.
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked/.local/state/velarix");
  const std::string fallback = dir / ("velarix-" + std::to_string(getuid()));
  constexpr size_t kName = 28;  // the socket's name
  const struct {
    const char* what;
    std::string home;
    std::string runtime;
    std::string expected;
  } cases[] = {
      {"a home, in a desktop session", dir / "home", dir / "run",
       dir / "home/.local/state/velarix"},
      {"a home, without a session's folder", dir / "home", "", dir / "home/.local/state/velarix"},
      {"no home", dir / "gone", dir / "run", dir / "run"},
      {"no home and no session's folder", dir / "gone", "", fallback},
      {"a home too long for a socket's address", long_home, dir / "run", dir / "run"},
      {"a link where the home's folder goes", dir / "linked", dir / "run", dir / "run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UserFolders user = FromMap({{"HOME", c.home}, {"TMPDIR", dir.path()}});
    user.runtime_dir = c.runtime;
    EXPECT_EQ(AgentFolder(user, kName), c.expected);
    // A runtime folder is returned as it is, so its mode is not checked.
    if (c.expected != c.runtime) {
      EXPECT_EQ(ModeOf(c.expected), 0700);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "gone")) << "a missing home is not made";
  EXPECT_EQ(ModeOf(dir / "elsewhere"), 0755) << "a link's target is left alone";

  // One the user made too open is closed again.
  chmod((dir / "home/.local/state/velarix").c_str(), 0777);
  EXPECT_EQ(AgentFolder(FromMap({{"HOME", dir / "home"}}), kName),
            dir / "home/.local/state/velarix");
  EXPECT_EQ(ModeOf(dir / "home/.local/state/velarix"), 0700);
}

TEST(AgentFolderTest, RefusesATemporaryFolderThatIsNotTheUsersOwn) {
  TempDir dir;
  // dir/home is never made, so AgentFolder passes over the home.
  UserFolders user = FromMap({{"HOME", dir / "home"}, {"TMPDIR", dir.path()}});
  const std::string fallback = dir / ("velarix-" + std::to_string(getuid()));
  testing::MakeDirs(dir / "elsewhere");
  chmod((dir / "elsewhere").c_str(), 0755);
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a link to a folder", [&] { fs::create_directory_symlink(dir / "elsewhere", fallback); }},
      {"a file", [&] { testing::WriteFile(fallback, ""); }},
      {"another user's folder",
       [&] {
         testing::MakeDirs(fallback);
         chmod(fallback.c_str(), 0700);
         // Only the superuser can give a folder away; CI runs as root.
         if (chown(fallback.c_str(), getuid() + 1, static_cast<gid_t>(-1)) != 0) user.uid += 1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept so that a case that bumped it can restore it.
    const unsigned uid = user.uid;
    c.make();
    // Named with user.uid, which the case may have bumped.
    const std::string expected = dir / ("velarix-" + std::to_string(user.uid));
    try {
      AgentFolder(user, 28);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), "Não é possível usar a pasta " + expected +
                                               ": ela não é uma pasta do próprio usuário");
    }
    EXPECT_EQ(ModeOf(dir / "elsewhere"), 0755) << "a link's target is left alone";
    user.uid = uid;
    // remove_all takes away a link without following it, so the next case starts with no fallback
    // and elsewhere intact.
    fs::remove_all(fallback);
  }
}

}  // namespace
}  // namespace velarix
