// UTF-8 inside the program, UTF-16 at the Windows API: the conversions every Windows file of
// the platform layer uses at that edge.
#pragma once

#include <string>
#include <string_view>

namespace velarix {

// Both never fail: a sequence that is not valid in the source form becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

// A path as the wide file API takes it. One too long for the system's usual limit (MAX_PATH) is
// given in its extended form, "\\?\" and the full path, which may be 32,767 characters long
// but is taken literally: so it is made absolute and normalised first ("/" read as a backslash, "."
// and ".." resolved).
std::wstring WidePath(std::string_view utf8);

}  // namespace velarix
