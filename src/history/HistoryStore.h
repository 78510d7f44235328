// The transmission history: which content (fingerprint) was delivered to which endpoint path.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "config/WatchedFolders.h"
#include "history/Sqlite.h"
#include "platform/Env.h"

namespace velarix {

inline constexpr char kHistoryFileName[] = "historico_transmissao.db";

// Opens the history database file_name, resolved against the current directory. Creates the
// table when the file did not exist or was empty, and converts a table keyed on the fingerprint
// alone to the key (hash, pasta), keeping every row. An empty file is reported to report (which
// may be empty): the files delivered before will be delivered again. Throws DatabaseError; one
// that is Damaged() leaves the file and its write-ahead log as they were found, and is what an
// empty file with committed pages in its log beside it gives.
SqliteConnection AbreHistorico(const std::string& file_name,
                               const std::function<void(const std::string&)>& report = {});

// A name beside file_name (relative to the current directory) that no file has yet, for a
// damaged file put aside: "<file_name>.danificado-<ddmmyyyyhhnnss>", with "-2", "-3"... after it
// should two be put aside in one second.
std::string AsideName(const std::string& file_name);

// What RepairHistory did.
struct HistoryRepair {
  std::string damaged;  // the history's full path
  std::string kept;     // the full path the damaged file was given
  size_t salvaged = 0;  // rows of the fresh history
  // The log line that tells the user.
  std::string Message(const std::string& reason) const;
};

// Puts the damaged history file_name aside as "<file_name>.danificado-<ddmmyyyyhhnnss>" (its
// journal files with it) and builds a fresh history in its place holding every row that can
// still be read from the damaged file's bytes, so that only what could not be read is delivered
// again. Throws DatabaseError when it cannot; the damaged file then stays where it was.
HistoryRepair RepairHistory(const std::string& file_name);

// True when fingerprint was recorded under the endpoint path of kind. Opens and closes
// kHistoryFileName in the current directory. Throws DatabaseError.
bool ConsultaHistorico(const std::string& fingerprint, DocumentKind kind);
// Records fingerprint under the endpoint path of kind, committed before it returns. Throws
// DatabaseError.
void GravaHistorico(const std::string& fingerprint, DocumentKind kind);

// For a reader that is not the agent (the command line): whether file_name (against the current
// directory) records fingerprint under the endpoint path, read without creating, converting or
// changing anything; false when there is no such file. Throws DatabaseError.
bool HistoryHolds(const std::string& fingerprint, const std::string& endpoint,
                  const std::string& file_name = kHistoryFileName);

// The state of a history file as a whole: two signatures are equal only when no one has written,
// replaced or removed the file in between. Besides the file's version it keeps SQLite's header,
// whose change counter every commit in rollback mode moves, so that a change within the file
// system's time granularity shows too.
struct HistorySignature {
  bool valid = false;  // false never equals anything, itself included
  FileVersion version;
  std::array<char, 100> header{};
  bool operator==(const HistorySignature& other) const {
    return valid && other.valid && version == other.version && header == other.header;
  }
};

// The signature of kHistoryFileName in the current directory now. Invalid when the file is
// missing, shorter than a header, cannot be read, or has a journal or write-ahead log beside it
// (whose writes the file itself need not show).
HistorySignature SignHistory();

class HistoryStore;

// A record that the history has made sure it can take, inside a write transaction that stays
// open while the record is pending: Commit writes it, durable when Commit returns; dropped
// without Commit, nothing is written. Empty (false) when there was nothing to record.
class PendingRecord {
 public:
  PendingRecord() = default;
  PendingRecord(PendingRecord&& other) noexcept;
  PendingRecord& operator=(PendingRecord&& other) noexcept;
  ~PendingRecord();

  explicit operator bool() const { return history_ != nullptr; }
  // Writes and commits the record. Throws DatabaseError; nothing is recorded then.
  void Commit();

 private:
  friend class HistoryStore;
  PendingRecord(HistoryStore* history, std::string fingerprint, std::string endpoint)
      : history_(history), fingerprint_(std::move(fingerprint)), endpoint_(std::move(endpoint)) {}
  void Drop() noexcept;

