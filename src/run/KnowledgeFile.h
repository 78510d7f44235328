// The knowledge of the watched folders' files kept on disk from one start of the program to the
// next (FileKnowledge::KeepOnDisk), so that a start costs a listing of the folders instead of a
// reading of every file in them.
//
// The file, little-endian: kMagic, the owner it was written for, the history's signature as the
// last run left it, then each watched folder (its path and kind, its files), each file as its
// identity, size, times of last write and change, verdict, and fingerprint (20 bytes) or reason
// for a malformed file; last, the SHA-1 of everything before it, so that a file damaged or cut
// short is never taken for knowledge. 61 bytes a file that has a fingerprint.
#pragma once

#include <string>
#include <string_view>

#include "run/FileKnowledge.h"

namespace velarix {

class KnowledgeFile {
 public:
  // The file's first bytes; the number changes with the layout.
  static constexpr std::string_view kMagic = "VELARIX CONHECIMENTO 1\n";

  // What knowledge holds that lasts until the next start (FolderKnowledge's lasting entries),
  // for owner.
  static std::string Encode(const std::string& owner, const FileKnowledge& knowledge);
  // Gives knowledge, which must hold nothing yet, what bytes hold, when they were written for
  // owner and are whole. Otherwise changes nothing and returns false.
  static bool Decode(std::string_view bytes, const std::string& owner, FileKnowledge* knowledge);

  // Encode, written to path as one step (Env::ReplaceFile): a program ended at any moment
  // leaves either the old file or the new one. False when it cannot be written.
  static bool Write(const std::string& path, const std::string& owner,
                    const FileKnowledge& knowledge);
  // Decode of what path holds; false when it is missing, cannot be read or is not taken. What
  // writes cut short left beside it goes first.
  static bool Read(const std::string& path, const std::string& owner, FileKnowledge* knowledge);
};

}  // namespace velarix
