#include "run/FileReading.h"

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Sha1.h"
#include "run/ContentReader.h"
#include "run/XmlCheck.h"

namespace velarix {

bool ValidaXML(FileReading& file) {
  thread_local Sha1 digest;  // restarted by the reader's open; one per thread spares a context
  file.vanished_ = false;
  file.unwritten_ = false;
  file.fingerprint_.clear();
  ContentReader reader(file.path_, &digest, OpenMode::kCheck);
  const bool valid = CheckXmlDocument(reader, &file.facts_);
  file.unwritten_ = reader.unwritten();
  // The check reads no further once the document has failed, so a short read means the bytes
  // read so far gave no reason to reject it: whether the file is a proper document is unknown,
  // which is what CalculaHash reports when the file changes under it.
  if (reader.short_read()) throw Error("Stream read error");
  if (reader.open_failed()) {
    FileStatus status;
    if (!Env::Current()->Stat(file.path_, &status)) {
      file.vanished_ = true;
      return false;
    }
    throw CannotOpenFile(file.path_, reader.reason());
  }
  if (valid) file.fingerprint_ = digest.HexDigest();
  return valid;
}

std::string CalculaHash(const FileReading& file) { return file.fingerprint_; }

}  // namespace velarix
