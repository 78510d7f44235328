// Whether the desktop starts the agent when the user logs in. The package puts an entry in the
// system's autostart folder, which starts the agent for every user; an entry of the same name in
// the user's own autostart folder takes its place for that user, and one that says Hidden=true
// turns the start off. So a user turns it off and on again without the superuser.
//
// A portable copy (one that keeps its files beside itself, its history in the current
// directory) has an entry of its own, named after its path, that starts it in the folder it runs
// in now, where its history is: started anywhere else, it would make a new history and send
// everything again.
#pragma once

#include <string>
#include <string_view>

#include "platform/AppFolders.h"

namespace velarix {

class Autostart {
 public:
  static constexpr char kEntryName[] = "velarix.desktop";

  // program is this program's full path: a user's own entry starts it. folders says whether the
  // copy is installed or portable.
  Autostart(UserFolders user, std::string program, const AppFolders& folders);

  // The user's entry: <config_home>/autostart/velarix.desktop for an installed copy,
  // <config_home>/autostart/velarix-<12 hexadecimal digits of the path's SHA-1>.desktop for a
  // portable one.
  std::string UserEntryPath() const;
  // True when the desktop starts the agent at login: the user's entry when there is one (off
  // when it says Hidden=true or X-GNOME-Autostart-enabled=false), otherwise, for an installed
  // copy, whether a system entry exists in one of the config_dirs.
  bool Enabled() const;
  // Turns the start at login on or off for this user. For an installed copy, off writes the
  // user's entry with Hidden=true; on removes it when a system entry starts the agent, and
  // otherwise writes a user's entry that starts program. For a portable copy, on writes its
  // entry, with the current directory as the folder it starts in, and off removes it. Throws
  // Error "Unable to write to <path>" when the entry cannot be written or removed.
  void SetEnabled(bool enabled);

 private:
  bool SystemEntryExists() const;

  UserFolders user_;
  std::string program_;
  bool portable_;
};

// path as one argument of an Exec line of a desktop entry: quoted, with the characters the
// quoting reserves escaped, "%" doubled, and the escapes of the entry's string values applied.
std::string DesktopExecArgument(std::string_view path);
// text as a string value of a desktop entry: "\" doubled, line breaks and tabs escaped.
std::string DesktopStringValue(std::string_view text);

}  // namespace velarix
