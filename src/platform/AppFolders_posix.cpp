#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// The user can write folder and nobody else can.
bool IsOwnFolder(const std::string& folder) {
  const std::string path = folder.empty() ? "." : folder;
  FileStatus status;
  return access(path.c_str(), W_OK) == 0 && Env::Default()->Stat(path, &status) &&
         !status.others_may_write;
}

// folder as a private folder of the user's: made with mode 0700 when missing, and accepted when
// it is a real folder (not a link) of the user's own that nobody else can enter, its mode closed
// to 0700 if it was not. Throws Error saying why otherwise.
void UsePrivateFolder(const std::string& folder, unsigned uid) {
  if (mkdir(folder.c_str(), kPrivate) != 0 && errno != EEXIST) {
    throw Error("Unable to create folder " + folder + ": " + SystemErrorText(errno));
  }
  struct stat status = {};
  if (lstat(folder.c_str(), &status) != 0) {
    throw Error("Unable to use folder " + folder + ": " + SystemErrorText(errno));
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != uid) {
    throw Error("Unable to use folder " + folder + ": it is not a folder of the user's own");
  }
  if ((status.st_mode & 077) != 0 && chmod(folder.c_str(), kPrivate) != 0) {
    throw Error("Unable to use folder " + folder + ": " + SystemErrorText(errno));
  }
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
  return ChooseAppFolders(program, IsOwnFolder(std::string(FolderPart(program))),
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

std::string AgentFolder(const UserFolders& user, size_t longest_name) {
  // The longest path a local socket's address holds, its terminating zero excluded.
  constexpr size_t kLongestSocketPath = sizeof(sockaddr_un::sun_path) - 1;
  const auto fits = [&](const std::string& folder) {
    return folder.size() + 1 + longest_name <= kLongestSocketPath;
  };
  if (const std::string state = user.home + "/.local/state";
      !user.home.empty() && Env::Current()->DirectoryExists(user.home) &&
      fits(state + "/velarix")) {
    try {
      if (MakeFolders(state, true) == 0) {
        UsePrivateFolder(state + "/velarix", user.uid);
        return state + "/velarix";
      }
    } catch (const Error&) {
      // Not a folder of the user's own: the session's folders below may still be.
    }
  }
  if (!user.runtime_dir.empty() && fits(user.runtime_dir) &&
      Env::Current()->DirectoryExists(user.runtime_dir)) {
    return user.runtime_dir;
  }
  // Anyone can make a name in the temporary folder: use it only when it is the user's own.
  const std::string folder = user.temp_dir + "/velarix-" + std::to_string(user.uid);
  UsePrivateFolder(folder, user.uid);
  return folder;
}

}  // namespace velarix