  HistoryStore* history_ = nullptr;
  std::string fingerprint_;
  std::string endpoint_;
};

// The history kept open for one run: its ConsultaHistorico and GravaHistorico behave as the free
// functions of those names, but reuse one connection and its statements for as long as
// kHistoryFileName in the current directory is the same file. Opens nothing until the first
// operation; a file that was removed or replaced, or another current directory, is noticed at the
// next operation, and after a failure the next operation opens afresh (while records are pending,
// only after damage: the connection holds what their commits need). One thread at a time.
//
// Look-ups that follow each other closely share one read transaction, which spares each of them
// taking and dropping the file's lock. It ends at a look-up that finds nothing (an upload is
// likely to follow), before every record, at EndRead, and at the first look-up after
// kReadWindowMs; so another process waits for our lock at most that long plus one file's
// examination, and a lock held by another process still makes a look-up fail at once.
//
// While records are pending, the history holds one write transaction, so no other process can
// keep them from being written; look-ups go on inside it. Each Commit ends it and, while other
// records are still pending, takes it again at once. Each Reserve also makes sure the write-ahead
// log has room on the disk for the commits of every record pending, so that a disk that fills
// meanwhile fails a reservation, not a commit (where the file system lets room allocated ahead
// be written over in place, which copy-on-write ones do not promise).
//
// An empty history file starts afresh and is reported, as what was delivered will be delivered
// again; a missing one is simply created.
//
// Records are written through SQLite's write-ahead log, which makes each durable commit several
// times cheaper than with the rollback journal: the first Reserve of a connection turns it on,
// Close turns it off again. So between runs the file is an ordinary rollback-journal database,
// readable by any SQLite 3 and with no companion files, and a run that only looks up never
// turns it on. A history left in write-ahead mode by a run that did not end (a crash) is taken
// over as it is, and left in the old mode at the end of the next run.
//
// A history file that is no database or whose content is damaged does not stop delivery: the
// operation that meets it repairs it (RepairHistory), reports the repair and goes on.
class HistoryStore {
 public:
  // report receives the log line of each repair, and of an empty history; it may be empty.
  explicit HistoryStore(std::function<void(const std::string&)> report = {});
  ~HistoryStore();  // Close()
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  bool ConsultaHistorico(const std::string& fingerprint, DocumentKind kind);
  // Makes sure the record of fingerprint under kind can be written, inside the write transaction
  // that stays open while records are pending (writing the record and taking it back), so that a
  // history that cannot take it (read-only, full disk, locked) fails here, before anything is
  // sent. Empty when fingerprint is recorded under kind already (by another process since the
  // look-up). Several records may be pending at once; every PendingRecord must be committed or
  // dropped before the history ends. Throws DatabaseError.
  PendingRecord Reserve(const std::string& fingerprint, DocumentKind kind);
  // Reserve and Commit.
  void GravaHistorico(const std::string& fingerprint, DocumentKind kind);
  // Commits record, which this history reserved: the file's delivery, durable when it returns.
  void GravaHistorico(PendingRecord& record);
  // Takes back the record of fingerprint under kind, if there is one, committed when it returns,
  // so that the content is delivered again (the user asked for it). A commit of the store's own,
  // like a record's: it does not count as another's change. Not while records are pending.
  // Throws DatabaseError.
  void Forget(const std::string& fingerprint, DocumentKind kind);
  // Ends the read transaction of the last look-ups, if one is open. Should that fail, the
  // connection is closed instead, which ends it too; the next operation opens afresh.
  void EndRead() noexcept;
  // Ends every transaction, takes the file out of write-ahead mode (whoever put it there), and
  // closes the connection; the next operation opens afresh. Never fails: should the file stay
  // in write-ahead mode, the next run takes it over as it is.
  void Close() noexcept;

  // Starts watching for others' changes: kHistoryFileName as the store should find it at its
  // first open (a run's start: as the last run left it). With an invalid signature, only what
  // happens from the first open on counts.
  void Expect(const HistorySignature& signature);
  // How many times an operation opened kHistoryFileName and found another file than the one
  // opened before (or than Expect's): removed, replaced, or another current directory.
  int FileChanges() const { return file_changes_; }
  // Since Expect, once the store is closed: someone else changed the file, or the store cannot
  // rule it out. That is, it was not as expected at the first open, was replaced or removed,
  // another connection committed to it (SQLite's data_version, which the store's own commits
  // never move), or it had to be opened afresh (after a failure), leaving a time nobody watched.
  bool ChangedByOthers() const { return others_ || file_changes_ > 0; }
  // An operation has opened the file since Expect.
  bool Opened() const { return sessions_ > 0; }
  // The file as the last Close left it: signed while the store could tell that nobody else
  // committed meanwhile, for the next Expect. Invalid when it could not (ChangedByOthers then).
  const HistorySignature& Left() const { return left_; }

  static constexpr int64_t kReadWindowMs = 50;

 private:
  friend class PendingRecord;
  struct Session;
  Session& Current();
  // Runs operation; when it meets a damaged file, repairs the file and runs it once more. Any
  // failure closes the connection, so the next operation opens afresh.
  template <typename Operation>
  auto Repairing(Operation operation) -> decltype(operation());
  void CommitRecord(const std::string& fingerprint, const std::string& endpoint);
  // Takes the write transaction of pending records, unless it is open.
  void BeginWriting(Session& session);
  void DropRecord() noexcept;
  // Notes whether another connection has committed since the session last looked, or that it
  // cannot tell.
  void NoteOthersCommits(Session& session) noexcept;
  // The file's signature as the session sees it, NoteOthersCommits with it: read inside a read
  // transaction, which no other connection's commit can come into, through SQLite's own handle
  // (see SqliteConnection::ReadFileStart). Invalid in write-ahead mode, whose commits the file
  // need not show, for another file than the session's, or beside a journal.
  HistorySignature SignSession(Session& session) noexcept;
  // NoteOthersCommits for the first look after the session's own switch to write-ahead mode,
  // which moves data_version once: another connection's commit before the switch shows as one
  // move more. One made between the switch and this look shows in neither, but stays in the log
  // beside the file, or, from a connection that was the last to leave, was written back into the
  // file, which is no longer as the switch left it (switched, its status then).
  void NoteSwitchToWriteAhead(Session& session, const FileStatus& switched) noexcept;
  // Takes the file out of write-ahead mode (which SQLite allows only while no other connection
  // has it open), looking at others' commits last under the exclusive lock that the switch then
  // keeps: the switch writes every commit in the log back into the file, whoever made it, and
  // would hide one made between that look and the switch. Throws DatabaseError.
  void LeaveWriteAhead(Session& session);

  std::function<void(const std::string&)> report_;
  std::unique_ptr<Session> session_;
  int pending_ = 0;      // records reserved and neither committed nor dropped
  bool opened_ = false;  // last_file_ is known
  FileId last_file_;     // of the session opened last
  int file_changes_ = 0;
  HistorySignature expected_;  // Expect's
  int sessions_ = 0;           // opened since Expect
  bool others_ = false;        // see ChangedByOthers
  HistorySignature left_;      // see Left
};

}  // namespace velarix
