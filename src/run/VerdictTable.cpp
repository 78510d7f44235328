/*
 * Keeps per-file verdicts in a dense vector of entries, reached through an open-addressed index of
 * uint32 positions into that vector, with a map of reasons beside it for malformed files. Keep
 * appends to the vector and inserts into the index, and rebuilds the index at double size once it
 * would be more than half full. Find, Keep and Drop mark entries as met by the walk. Drop,
 * ForgetContent and a version mismatch in Find only set kUnknown, and the entry leaves when Sweep
 * compacts the vector at the walk's end and rebuilds the index, since positions shift.
 */
#include "run/VerdictTable.h"

#include <algorithm>
#include <utility>

namespace velarix {

namespace {

// Marks a free index slot. An entry position never reaches it, because Keep stops adding at
// UINT32_MAX - 1 entries.
constexpr uint32_t kEmpty = UINT32_MAX;

// Mixes inode and device into a slot in [0, mask]. mask is the index size minus one, so that size
// must be a power of two.
size_t Slot(const FileId& id, size_t mask) {
  uint64_t h = id.inode * 0x9E3779B97F4A7C15ull ^ (id.device + 0x632BE59BD9B4E019ull);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<size_t>(h) & mask;
}

// The index's size for n entries: a power of two, at most half full.
size_t IndexSizeFor(size_t n) {
  // For example, 100 entries: 128 < 200 doubles to 256. Zero entries still get 128 slots.
  size_t size = 128;
  while (size < n * 2) size *= 2;
  return size;
}

}  // namespace

const VerdictTable::Entry* VerdictTable::Lookup(const FileId& id) const {
  if (index_.empty()) return nullptr;
  const size_t mask = index_.size() - 1;
  // Linear probing wraps through the mask. The loop ends because the index is kept at most half
  // full, so a free slot is reached whenever id is absent.
  for (size_t slot = Slot(id, mask);; slot = (slot + 1) & mask) {
    if (index_[slot] == kEmpty) return nullptr;
    const Entry& entry = entries_[index_[slot]];
    if (entry.version.id == id) return &entry;
  }
}

VerdictTable::Entry* VerdictTable::Lookup(const FileId& id) {
  // Shares the const probe and casts the result back, this object being non-const here.
  return const_cast<Entry*>(std::as_const(*this).Lookup(id));
}

// Reinserts every entry by its vector position. It must run whenever positions shift or the size
// changes, or slots would point at the wrong entries.
void VerdictTable::Rebuild(size_t index_size) {
  index_.assign(index_size, kEmpty);
  const size_t mask = index_size - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t slot = Slot(entries_[i].version.id, mask);
    while (index_[slot] != kEmpty) slot = (slot + 1) & mask;
    index_[slot] = static_cast<uint32_t>(i);
  }
}

Verdict VerdictTable::Find(const FileVersion& version, FingerprintBytes* fingerprint,
                           std::string* reason) {
  Entry* entry = Lookup(version.id);
  if (entry == nullptr) return Verdict::kUnknown;
  // Same file identity but another version: the old verdict no longer holds, so Drop clears it and
  // marks it met, and the entry goes at the next Sweep.
  if (entry->version != version) {
    Drop(version.id);
    return Verdict::kUnknown;
  }
  entry->seen = true;
  *fingerprint = entry->fingerprint;
  if (entry->verdict == Verdict::kMalformed && reason != nullptr) *reason = ReasonFor(version.id);
  return entry->verdict;
}

Verdict VerdictTable::Held(const FileVersion& version) const {
  const Entry* entry = Lookup(version.id);
  return entry != nullptr && entry->version == version ? entry->verdict : Verdict::kUnknown;
}

