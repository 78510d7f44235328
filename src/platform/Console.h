// Text for whoever started the program from a command line: a terminal on Linux; on Windows, the
// console the program was started from (the program itself has none), or the file or pipe its
// output was sent to.
#pragma once

#include <string_view>

namespace velarix {

// Writes utf8, whose lines end in LF, to the program's standard output: on a Windows console as
// the console shows accents, to a Windows file or pipe as UTF-8 with CR LF line ends. Never fails:
// with nowhere to write, the text goes nowhere.
void WriteToConsole(std::string_view utf8);

}  // namespace velarix
