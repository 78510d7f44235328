#include "platform/CodePage.h"

#include <climits>

#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"

namespace velarix {

std::string ToCodePage(std::string_view utf8, bool* complete) {
  if (complete != nullptr) *complete = true;
  // With UTF-8 as the system's code page (a Windows option) there is nothing to convert.
  if (GetACP() == CP_UTF8) return std::string(utf8);
  std::wstring wide = Utf8ToWide(utf8);
  if (wide.empty() || wide.size() > INT_MAX) return {};
  int size = static_cast<int>(wide.size());
  // No best fit: it would turn a character into a look-alike, and a path into another path.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  int length = WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, "?", nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), size, text.data(), length, "?", &used_default);
  if (complete != nullptr) *complete = !used_default;
  return text;
}

std::string FromCodePage(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return WideToUtf8(wide);
}

}  // namespace velarix
