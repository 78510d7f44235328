// Whether the session starts the agent when the user logs in, and the user's say over it.
//
// Linux: the desktop's autostart rules decide it: an entry named velarix.desktop in the user's own
// autostart folder, when there is one, decides for that user; otherwise the first of that name in
// the system's configuration folders (an administrator's, /etc/xdg/autostart) does. The package
// ships none: each user's agent turns its own entry on when it first starts (EnableForNewUser),
// as the Windows installer's Startup shortcut does for its user, and the user turns it off and on
// again from the tray menu, without the superuser.
//
// A portable copy (one that keeps its files beside itself, its history in the current
// directory) has an entry of its own, named after its path, that starts it in the folder it runs
// in now, where its history is: started anywhere else, it would make a new history and send
// everything again. Nothing turns it on but its user.
//
// Windows: the user's Startup shortcut, Velarix.lnk, as the installer makes it (StartupShortcut).
//
// Whatever the system, the session starts the program with kTrayArgument, so that an agent
// started at login stays in the tray, and it starts whatever is at the program's path then: a
// program whose path others can change (OpenToOthers) is never started at login.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "log/AppFolders.h"
#include "platform/UserFolders.h"

namespace velarix {

// The argument with which the session (and the Windows installer after an upgrade) starts the
// agent: its window stays hidden behind the tray icon.
inline constexpr char kTrayArgument[] = "--bandeja";

// Whether the session starts the agent when the user logs in, and the user's say over it: the
// desktop's autostart entries on Linux (Autostart), the Startup shortcut on Windows
// (StartupShortcut). The facts only: what may be turned on is decided above it.
class StartAtLogin {
 public:
  virtual ~StartAtLogin() = default;
  // The program the session starts: this one's full path.
  virtual const std::string& Program() const = 0;
  // True when the session will start the agent at the next login.
  virtual bool Enabled() const = 0;
  // True when the user's own entry starts this program at login (not only another copy, nor
  // only an administrator's entry for everyone).
  virtual bool OwnEntryStarts() const = 0;
  // Turns the start at login on or off for this user. Throws Error "Unable to write to <path>"
  // when that cannot be written.
  virtual void SetEnabled(bool enabled) = 0;
  // For an installed copy's start: turns the start on for a user who has never had it, unless
  // the administrator turned it off; true when it did. Throws as SetEnabled.
  virtual bool EnableForNewUser() = 0;
  // The user's own entry that starts this program as an older version wrote it, without
  // kTrayArgument, gets it, everything else in the entry kept; true when it did. An entry that
  // is off, that starts another program, or that the user gave arguments of their own is left
  // as it is. Throws as SetEnabled.
  virtual bool UpdateOwnEntry() = 0;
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
  const std::string& Program() const override { return program_; }
  // True when the session will start the agent at the next login: the entry that decides (see
  // above) starts it unless it says Hidden=true or X-GNOME-Autostart-enabled=false, or its
  // TryExec names a program that is not there. A portable copy's own entry alone decides for it.
  bool Enabled() const override;
  // The user's entry starts the agent, and its Exec names program.
  bool OwnEntryStarts() const override;
  // Turns the start at login on or off for this user: on writes the user's entry, which starts
  // program with kTrayArgument (for a portable copy, in the current directory); off writes it
  // with Hidden=true (for a portable copy, removes it). Throws Error "Unable to write to <path>"
  // when the entry cannot be written or removed.
  void SetEnabled(bool enabled) override;
  // For an installed copy's start: when the user has no entry of the copy's yet and no system
  // entry turns the start off (an administrator's Hidden=true), turns it on for this user and
  // returns true. Nothing for a portable copy. Throws as SetEnabled.
  bool EnableForNewUser() override;
  // The user's entry, when it starts the agent with an Exec of program alone, gets kTrayArgument
  // after it: the Exec line is rewritten in place, every other line kept byte for byte.
  bool UpdateOwnEntry() override;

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
// The arguments of an Exec value as the desktop reads it (the string value's escapes undone,
// quoting and "%%" taken away); field codes such as %U are kept as they are written. Empty for a
// quoted argument that never ends.
std::vector<std::string> DesktopExecArguments(std::string_view exec);

}  // namespace velarix
