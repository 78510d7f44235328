// The verdicts runs made on the files of one watched folder, each with the version of the file it
// was made on, keyed by file identity, so that a rename keeps what was learned and a file replaced
// by another is another key. 64 bytes a file in a dense table (with at most an eighth more set
// aside between walks) and 8 to 16 in its index. Whether a verdict may be kept at all is its
// user's to decide (FolderKnowledge); the table only keeps what it is given.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "run/Fingerprint.h"

namespace velarix {

// The verdict of one file's examination, for the version of the file it was made on.
enum class Verdict : uint8_t {
  kUnknown,
  kMalformed,    // not a proper document
  kFingerprint,  // a proper document with this fingerprint, not known to be recorded
  kDelivered,    // a proper document with this fingerprint, recorded under the folder's endpoint
};

class VerdictTable {
 public:
  struct Entry {
    FileVersion version;
    FingerprintBytes fingerprint;  // for kFingerprint and kDelivered
    Verdict verdict = Verdict::kUnknown;
    bool seen = false;     // met by the walk in progress
    bool lasting = false;  // on a file system that keeps the file as it is until the next start
  };

  // The verdict kept for version, when the file is still that version, with *fingerprint (for
  // kFingerprint and kDelivered) and *reason (for kMalformed, when given) set; the file counts as
  // met by the walk. kUnknown otherwise, and what was kept for another version is dropped.
  Verdict Find(const FileVersion& version, FingerprintBytes* fingerprint, std::string* reason);
  // The verdict kept for version, as Find gives it, changing nothing.
  Verdict Held(const FileVersion& version) const;
  // Keeps entry, whose verdict is not kUnknown, for its file, met by the walk; reason is why a
  // malformed file is malformed (kept beside the verdict: malformed files are few).
  void Keep(const Entry& entry, const std::string& reason = {});
  // What was kept for the file id no longer holds; the file counts as met.
  void Drop(const FileId& id);
  // The walk ended: files without a verdict go, and with met_every_file those it did not meet.
  void Sweep(bool met_every_file);
  // Every file with that content is to be examined afresh.
  void ForgetContent(const FingerprintBytes& fingerprint);
  // Every kDelivered verdict becomes kFingerprint: the history is not the one they came from.
  void VoidDeliveries();

  const std::vector<Entry>& entries() const { return entries_; }
  // Why the file id, kept as kMalformed, is malformed; empty when not.
  std::string ReasonFor(const FileId& id) const;
  // Puts entries (each with a verdict; the reasons of the malformed ones in reasons) in place of
  // what an empty table holds. False, changing nothing, when a file comes twice.
  bool Restore(std::vector<Entry> entries, std::map<FileId, std::string> reasons);

  // Whether what is kept changed since the last ClearChanged (which files are met aside).
  bool changed() const { return changed_; }
  void ClearChanged() { changed_ = false; }

  size_t size() const { return entries_.size(); }
  size_t MemoryBytes() const;

 private:
  const Entry* Lookup(const FileId& id) const;
  Entry* Lookup(const FileId& id);
  void Rebuild(size_t index_size);

  std::vector<Entry> entries_;
  std::vector<uint32_t> index_;            // open addressing into entries_; kEmpty where free
  std::map<FileId, std::string> reasons_;  // why each file kept as kMalformed is malformed
  bool changed_ = false;
};

}  // namespace velarix
