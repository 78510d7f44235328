// The project's error class. Every failure that leaves an operation is an Error (or derived
// from it) whose what() is the text the log or the message box shows.
#pragma once

#include <stdexcept>
#include <string>

namespace velarix {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's text for an error code (an errno value on Linux, a Windows error code on
// Windows), such as "No such file or directory", without a final full stop.
std::string SystemErrorText(int error_number);

// "Cannot open file \"<path>\". <reason>", with path made absolute against the current directory
// and normalised (AbsolutePath in platform/Path.h).
Error CannotOpenFile(const std::string& path, const std::string& reason);

}  // namespace velarix
