#include "platform/Path.h"

#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"

namespace velarix {

char PathSeparator() { return '\\'; }

std::string_view FileNamePart(std::string_view path) {
  size_t separator = path.find_last_of("\\:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string AbsolutePath(const std::string& path) {
  // The system's own rules: drive-relative and root-relative forms, "." and "..", "/" taken as
  // "\". It looks at no file.
  std::wstring wide = Utf8ToWide(path);
  if (wide.empty()) return path;
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return WideToUtf8(full);
}

}  // namespace velarix
