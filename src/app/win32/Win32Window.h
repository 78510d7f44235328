// What the shell's windows share: their dpi, icons, font and window classes.
#pragma once

#include <string>

#include "app/win32/Win32.h"

namespace velarix {

// Resource ids of the icons (resources/velarix.rc).
inline constexpr int kPlainIconId = 1;
inline constexpr int kBadgedIconId = 2;

// The window's pixels per inch, by which its layout is scaled.
unsigned WindowDpi(HWND window);
// pixels at 96 dpi, scaled to dpi.
int ScaledToDpi(int pixels, unsigned dpi);
// The program's icon id at size pixels; the system's application icon where the program has no
// such resource (a test). The caller destroys it.
HICON LoadAppIcon(int id, int size);
// The windows' font (the settings window's face and size) for dpi. The caller deletes it.
HFONT CreateWindowFont(unsigned dpi);
std::wstring WindowText(HWND window);
// Registers a window class of this module with an arrow cursor; a class registered already by
// an earlier window of the process (tests make several) is fine. Throws Error otherwise.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, int background);

}  // namespace velarix
