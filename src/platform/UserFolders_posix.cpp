#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/UserFolders.h"

namespace velarix {
namespace {

constexpr mode_t kPrivate = 0700;

}  // namespace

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

bool IsOwnFolder(const std::string& folder) {
  const std::string path = folder.empty() ? "." : folder;
  FileStatus status;
  return access(path.c_str(), W_OK) == 0 && Env::Default()->Stat(path, &status) &&
         !status.others_may_write;
}

void UsePrivateFolder(const std::string& folder, unsigned uid) {
  if (mkdir(folder.c_str(), kPrivate) != 0 && errno != EEXIST) {
    throw Error("Não é possível criar a pasta " + folder + ": " + SystemErrorText(errno));
  }
  struct stat status = {};
  if (lstat(folder.c_str(), &status) != 0) {
    throw Error("Não é possível usar a pasta " + folder + ": " + SystemErrorText(errno));
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != uid) {
    throw Error("Não é possível usar a pasta " + folder +
                ": ela não é uma pasta do próprio usuário");
  }
  if ((status.st_mode & 077) != 0 && chmod(folder.c_str(), kPrivate) != 0) {
    throw Error("Não é possível usar a pasta " + folder + ": " + SystemErrorText(errno));
  }
}

int EnterFolder(const std::string& folder) { return chdir(folder.c_str()) == 0 ? 0 : errno; }

std::size_t LongestLocalSocketPath() { return sizeof(sockaddr_un::sun_path) - 1; }

}  // namespace velarix
