// The start at logon on Windows: the shortcut Velarix.lnk in the user's Startup folder, as the
// installer makes it (its target this program, its working folder the program's own, where the
// history is, its arguments kTrayArgument). The installer makes it at an install; the tray item
// turns it off by deleting it and on by making it again. Windows only.
#pragma once

#include <string>

#include "app/Autostart.h"

namespace velarix {

class StartupShortcut : public StartAtLogin {
 public:
  static constexpr char kName[] = "Velarix.lnk";

  // program is this program's full path. folder holds the shortcut: empty for the user's Startup
  // folder, looked up when first needed.
  explicit StartupShortcut(std::string program, std::string folder = {});

  // The shortcut's full path. Throws Error when the system cannot say where the Startup folder
  // is.
  std::string Path() const;
  const std::string& Program() const override { return program_; }
  // The shortcut is there and starts this program (whatever its arguments).
  bool Enabled() const override;
  bool OwnEntryStarts() const override { return Enabled(); }
  // On writes the shortcut as the installer does; off deletes it. Throws Error "Unable to write
  // to <path>: <reason>" when it cannot.
  void SetEnabled(bool enabled) override;
  // Nothing: the installer made the shortcut, and a user who deleted it chose so.
  bool EnableForNewUser() override { return false; }
  // A shortcut that starts this program with no arguments (an older installer's) gets
  // kTrayArgument.
  bool UpdateOwnEntry() override;

 private:
  std::string program_;
  mutable std::string folder_;
};

// Whether two paths name the same file: the same file on disk, or for a path to nothing the same
// path, absolute and normalised, in any letter case.
bool SameProgramPath(const std::string& a, const std::string& b);

}  // namespace velarix
