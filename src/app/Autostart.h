// Whether the desktop starts the agent when the user logs in, as the desktop's autostart rules
// decide it: an entry named velarix.desktop in the user's own autostart folder, when there is
// one, decides for that user; otherwise the first of that name in the system's configuration
// folders (an administrator's, /etc/xdg/autostart) does. The package ships none: each user's
// agent turns its own entry on when it first starts (EnableForNewUser), as the Windows
// installer's Startup shortcut does for its user, and the user turns it off and on again from
// the tray menu, without the superuser.
//
// A portable copy (one that keeps its files beside itself, its history in the current
// directory) has an entry of its own, named after its path, that starts it in the folder it runs
// in now, where its history is: started anywhere else, it would make a new history and send
// everything again. Nothing turns it on but its user.
#pragma once

#include <string>
#include <string_view>

#include "log/AppFolders.h"
#include "platform/UserFolders.h"

namespace velarix {

// Whether the desktop starts the agent when the user logs in, and the user's say over it. Only
// Linux has one (Autostart); on Windows the installer's Startup shortcut stands for it.
class StartAtLogin {
 public:
  virtual ~StartAtLogin() = default;
  // True when the session will start the agent at the next login.
  virtual bool Enabled() const = 0;
  // Turns the start at login on or off for this user. Throws Error "Unable to write to <path>"
  // when that cannot be written.
  virtual void SetEnabled(bool enabled) = 0;
  // For an installed copy's start: turns the start on for a user who has never had it, unless
  // the administrator turned it off; true when it did. Throws as SetEnabled.
  virtual bool EnableForNewUser() = 0;
};

// The desktop's autostart entries. Linux only.
class Autostart : public StartAtLogin {
 public:
  static constexpr char kEntryName[] = "velarix.desktop";

  // program is this program's full path: a user's own entry starts it. folders says whether the
  // copy is installed or portable.
  Autostart(UserFolders user, std::string program, const AppFolders& folders);

  // The user's entry: <config_home>/autostart/velarix.desktop for an installed copy,
  // <config_home>/autostart/velarix-<12 hexadecimal digits of the path's SHA-1>.desktop for a
  // portable one.
  std::string UserEntryPath() const;
  // True when the session will start the agent at the next login: the entry that decides (see
  // above) starts it unless it says Hidden=true or X-GNOME-Autostart-enabled=false, or its
  // TryExec names a program that is not there. A portable copy's own entry alone decides for it.
  bool Enabled() const override;
  // Turns the start at login on or off for this user: on writes the user's entry, which starts
  // program (for a portable copy, in the current directory); off writes it with Hidden=true (for
  // a portable copy, removes it). Throws Error "Unable to write to <path>" when the entry cannot
  // be written or removed.
  void SetEnabled(bool enabled) override;
  // For an installed copy's start: when the user has no entry of the copy's yet and no system
  // entry turns the start off (an administrator's Hidden=true), turns it on for this user and
  // returns true. Nothing for a portable copy. Throws as SetEnabled.
  bool EnableForNewUser() override;

 private:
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
