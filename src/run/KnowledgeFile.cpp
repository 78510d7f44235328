/*
 * Stores and loads FileKnowledge as one binary file. The layout is magic, owner text, the history
 * signature (valid byte, version, header bytes), a count of folders, then each folder's path,
 * kind, entry count and entries, and finally 40 hexadecimal SHA-1 digits of everything before.
 * Integers take eight little-endian bytes and texts carry a length prefix. Decode checks the magic
 * and the digest before parsing and refuses another owner. It builds the folders aside and touches
 * knowledge only once all bytes are used. Read first deletes temporary files left by interrupted
 * writes, and Write replaces the whole file.
 */
#include "run/KnowledgeFile.h"

#include <algorithm>
#include <cstring>

#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/Sha1.h"

namespace velarix {

namespace {

constexpr size_t kDigestSize = 40;  // Sha1Hex's digits

class Writer {
 public:
  void Bytes(const void* data, size_t n) { out_.append(static_cast<const char*>(data), n); }
  void U8(uint8_t value) { out_.push_back(static_cast<char>(value)); }
  void U64(uint64_t value) {
    // Little-endian: 0x0102 becomes 02 01 followed by six zero bytes.
    for (int shift = 0; shift < 64; shift += 8) U8(static_cast<uint8_t>(value >> shift));
  }
  // Negative times go out as their two's-complement bits, and Reader::I64 casts them back.
  void I64(int64_t value) { U64(static_cast<uint64_t>(value)); }
  // The length comes first and no terminator follows, so a text may hold any byte.
  void Text(std::string_view text) {
    U64(text.size());
    Bytes(text.data(), text.size());
  }
  // Five eight-byte fields make 40 bytes, the bulk of kSmallestEntry.
  void Version(const FileVersion& version) {
    U64(version.id.device);
    U64(version.id.inode);
    U64(version.size);
    I64(version.modified_ns);
    I64(version.changed_ns);
  }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

// Reads what Writer wrote; once a read runs past the end, every read fails.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool Bytes(void* data, size_t n) {
    // Comparing against the bytes left cannot overflow, as at_ + n could with a huge n.
    if (!ok_ || in_.size() - at_ < n) return ok_ = false;
    std::memcpy(data, in_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool U8(uint8_t* value) { return Bytes(value, 1); }
  bool U64(uint64_t* value) {
    unsigned char bytes[8];
    if (!Bytes(bytes, sizeof bytes)) return false;
    *value = 0;
    // Rebuilds the value from the last byte down, undoing Writer::U64.
    for (int i = 7; i >= 0; --i) *value = *value << 8 | bytes[i];
    return true;
  }
  bool I64(int64_t* value) {
    uint64_t raw;
    if (!U64(&raw)) return false;
    *value = static_cast<int64_t>(raw);
    return true;
  }
  bool Text(std::string* text) {
    uint64_t size;
    // The length is checked before substr, so a corrupt size such as 2^63 fails instead of being
    // taken as all the rest.
    if (!U64(&size) || size > Left()) return ok_ = false;
    text->assign(in_.substr(at_, size));
    at_ += size;
    return true;
  }
  bool Version(FileVersion* version) {
    return U64(&version->id.device) && U64(&version->id.inode) && U64(&version->size) &&
           I64(&version->modified_ns) && I64(&version->changed_ns);
  }
  size_t Left() const { return in_.size() - at_; }

 private:
  std::string_view in_;
  size_t at_ = 0;
  bool ok_ = true;
};

// These verdicts carry 20 fingerprint bytes, and every other verdict that is written carries a
// reason text.
bool HasFingerprint(Verdict verdict) {
  return verdict == Verdict::kFingerprint || verdict == Verdict::kDelivered;
}

// The smallest entry a folder's count may promise: its version and verdict.
constexpr uint64_t kSmallestEntry = 5 * 8 + 1;

// Removes what writes of path cut short left beside it: Env::ReplaceFile's temporary files,
// named after path and a dot, each as large as the knowledge.
void RemoveLeftovers(const std::string& path) {
  const std::string folder(FolderPart(path));
  const std::string prefix = std::string(FileNamePart(path)) + ".";
  std::string reason;
  // An empty folder part is listed as the current directory.
  std::unique_ptr<DirectoryListing> listing =
      Env::Current()->OpenDirectory(folder.empty() ? "." : folder, &reason);
  if (listing == nullptr) return;
  std::vector<std::string> leftovers;
  DirEntry entry;
  while (listing->Next(&entry)) {
    if (entry.kind == EntryKind::kFile && entry.name.starts_with(prefix)) {
      leftovers.push_back(folder + entry.name);
    }
  }
  // The listing is closed before any deletion, so no file is deleted while the directory is still
  // open for listing.
  listing.reset();
  for (const std::string& leftover : leftovers) Env::Current()->DeleteFile(leftover);
}

}  // namespace

std::string KnowledgeFile::Encode(const std::string& owner, const FileKnowledge& knowledge) {
  Writer out;
  out.Bytes(kMagic.data(), kMagic.size());
  out.Text(owner);
  const HistorySignature& history = knowledge.history_;
  out.U8(history.valid ? 1 : 0);
  out.Version(history.version);
  out.Bytes(history.header.data(), history.header.size());
  // Only entries that are lasting and have a known verdict are written.
  const auto lasts = [](const VerdictTable::Entry& entry) {
    return entry.lasting && entry.verdict != Verdict::kUnknown;
  };
  uint64_t folders = 0;
  for (const auto& [key, kept] : knowledge.folders_) {
    const std::vector<VerdictTable::Entry>& entries = kept.files.verdicts_.entries();
    // This first pass counts only folders with at least one such entry, matching the folders the
    // second pass writes after skipping empty ones.
    folders += std::any_of(entries.begin(), entries.end(), lasts);
  }
  out.U64(folders);
  for (const auto& [key, kept] : knowledge.folders_) {
    const VerdictTable& verdicts = kept.files.verdicts_;
    const uint64_t count =
        std::count_if(verdicts.entries().begin(), verdicts.entries().end(), lasts);
    if (count == 0) continue;
    out.Text(key.first);
    out.U8(key.second);
    out.U64(count);
    for (const VerdictTable::Entry& entry : verdicts.entries()) {
      if (!lasts(entry)) continue;
      out.Version(entry.version);
      out.U8(static_cast<uint8_t>(entry.verdict));
      if (HasFingerprint(entry.verdict)) {
        out.Bytes(entry.fingerprint.bytes.data(), entry.fingerprint.bytes.size());
      } else {
        out.Text(verdicts.ReasonFor(entry.version.id));
      }
    }
  }
  // The digest covers the magic and everything after it, and is appended as 40 ASCII digits.
  const std::string digest = Sha1Hex(out.out());
  out.Bytes(digest.data(), digest.size());
  return std::move(out.out());
}

bool KnowledgeFile::Decode(std::string_view bytes, const std::string& owner,
                           FileKnowledge* knowledge) {
  if (bytes.size() < kMagic.size() + kDigestSize || !bytes.starts_with(kMagic)) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - kDigestSize);
  // A torn or altered file fails here as a whole, before any field is parsed.
  if (Sha1Hex(body) != bytes.substr(body.size())) return false;
  Reader in(body.substr(kMagic.size()));
  std::string written_for;
  HistorySignature history;
  uint8_t valid = 0;
  uint64_t folder_count = 0;
  // Knowledge written for another owner is not taken.
  if (!in.Text(&written_for) || written_for != owner || !in.U8(&valid) ||
      !in.Version(&history.version) || !in.Bytes(history.header.data(), history.header.size()) ||
      !in.U64(&folder_count)) {
    return false;
  }
  // Any byte other than 1 reads as not valid.
  history.valid = valid == 1;
  // Built aside, and given to knowledge only once every byte has been taken.
  decltype(knowledge->folders_) folders;
  for (uint64_t f = 0; f < folder_count; ++f) {
    std::string path;
    uint8_t kind = 0;
    uint64_t count = 0;
    // The kind must index UploadEndpoints. The count cannot exceed what the remaining bytes could
    // hold: with 410 bytes left, at most 410 / 41 = 10 entries, which bounds the reserve below.
    if (!in.Text(&path) || !in.U8(&kind) || kind >= UploadEndpoints.size() || !in.U64(&count) ||
        count > in.Left() / kSmallestEntry || count >= UINT32_MAX - 1) {
      return false;
    }
    std::vector<VerdictTable::Entry> entries;
    std::map<FileId, std::string> reasons;
    entries.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      VerdictTable::Entry entry;
      uint8_t verdict = 0;
      if (!in.Version(&entry.version) || !in.U8(&verdict)) return false;
      entry.verdict = static_cast<Verdict>(verdict);
      // Everything on disk was written as lasting.
      entry.lasting = true;
      // Only fingerprint verdicts and kMalformed are accepted, and any other verdict byte fails
      // the whole decode.
      if (HasFingerprint(entry.verdict)) {
        if (!in.Bytes(entry.fingerprint.bytes.data(), entry.fingerprint.bytes.size())) return false;
      } else if (entry.verdict == Verdict::kMalformed) {
        std::string reason;
        if (!in.Text(&reason)) return false;
        reasons.emplace(entry.version.id, std::move(reason));
      } else {
        return false;
      }
      entries.push_back(entry);
    }
    // One folder or one file twice is nothing this program wrote.
    auto [it, added] = folders.try_emplace({path, kind});
    if (!added || !it->second.files.verdicts_.Restore(std::move(entries), std::move(reasons))) {
      return false;
    }
  }
  // Bytes left over inside the digest-covered body reject the file.
  if (in.Left() != 0) return false;
  // On every earlier failure, knowledge keeps what it held.
  knowledge->folders_ = std::move(folders);
  knowledge->history_ = history;
  knowledge->written_history_ = history;
  return true;
}

bool KnowledgeFile::Write(const std::string& path, const std::string& owner,
                          const FileKnowledge& knowledge) {
  // Zero from ReplaceFile counts as success.
  return Env::Current()->ReplaceFile(path, Encode(owner, knowledge)) == 0;
}

bool KnowledgeFile::Read(const std::string& path, const std::string& owner,
                         FileKnowledge* knowledge) {
  // Removes temporary files from interrupted writes before reading, so they do not pile up beside
  // the knowledge file.
  RemoveLeftovers(path);
  std::string bytes, reason;
  return ReadWholeFile(path, &bytes, &reason) && Decode(bytes, owner, knowledge);
}

}  // namespace velarix
