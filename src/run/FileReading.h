// The XML check and the fingerprint of one file from a single read.
#pragma once

#include <string>
#include <utility>

#include "run/XmlCheck.h"

namespace velarix {

// One read of a file that feeds the same bytes to the XML check and to SHA-1, so that the
// fingerprint is of exactly the bytes that were checked: the file as it stood at the open (a
// document that declares a DTD is read twice, and the second read is the one fingerprinted).
class FileReading {
 public:
  explicit FileReading(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // After ValidaXML: the file was gone by the time it was opened, so nothing was judged.
  bool vanished() const { return vanished_; }
  // After ValidaXML: no other process was writing the file when it was opened (nor mapped it for
  // writing), so its content can change since only through writes that move its times.
  bool unwritten() const { return unwritten_; }
  // After ValidaXML: why a file that was read is no proper document, and the access key of one
  // that is (see XmlFacts).
  const XmlFacts& facts() const { return facts_; }

 private:
  friend bool ValidaXML(FileReading& file);
  friend std::string CalculaHash(const FileReading& file);

  std::string path_;
  bool vanished_ = false;
  bool unwritten_ = false;
  std::string fingerprint_;  // set by ValidaXML when the file is a proper document
  XmlFacts facts_;
};

// ValidaXML of the file's path, from the one read: false for a file that was read and is not a
// proper document, and for one that is gone since the listing (vanished()). Only what was read
// is judged: a file that is there but cannot be opened throws CannotOpenFile's Error, like
// CalculaHash, and so does nothing to the file's standing but leave it for the next run. Throws
// Error "Stream read error" when the file shrinks or a read fails before the check has rejected
// it: which of the two steps would have met the change is unknowable.
bool ValidaXML(FileReading& file);
// CalculaHash of the bytes that ValidaXML(file) read and found proper; empty before that, or
// when they were not.
std::string CalculaHash(const FileReading& file);

}  // namespace velarix
