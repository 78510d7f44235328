// The command line's answers, written where the user who started the program reads them.
#pragma once

#include <string_view>

namespace velarix {

enum class ConsoleStream : unsigned char { kOutput, kError };

// Writes UTF-8 text to the program's standard output or error, lines ended by "\n" (written
// as CR LF on Windows). On Windows the program, a windowed one, first takes the console of the
// process that started it when it was given none: a console gets the text as UTF-16, so that
// accents show whatever its code page, and a file or pipe gets the UTF-8 bytes. False when there
// is nowhere to write, or the write fails.
bool WriteToConsole(ConsoleStream stream, std::string_view text);

}  // namespace velarix
