// What runs learned about the files of the watched folders, kept while the program runs and
// from one start to the next (KnowledgeFile), so that a run reads only what is new or changed
// since it was examined.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/WatchedFolders.h"
#include "history/HistoryStore.h"
#include "platform/Env.h"
#include "run/DirectoryMemory.h"
#include "run/VerdictTable.h"

namespace velarix {

class FileKnowledge;

// What runs learned of the files of one watched folder (its path and kind): the verdicts
// (VerdictTable), kept only where they can be trusted, and where the system reports changes, the
// folder's directories (DirectoryMemory). One that belongs to no FileKnowledge (default-made)
// keeps nothing: every file is examined and every directory listed.
class FolderKnowledge {
 public:
  // The verdict that still holds for version: the kept one when the file is the same version as
  // when it was examined, kUnknown otherwise (and what was kept for the file is forgotten then).
  // *fingerprint is set for kFingerprint only: a delivered file needs nothing more. *reason (when
  // given) is set for kMalformed: why the file failed the check, as Learn was told.
  Verdict Find(const FileVersion& version, std::string* fingerprint, std::string* reason = nullptr);
  // Keeps verdict for version, the file at path, unless the file's system cannot vouch that every
  // later change to it shows in its version (see FileKnowledge); then forgets the file instead.
  // fingerprint is CalculaHash's (40 hex digits), empty for kMalformed; reason, for kMalformed
  // only, why the file failed. The caller makes sure that no other process was writing the file
  // when the verdict was made (FileReading::unwritten).
  void Learn(const std::string& path, const FileVersion& version, Verdict verdict,
             const std::string& fingerprint = {}, const std::string& reason = {});
  // The verdict kept for version, as Find gives it, but changing nothing.
  Verdict Held(const FileVersion& version) const { return verdicts_.Held(version); }

  // As DirectoryMemory's: what the walk must go through in the directory at path instead of
  // listing it, or nullptr; and what its listing found.
  const std::vector<DirectoryItem>* Reach(const std::string& path, const FileId& id) {
    return directories_.Reach(path, id);
  }
  void Listed(const std::string& path, std::vector<DirectoryItem> items, bool trusted) {
    directories_.Listed(path, std::move(items), trusted);
  }

  // The walk of the folder has ended: with complete, files and directories it did not meet are
  // gone (or out of reach) and are forgotten.
  void EndWalk(bool complete);

  // The delivery of fingerprint, the content of the file at path, is to be made again: the
  // files with that content are to be examined afresh, and the directory that holds path is to
  // be listed, as delivered files are not among what it is gone through from memory for.
  void Forget(const std::string& path, const std::string& fingerprint);

  size_t size() const { return verdicts_.size(); }
  size_t MemoryBytes() const { return verdicts_.MemoryBytes() + directories_.MemoryBytes(); }

 private:
  friend class FileKnowledge;
  friend class KnowledgeFile;
  // Every "delivered" verdict stops holding, and every directory is to be listed, as delivered
  // files are not among what one is gone through from memory for.
  void VoidDeliveries();

  FileKnowledge* owner_ = nullptr;  // set as each walk begins (FileKnowledge::Folder)
  VerdictTable verdicts_;
  DirectoryMemory directories_;
};

// The knowledge of every watched folder, for the program's life and, kept on disk (KeepOnDisk),
// from one start to the next; one run at a time uses it. Whoever creates the runs owns it and
// hands each run a pointer.
//
// Why it can be trusted: a verdict is kept with the file's identity, size and times of last
// write and change as they were before the file was read, so any change to the file afterwards
// shows as another version, as long as three things hold. No other process was writing the file
// when it was read: a writer through a memory mapping changes the content without moving the
// times (FileReading::unwritten). The file system stamps every change with this computer's clock
// and reports it (Env::LocalFileSystem): on a network share or a FUSE folder nothing is kept. And
// no change can fall within the file system's time granularity of the run's start: a file whose
// times are not 2 s older than the run's start, as the file system's own clock tells it, is not
// kept. That clock is read at each run's start from a file of the agent's own (kClockFile, in the
// current directory, beside the history), so on its file system a clock of this computer's that
// runs ahead of the file system's can never make a fresh file look old; on any other local file
// system, this computer's clock is the one that stamps the files.
//
// A "delivered" verdict is only learned from the history (a record found or committed), and holds
// only while the history file is the one this program left: any difference in its identity,
// size, times or header at a run's start, a repair, the file replaced or another program's commit
// during a run, voids every such verdict (the fingerprints stay, and cost one look-up each to
// confirm).
//
// A directory is gone through from memory only when the system followed it since before it was
// listed in full (on a local file system: not a network share, where others write unseen), every
// file in it has one name and a kept verdict, no change to it was reported since, it is the same
// directory, and no "delivered" verdict was voided since. Once every kListAllEveryNs, every
// directory is listed anyway, so that even a change no report showed (a file written through a
// memory mapping, or through a hard link made after its directory was listed) is met within that
// time. Every directory's identity is still looked at in every run, so a directory replaced, or a
// file system mounted over it, is listed at once.
//
// Across a restart one more thing must hold: the file system keeps each file's number and change
// time from one mount to the next (Env::KeepsFileIdentities), so that a file found again with
// the same version is the same file, unchanged; only those verdicts are written. What the system
// could not report while the program was stopped is never trusted: the first run after a start
// lists every directory (list_all_ starts true).
class FileKnowledge {
 public:
  // The knowledge goes by Env's clocks: this computer's (Env::WallClockNs) and, where it can be
  // read (Env::StampFile), each file system's own.
  FileKnowledge() = default;
  // Knowledge that keeps nothing: the runs it serves examine every file and list every
  // directory, as runs with no knowledge at all would.
  static FileKnowledge KeepingNothing();

