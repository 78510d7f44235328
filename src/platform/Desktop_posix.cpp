#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Error.h"
#include "platform/Path.h"

extern char** environ;

namespace velarix {
namespace {

// Starts the program named first in words, found on the PATH, with the other words as its
// arguments. A thread of its own reaps it, so that no child is left a zombie whatever the file
// manager does (it may stay running). 0 or the error of the start.
int StartDetached(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
    return error;
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace

bool ShowInFileManager(const std::string& path, std::string* reason) {
  const std::string_view part = FolderPart(path);
  const std::string folder = part.empty() ? std::string(".") : std::string(part);
  // Every desktop answers xdg-open with its own file manager; GNOME's gio stands in where the
  // portland scripts are not installed.
  int error = StartDetached({"xdg-open", folder});
  if (error == ENOENT) error = StartDetached({"gio", "open", folder});
  if (error != 0) {
    *reason = error == ENOENT ? "nem xdg-open nem gio estão instalados" : SystemErrorText(error);
    return false;
  }
  return true;
}

}  // namespace velarix
