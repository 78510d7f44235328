// Paths as open or as closed to other users as a test needs them. A test's folders lie in a
// temporary folder that others may write, so a closed path is one of the system's own.
#pragma once

#include <string>

namespace velarix::testing {

// A real program of the system's whose path nobody but the administrator can change:
// /usr/bin/env on Linux, notepad.exe in the Windows folder on Windows.
std::string SafeProgram();

// Lets everyone write the file or folder at path by the system's own means: its mode on Linux
// (which the check reads, so it holds also for a test run as root), its access list on Windows.
// Fails the test when it cannot.
void LetEveryoneWrite(const std::string& path);

}  // namespace velarix::testing
