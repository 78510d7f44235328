#include "platform/UserFolders.h"

#include <string_view>

namespace velarix {
namespace {

// A value the conventions accept: set, and an absolute path.
std::string Absolute(const char* value) {
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string Or(std::string value, std::string fallback) { return value.empty() ? fallback : value; }

}  // namespace

UserFolders UserFolders::FromEnvironment(const std::function<const char*(const char*)>& lookup,
                                         unsigned uid) {
  UserFolders user;
  user.uid = uid;
  user.home = Absolute(lookup("HOME"));
  user.config_home = Or(Absolute(lookup("XDG_CONFIG_HOME")), user.home + "/.config");
  user.state_home = Or(Absolute(lookup("XDG_STATE_HOME")), user.home + "/.local/state");
  user.data_home = Or(Absolute(lookup("XDG_DATA_HOME")), user.home + "/.local/share");
  user.runtime_dir = Absolute(lookup("XDG_RUNTIME_DIR"));
  user.temp_dir = Or(Absolute(lookup("TMPDIR")), "/tmp");
  if (const char* dirs = lookup("XDG_CONFIG_DIRS"); dirs != nullptr) {
    std::string_view rest = dirs;
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string_view one = rest.substr(0, colon);
      if (!one.empty() && one.front() == '/') user.config_dirs.emplace_back(one);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  if (user.config_dirs.empty()) user.config_dirs.emplace_back("/etc/xdg");
  return user;
}

}  // namespace velarix
