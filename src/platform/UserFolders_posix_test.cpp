#include "platform/UserFolders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

namespace velarix {
namespace {

UserFolders FromMap(const std::map<std::string, std::string>& variables) {
  return UserFolders::FromEnvironment(
      [&variables](const char* name) -> const char* {
        auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
      },
      getuid());
}

TEST(UserFoldersTest, TakesAbsoluteVariablesAndFallsBackToTheHome) {
  UserFolders unset = FromMap({{"HOME", "/home/ana"}});
  EXPECT_EQ(unset.config_home, "/home/ana/.config");
  EXPECT_EQ(unset.state_home, "/home/ana/.local/state");
  EXPECT_EQ(unset.data_home, "/home/ana/.local/share");
  EXPECT_EQ(unset.config_dirs, std::vector<std::string>{"/etc/xdg"});
  EXPECT_EQ(unset.runtime_dir, "");
  EXPECT_EQ(unset.temp_dir, "/tmp");

  UserFolders set = FromMap({{"HOME", "/home/ana"},
                             {"XDG_CONFIG_HOME", "/c"},
                             {"XDG_STATE_HOME", "/s"},
                             {"XDG_DATA_HOME", "/d"},
                             {"XDG_CONFIG_DIRS", "/etc/a::relativa:/etc/b"},
                             {"XDG_RUNTIME_DIR", "/run/user/1000"},
                             {"TMPDIR", "/var/tmp"}});
  EXPECT_EQ(set.config_home, "/c");
  EXPECT_EQ(set.state_home, "/s");
  EXPECT_EQ(set.data_home, "/d");
  EXPECT_EQ(set.config_dirs, (std::vector<std::string>{"/etc/a", "/etc/b"}));
  EXPECT_EQ(set.runtime_dir, "/run/user/1000");
  EXPECT_EQ(set.temp_dir, "/var/tmp");

  // Empty and relative values are not folders the user meant.
  UserFolders ignored = FromMap({{"HOME", "/home/ana"},
                                 {"XDG_CONFIG_HOME", ""},
                                 {"XDG_STATE_HOME", "estado"},
                                 {"XDG_DATA_HOME", "./dados"},
                                 {"XDG_CONFIG_DIRS", ""},
                                 {"XDG_RUNTIME_DIR", "run"},
                                 {"TMPDIR", ""}});
  EXPECT_EQ(ignored.config_home, "/home/ana/.config");
  EXPECT_EQ(ignored.state_home, "/home/ana/.local/state");
  EXPECT_EQ(ignored.data_home, "/home/ana/.local/share");
  EXPECT_EQ(ignored.config_dirs, std::vector<std::string>{"/etc/xdg"});
  EXPECT_EQ(ignored.runtime_dir, "");
  EXPECT_EQ(ignored.temp_dir, "/tmp");
}

}  // namespace
}  // namespace velarix
