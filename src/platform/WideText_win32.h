// UTF-8 inside the program, UTF-16 at the Windows API: the conversions every Windows file of
// the platform layer uses at that edge.
#pragma once

#include <string>
#include <string_view>

namespace velarix {

// Both never fail: a sequence that is not valid in the source form becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

}  // namespace velarix
