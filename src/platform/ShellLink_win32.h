// Shortcuts (.lnk files) as the Windows shell makes and reads them: what starts a program from
// the Start menu or, in the user's Startup folder, at every logon. Windows only.
#pragma once

#include <string>

namespace velarix {

struct ShellLink {
  std::string target;          // the program's full path
  std::string arguments;       // its command line after the program
  std::string working_folder;  // its current directory once started
  std::string icon;            // the file the icon comes from, empty for the target's own
  int icon_index = 0;
};

// The user's Startup folder, made when missing: every shortcut in it starts at the user's logon.
// Throws Error when the system cannot say where it is.
std::string StartupFolder();

// Reads the shortcut at path. False when there is none there, or it is no shortcut.
bool ReadShellLink(const std::string& path, ShellLink* link);

// Writes link as the shortcut at path, replacing one there. Throws Error "Unable to write to
// <path>: <reason>" when it cannot.
void WriteShellLink(const std::string& path, const ShellLink& link);

}  // namespace velarix