void VerdictTable::Keep(const Entry& kept, const std::string& reason) {
  const FileId& id = kept.version.id;
  if (kept.verdict == Verdict::kMalformed) {
    // operator[] creates the reason when absent, so a first non-empty reason counts as a change
    // here.
    std::string& held = reasons_[id];
    changed_ |= held != reason;
    held = reason;
  } else if (!reasons_.empty()) {
    reasons_.erase(id);
  }
  Entry* entry = Lookup(id);
  if (entry != nullptr) {
    // seen is left out, since meeting a file is not a change.
    changed_ |= entry->version != kept.version || entry->verdict != kept.verdict ||
                !(entry->fingerprint == kept.fingerprint) || entry->lasting != kept.lasting;
    *entry = kept;
    entry->seen = true;
    return;
  }
  if (entries_.size() >= UINT32_MAX - 1) return;  // more than the index can number
  changed_ = true;
  if (entries_.size() == entries_.capacity()) {
    // Grows by half, starting at 64.
    entries_.reserve(std::max<size_t>(64, entries_.size() + entries_.size() / 2));
  }
  entries_.push_back(kept);
  entries_.back().seen = true;
  // Example: with 128 slots, the 65th entry makes 130 > 128, so the index is rebuilt at 256, which
  // also places the new entry.
  if (entries_.size() * 2 > index_.size()) {
    Rebuild(std::max<size_t>(128, index_.size() * 2));
    return;
  }
  const size_t mask = index_.size() - 1;
  size_t slot = Slot(id, mask);
  while (index_[slot] != kEmpty) slot = (slot + 1) & mask;
  index_[slot] = static_cast<uint32_t>(entries_.size() - 1);
}

void VerdictTable::Drop(const FileId& id) {
  Entry* entry = Lookup(id);
  if (entry == nullptr) return;
  entry->seen = true;
  changed_ |= entry->verdict != Verdict::kUnknown;
  entry->verdict = Verdict::kUnknown;
  if (!reasons_.empty()) reasons_.erase(id);
}

void VerdictTable::Sweep(bool met_every_file) {
  size_t kept = 0;
  for (Entry& entry : entries_) {
    // kUnknown entries left by Drop, ForgetContent and Find go here. Entries the walk did not meet
    // go only when met_every_file is true.
    const bool keep = entry.verdict != Verdict::kUnknown && (entry.seen || !met_every_file);
    // Reset for the next walk on every entry, kept or not.
    entry.seen = false;
    if (keep) entries_[kept++] = entry;
  }
  const bool removed = kept < entries_.size();
  changed_ |= removed;
  entries_.resize(kept);
  // What growth set aside is given back once the walk is over: a steady folder costs its files'
  // entries and an eighth more.
  if (entries_.capacity() > kept + kept / 8 + 64) entries_.shrink_to_fit();
  // With nothing removed, positions are unchanged, so the index and the reasons stay as they are.
  if (!removed) return;
  Rebuild(IndexSizeFor(kept));
  if (index_.capacity() > index_.size()) index_.shrink_to_fit();
  // Drops the reasons of removed files and of files no longer malformed. Lookup here relies on the
  // rebuilt index.
  std::erase_if(reasons_, [this](const auto& kept_reason) {
    const Entry* entry = Lookup(kept_reason.first);
    return entry == nullptr || entry->verdict != Verdict::kMalformed;
  });
}

void VerdictTable::ForgetContent(const FingerprintBytes& fingerprint) {
  for (Entry& entry : entries_) {
    const bool has_content =
        entry.verdict == Verdict::kDelivered || entry.verdict == Verdict::kFingerprint;
    if (has_content && entry.fingerprint == fingerprint) {
      // Only content verdicts carry a fingerprint to match, so malformed entries are untouched. As
      // kUnknown, the entry goes at the next Sweep.
      entry.verdict = Verdict::kUnknown;
      changed_ = true;
    }
  }
}

void VerdictTable::VoidDeliveries() {
  for (Entry& entry : entries_) {
    if (entry.verdict != Verdict::kDelivered) continue;
    entry.verdict = Verdict::kFingerprint;
    changed_ = true;
  }
}

std::string VerdictTable::ReasonFor(const FileId& id) const {
  auto it = reasons_.find(id);
  return it != reasons_.end() ? it->second : std::string();
}

bool VerdictTable::Restore(std::vector<Entry> entries, std::map<FileId, std::string> reasons) {
  std::swap(entries_, entries);
  Rebuild(IndexSizeFor(entries_.size()));
  for (const Entry& entry : entries_) {
    // When a file comes twice, Lookup finds the first of its entries, not this one.
    if (Lookup(entry.version.id) == &entry) continue;
    std::swap(entries_, entries);  // one file twice: the table is as it was
    Rebuild(IndexSizeFor(entries_.size()));
    return false;
  }
  reasons_ = std::move(reasons);
  return true;
}

size_t VerdictTable::MemoryBytes() const {
  size_t bytes = entries_.capacity() * sizeof(Entry) + index_.capacity() * sizeof(uint32_t);
  for (const auto& [id, reason] : reasons_) {
    // Each map node is estimated as its key, four pointers of node overhead and the reason's
    // buffer.
    bytes += sizeof(id) + 4 * sizeof(void*) + reason.capacity();
  }
  return bytes;
}

}  // namespace velarix
