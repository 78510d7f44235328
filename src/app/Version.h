// The program's version. It is written in one place, the project's version in CMakeLists.txt,
// from which the build gives it to the program (VELARIX_VERSION), the Windows version resource
// and manifest, the installer, the Debian package, its changelog's check, the metainfo and the
// manual page.
#pragma once

#include <string>

#include "app/Dialogs.h"

namespace velarix {

inline constexpr char kProgramVersion[] = VELARIX_VERSION;

// The tray menu's first item, shown disabled: "Velarix <version>".
inline std::string VersionCaption() {
  return std::string(kApplicationTitle) + " " + kProgramVersion;
}

}  // namespace velarix
