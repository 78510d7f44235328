// Whether the desktop starts the agent when the user logs in. The package puts an entry in the
// system's autostart folder, which starts the agent for every user; an entry of the same name in
// the user's own autostart folder takes its place for that user, and one that says Hidden=true
// turns the start off. So a user turns it off and on again without the superuser.
#pragma once

#include <string>
#include <string_view>

#include "platform/AppFolders.h"

namespace velarix {

class Autostart {
 public:
  static constexpr char kEntryName[] = "velarix.desktop";

  // program is this program's full path: a user's own entry starts it.
  Autostart(UserFolders user, std::string program);

  // The user's entry: <config_home>/autostart/velarix.desktop.
  std::string UserEntryPath() const;
  // True when the desktop starts the agent at login: the user's entry when there is one (off
  // when it says Hidden=true or X-GNOME-Autostart-enabled=false), otherwise whether a system
  // entry exists in one of the config_dirs.
  bool Enabled() const;
  // Turns the start at login on or off for this user. Off writes the user's entry with
  // Hidden=true; on removes it when a system entry starts the agent, and otherwise (a copy that
  // was not installed) writes a user's entry that starts program. Throws Error "Unable to write
  // to <path>" when the entry cannot be written or removed.
  void SetEnabled(bool enabled);

 private:
  bool SystemEntryExists() const;

  UserFolders user_;
  std::string program_;
};

// path as one argument of an Exec line of a desktop entry: quoted, with the characters the
// quoting reserves escaped, "%" doubled, and the escapes of the entry's string values applied.
std::string DesktopExecArgument(std::string_view path);
// text as a string value of a desktop entry: "\" doubled, line breaks and tabs escaped.
std::string DesktopStringValue(std::string_view text);

}  // namespace velarix
