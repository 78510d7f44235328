#include "platform/Desktop.h"
#include "platform/Error.h"
#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"

#include <shellapi.h>

namespace velarix {

bool ShowInFileManager(const std::string& path, std::string* reason) {
  // Explorer opens the folder with the file selected; the path is quoted for names with commas.
  const std::wstring arguments = L"/select,\"" + Utf8ToWide(path) + L"\"";
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", L"explorer.exe", arguments.c_str(), nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    *reason = SystemErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace velarix
