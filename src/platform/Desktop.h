// What the desktop offers the program beyond files: showing a file where the user keeps it.
#pragma once

#include <string>

namespace velarix {

// Opens the folder that holds the file at path in the desktop's file manager (on Windows with
// the file selected) and returns without waiting for it. False with *reason set when no file
// manager could be started.
bool ShowInFileManager(const std::string& path, std::string* reason);

}  // namespace velarix
