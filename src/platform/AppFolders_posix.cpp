#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/AppFolders.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"

namespace velarix {
namespace {

constexpr mode_t kPrivate = 0700;

bool CanWrite(const std::string& folder) {
  return access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

}  // namespace

int MakeFolders(const std::string& path, bool private_to_user) {
  Env* env = Env::Current();
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && !env->DirectoryExists(prefix)) {
      int error = env->CreateDirectory(prefix);
      if (error == 0) {
        if (private_to_user && chmod(prefix.c_str(), kPrivate) != 0) return errno;
      } else if (!env->DirectoryExists(prefix)) {
        return error == EEXIST ? ENOTDIR : error;  // a file where the folder goes
      }
    }
    if (end == std::string::npos) return 0;
  }
}

UserFolders UserFolders::Current() {
  std::string home;
  if (const char* value = std::getenv("HOME"); value == nullptr || value[0] != '/') {
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
      home = entry->pw_dir;
    }
  }
  return FromEnvironment(
      [&home](const char* name) -> const char* {
        if (!home.empty() && std::string_view(name) == "HOME") return home.c_str();
        return std::getenv(name);
      },
      getuid());
}

AppFolders RunningAppFolders() {
  const std::string program = Env::Default()->ExecutablePath();
  return ChooseAppFolders(program, CanWrite(std::string(FolderPart(program))),
                          UserFolders::Current());
}

void EnterAppFolders(const AppFolders& folders) {
  SetAppFolders(folders);
  if (!folders.installed) return;
  MakeFolders(folders.settings_dir.substr(0, folders.settings_dir.size() - 1), true);
  MakeFolders(folders.application_dir.substr(0, folders.application_dir.size() - 1), true);
  int error = MakeFolders(folders.history_dir, true);
  if (error == 0 && chdir(folders.history_dir.c_str()) != 0) error = errno;
  if (error != 0) {
    throw Error("Unable to use folder " + folders.history_dir + ": " + SystemErrorText(error));
  }
}

std::string UserRuntimeFolder(const UserFolders& user) {
  if (!user.runtime_dir.empty() && Env::Current()->DirectoryExists(user.runtime_dir)) {
    return user.runtime_dir;
  }
  // Anyone can make a name in the temporary folder: use it only when it is the user's own.
  const std::string folder = user.temp_dir + "/velarix-" + std::to_string(user.uid);
  if (mkdir(folder.c_str(), kPrivate) != 0 && errno != EEXIST) {
    throw Error("Unable to create folder " + folder + ": " + SystemErrorText(errno));
  }
  struct stat status = {};
  if (lstat(folder.c_str(), &status) != 0) {
    throw Error("Unable to use folder " + folder + ": " + SystemErrorText(errno));
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != user.uid) {
    throw Error("Unable to use folder " + folder + ": it is not a folder of the user's own");
  }
  if ((status.st_mode & 077) != 0 && chmod(folder.c_str(), kPrivate) != 0) {
    throw Error("Unable to use folder " + folder + ": " + SystemErrorText(errno));
  }
  return folder;
}

}  // namespace velarix
