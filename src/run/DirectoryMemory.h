// What a watched folder's walk must go through in the directories that did not change since they
// were listed, with the system's reports of changes behind it (DirectoryWatch): a directory that
// did not change since it was listed in full is gone through from memory, its subdirectories and
// the few files that call for more than passing over, and is not listed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Env.h"

namespace velarix {

// What a walk must go through in a directory that has not changed since it was listed: one of its
// subdirectories, or a file whose verdict calls for more than passing it over (malformed, or not
// known to be delivered), in the listing's order.
struct DirectoryItem {
  std::string name;
  bool directory = false;
  FileVersion version;  // of a file
};

class DirectoryMemory {
 public:
  // A walk begins: directories reported changed since the last walk began are to be listed; with
  // list_all (or when changes were lost, or follow_changes is false), every directory is. The
  // system's reports are asked for at the first walk with follow_changes.
  void BeginWalk(bool list_all, bool follow_changes);
  // The walk reaches the directory at path (identity id). When nothing in it changed since it was
  // last listed in full, returns what the walk must go through there instead of listing it.
  // Otherwise returns nullptr, and the directory is to be listed: changes to it from now on show
  // at the next walk.
  const std::vector<DirectoryItem>* Reach(const std::string& path, const FileId& id);
  // The listing of the directory Reach was last given path for went through every entry. With
  // trusted (every file listed was described, has this one name and keeps its verdict), it may be
  // gone through from memory, as items, until it changes.
  void Listed(const std::string& path, std::vector<DirectoryItem> items, bool trusted);
  // Whether the walk in progress went through any directory from memory.
  bool WentThroughAny() const { return gone_through_from_memory_; }
  // The walk ended: with complete, directories it did not reach are gone (or out of reach) and
  // are forgotten. Files now delivered (as delivered tells) leave what is kept of each directory.
  void EndWalk(bool complete, const std::function<bool(const FileVersion&)>& delivered);
  // The directory at path is to be listed at the next walk; UnsettleAll, every directory.
  void Unsettle(const std::string& path);
  void UnsettleAll();

  size_t MemoryBytes() const;

 private:
  struct Directory {
    FileId id;
    bool followed = false;  // by watch_, since before its last listing
    bool settled = false;   // may be gone through from memory while it does not change
    bool reached = false;   // by the walk in progress
    std::vector<DirectoryItem> items;
  };

  std::unique_ptr<DirectoryWatch> watch_;  // nullptr where changes are not followed
  bool watch_made_ = false;
  bool gone_through_from_memory_ = false;  // some directory, in the walk in progress
  std::unordered_map<std::string, Directory> directories_;
};

}  // namespace velarix
