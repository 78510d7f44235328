#include "run/FileKnowledge.h"

#include <algorithm>

#include "platform/Path.h"
#include "run/KnowledgeFile.h"

namespace velarix {

namespace {

constexpr uint32_t kEmpty = UINT32_MAX;

size_t Slot(const FileId& id, size_t mask) {
  uint64_t h = id.inode * 0x9E3779B97F4A7C15ull ^ (id.device + 0x632BE59BD9B4E019ull);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<size_t>(h) & mask;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 40 lowercase hex digits (CalculaHash's form, which UnpackFingerprint gives back) to 20 bytes;
// false for anything else.
bool PackFingerprint(const std::string& hex, std::array<uint8_t, 20>* bytes) {
  if (hex.size() != 40) return false;
  for (size_t i = 0; i < 20; ++i) {
    const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*bytes)[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// a - b, or INT64_MIN where that is below what 64 bits hold.
int64_t SaturatingSubtract(int64_t a, int64_t b) { return a < INT64_MIN + b ? INT64_MIN : a - b; }

// Equal as states of the history: two invalid signatures (no history to sign) are the same.
bool SameSignature(const HistorySignature& a, const HistorySignature& b) {
  return a.valid == b.valid && (!a.valid || a == b);
}

std::string UnpackFingerprint(const std::array<uint8_t, 20>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(40, '0');
  for (size_t i = 0; i < 20; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return hex;
}

}  // namespace

const FolderKnowledge::Entry* FolderKnowledge::Lookup(const FileId& id) const {
  if (index_.empty()) return nullptr;
  const size_t mask = index_.size() - 1;
  for (size_t slot = Slot(id, mask);; slot = (slot + 1) & mask) {
    if (index_[slot] == kEmpty) return nullptr;
    const Entry& entry = entries_[index_[slot]];
    if (entry.version.id == id) return &entry;
  }
}

void FolderKnowledge::Rebuild(size_t index_size) {
  index_.assign(index_size, kEmpty);
  const size_t mask = index_size - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t slot = Slot(entries_[i].version.id, mask);
    while (index_[slot] != kEmpty) slot = (slot + 1) & mask;
    index_[slot] = static_cast<uint32_t>(i);
  }
}

Verdict FolderKnowledge::Find(const FileVersion& version, std::string* fingerprint,
                              std::string* reason) {
  Entry* entry = Lookup(version.id);
  if (entry == nullptr) return Verdict::kUnknown;
  entry->seen = true;
  if (entry->version != version) {
    if (entry->verdict == Verdict::kMalformed) reasons_.erase(version.id);
    changed_ |= entry->verdict != Verdict::kUnknown;
    entry->verdict = Verdict::kUnknown;
    return Verdict::kUnknown;
  }
  if (entry->verdict == Verdict::kFingerprint) *fingerprint = UnpackFingerprint(entry->fingerprint);
  if (entry->verdict == Verdict::kMalformed && reason != nullptr) {
    auto it = reasons_.find(version.id);
    *reason = it != reasons_.end() ? it->second : std::string();
  }
  return entry->verdict;
}

void FolderKnowledge::Learn(const std::string& path, const FileVersion& version, Verdict verdict,
                            const std::string& fingerprint, const std::string& reason) {
  if (verdict == Verdict::kMalformed) {
    std::string& kept = reasons_[version.id];
    changed_ |= kept != reason;
    kept = reason;
  } else if (!reasons_.empty()) {
    reasons_.erase(version.id);
  }
  LearnVerdict(path, version, verdict, fingerprint);
  // Only a kept verdict keeps its reason.
  if (verdict == Verdict::kMalformed && Held(version) != Verdict::kMalformed) {
    reasons_.erase(version.id);
  }
}

void FolderKnowledge::LearnVerdict(const std::string& path, const FileVersion& version,
                                   Verdict verdict, const std::string& fingerprint) {
  Entry* entry = Lookup(version.id);
  std::array<uint8_t, 20> packed{};
  FileKnowledge::DeviceTrust trust;
  if (verdict != Verdict::kUnknown && owner_ != nullptr) {
    trust = owner_->TrustOf(path, version.id.device);
  }
  const bool vouched = std::max(version.modified_ns, version.changed_ns) < trust.before;
  const bool needs_fingerprint = verdict == Verdict::kFingerprint || verdict == Verdict::kDelivered;
  if (!vouched || (needs_fingerprint && !PackFingerprint(fingerprint, &packed))) {
    if (entry != nullptr) {
      entry->seen = true;
      changed_ |= entry->verdict != Verdict::kUnknown;
      entry->verdict = Verdict::kUnknown;
    }
    return;
  }
  const Entry learned{version, packed, verdict, true, trust.lasting};
  changed_ |= entry == nullptr || entry->version != version || entry->verdict != verdict ||
              entry->fingerprint != packed || entry->lasting != trust.lasting;
  if (entry == nullptr) {
    if (entries_.size() >= UINT32_MAX - 1) return;  // more than the index can number
    if (entries_.size() == entries_.capacity()) {
      entries_.reserve(std::max<size_t>(64, entries_.size() + entries_.size() / 2));
    }
    entries_.push_back(learned);
    if (entries_.size() * 2 > index_.size()) {
      Rebuild(std::max<size_t>(128, index_.size() * 2));
    } else {
      const size_t mask = index_.size() - 1;
      size_t slot = Slot(version.id, mask);
      while (index_[slot] != kEmpty) slot = (slot + 1) & mask;
      index_[slot] = static_cast<uint32_t>(entries_.size() - 1);
    }
    return;
  }
  *entry = learned;
}

Verdict FolderKnowledge::Held(const FileVersion& version) const {
  const Entry* entry = Lookup(version.id);
  return entry != nullptr && entry->version == version ? entry->verdict : Verdict::kUnknown;
}

void FolderKnowledge::BeginWalk(bool list_all, bool follow_changes) {
  if (!watch_made_ && follow_changes) {
    watch_ = Env::Current()->WatchDirectories();
    watch_made_ = true;
  }
  gone_through_from_memory_ = false;
  // What changed stays to be listed until a walk lists it, even if this walk ends before. Taken
  // even when everything is to be listed, so that it is not listed again in the next walk.
  std::vector<std::string> changed;
  const bool complete = watch_ != nullptr && watch_->TakeChanged(&changed);
  if (list_all || !follow_changes || !complete) {
    for (auto& [path, directory] : directories_) directory.settled = false;
    return;
  }
  for (const std::string& path : changed) {
    if (auto it = directories_.find(path); it != directories_.end()) it->second.settled = false;
  }
}

const std::vector<DirectoryItem>* FolderKnowledge::Reach(const std::string& path,
                                                         const FileId& id) {
  Directory& directory = directories_[path];
  directory.reached = true;
  if (directory.settled && directory.id == id) {
    gone_through_from_memory_ = true;
    return &directory.items;
  }
  directory.settled = false;
  directory.items.clear();
  directory.id = id;
  // Followed from before the listing, so that a change made while it is listed shows next time.
  directory.followed = watch_ != nullptr && watch_->Watch(path);
  return nullptr;
}

void FolderKnowledge::Listed(const std::string& path, std::vector<DirectoryItem> items,
                             bool trusted) {
  auto it = directories_.find(path);
  if (it == directories_.end()) return;
  Directory& directory = it->second;
  directory.items = std::move(items);
  directory.items.shrink_to_fit();
  directory.settled = trusted && directory.followed;
}

void FolderKnowledge::EndWalk(bool complete) {
  // A walk that went through some directory from memory did not meet the delivered files there.
  const bool met_every_file = complete && !gone_through_from_memory_;
  for (auto it = directories_.begin(); it != directories_.end();) {
    Directory& directory = it->second;
    if (complete && !directory.reached) {
      if (watch_ != nullptr) watch_->Unwatch(it->first);
      it = directories_.erase(it);
      continue;
    }
    directory.reached = false;
    // Files delivered since the listing need nothing more: only their verdicts are kept.
    std::erase_if(directory.items, [this](const DirectoryItem& item) {
      return !item.directory && Held(item.version) == Verdict::kDelivered;
    });
    ++it;
  }
  size_t kept = 0;
  for (Entry& entry : entries_) {
    const bool keep = entry.verdict != Verdict::kUnknown && (entry.seen || !met_every_file);
    entry.seen = false;
    if (keep) entries_[kept++] = entry;
  }
  const bool removed = kept < entries_.size();
  changed_ |= removed;
  entries_.resize(kept);
  // What growth set aside is given back once the walk is over: a steady folder costs its files'
  // entries and an eighth more.
  if (entries_.capacity() > kept + kept / 8 + 64) entries_.shrink_to_fit();
  if (!removed) return;
  size_t index_size = 128;
  while (index_size < kept * 2) index_size *= 2;
  Rebuild(index_size);
  if (index_.capacity() > index_size) index_.shrink_to_fit();
  std::erase_if(reasons_, [this](const auto& kept_reason) {
    const Entry* entry = Lookup(kept_reason.first);
    return entry == nullptr || entry->verdict != Verdict::kMalformed;
  });
}

void FolderKnowledge::Forget(const std::string& path, const std::string& fingerprint) {
  std::array<uint8_t, 20> packed{};
  if (PackFingerprint(fingerprint, &packed)) {
    for (Entry& entry : entries_) {
      const bool has_content =
          entry.verdict == Verdict::kDelivered || entry.verdict == Verdict::kFingerprint;
      if (has_content && entry.fingerprint == packed) {
        entry.verdict = Verdict::kUnknown;
        changed_ = true;
      }
    }
  }
  // The walk forms a file's path by joining its directory's path and its name.
  std::string directory(FolderPart(path));
  if (!directory.empty()) directory.pop_back();
  if (auto it = directories_.find(directory); it != directories_.end()) it->second.settled = false;
}

void FolderKnowledge::VoidDeliveries() {
  for (Entry& entry : entries_) {
    if (entry.verdict != Verdict::kDelivered) continue;
    entry.verdict = Verdict::kFingerprint;
    changed_ = true;
  }
  // Delivered files are not among what a directory gone through from memory holds.
  for (auto& [path, directory] : directories_) directory.settled = false;
}

size_t FolderKnowledge::MemoryBytes() const {
  size_t bytes = entries_.capacity() * sizeof(Entry) + index_.capacity() * sizeof(uint32_t);
  for (const auto& [path, directory] : directories_) {
    bytes += sizeof(directory) + path.capacity() + 2 * sizeof(void*) +
             directory.items.capacity() * sizeof(DirectoryItem);
    for (const DirectoryItem& item : directory.items) bytes += item.name.capacity();
  }
  for (const auto& [id, reason] : reasons_)
    bytes += sizeof(id) + 4 * sizeof(void*) + reason.capacity();
  return bytes;
}

FileKnowledge::FileKnowledge(std::function<int64_t()> now)
    : now_(std::move(now)), file_system_clocks_(!now_) {
  if (!now_) now_ = [] { return Env::Current()->WallClockNs(); };
}

void FileKnowledge::KeepOnDisk(std::string path, std::string owner) {
  disk_path_ = std::move(path);
  disk_owner_ = std::move(owner);
}

void FileKnowledge::BeginRun(const HistorySignature& history) {
  // What an earlier life of the program left is taken up once, before the first run needs it.
  if (!disk_path_.empty() && !std::exchange(read_from_disk_, true) && folders_.empty()) {
    KnowledgeFile::Read(disk_path_, disk_owner_, this);
  }
  if (!(history == history_)) VoidDeliveries();
  history_ = HistorySignature();
  run_start_ns_ = now_();
  trust_.clear();
  // The change time of a file just written is a time its file system's clock has reached, which
  // nobody can set: what is older than it by the granularity cannot change unseen.
  FileStatus stamp;
  stamped_ = file_system_clocks_ && Env::Current()->StampFile(kClockFile, &stamp) &&
             stamp.kind == EntryKind::kFile;
  if (stamped_) {
    stamp_device_ = stamp.id.device;
    // A file system that keeps no change time (FAT on Windows) gives none: its write time then.
    stamp_ns_ = stamp.changed_ns > 0 ? stamp.changed_ns : stamp.modified_ns;
  }
  // A clock set back counts as the time having run out.
  list_all_ = listed_all_at_ns_ == INT64_MIN || run_start_ns_ < listed_all_at_ns_ ||
              run_start_ns_ - listed_all_at_ns_ >= kListAllEveryNs;
  for (auto& [key, kept] : folders_) kept.reached = false;
}

FolderKnowledge& FileKnowledge::Folder(const std::string& path, DocumentKind kind) {
  Kept& kept = folders_[{path, kind}];
  kept.reached = true;
  kept.files.owner_ = this;
  kept.files.BeginWalk(list_all_, follow_changes_);
  return kept.files;
}

const FileKnowledge::DeviceTrust& FileKnowledge::TrustOf(const std::string& path, uint64_t device) {
  auto [it, added] = trust_.try_emplace(device);
  DeviceTrust& trust = it->second;
  // Elsewhere others write unseen, and times come from another clock.
  if (!added || !Env::Current()->LocalFileSystem(path)) return trust;
  const int64_t now = stamped_ && device == stamp_device_ ? stamp_ns_ : run_start_ns_;
  trust.before = SaturatingSubtract(now, kGranularityNs);
  trust.lasting = !disk_path_.empty() && Env::Current()->KeepsFileIdentities(path);
  return trust;
}

void FileKnowledge::VoidDeliveries() {
  for (auto& [key, kept] : folders_) kept.files.VoidDeliveries();
}

void FileKnowledge::Forget(const std::string& path, const std::string& fingerprint) {
  for (auto& [key, kept] : folders_) kept.files.Forget(path, fingerprint);
}

void FileKnowledge::EndRun(const HistorySignature& history, bool complete) {
  if (complete) {
    changed_ |= std::erase_if(folders_, [](const auto& folder) { return !folder.second.reached; });
    if (list_all_) listed_all_at_ns_ = run_start_ns_;
  }
  history_ = history;
  // A run cut short is the program ending: what it learned is written at once.
  const int64_t now = now_();
  if (!written_ || !complete || now < written_at_ns_ || now - written_at_ns_ >= kKeepEveryNs) {
    KeepIfChanged();
  }
}

void FileKnowledge::Keep() { KeepIfChanged(); }

void FileKnowledge::KeepIfChanged() {
  if (disk_path_.empty()) return;
  bool changed = changed_ || !SameSignature(history_, written_history_);
  for (const auto& [key, kept] : folders_) changed |= kept.files.changed_;
  if (!changed) return;
  // A failure is not tried again before the next turn: the knowledge only saves time.
  written_ = true;
  written_at_ns_ = now_();
  if (!KnowledgeFile::Write(disk_path_, disk_owner_, *this)) return;
  changed_ = false;
  for (auto& [key, kept] : folders_) kept.files.changed_ = false;
  written_history_ = history_;
}

size_t FileKnowledge::Files() const {
  size_t files = 0;
  for (const auto& [key, kept] : folders_) files += kept.files.size();
  return files;
}

size_t FileKnowledge::MemoryBytes() const {
  size_t bytes = 0;
  for (const auto& [key, kept] : folders_) bytes += kept.files.MemoryBytes();
  return bytes;
}

}  // namespace velarix
