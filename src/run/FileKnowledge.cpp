#include "run/FileKnowledge.h"

#include <algorithm>

#include "platform/Path.h"
#include "run/KnowledgeFile.h"

namespace velarix {

namespace {

// a - b, or INT64_MIN where that is below what 64 bits hold.
int64_t SaturatingSubtract(int64_t a, int64_t b) { return a < INT64_MIN + b ? INT64_MIN : a - b; }

// Equal as states of the history: two invalid signatures (no history to sign) are the same.
bool SameSignature(const HistorySignature& a, const HistorySignature& b) {
  return a.valid == b.valid && (!a.valid || a == b);
}

}  // namespace

Verdict FolderKnowledge::Find(const FileVersion& version, std::string* fingerprint,
                              std::string* reason) {
  FingerprintBytes kept;
  const Verdict verdict = verdicts_.Find(version, &kept, reason);
  if (verdict == Verdict::kFingerprint) *fingerprint = kept.Hex();
  return verdict;
}

void FolderKnowledge::Learn(const std::string& path, const FileVersion& version, Verdict verdict,
                            const std::string& fingerprint, const std::string& reason) {
  VerdictTable::Entry entry;
  entry.version = version;
  entry.verdict = verdict;
  FileKnowledge::DeviceTrust trust;
  if (verdict != Verdict::kUnknown && owner_ != nullptr) {
    trust = owner_->TrustOf(path, version.id.device);
  }
  entry.lasting = trust.lasting;
  const bool vouched = std::max(version.modified_ns, version.changed_ns) < trust.before;
  const bool needs_fingerprint = verdict == Verdict::kFingerprint || verdict == Verdict::kDelivered;
  if (!vouched ||
      (needs_fingerprint && !FingerprintBytes::FromHex(fingerprint, &entry.fingerprint))) {
    return verdicts_.Drop(version.id);
  }
  verdicts_.Keep(entry, reason);
}

void FolderKnowledge::EndWalk(bool complete) {
  // A walk that went through some directory from memory did not meet the delivered files there.
  verdicts_.Sweep(complete && !directories_.WentThroughAny());
  // Files delivered since the listing need nothing more: only their verdicts are kept.
  directories_.EndWalk(complete, [this](const FileVersion& version) {
    return verdicts_.Held(version) == Verdict::kDelivered;
  });
}

void FolderKnowledge::Forget(const std::string& path, const std::string& fingerprint) {
  if (FingerprintBytes content; FingerprintBytes::FromHex(fingerprint, &content)) {
    verdicts_.ForgetContent(content);
  }
  // The walk forms a file's path by joining its directory's path and its name.
  std::string directory(FolderPart(path));
  if (!directory.empty()) directory.pop_back();
  directories_.Unsettle(directory);
}

void FolderKnowledge::VoidDeliveries() {
  verdicts_.VoidDeliveries();
  directories_.UnsettleAll();
}

void FileKnowledge::KeepOnDisk(std::string path, std::string owner) {
  disk_path_ = std::move(path);
  disk_owner_ = std::move(owner);
}

FileKnowledge FileKnowledge::KeepingNothing() {
  FileKnowledge knowledge;
  knowledge.keeps_ = false;
  return knowledge;
}

void FileKnowledge::BeginRun(const HistorySignature& history) {
  if (!keeps_) return;
  // What an earlier life of the program left is taken up once, before the first run needs it.
  if (!disk_path_.empty() && !std::exchange(read_from_disk_, true) && folders_.empty()) {
    KnowledgeFile::Read(disk_path_, disk_owner_, this);
  }
  if (!(history == history_)) VoidDeliveries();
  history_ = HistorySignature();
  run_start_ns_ = Env::Current()->WallClockNs();
  trust_.clear();
  // The change time of a file just written is a time its file system's clock has reached, which
  // nobody can set: what is older than it by the granularity cannot change unseen.
  FileStatus stamp;
  stamped_ = Env::Current()->StampFile(kClockFile, &stamp) && stamp.kind == EntryKind::kFile;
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
  if (!keeps_) return keeping_nothing_ = FolderKnowledge();
  Kept& kept = folders_[{path, kind}];
  kept.reached = true;
  kept.files.owner_ = this;
  kept.files.directories_.BeginWalk(list_all_, follow_changes_);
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
  if (!keeps_) return;
  if (complete) {
    changed_ |= std::erase_if(folders_, [](const auto& folder) { return !folder.second.reached; });
    if (list_all_) listed_all_at_ns_ = run_start_ns_;
  }
  history_ = history;
  // A run cut short is the program ending: what it learned is written at once.
  const int64_t now = Env::Current()->WallClockNs();
  if (!written_ || !complete || now < written_at_ns_ || now - written_at_ns_ >= kKeepEveryNs) {
    KeepIfChanged();
  }
}

void FileKnowledge::Keep() { KeepIfChanged(); }

void FileKnowledge::KeepIfChanged() {
  if (disk_path_.empty()) return;
  bool changed = changed_ || !SameSignature(history_, written_history_);
  for (const auto& [key, kept] : folders_) changed |= kept.files.verdicts_.changed();
  if (!changed) return;
  // A failure is not tried again before the next turn: the knowledge only saves time.
  written_ = true;
  written_at_ns_ = Env::Current()->WallClockNs();
  if (!KnowledgeFile::Write(disk_path_, disk_owner_, *this)) return;
  changed_ = false;
  for (auto& [key, kept] : folders_) kept.files.verdicts_.ClearChanged();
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
