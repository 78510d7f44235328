/*
 * Linux start-up for the layouts that ChooseAppFolders picks: working out the running program's
 * layout, creating and entering an installed copy's folders, and choosing where the agent's lock
 * and socket live. Both Enter functions put the folders in force before touching the disk.
 */
#include "log/AppFolders.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "platform/UserFolders.h"

namespace velarix {

AppFolders RunningAppFolders() {
  const std::string program = Env::Default()->ExecutablePath();
  return ChooseAppFolders(program, IsOwnFolder(std::string(FolderPart(program))),
                          UserFolders::Current());
}

void EnterAppFolders(const AppFolders& folders) {
  // In force first, so a throw below still leaves these as CurrentAppFolders.
  SetAppFolders(folders);
  if (!folders.installed) return;
  // Drops the trailing separator that an installed copy's settings and application folders always
  // end in; the results of these two calls are ignored.
  MakeFolders(folders.settings_dir.substr(0, folders.settings_dir.size() - 1), true);
  MakeFolders(folders.application_dir.substr(0, folders.application_dir.size() - 1), true);
  int error = MakeFolders(folders.history_dir, true);
  if (error == 0) error = EnterFolder(folders.history_dir);
  if (error != 0) {
    throw Error("Não é possível usar a pasta " + folders.history_dir + ": " +
                SystemErrorText(error));
  }
}

bool EnterAppFoldersToRead(const AppFolders& folders) {
  SetAppFolders(folders);
  if (!folders.installed) return true;
  return Env::Current()->DirectoryExists(folders.history_dir) &&
         EnterFolder(folders.history_dir) == 0;
}

std::string AgentFolder(const UserFolders& user, size_t longest_name) {
  const auto fits = [&](const std::string& folder) {
    // Room for the folder, a separator and a name of longest_name bytes: with 28, a 70-byte folder
    // needs 99 bytes.
    return folder.size() + 1 + longest_name <= LongestLocalSocketPath();
  };
  if (const std::string state = user.home + "/.local/state";
      !user.home.empty() && Env::Current()->DirectoryExists(user.home) &&
      fits(state + "/velarix")) {
    try {
      // A failed MakeFolders, or a folder UsePrivateFolder refuses, falls through to the session's
      // folder.
      if (MakeFolders(state, true) == 0) {
        UsePrivateFolder(state + "/velarix", user.uid);
        return state + "/velarix";
      }
    } catch (const Error&) {
      // Not a folder of the user's own: the session's folders below may still be.
    }
  }
  // The runtime folder is taken as it is when it exists; nothing is made or re-moded there.
  if (!user.runtime_dir.empty() && fits(user.runtime_dir) &&
      Env::Current()->DirectoryExists(user.runtime_dir)) {
    return user.runtime_dir;
  }
  // Anyone can make a name in the temporary folder: use it only when it is the user's own.
  const std::string folder = user.temp_dir + "/velarix-" + std::to_string(user.uid);
  // Throws when the name is not a folder of the user's own; nothing is left to fall back to.
  UsePrivateFolder(folder, user.uid);
  return folder;
}

}  // namespace velarix
