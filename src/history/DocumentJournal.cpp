/*
 * Keeps a SQLite journal of deliveries, waiting documents, malformed files and kept values, and
 * opens it lazily through Current: each call re-stats the file name and reopens when the file
 * changed, creating the schema or refusing a foreign or other-version file. Writers run each
 * operation inside Recovering and readers inside Reading. A writer that meets a damaged file has
 * SetAside rename it with its companion files, then runs the operation once more on a fresh file
 * and sets the flag that TakeFresh hands out once. Deliveries count as confirmed up to the id
 * stored under confirmed_through in state: AddDelivery writes unconfirmed rows, ConfirmDeliveries
 * or ConfirmPending move the mark, and the listing methods filter on it. A process-wide flag lets
 * NoteJournalFailure log once until NoteJournalWorks clears it.
 */
#include "history/DocumentJournal.h"

#include <atomic>
#include <mutex>

#include "history/HistoryStore.h"
#include "log/Log.h"
#include "platform/Error.h"
#include "platform/Path.h"

namespace velarix {
namespace {

// "Vxj1": a journal of this program, whatever its version.
constexpr int64_t kApplicationId = 0x56786A31;
// Stored as user_version; Current refuses a file whose version differs as damage, so a writer sets
// that file aside.
constexpr int64_t kVersion = 1;
// A writer waits this long for another's commit (the run's and the controller's never overlap
// for long; the command line only reads).
constexpr int kBusyMs = 5000;
constexpr int kCheckpointPages = 10000;

// Deletes the rows of table (waiting or malformed) whose row and path are in gone.
void DropEach(SqliteConnection& db, const std::string& table,
              const std::vector<std::pair<int, std::string>>& gone) {
  // Prepared once and Reset after each Step so the next pair can be bound; table is pasted into
  // the SQL, so it must be one of the fixed names the callers pass. A pair with no matching row
  // deletes nothing.
  SqliteStatement drop(db, "DELETE FROM " + table + " WHERE row = :row AND path = :path");
  for (const auto& [row, path] : gone) {
    drop.BindInt64(":row", row);
    drop.BindText(":path", path);
    drop.Step();
    drop.Reset();
  }
}

// The deliveries id is an INTEGER PRIMARY KEY, so it is the rowid and AddDelivery's
// LastInsertRowid is the id. The waiting and malformed tables are keyed by (row, path), which lets
// INSERT OR REPLACE in Apply update an entry in place. resent_ms defaults to 0 because AddDelivery
// never sets it.
constexpr char kSchema[] =
    "CREATE TABLE deliveries(id INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, row INTEGER NOT NULL,"
    " endpoint TEXT NOT NULL, path TEXT NOT NULL, fingerprint TEXT NOT NULL,"
    " access_key TEXT NOT NULL, resent_ms INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE waiting(row INTEGER NOT NULL, path TEXT NOT NULL, endpoint TEXT NOT NULL,"
    " fingerprint TEXT NOT NULL, access_key TEXT NOT NULL, failure INTEGER NOT NULL,"
    " status INTEGER NOT NULL, detail TEXT NOT NULL, reason TEXT NOT NULL,"
    " since_ms INTEGER NOT NULL, tries INTEGER NOT NULL, last_try_ms INTEGER NOT NULL,"
    " PRIMARY KEY(row, path));"
    "CREATE TABLE malformed(row INTEGER NOT NULL, path TEXT NOT NULL, reason TEXT NOT NULL,"
    " since_ms INTEGER NOT NULL, PRIMARY KEY(row, path));"
    "CREATE TABLE state(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// The deliveries up to this id are confirmed (kept in state).
constexpr char kConfirmedThrough[] = "confirmed_through";
// Order matters: ReadDelivery reads these columns by position, 0 for id through 7 for resent_ms.
constexpr char kDeliveryColumns[] =
    "id, at_ms, row, endpoint, path, fingerprint, access_key, resent_ms";

// SQLite's write-ahead log, shared-memory index and rollback journal beside the file; SetAside
// moves each one that exists, so they stay with the damaged file rather than beside the new one.
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

// Expects a row selected with kDeliveryColumns; row is narrowed from 64 bits to int.
JournalDelivery ReadDelivery(const SqliteStatement& row) {
  JournalDelivery delivery;
  delivery.id = row.ColumnInt64(0);
  delivery.at_ms = row.ColumnInt64(1);
  delivery.row = static_cast<int>(row.ColumnInt64(2));
  delivery.endpoint = row.ColumnText(3);
  delivery.path = row.ColumnText(4);
  delivery.fingerprint = row.ColumnText(5);
  delivery.access_key = row.ColumnText(6);
  delivery.resent_ms = row.ColumnInt64(7);
  return delivery;
}

// Scoped write transaction: BEGIN IMMEDIATE takes the write lock at the start, so a second writer
// waits its busy timeout there instead of failing midway. If Commit is not reached because a
// statement threw, the destructor rolls back, so the changes land all or none.
class Transaction {
 public:
  explicit Transaction(SqliteConnection& db) : db_(db) { db_.Execute("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!committed_) db_.Rollback();
  }
  void Commit() {
    // committed_ is set only after COMMIT succeeds; if COMMIT throws, the destructor still rolls
    // back.
    db_.Execute("COMMIT");
    committed_ = true;
  }

 private:
  SqliteConnection& db_;
  bool committed_ = false;
};

// Shared by every journal in the process: true once a failure has been logged, so later failures
// stay silent until NoteJournalWorks clears it.
std::atomic<bool> failure_logged{false};

}  // namespace

// Everything tied to one opened file: Current replaces the whole Session when the file changes,
// which also discards the insert statement prepared on the old connection.
struct DocumentJournal::Session {
  explicit Session(SqliteConnection connection) : db(std::move(connection)) {}
  SqliteConnection db;  // declared first: outlives its statements
  // Identity of the file as opened; Current compares it with a fresh Stat to notice a file that
  // was replaced or recreated.
  FileId file;
  // Prepared by the first AddDelivery on this connection and reused by the ones after it.
  std::unique_ptr<SqliteStatement> add;
};

DocumentJournal::DocumentJournal(Access access, std::function<void(const std::string&)> report,
                                 std::string file_name)
    : access_(access), report_(std::move(report)), file_name_(std::move(file_name)) {}

DocumentJournal::~DocumentJournal() = default;

// Returns the flag and clears it, so only the first call after a creation sees true.
bool DocumentJournal::TakeFresh() { return std::exchange(fresh_, false); }

std::string DocumentJournal::FilePath() const {
  // With no session, the name is resolved now, so the result follows any later change of the
  // current directory.
  return session_ != nullptr ? session_->db.FilePath() : AbsolutePath(file_name_);
}

// Example: the file was removed and recreated by another process. Its id no longer matches, so the
// old session is dropped; a writer then opens the new file, while a reader that finds no file gets
// nullptr.
DocumentJournal::Session* DocumentJournal::Current() {
  Env* env = Env::Current();
  FileStatus status;
  const bool exists = env->Stat(file_name_, &status);
  if (session_ != nullptr && exists && status.id == session_->file) return session_.get();
  session_.reset();
  // Only a reader stops here; a writer opens with kCreate, which makes the file.
  if (!exists && access_ == Access::kRead) return nullptr;
  auto session = std::make_unique<Session>(
      SqliteConnection(file_name_, access_ == Access::kRead ? SqliteConnection::Open::kReadOnly
                                                            : SqliteConnection::Open::kCreate));
  SqliteConnection& db = session->db;
  // Set before the first query, so a file locked by another writer's commit makes these reads wait
  // up to kBusyMs rather than fail at once.
  db.SetBusyTimeout(kBusyMs);
  // Reading the header is where SQLite finds a file that is no database.
  const int64_t application_id = std::stoll(db.QueryText("PRAGMA application_id"));
  const bool no_tables = db.QueryText("SELECT count(*) FROM sqlite_master") == "0";
  // A zero id with no tables means nothing was written yet, including a creation that failed
  // before its COMMIT. A reader never creates, so for a reader such a file falls to the next
  // branch and is refused.
  if (application_id == 0 && no_tables && access_ == Access::kWrite) {
    // A new file, or one left empty by a creation that did not finish.
    db.Execute("PRAGMA journal_mode=WAL");
    // Tables, application id and version commit together, so a crash leaves either the whole
    // schema or an empty file that the test above recognises next time.
    db.Execute(std::string("BEGIN IMMEDIATE;") + kSchema +
               "PRAGMA application_id=" + std::to_string(kApplicationId) +
               ";PRAGMA user_version=" + std::to_string(kVersion) + ";COMMIT;");
    // Tells TakeFresh's caller that the lists start empty and must be written whole.
    fresh_ = true;
  } else if (application_id != kApplicationId) {
    // Thrown as damage so that Recovering, for a writer, sets the file aside and starts afresh.
    throw DatabaseError::Damage("o arquivo não é a situação dos documentos do Velarix");
  } else if (std::stoll(db.QueryText("PRAGMA user_version")) != kVersion) {
    throw DatabaseError::Damage("o arquivo é de outra versão do Velarix");
  } else if (access_ == Access::kWrite) {
    db.Execute("PRAGMA journal_mode=WAL");
  }
  // A commit reaches the system at once and the disk when the system writes it back: a crash of
  // the program loses nothing, and a delivery costs no wait for the disk. Only a checkpoint waits
  // for it: one every 10,000 pages of the log (about 40 MB, some 5,000 deliveries), not SQLite's
  // 1,000, keeps a first run of a large archive within a few percent of one without the journal.
  if (access_ == Access::kWrite) {
    db.Execute("PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=" +
               std::to_string(kCheckpointPages));
  }
  // Stat again after opening, because with kCreate the file may not have existed at the first
  // Stat.
  if (env->Stat(file_name_, &status)) session->file = status.id;
  session_ = std::move(session);
  return session_.get();
}

DocumentJournal::Session& DocumentJournal::Writable() {
  Session* session = Current();
  // Current returns nullptr only for a reader whose file is missing, so a read-access journal
  // calling a writing method throws here.
  if (session == nullptr) throw DatabaseError("A situação dos documentos não existe");
  return *session;
}

void DocumentJournal::SetAside(const std::string& reason) {
  Env* env = Env::Current();
  // The connection is closed first, so no open handle still refers to the file being renamed.
  session_.reset();
  const std::string full = AbsolutePath(file_name_);
  const std::string aside = AsideName(file_name_);
  // Failing to move the damaged file ends the operation: without the rename, a fresh start would
  // reopen the same file.
  if (int error = env->RenameFile(file_name_, aside); error != 0) {
    throw DatabaseError("Não é possível pôr de lado a situação dos documentos " + full + ": " +
                        SystemErrorText(error));
  }
  // Companion renames are best effort: a missing companion is skipped and a failed rename is not
  // reported.
  for (const char* suffix : kCompanionSuffixes) {
    FileStatus status;
    if (env->Stat(file_name_ + suffix, &status))
      env->RenameFile(file_name_ + suffix, aside + suffix);
  }
  // report is optional; the message names both paths so the user can find the damaged copy.
  if (report_) {
    report_("SITUAÇÃO DOS DOCUMENTOS DANIFICADA: " + full + " (" + reason + "). GUARDADA COMO " +
            AbsolutePath(aside) + "; RECOMEÇADA.");
  }
}

template <typename Result, typename Operation>
Result DocumentJournal::Reading(Result none, Operation operation) {
  // A writer reads through Recovering too, so a damaged file met while reading is also set aside;
  // none is never returned then.
  if (access_ == Access::kWrite) return Recovering(operation);
  Session* session = Current();
  // A reader with no file gets none, for example an empty vector, instead of an error.
  if (session == nullptr) return none;
  return operation(*session);
}

template <typename Operation>
auto DocumentJournal::Recovering(Operation operation)
    -> decltype(operation(std::declval<Session&>())) {
  // At most two runs: a damaged file met by a writer is set aside, and the operation reruns on the
  // fresh file that Writable creates; any error from that second run propagates. Each operation
  // reruns from its start, so each must be safe to repeat.
  try {
    return operation(Writable());
  } catch (const DatabaseError& e) {
    // The session is dropped on every database error, so the next call reopens and re-checks the
    // file rather than reusing a connection left mid-statement.
    session_.reset();
    if (!e.Damaged() || access_ == Access::kRead) throw;
    SetAside(e.what());
  }
  return operation(Writable());
}

int64_t DocumentJournal::AddDelivery(const JournalDelivery& delivery) {
  return Recovering([&](Session& session) {
    if (session.add == nullptr) {
      session.add = std::make_unique<SqliteStatement>(
          session.db,
          "INSERT INTO deliveries(at_ms, row, endpoint, path, fingerprint, access_key) "
          "VALUES(:at, :row, :endpoint, :path, :fingerprint, :key)");
    }
    SqliteStatement& add = *session.add;
    // Resets the cached statement on return or throw, so it is never left mid-step or still bound
    // when the next delivery arrives.
    struct ResetOnExit {
      SqliteStatement& statement;
      ~ResetOnExit() { statement.Reset(); }
    } reset{add};
    add.BindInt64(":at", delivery.at_ms);
    add.BindInt64(":row", delivery.row);
    add.BindText(":endpoint", delivery.endpoint);
    add.BindText(":path", delivery.path);
    add.BindText(":fingerprint", delivery.fingerprint);
    add.BindText(":key", delivery.access_key);
    add.Step();
    // Read before the reset at scope exit; since id is the rowid, this is the new delivery's id.
    return session.db.LastInsertRowid();
  });
}

void DocumentJournal::Checkpoint() {
  // Nothing to write back for a reader or before anything was opened; a checkpoint never opens the
  // file itself.
  if (session_ == nullptr || access_ != Access::kWrite) return;
  try {
    // TRUNCATE also shrinks the log file to zero length once all its pages are in the database.
    session_->db.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const DatabaseError&) {
    // A reader in the way: the next checkpoint writes it back.
  }
}

void DocumentJournal::DropDelivery(int64_t id) {
  Recovering([&](Session& session) {
    // Deletes regardless of confirmation; an unknown id deletes nothing.
    SqliteStatement drop(session.db, "DELETE FROM deliveries WHERE id = :id");
    drop.BindInt64(":id", id);
    drop.Step();
  });
}

void DocumentJournal::ConfirmDeliveries() {
  Recovering([&](Session& session) {
    // Example: with ids 1 to 7 in deliveries the mark becomes 7, so all seven count as confirmed;
    // with no rows it becomes 0. The mark is stored as text and cast back by the readers.
    session.db.Execute(std::string("INSERT OR REPLACE INTO state(key, value) SELECT '") +
                       kConfirmedThrough + "', CAST(coalesce(max(id), 0) AS TEXT) FROM deliveries");
  });
}

std::vector<JournalDelivery> DocumentJournal::Unconfirmed() {
  return Reading(std::vector<JournalDelivery>(),
                 [&](Session& session) { return UnconfirmedIn(session); });
}

std::vector<JournalDelivery> DocumentJournal::UnconfirmedIn(Session& session) {
  std::vector<JournalDelivery> found;
  // A missing mark reads as 0, so on a journal never confirmed every delivery is unconfirmed.
  // Example: mark 12 and ids 10 to 14 give 13 and 14.
  SqliteStatement select(session.db, std::string("SELECT ") + kDeliveryColumns +
                                         " FROM deliveries WHERE id > coalesce((SELECT CAST("
                                         "value AS INTEGER) FROM state WHERE key = '" +
                                         kConfirmedThrough + "'), 0) ORDER BY id");
  while (select.Step()) found.push_back(ReadDelivery(select));
  return found;
}

size_t DocumentJournal::ConfirmPending(
    const std::function<bool(const JournalDelivery&)>& recorded) {
  // Reading and writing run as two separate Recovering calls, so recorded is called with no
  // transaction open.
  const std::vector<JournalDelivery> pending =
      Recovering([&](Session& session) { return UnconfirmedIn(session); });
  size_t kept = 0;
  std::vector<int64_t> gone;
  for (const JournalDelivery& delivery : pending) {
    // recorded decides for each delivery: true keeps it, false queues its id for deletion.
    if (recorded(delivery)) {
      ++kept;
    } else {
      gone.push_back(delivery.id);
    }
  }
  Recovering([&](Session& session) {
    // The deletions and the new mark commit together, so a crash here leaves the old mark and all
    // the unconfirmed rows for the next ConfirmPending.
    Transaction transaction(session.db);
    for (int64_t id : gone) {
      SqliteStatement drop(session.db, "DELETE FROM deliveries WHERE id = :id");
      drop.BindInt64(":id", id);
      drop.Step();
    }
    // The mark becomes the highest id left after the deletions. Example: mark 10, pending 11 and
    // 12, with 12 not recorded: 12 is deleted and the mark becomes 11.
    session.db.Execute(std::string("INSERT OR REPLACE INTO state(key, value) SELECT '") +
                       kConfirmedThrough + "', CAST(coalesce(max(id), 0) AS TEXT) FROM deliveries");
    transaction.Commit();
  });
  return kept;
}

void DocumentJournal::MarkResent(const std::string& fingerprint, const std::string& endpoint,
                                 int64_t at_ms) {
  Recovering([&](Session& session) {
    // resent_ms = 0 keeps the time of the first request: a second call leaves any row already
    // noted unchanged.
    SqliteStatement mark(session.db,
                         "UPDATE deliveries SET resent_ms = :at WHERE fingerprint = :fingerprint"
                         " AND endpoint = :endpoint AND resent_ms = 0");
    mark.BindInt64(":at", at_ms);
    mark.BindText(":fingerprint", fingerprint);
    mark.BindText(":endpoint", endpoint);
    mark.Step();
  });
}

void DocumentJournal::PruneDeliveries(int64_t before_ms) {
  Recovering([&](Session& session) {
    // Removes by time only, whether or not the delivery is confirmed.
    SqliteStatement prune(session.db, "DELETE FROM deliveries WHERE at_ms < :before");
    prune.BindInt64(":before", before_ms);
    prune.Step();
  });
}

void DocumentJournal::Apply(const JournalChanges& changes) {
  // An empty change set opens no connection and takes no write lock.
  if (changes.empty()) return;
  Recovering([&](Session& session) {
    SqliteConnection& db = session.db;
    // All of Apply commits together or rolls back, so readers never see half a replacement.
    Transaction transaction(db);
    // With replace_all the lists are emptied first, so they end up holding only the entries given.
    if (changes.replace_all) db.Execute("DELETE FROM waiting; DELETE FROM malformed;");
    {
      SqliteStatement put(
          db,
          "INSERT OR REPLACE INTO waiting(row, path, endpoint, fingerprint, access_key, failure,"
          " status, detail, reason, since_ms, tries, last_try_ms) VALUES(:row, :path, :endpoint,"
          " :fingerprint, :key, :failure, :status, :detail, :reason, :since, :tries, :last)");
      // A (row, path) already present is replaced in place, keeping one entry per document.
      for (const JournalWaiting& w : changes.waiting) {
        put.BindInt64(":row", w.row);
        put.BindText(":path", w.path);
        put.BindText(":endpoint", w.endpoint);
        put.BindText(":fingerprint", w.fingerprint);
        put.BindText(":key", w.access_key);
        put.BindInt64(":failure", w.failure);
        put.BindInt64(":status", w.status);
        put.BindText(":detail", w.detail);
        put.BindText(":reason", w.reason);
        put.BindInt64(":since", w.since_ms);
        put.BindInt64(":tries", w.tries);
        put.BindInt64(":last", w.last_try_ms);
        put.Step();
        put.Reset();
      }
    }
    // Removals run after the puts for the same table, so a pair that is both given and gone ends
    // up absent.
    DropEach(db, "waiting", changes.waiting_gone);
    {
      SqliteStatement put(db,
                          "INSERT OR REPLACE INTO malformed(row, path, reason, since_ms)"
                          " VALUES(:row, :path, :reason, :since)");
      for (const JournalMalformed& m : changes.malformed) {
        put.BindInt64(":row", m.row);
        put.BindText(":path", m.path);
        put.BindText(":reason", m.reason);
        put.BindInt64(":since", m.since_ms);
        put.Step();
        put.Reset();
      }
    }
    DropEach(db, "malformed", changes.malformed_gone);
    {
      // The confirmation mark is the run's: it outlives a replacement of everything else.
      if (changes.replace_all) {
        // Only the confirmation mark is kept, because it belongs to the delivery side rather than
        // to the values given here.
        db.Execute(std::string("DELETE FROM state WHERE key <> '") + kConfirmedThrough + "'");
      }
      // A key given here replaces any stored value for that key.
      SqliteStatement put(db, "INSERT OR REPLACE INTO state(key, value) VALUES(:key, :value)");
      for (const auto& [key, value] : changes.state) {
        put.BindText(":key", key);
        put.BindText(":value", value);
        put.Step();
        put.Reset();
      }
    }
    transaction.Commit();
  });
}

std::vector<JournalWaiting> DocumentJournal::Waiting() {
  return Reading(std::vector<JournalWaiting>(), [&](Session& session) {
    std::vector<JournalWaiting> found;
    // Oldest first, with row and path breaking ties so the order is the same between calls.
    SqliteStatement select(session.db,
                           "SELECT row, path, endpoint, fingerprint, access_key, failure, status,"
                           " detail, reason, since_ms, tries, last_try_ms FROM waiting"
                           " ORDER BY since_ms, row, path");
    while (select.Step()) {
      JournalWaiting w;
      w.row = static_cast<int>(select.ColumnInt64(0));
      w.path = select.ColumnText(1);
      w.endpoint = select.ColumnText(2);
      w.fingerprint = select.ColumnText(3);
      w.access_key = select.ColumnText(4);
      // Integer columns are read as 64-bit values and narrowed to the struct's int fields.
      w.failure = static_cast<int>(select.ColumnInt64(5));
      w.status = static_cast<int>(select.ColumnInt64(6));
      w.detail = select.ColumnText(7);
      w.reason = select.ColumnText(8);
      w.since_ms = select.ColumnInt64(9);
      w.tries = static_cast<int>(select.ColumnInt64(10));
      w.last_try_ms = select.ColumnInt64(11);
      found.push_back(std::move(w));
    }
    return found;
  });
}

std::vector<JournalMalformed> DocumentJournal::Malformed() {
  return Reading(std::vector<JournalMalformed>(), [&](Session& session) {
    std::vector<JournalMalformed> found;
    SqliteStatement select(session.db,
                           "SELECT row, path, reason, since_ms FROM malformed"
                           " ORDER BY since_ms, row, path");
    while (select.Step()) {
      // Braced in JournalMalformed's member order: row, path, reason, since_ms.
      found.push_back({static_cast<int>(select.ColumnInt64(0)), select.ColumnText(1),
                       select.ColumnText(2), select.ColumnInt64(3)});
    }
    return found;
  });
}

std::map<std::string, std::string> DocumentJournal::State() {
  return Reading(std::map<std::string, std::string>(), [&](Session& session) {
    std::map<std::string, std::string> found;
    // No ORDER BY is needed because the map orders by key.
    SqliteStatement select(session.db, "SELECT key, value FROM state");
    while (select.Step()) found[select.ColumnText(0)] = select.ColumnText(1);
    return found;
  });
}

void DocumentJournal::ForEachDelivery(int64_t since_ms,
                                      const std::function<void(JournalDelivery&&)>& each,
                                      int64_t after_id) {
  // The bool only gives Reading a result type; the rows themselves go to each.
  Reading(false, [&](Session& session) {
    // Only confirmed deliveries: id above after_id and at most the mark, at or after since_ms,
    // newest first. Example: with mark 20 and after_id 15, ids 16 to 20 within that time.
    SqliteStatement select(session.db, std::string("SELECT ") + kDeliveryColumns +
                                           " FROM deliveries WHERE at_ms >= :since AND id > "
                                           ":after AND id <= coalesce((SELECT CAST(value AS "
                                           "INTEGER) FROM state WHERE key = '" +
                                           kConfirmedThrough + "'), 0) ORDER BY id DESC");
    select.BindInt64(":since", since_ms);
    select.BindInt64(":after", after_id);
    while (select.Step()) each(ReadDelivery(select));
    return true;
  });
}

std::optional<JournalDelivery> DocumentJournal::LastDelivery() {
  return Reading(
      std::optional<JournalDelivery>(), [&](Session& session) -> std::optional<JournalDelivery> {
        SqliteStatement select(session.db, std::string("SELECT ") + kDeliveryColumns +
                                               " FROM deliveries WHERE id <= coalesce((SELECT CAST("
                                               "value AS INTEGER) FROM state WHERE key = '" +
                                               kConfirmedThrough +
                                               "'), 0) ORDER BY id DESC LIMIT 1");
        // With no confirmed delivery, or no mark yet, the result is nullopt.
        if (!select.Step()) return std::nullopt;
        return ReadDelivery(select);
      });
}

size_t DocumentJournal::CountDeliveriesSince(int64_t since_ms) {
  return Reading(size_t{0}, [&](Session& session) {
    // Counts confirmed deliveries only, like ForEachDelivery with after_id 0.
    SqliteStatement count(session.db, std::string("SELECT count(*) FROM deliveries WHERE at_ms >= "
                                                  ":since AND id <= coalesce((SELECT CAST(value "
                                                  "AS INTEGER) FROM state WHERE key = '") +
                                          kConfirmedThrough + "'), 0)");
    count.BindInt64(":since", since_ms);
    count.Step();
    return static_cast<size_t>(count.ColumnInt64(0));
  });
}

std::optional<JournalDelivery> DocumentJournal::Delivery(int64_t id) {
  return Reading(std::optional<JournalDelivery>(),
                 [&](Session& session) -> std::optional<JournalDelivery> {
                   // No filter on the mark, so an unconfirmed delivery is returned as well.
                   SqliteStatement select(session.db, std::string("SELECT ") + kDeliveryColumns +
                                                          " FROM deliveries WHERE id = :id");
                   select.BindInt64(":id", id);
                   if (!select.Step()) return std::nullopt;
                   return ReadDelivery(select);
                 });
}

std::vector<JournalDelivery> DocumentJournal::FindDeliveries(const std::string& fingerprint,
                                                             const std::string& endpoint) {
  return Reading(std::vector<JournalDelivery>(), [&](Session& session) {
    std::vector<JournalDelivery> found;
    // Every matching row, unconfirmed ones included, newest first by id.
    SqliteStatement select(session.db, std::string("SELECT ") + kDeliveryColumns +
                                           " FROM deliveries WHERE fingerprint = :fingerprint"
                                           " AND endpoint = :endpoint ORDER BY id DESC");
    select.BindText(":fingerprint", fingerprint);
    select.BindText(":endpoint", endpoint);
    while (select.Step()) found.push_back(ReadDelivery(select));
    return found;
  });
}

void NoteJournalFailure(const std::string& origin, const std::string& file,
                        const std::string& reason) {
  // exchange checks and sets in one step, so among threads only one logs until the flag is
  // cleared.
  if (failure_logged.exchange(true)) return;
  // A throw from the logger is swallowed so the caller carries on without the journal; the flag
  // stays set.
  try {
    TLog::GetInstance().Erro(origin,
                             "SITUAÇÃO DOS DOCUMENTOS NÃO GRAVADA: " + file + " (" + reason + ").");
  } catch (const std::exception&) {
    // The log cannot be set up: nowhere to say it.
  }
}

// Clears the flag so the next failure is logged again.
void NoteJournalWorks() { failure_logged.store(false); }

}  // namespace velarix
