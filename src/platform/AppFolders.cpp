#include "platform/AppFolders.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "platform/Env.h"
#include "platform/Path.h"

namespace velarix {
namespace {

std::mutex folders_mutex;
std::optional<AppFolders> folders_in_force;  // guarded by folders_mutex

// A value the conventions accept: set, and an absolute path.
std::string Absolute(const char* value) {
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string Or(std::string value, std::string fallback) { return value.empty() ? fallback : value; }

bool IsSystemProgramFolder(std::string_view folder) {
  static constexpr std::string_view kSystemFolders[] = {
      "/bin/",       "/sbin/",          "/usr/bin/",        "/usr/sbin/",
      "/usr/games/", "/usr/local/bin/", "/usr/local/sbin/", "/usr/local/games/",
  };
  for (std::string_view system : kSystemFolders) {
    if (folder == system) return true;
  }
  return false;
}

AppFolders Portable(const std::string& program) {
  AppFolders folders;
  folders.settings_dir = std::string(FolderPart(program));
  folders.application_dir = folders.settings_dir;
  return folders;
}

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

AppFolders ChooseAppFolders(const std::string& program, bool program_dir_is_own,
                            const UserFolders& user) {
  const std::string folder = std::string(FolderPart(program));
  if (program_dir_is_own && !IsSystemProgramFolder(folder)) return Portable(program);
  AppFolders folders;
  folders.installed = true;
  folders.settings_dir = user.config_home + "/velarix/";
  folders.application_dir = user.state_home + "/velarix/";
  folders.history_dir = user.data_home + "/velarix";
  return folders;
}

AppFolders CurrentAppFolders() {
  {
    std::lock_guard<std::mutex> lock(folders_mutex);
    if (folders_in_force.has_value()) return *folders_in_force;
  }
  return Portable(Env::Current()->ExecutablePath());
}

void SetAppFolders(const AppFolders& folders) {
  std::lock_guard<std::mutex> lock(folders_mutex);
  folders_in_force = folders;
}

void ClearAppFolders() {
  std::lock_guard<std::mutex> lock(folders_mutex);
  folders_in_force.reset();
}

}  // namespace velarix
