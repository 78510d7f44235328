/*
 * Picks between the portable layout, which keeps everything beside the program, and the installed
 * one, built from the user's folders. The layout in force is kept in a process-wide optional
 * guarded by a mutex; CurrentAppFolders returns a copy of it, or else the executable's portable
 * layout.
 */
#include "log/AppFolders.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "platform/Env.h"
#include "platform/Path.h"

namespace velarix {
namespace {

std::mutex folders_mutex;
std::optional<AppFolders> folders_in_force;  // guarded by folders_mutex

// Matches whole folders with their trailing separator only: "/usr/bin/velarix/" is not
// "/usr/bin/", so a copy there stays portable.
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

// The folder part keeps its trailing separator; an empty history_dir leaves the current directory
// alone.
AppFolders Portable(const std::string& program) {
  AppFolders folders;
  folders.settings_dir = std::string(FolderPart(program));
  folders.application_dir = folders.settings_dir;
  return folders;
}

}  // namespace

AppFolders ChooseAppFolders(const std::string& program, bool program_dir_is_own,
                            const UserFolders& user) {
  const std::string folder = std::string(FolderPart(program));
  if (program_dir_is_own && !IsSystemProgramFolder(folder)) return Portable(program);
  AppFolders folders;
  folders.installed = true;
  folders.settings_dir = user.config_home + "/velarix/";
  folders.application_dir = user.state_home + "/velarix/";
  folders.history_dir = user.data_home + "/velarix";
  folders.default_settings_dirs = user.config_dirs;
  return folders;
}

AppFolders CurrentAppFolders() {
  {
    std::lock_guard<std::mutex> lock(folders_mutex);
    // Copied out under the lock, which is released before the executable's path is looked up.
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
