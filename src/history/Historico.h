// The transmission history: which content (fingerprint) was delivered to which endpoint path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/WatchedFolders.h"
#include "history/Sqlite.h"

namespace velarix {

inline constexpr char kHistoryFileName[] = "historico_transmissao.db";

// Opens the history database file_name, resolved against the current directory. Creates the
// table when the file did not exist or was empty, and converts a table keyed on the fingerprint
// alone to the key (hash, pasta), keeping every row. Throws DatabaseError.
SqliteConnection AbreHistorico(const std::string& file_name);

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

// True when hash was recorded under the endpoint path of kind. Opens and closes
// kHistoryFileName in the current directory. Throws DatabaseError.
bool ConsultaHistorico(const std::string& hash, DocumentKind kind);
// Records hash under the endpoint path of kind, committed before it returns. Throws
// DatabaseError.
void GravaHistorico(const std::string& hash, DocumentKind kind);

class THistorico;

// A record written inside a write transaction that is still open: Commit makes it durable;
// dropped without Commit, it is rolled back. Empty (false) when there was nothing to record.
class PendingRecord {
 public:
  PendingRecord() = default;
  PendingRecord(PendingRecord&& other) noexcept;
  PendingRecord& operator=(PendingRecord&& other) noexcept;
  ~PendingRecord();

  explicit operator bool() const { return history_ != nullptr; }
  // Commits the record, durable when it returns. Throws DatabaseError; the record is then
  // rolled back.
  void Commit();

 private:
  friend class THistorico;
  explicit PendingRecord(THistorico* history) : history_(history) {}
  void Drop() noexcept;

  THistorico* history_ = nullptr;
};

// The history kept open for one run: Consulta and Grava behave as ConsultaHistorico and
// GravaHistorico, but reuse one connection and its statements for as long as kHistoryFileName in
// the current directory is the same file. Opens nothing until the first operation; a file that
// was removed or replaced, or another current directory, is noticed at the next operation, and
// after a failure the next operation opens afresh. One thread at a time.
//
// Look-ups that follow each other closely share one read transaction, which spares each of them
// taking and dropping the file's lock. It ends at a look-up that finds nothing (an upload is
// likely to follow), before every record, at EndRead, and at the first look-up after
// kReadWindowMs; so another process waits for our lock at most that long plus one file's
// examination, and a lock held by another process still makes a look-up fail at once.
//
// A history file that is no database or whose content is damaged does not stop delivery: the
// operation that meets it repairs it (RepairHistory), reports the repair and goes on.
class THistorico {
 public:
  // report receives the log line of each repair; it may be empty.
  explicit THistorico(std::function<void(const std::string&)> report = {});
  ~THistorico();
  THistorico(const THistorico&) = delete;
  THistorico& operator=(const THistorico&) = delete;

  bool Consulta(const std::string& hash, DocumentKind kind);
  // Opens a write transaction and writes the record of hash under kind inside it, so that a
  // history that cannot take the record (read-only, full disk, locked) fails here, before
  // anything is sent. Empty when another process recorded it since the look-up. No other
  // operation of this history until the record is committed or dropped. Throws DatabaseError.
  PendingRecord Reserve(const std::string& hash, DocumentKind kind);
  // Reserve and Commit.
  void Grava(const std::string& hash, DocumentKind kind);
  // Ends the read transaction of the last look-ups, if one is open. Should that fail, the
  // connection is closed instead, which ends it too; the next operation opens afresh.
  void EndRead() noexcept;

  static constexpr int64_t kReadWindowMs = 50;

 private:
  friend class PendingRecord;
  struct Session;
  Session& Current();
  // Runs operation; when it meets a damaged file, repairs the file and runs it once more. Any
  // failure closes the connection, so the next operation opens afresh.
  template <typename Operation>
  auto Repairing(Operation operation) -> decltype(operation());

  std::function<void(const std::string&)> report_;
  std::unique_ptr<Session> session_;
};

}  // namespace velarix
