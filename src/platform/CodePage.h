// Text inside the program is UTF-8 on every platform. The settings file and the log file are
// kept in the platform's narrow code page, and the upload's file name is sent in it: on Windows
// the ANSI code page (Windows-1252 for Portuguese), as earlier Windows versions of Velarix wrote
// and read them. On Linux that code page is UTF-8 itself and both conversions change nothing.
#pragma once

#include <string>
#include <string_view>

namespace velarix {

// utf8 in the narrow code page. A character the code page cannot hold becomes '?', and then
// *complete (when given) is set to false; otherwise to true.
std::string ToCodePage(std::string_view utf8, bool* complete = nullptr);

// Narrow code-page text in UTF-8.
std::string FromCodePage(std::string_view text);

}  // namespace velarix
