// The run log: one file per program start, and another each day it goes on running, in the LOG
// folder; one line per event.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/Diretory.h"
#include "platform/Env.h"

namespace velarix {

class TLog {
 public:
  // The process-wide writer, created on first use (fixes the file name, prunes the folder).
  // Throws when the log folder cannot be created; the next call tries again.
  static TLog& GetInstance();
  // Destroys the current writer and makes the next GetInstance() create one over this folder
  // object, or over TDiretory::GetInstance() when it is nullptr (tests only).
  static void ResetForTesting(TDiretory* folders);

  // A writer whose file name is fixed now and whose folder comes from folders; creates the log
  // folder when missing and prunes it. Throws IoError when the folder cannot be created.
  explicit TLog(TDiretory* folders);

  // One line each, "INFO" or "ERRO"; never throw: a line that cannot be written is lost. Control
  // characters are written escaped ("\r", "\n", "\xHH"), so that one event is always one line,
  // whatever a file name holds. The first line of a new day starts a new file, named by its own
  // time, and prunes the folder as at creation.
  void Info(const std::string& origin, const std::string& message);
  void Erro(const std::string& origin, const std::string& message);

  // "ddmmyyyyhhnnss.txt": the time of the creation, or of the day's first line.
  std::string FileName() const;

 private:
  void Write(const char* level, const std::string& origin, const std::string& message);
  // Names the file after t and prunes the folder for it. Throws IoError.
  void StartFile(const LocalTime& t);

  TDiretory* folders_;
  mutable std::mutex mutex_;  // serialises writes, should two threads ever write
  std::string file_name_;     // guarded by mutex_ once constructed
  LocalTime started_;         // guarded by mutex_: when file_name_ was fixed
};

// text with its control characters escaped: CR as "\r", LF as "\n", the others as "\xHH".
std::string EscapeControlCharacters(std::string_view text);

// Counts the "*.txt" entries of the log folder (case-sensitive) whose names do not begin with
// "." and, from 30 on, deletes (count - 29) "*.txt" entries, the first ones the listing yields,
// dot names included. Other names are never touched. Never fails: what cannot go is left.
void PruneLogFiles(const std::string& folder);

}  // namespace velarix
