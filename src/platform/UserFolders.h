// The user's folders, as the desktop's base-directory conventions name them, and the folder
// operations that keep a folder the user's own. Where the program keeps what in them is the
// application's choice (log/AppFolders.h). Linux only, but for FromEnvironment.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velarix {

struct UserFolders {
  std::string home;
  std::string config_home;               // $XDG_CONFIG_HOME, else home + "/.config"
  std::string state_home;                // $XDG_STATE_HOME, else home + "/.local/state"
  std::string data_home;                 // $XDG_DATA_HOME, else home + "/.local/share"
  std::vector<std::string> config_dirs;  // $XDG_CONFIG_DIRS, else {"/etc/xdg"}
  std::string runtime_dir;               // $XDG_RUNTIME_DIR, else empty
  std::string temp_dir;                  // $TMPDIR, else "/tmp"
  unsigned uid = 0;                      // the user's id

  // From variables that lookup gives (nullptr for an unset one). A value that is empty or not
  // an absolute path is ignored, as the conventions ask.
  static UserFolders FromEnvironment(const std::function<const char*(const char*)>& lookup,
                                     unsigned uid);
  // The running user's: the process environment, and the password database for a home that
  // HOME does not give.
  static UserFolders Current();
};

// Creates path and its missing parents through Env; with private_to_user each folder made here
// gets mode 0700. Returns 0 or the errno value of the failure (ENOTDIR for a file in the way).
int MakeFolders(const std::string& path, bool private_to_user);

// The user can write folder (the current directory when empty) and nobody else can.
bool IsOwnFolder(const std::string& folder);

// folder as a private folder of the user uid: made with mode 0700 when missing, and accepted when
// it is a real folder (not a link) of that user's that nobody else can enter, its mode closed to
// 0700 if it was not. Throws Error "Unable to use folder <folder>: ..." (or "Unable to create
// folder ...") saying why otherwise.
void UsePrivateFolder(const std::string& folder, unsigned uid);

// Makes folder the process's current directory. Returns 0 or the error code of the failure (an
// errno value on Linux, a Windows error code on Windows).
int EnterFolder(const std::string& folder);

// The longest path a local socket's address holds, its terminating zero excluded.
std::size_t LongestLocalSocketPath();

}  // namespace velarix
