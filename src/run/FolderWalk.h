// One watched folder's walk in a run: what the runs know of the folder's files, the directories
// walked so far, and the files on their way to the portal whose delivery that knowledge is to
// learn. However the walk ends, its end lets go of the history's read window, so that the
// history is not left locked while the next folder is listed, and tells the knowledge whether
// the walk went through the whole tree.
#pragma once

#include <set>
#include <string>
#include <unordered_map>

#include "history/HistoryStore.h"
#include "platform/Env.h"
#include "run/FileKnowledge.h"

namespace velarix {

class FolderWalk {
 public:
  FolderWalk(HistoryStore& history, FolderKnowledge& known) : history_(history), known_(known) {}
  ~FolderWalk() {
    known_.EndWalk(complete_);
    history_.EndRead();
  }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  FolderKnowledge& known() { return known_; }
  // True the first time the walk reaches the directory id: one reached again through a link is
  // not walked again, so links to an ancestor cannot loop and links that meet cannot multiply it.
  bool FirstVisit(const FileId& id) { return walked_.insert(id).second; }
  // The walk went through the whole tree: the files and directories it did not meet are gone.
  void Completed() { complete_ = true; }

  // The file at path, as version when it was read and checked, goes to the portal: its delivery
  // is learned once the portal accepts it (Delivered).
  void Sending(const std::string& path, const FileVersion& version) { sending_[path] = version; }
  // The portal accepted the file at path, with fingerprint, and its record is committed.
  void Delivered(const std::string& path, const std::string& fingerprint) {
    auto it = sending_.find(path);
    if (it == sending_.end()) return;
    known_.Learn(path, it->second, Verdict::kDelivered, fingerprint);
    sending_.erase(it);
  }

 private:
  HistoryStore& history_;
  FolderKnowledge& known_;
  std::set<FileId> walked_;
  std::unordered_map<std::string, FileVersion> sending_;
  bool complete_ = false;
};

}  // namespace velarix
