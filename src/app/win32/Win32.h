// The Windows headers as the Win32 shell includes them: the platform layer's set, then the
// common controls and the shell.
#pragma once

#include "platform/Windows_win32.h"
// clang-format off
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on
