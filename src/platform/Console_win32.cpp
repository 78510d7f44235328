#include "platform/Console.h"

#include <string>

#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"

namespace velarix {

namespace {

// The standard output the program was given (a file or a pipe, or a console program's own),
// else the console of the program that started it.
HANDLE Output() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) return output;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return INVALID_HANDLE_VALUE;
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

void WriteToConsole(std::string_view utf8) {
  static const HANDLE output = Output();
  if (output == INVALID_HANDLE_VALUE) return;
  std::string text;
  for (char c : utf8) {
    if (c == '\n') text += '\r';
    text += c;
  }
  DWORD mode = 0;
  if (GetConsoleMode(output, &mode)) {
    // The console's own code page may hold no accents; its wide calls always do.
    const std::wstring wide = Utf8ToWide(text);
    DWORD written = 0;
    WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  DWORD written = 0;
  WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace velarix
