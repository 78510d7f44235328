// The application folders: the folder the program keeps its log in (the executable's own, for a
// portable copy) and the LOG folder in it.
#pragma once

#include <string>

#include "platform/Error.h"

namespace velarix {

// Raised when the log folder cannot be created; carries the system's error code.
class IoError : public Error {
 public:
  IoError(const std::string& message, int code) : Error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class TDiretory {
 public:
  // The process-wide object, made on first use from CurrentAppFolders(). Throws IoError (and
  // keeps nothing) when that gives no folder.
  static TDiretory& GetInstance();

  // application_dir ends in the platform's separator.
  explicit TDiretory(std::string application_dir);

  // The folder that holds LOG/, with its trailing separator (a backslash on Windows).
  const std::string& ApplicationDir() const { return application_dir_; }
  // The log folder path, created (one level) when missing. Throws IoError, with the folder and
  // the system's reason in its message, when it cannot be, or when the folder is not the
  // user's own (another user owns it or may write it).
  std::string GetLogDir();

 private:
  std::string application_dir_;
  // application_dir_ + "/LOG/", by plain concatenation on every platform: on Windows a backslash
  // and a "/" meet there, which Windows takes as one separator.
  std::string log_dir_;
};

}  // namespace velarix
