// The settings file a new copy starts with: the two sections with every key, each explained in
// Portuguese for whoever opens the file in Notepad, and none of them set, so that it reads exactly
// as no file at all. UTF-8 with a byte-order mark, so that every editor and the program agree on
// its accents, and CRLF line ends. The Windows installer writes the same bytes.
#pragma once

#include <string_view>

namespace velarix {

std::string_view SettingsTemplate();

}  // namespace velarix
