// Text inside the program is UTF-8 on every platform. The log file is kept in the platform's
// narrow code page, and the upload's file name is sent in it: on Windows the ANSI code page
// (Windows-1252 for Portuguese), as earlier Windows versions of Velarix wrote and read them. The
// settings file is in that code page too unless its bytes say UTF-8 (config/IniFile.h). On Linux
// that code page is UTF-8 itself and both conversions change nothing.
#pragma once

#include <string>
#include <string_view>

namespace velarix {

// utf8 in the narrow code page. A character the code page cannot hold becomes '?', and then
// *complete (when given) is set to false; otherwise to true.
std::string ToCodePage(std::string_view utf8, bool* complete = nullptr);

// Narrow code-page text in UTF-8.
std::string FromCodePage(std::string_view text);

// True when text is well-formed UTF-8: no stray continuation byte, no sequence cut short, no
// overlong form, no surrogate, nothing above U+10FFFF. Text in Windows-1252 with accented letters
// practically never is: each such letter would have to be followed by one to three of the
// symbols from 0x80 to 0xBF.
bool IsUtf8(std::string_view text);

}  // namespace velarix
