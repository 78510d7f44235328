// Where this copy of the program keeps its settings file, its LOG folder and its history, and
// where it keeps what makes it its user's only agent. A copy in a folder its user can write (a
// portable copy, a build folder) keeps them beside itself, the history in the current directory.
// An installed copy, whose folder belongs to the system, keeps each user's own in that user's
// folders, so that every user of the machine has a settings file, a log and a history.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/UserFolders.h"

namespace velarix {

// The folders of one copy of the program.
struct AppFolders {
  bool installed = false;
  std::string settings_dir;     // holds the settings file; ends in a separator unless empty
  std::string application_dir;  // holds LOG/; ends in a separator unless empty
  std::string history_dir;      // made the current directory at start-up; empty: left as it is
  // Where an administrator's default settings file may be, for an installed copy's new user
  // (SeedSettingsFile); empty for a portable copy.
  std::vector<std::string> default_settings_dirs;
};

// The folders of the program at program (its full path). A copy is portable only when its
// folder is its user's own: the user can write it and nobody else can (program_dir_is_own).
// Every other copy counts as installed: one in a folder the user cannot write, one in a folder
// others can write too (such as /tmp, where another user could have left a settings file or a
// LOG folder for it to trust), and one in the system's program folders (/usr/bin and the like)
// even for a user who can write there, so that the superuser's copy never writes beside the
// system's programs. An installed copy uses the "velarix" folder in the user's config_home,
// state_home and data_home, and takes its default settings from the user's config_dirs.
AppFolders ChooseAppFolders(const std::string& program, bool program_dir_is_own,
                            const UserFolders& user);

// The folders in force: those given to SetAppFolders, or until then (tests, tools) the portable
// layout of Env::Current()->ExecutablePath().
AppFolders CurrentAppFolders();
void SetAppFolders(const AppFolders& folders);
// Back to the default of CurrentAppFolders (tests).
void ClearAppFolders();

// ChooseAppFolders for the running program and user. On Windows every copy keeps the portable
// layout, beside the program: its installer installs for one user, into a folder of the user's
// own.
AppFolders RunningAppFolders();

// Start-up: puts folders in force; for an installed copy (Linux only) also creates the user's
// folders (mode 0700) when missing and makes the history folder the current directory, so the
// history is the same wherever the agent is started from. Throws Error naming the history folder
// when it cannot be created or entered (the folders are in force even then); a settings or log
// folder that cannot be made is left to the operations that need it, which report it.
void EnterAppFolders(const AppFolders& folders);

// For a start that only reads what the agent keeps (the command line): puts folders in force and,
// for an installed copy, makes the history folder the current directory, creating nothing.
// False when that folder does not exist (nothing was kept) or cannot be entered.
bool EnterAppFoldersToRead(const AppFolders& folders);

// The user's private folder for the agent's lock and socket. It is the same in every session of
// the user whatever the session's environment, so that two sessions (one with XDG_RUNTIME_DIR,
// one without) can never run two agents on one history: "<home>/.local/state/velarix", made
// when missing in a home that exists. Only when the home cannot hold it (no home, a folder
// there that is not the user's own, or a path with a name of longest_name bytes too long for a
// local socket) does it fall back to runtime_dir, when that names a folder, and then to
// "velarix-<uid>" in temp_dir. A folder made here gets mode 0700; the home's and temp_dir's are
// accepted only when they are real folders of the user's own, which nobody else can enter.
// Throws Error saying why when none can be used. Linux only.
std::string AgentFolder(const UserFolders& user, size_t longest_name);

}  // namespace velarix