  // Times are trusted this long before a run's start: enough for FAT's 2 s.
  static constexpr int64_t kGranularityNs = 2'000'000'000;
  // Written at each run's start, in the current directory, to read the file system's time.
  static constexpr char kClockFile[] = ".velarix-relogio";
  // Every directory is listed at least this often, changes reported or not.
  static constexpr int64_t kListAllEveryNs = 600'000'000'000;

  // Keeps the knowledge in the file at path (relative to the current directory, as the history
  // is) from one start of the program to the next: read as the first run begins, written
  // (KnowledgeFile) when it changed as a run ends, at most once every kKeepEveryNs while runs
  // go on, and by Keep. Only what stays true while the program is not running is written:
  // verdicts on file systems that keep their files' identities (Env::KeepsFileIdentities), with
  // the history's signature that the "delivered" ones hold for. owner names what the knowledge
  // belongs to (the program's version, its settings, the history's folder): a file written for
  // another owner, damaged or unreadable, is ignored whole, and the first run examines every
  // file. Nothing is kept on disk unless this is called, before the first run.
  void KeepOnDisk(std::string path, std::string owner);
  // Written where it is kept, now, when it changed since it was last written: no run may be in
  // progress. For the program's end.
  void Keep();

  // The knowledge's file beside the history.
  static constexpr char kKnowledgeFile[] = ".velarix-conhecimento";
  // While runs go on, what changed is written at most this often: a program killed in between
  // costs the next start a look-up in the history for each file delivered (see BeginRun), never
  // a read.
  static constexpr int64_t kKeepEveryNs = 300'000'000'000;

  // With follow false, no directory is gone through from memory: every run lists every directory
  // (for measuring). True by default.
  void FollowChanges(bool follow) { follow_changes_ = follow; }

  // A run begins; history is the history file's state now. Every "delivered" verdict is voided
  // unless history equals what EndRun was given at the end of the previous run.
  void BeginRun(const HistorySignature& history);
  // The folder at path, watched for kind, as the run in progress reaches it.
  FolderKnowledge& Folder(const std::string& path, DocumentKind kind);
  // Every "delivered" verdict stops holding: the history is not the one they were learned from.
  void VoidDeliveries();
  // FolderKnowledge::Forget in every folder: a record of the history taken back by the run
  // itself, which voids nothing else.
  void Forget(const std::string& path, const std::string& fingerprint);
  // The run ended as it should, leaving the history as history describes it. With complete (the
  // run went through every watched folder), folders it did not reach (no longer in the settings,
  // or missing) are forgotten.
  void EndRun(const HistorySignature& history, bool complete);

  size_t Files() const;
  size_t MemoryBytes() const;

 private:
  friend class FolderKnowledge;
  friend class KnowledgeFile;
  // What the run in progress trusts of the files of one device.
  struct DeviceTrust {
    // A file's verdict is kept only when its times are older than this; INT64_MIN on a file
    // system that cannot vouch for any.
    int64_t before = INT64_MIN;
    bool lasting = false;  // and kept on disk (Env::KeepsFileIdentities)
  };
  // For the files of device, the one at path among them.
  const DeviceTrust& TrustOf(const std::string& path, uint64_t device);
  // Writes the knowledge where it is kept when it changed since it was last written.
  void KeepIfChanged();

  bool keeps_ = true;                // see KeepingNothing
  FolderKnowledge keeping_nothing_;  // what Folder gives when keeps_ is false
  bool follow_changes_ = true;
  bool list_all_ = true;                  // in the run in progress
  int64_t listed_all_at_ns_ = INT64_MIN;  // start of the last complete run that did
  int64_t run_start_ns_ = 0;
  // The time kClockFile's file system gave it as the run in progress began, when it could.
  bool stamped_ = false;
  uint64_t stamp_device_ = 0;
  int64_t stamp_ns_ = 0;
  std::unordered_map<uint64_t, DeviceTrust> trust_;  // by device, for the run in progress
  HistorySignature history_;  // as the last run that ended left it; invalid during a run
  // Where the knowledge is kept between the program's starts (KeepOnDisk), and how it stands.
  std::string disk_path_;
  std::string disk_owner_;
  bool read_from_disk_ = false;  // tried, as the first run began
  bool changed_ = false;         // since last written, besides the folders' own changes
  bool written_ = false;         // at least once in this program's life
  int64_t written_at_ns_ = 0;
  HistorySignature written_history_;
  struct Kept {
    FolderKnowledge files;
    bool reached = false;  // by the run in progress
  };
  std::map<std::pair<std::string, DocumentKind>, Kept> folders_;
};

}  // namespace velarix
