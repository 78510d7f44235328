#include "run/DirectoryMemory.h"

#include <utility>

namespace velarix {

void DirectoryMemory::BeginWalk(bool list_all, bool follow_changes) {
  if (!watch_made_ && follow_changes) {
    watch_ = Env::Current()->WatchDirectories();
    watch_made_ = true;
  }
  gone_through_from_memory_ = false;
  // What changed stays to be listed until a walk lists it, even if this walk ends before. Taken
  // even when everything is to be listed, so that it is not listed again in the next walk.
  std::vector<std::string> changed;
  const bool complete = watch_ != nullptr && watch_->TakeChanged(&changed);
  if (list_all || !follow_changes || !complete) return UnsettleAll();
  for (const std::string& path : changed) Unsettle(path);
}

const std::vector<DirectoryItem>* DirectoryMemory::Reach(const std::string& path,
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

void DirectoryMemory::Listed(const std::string& path, std::vector<DirectoryItem> items,
                             bool trusted) {
  auto it = directories_.find(path);
  if (it == directories_.end()) return;
  Directory& directory = it->second;
  directory.settled = trusted && directory.followed;
  // Only what may be gone through from memory is worth its memory.
  directory.items = directory.settled ? std::move(items) : std::vector<DirectoryItem>();
  directory.items.shrink_to_fit();
}

void DirectoryMemory::EndWalk(bool complete,
                              const std::function<bool(const FileVersion&)>& delivered) {
  for (auto it = directories_.begin(); it != directories_.end();) {
    Directory& directory = it->second;
    if (complete && !directory.reached) {
      if (watch_ != nullptr) watch_->Unwatch(it->first);
      it = directories_.erase(it);
      continue;
    }
    directory.reached = false;
    std::erase_if(directory.items, [&delivered](const DirectoryItem& item) {
      return !item.directory && delivered(item.version);
    });
    ++it;
  }
}

void DirectoryMemory::Unsettle(const std::string& path) {
  if (auto it = directories_.find(path); it != directories_.end()) it->second.settled = false;
}

void DirectoryMemory::UnsettleAll() {
  for (auto& [path, directory] : directories_) directory.settled = false;
}

size_t DirectoryMemory::MemoryBytes() const {
  size_t bytes = 0;
  for (const auto& [path, directory] : directories_) {
    bytes += sizeof(directory) + path.capacity() + 2 * sizeof(void*) +
             directory.items.capacity() * sizeof(DirectoryItem);
    for (const DirectoryItem& item : directory.items) bytes += item.name.capacity();
  }
  return bytes;
}

}  // namespace velarix
