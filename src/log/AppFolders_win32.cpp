#include "log/AppFolders.h"
#include "platform/Env.h"

namespace velarix {

AppFolders RunningAppFolders() {
  // No user folders to fall back on: the program's own folder is the user's.
  return ChooseAppFolders(Env::Default()->ExecutablePath(), true, UserFolders());
}

void EnterAppFolders(const AppFolders& folders) {
  // The history stays in the current directory, where the Startup shortcut starts the agent.
  SetAppFolders(folders);
}

bool EnterAppFoldersToRead(const AppFolders& folders) {
  SetAppFolders(folders);
  return true;
}

}  // namespace velarix
