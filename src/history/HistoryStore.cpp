#include "history/HistoryStore.h"

#include <cstdio>
#include <utility>

#include "history/HistorySalvage.h"
#include "history/WriteAheadLog.h"
#include "platform/Env.h"

namespace velarix {

namespace {

// The key covers both columns, which is what the look-up asks and the record writes: the same
// content delivered to two endpoints is two rows.
constexpr char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS Arquivos(  hash TEXT NOT NULL,  pasta TEXT NOT NULL,  "
    "CONSTRAINT Arquivos_PK PRIMARY KEY (hash, pasta));";
constexpr char kLookup[] = "SELECT 1 from arquivos WHERE pasta = :pasta AND hash = :hash";
constexpr char kRecord[] = "INSERT INTO arquivos (hash, pasta) VALUES (:hash, :pasta)";
constexpr char kForget[] = "DELETE FROM arquivos WHERE hash = :hash AND pasta = :pasta";
constexpr char kSalvaged[] = "INSERT OR IGNORE INTO Arquivos (hash, pasta) VALUES (:hash, :pasta)";

// The files SQLite keeps beside a database while it is in use.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// The most pages one record's commit can write to the write-ahead log, with a wide margin. The
// row goes into two b-trees, the table and its key index. A page that overflows is rebalanced
// with at most two siblings into at most five pages, which can climb level by level to the root
// (eight levels are far more than any history reaches), where a root that overflows gains a
// level; page 1 and a page of the free list record the file's new size.
constexpr int64_t kMostPagesOneRecordWrites = 2 * (8 * 5 + 1) + 2;

// Earlier files keyed the table on fingerprint alone, so a content recorded under one endpoint
// could never be recorded under another. Rebuilt in one transaction: on any failure nothing
// changes.
void ConvertOldKeyIfNeeded(SqliteConnection& db) {
  bool hash_in_key = false;
  bool pasta_in_key = false;
  if (!db.FindColumn("Arquivos", "hash", &hash_in_key) ||
      !db.FindColumn("Arquivos", "pasta", &pasta_in_key) || !hash_in_key || pasta_in_key) {
    return;
  }
  try {
    // Should another process convert it meanwhile, converting again gives the same table.
    db.Execute(std::string("BEGIN IMMEDIATE;"
                           "ALTER TABLE Arquivos RENAME TO Arquivos_chave_antiga;") +
               kCreateTable +
               "INSERT INTO Arquivos (hash, pasta) SELECT hash, pasta FROM Arquivos_chave_antiga;"
               "DROP TABLE Arquivos_chave_antiga;"
               "COMMIT;");
  } catch (...) {
    db.Rollback();
    throw;
  }
}

struct ResetOnExit {
  SqliteStatement& statement;
  ~ResetOnExit() { statement.Reset(); }
};

bool Lookup(SqliteStatement& lookup, const std::string& fingerprint, DocumentKind kind) {
  ResetOnExit reset{lookup};  // a statement left open would keep the file locked
  lookup.BindText(":pasta", UploadEndpoints.at(kind));
  lookup.BindText(":hash", fingerprint);
  int rows = 0;
  while (lookup.Step()) ++rows;
  return rows > 0;
}

void Record(SqliteStatement& record, const std::string& fingerprint, const std::string& endpoint) {
  ResetOnExit reset{record};
  record.BindText(":hash", fingerprint);
  record.BindText(":pasta", endpoint);
  record.Step();
}

// Never fails: a connection that cannot tell is taken to be in the rollback journal's mode.
bool InWriteAheadMode(SqliteConnection& db) noexcept {
  try {
    return db.QueryText("PRAGMA journal_mode") == "wal";
  } catch (...) {
    return false;
  }
}

bool Exists(const std::string& path) {
  FileStatus status;
  return Env::Current()->Stat(path, &status);
}

// Feeds the whole of path, if it exists, to consume, a piece at a time; what cannot be read stays
// unread.
void ReadWhole(const std::string& path, const std::function<void(std::string_view)>& consume) {
  std::string reason;
  std::unique_ptr<ReadableFile> file =
      Env::Current()->OpenForRead(path, OpenMode::kShared, &reason);
  if (file == nullptr) return;
  std::string block(1 << 20, '\0');
  for (;;) {
    int64_t n = file->Read(block.data(), block.size(), &reason);
    if (n <= 0) return;
    consume(std::string_view(block.data(), static_cast<size_t>(n)));
  }
}

void SalvageFile(const std::string& path, HistorySalvage& salvage) {
  salvage.Restart();
  ReadWhole(path, [&](std::string_view bytes) { salvage.Feed(bytes); });
}

// The frames of the write-ahead log at path that SQLite would replay; 0 when there is none.
uint64_t CommittedFrames(const std::string& path) {
  WriteAheadLogScan scan;
  ReadWhole(path, [&](std::string_view bytes) { scan.Feed(bytes); });
  return scan.committed_frames();
}

// Feeds salvage the pages of the write-ahead log at path that SQLite would replay, and nothing
// else: a page written for a record still pending, or for one taken back, holds a row that was
// never delivered.
void SalvageLog(const std::string& path, HistorySalvage& salvage) {
  const uint64_t committed = CommittedFrames(path);
  if (committed == 0) return;
  WriteAheadLogScan pages(
      [&](std::string_view page) {
        salvage.Restart();
        salvage.Feed(page);
      },
      committed);
  ReadWhole(path, [&](std::string_view bytes) { pages.Feed(bytes); });
}

void DeleteWithCompanions(const std::string& path) {
  Env* env = Env::Current();
  env->DeleteFile(path);
  for (const char* suffix : kCompanionSuffixes) env->DeleteFile(path + suffix);
}

// Builds a fresh history at path from the rows left in damaged and its journal files; returns
// the number of rows, and SQLite's full path of the new file in *full_path.
int64_t BuildFromSalvage(const std::string& path, const std::string& damaged,
                         std::string* full_path) {
  SqliteConnection db(path);
  *full_path = db.FilePath();
  db.Execute(kCreateTable);
  db.Execute("BEGIN");
  {
    SqliteStatement insert(db, kSalvaged);
    HistorySalvage salvage([&](const std::string& fingerprint, const std::string& endpoint) {
      Record(insert, fingerprint, endpoint);
    });
    // The rollback journal holds pages as they were before a transaction: committed content.
    SalvageFile(damaged, salvage);
    SalvageFile(damaged + "-journal", salvage);
    SalvageLog(damaged + "-wal", salvage);
  }
  db.Execute("COMMIT");
  SqliteStatement count(db, "SELECT count(*) FROM Arquivos");
  count.Step();
  return count.ColumnInt64(0);
}

}  // namespace

SqliteConnection AbreHistorico(const std::string& file_name,
                               const std::function<void(const std::string&)>& report) {
  FileStatus status;
  const bool exists = Env::Current()->Stat(file_name, &status);
  const bool no_bytes = exists && status.kind == EntryKind::kFile && status.size == 0;
  // SQLite takes a file of no bytes for a new database and drops the log beside it, whose
  // committed pages would then be lost.
  if (no_bytes && CommittedFrames(file_name + "-wal") > 0) {
    throw DatabaseError::Damage("Erro SQL: o arquivo está vazio, mas " + file_name +
                                "-wal ao lado dele guarda transações confirmadas");
  }
  SqliteConnection db(file_name);
  try {
    if (!exists) {
      db.Execute(kCreateTable);
    } else if (no_bytes && db.QueryText("SELECT count(*) FROM sqlite_master") == "0") {
      db.Execute(kCreateTable);
      if (report) {
        report("HISTÓRICO VAZIO: " + db.FilePath() +
               ". NOVO HISTÓRICO; OS ARQUIVOS JÁ ENVIADOS SERÃO ENVIADOS NOVAMENTE.");
      }
    } else {
      ConvertOldKeyIfNeeded(db);
    }
  } catch (const DatabaseError& e) {
    // Closing would fold the log into the damaged file and delete it: the repair puts both
    // aside as they were found.
    if (e.Damaged()) db.LeaveLogOnClose();
    throw;
  }
  return db;
}

std::string AsideName(const std::string& file_name) {
  LocalTime t = Env::Current()->Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%04d%02d%02d%02d", t.day, t.month, t.year, t.hour,
                t.minute, t.second);
  const std::string base = file_name + ".danificado-" + stamp;
  std::string name = base;
  for (int n = 2; Exists(name); ++n) name = base + "-" + std::to_string(n);
  return name;
}

std::string HistoryRepair::Message(const std::string& reason) const {
  return "HISTÓRICO DANIFICADO: " + damaged + " (" + reason + "). GUARDADO COMO " + kept +
         "; NOVO HISTÓRICO COM " + std::to_string(salvaged) + " REGISTROS RECUPERADOS.";
}

HistoryRepair RepairHistory(const std::string& file_name) {
  Env* env = Env::Current();
  const std::string fresh = file_name + ".recuperando";
  const std::string kept = AsideName(file_name);
  HistoryRepair repair;
  DeleteWithCompanions(fresh);  // left by a repair that was cut short
  std::string fresh_full;
  try {
    repair.salvaged = static_cast<size_t>(BuildFromSalvage(fresh, file_name, &fresh_full));
  } catch (...) {
    DeleteWithCompanions(fresh);
    throw;
  }
  // The names as the user finds them, from SQLite's full path of the fresh file beside it.
  const std::string folder = fresh_full.substr(0, fresh_full.size() - fresh.size());
  repair.damaged = folder + file_name;
  repair.kept = folder + kept;

  if (int error = env->RenameFile(file_name, kept); error != 0) {
    DeleteWithCompanions(fresh);
    throw DatabaseError("Não é possível pôr de lado o histórico danificado " + repair.damaged +
                        ": " + SystemErrorText(error));
  }
  // A journal left beside the fresh file would be played back into it.
  for (const char* suffix : kCompanionSuffixes) {
    if (Exists(file_name + suffix)) env->RenameFile(file_name + suffix, kept + suffix);
  }
  if (int error = env->RenameFile(fresh, file_name); error != 0) {
    env->RenameFile(kept, file_name);
    DeleteWithCompanions(fresh);
    throw DatabaseError("Não é possível pôr o histórico reparado no lugar de " + repair.damaged +
                        ": " + SystemErrorText(error));
  }
  return repair;
}

bool ConsultaHistorico(const std::string& fingerprint, DocumentKind kind) {
  return HistoryStore().ConsultaHistorico(fingerprint, kind);
}

void GravaHistorico(const std::string& fingerprint, DocumentKind kind) {
  HistoryStore().GravaHistorico(fingerprint, kind);
}

bool HistoryHolds(const std::string& fingerprint, const std::string& endpoint,
                  const std::string& file_name) {
  if (!Exists(file_name)) return false;
  SqliteConnection db(file_name, SqliteConnection::Open::kReadOnly);
  // The agent may be committing: a short wait, never a write.
  db.SetBusyTimeout(2000);
  SqliteStatement lookup(db, kLookup);
  lookup.BindText(":pasta", endpoint);
  lookup.BindText(":hash", fingerprint);
  return lookup.Step();
}

struct HistoryStore::Session {
  explicit Session(SqliteConnection connection) : db(std::move(connection)) {}

  SqliteConnection db;  // declared first: outlives its statements
  FileId file;          // the file the name reaches, in the current directory of the time
  FileId folder;        // that current directory
  std::unique_ptr<SqliteStatement> lookup;
  std::unique_ptr<SqliteStatement> record;
  std::unique_ptr<SqliteStatement> data_version;
  int64_t seen_version = -1;  // the data_version the session last saw
  bool reading = false;       // a read transaction is open
  int64_t read_began_ms = 0;  // when it began, on Env's monotonic clock
  bool writing = false;       // the write transaction of pending records is open
  bool mode_chosen = false;   // the first Reserve has tried to turn the write-ahead log on
  bool write_ahead = false;   // the file is in write-ahead mode
};

PendingRecord::PendingRecord(PendingRecord&& other) noexcept
    : history_(std::exchange(other.history_, nullptr)),
      fingerprint_(std::move(other.fingerprint_)),
      endpoint_(std::move(other.endpoint_)) {}

PendingRecord& PendingRecord::operator=(PendingRecord&& other) noexcept {
  if (this != &other) {
    Drop();
    history_ = std::exchange(other.history_, nullptr);
    fingerprint_ = std::move(other.fingerprint_);
    endpoint_ = std::move(other.endpoint_);
  }
  return *this;
}

PendingRecord::~PendingRecord() { Drop(); }

void PendingRecord::Commit() {
  HistoryStore* history = std::exchange(history_, nullptr);
  if (history == nullptr) throw DatabaseError("Não há registro a gravar");
  history->CommitRecord(fingerprint_, endpoint_);
}

void PendingRecord::Drop() noexcept {
  if (HistoryStore* history = std::exchange(history_, nullptr)) history->DropRecord();
}

HistorySignature SignHistory() {
  Env* env = Env::Current();
  HistorySignature signature;
  FileStatus status;
  for (const char* suffix : kCompanionSuffixes) {
    if (env->Stat(std::string(kHistoryFileName) + suffix, &status)) return signature;
  }
  if (!env->Stat(kHistoryFileName, &status) || status.kind != EntryKind::kFile) return signature;
  std::string reason;
  std::unique_ptr<ReadableFile> file =
      env->OpenForRead(kHistoryFileName, OpenMode::kShared, &reason);
  size_t got = 0;
  while (file != nullptr && got < signature.header.size()) {
    int64_t n = file->Read(signature.header.data() + got, signature.header.size() - got, &reason);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < signature.header.size()) return signature;
  signature.version = {status.id, status.size, status.modified_ns, status.changed_ns};
  signature.valid = true;
  return signature;
}

HistoryStore::HistoryStore(std::function<void(const std::string&)> report)
    : report_(std::move(report)) {}
HistoryStore::~HistoryStore() { Close(); }

HistoryStore::Session& HistoryStore::Current() {
  // The name is resolved against the current directory, so another current directory shows as
  // another file (or none) here too.
  Env* env = Env::Current();
  FileStatus file;
  if (session_ != nullptr && env->Stat(kHistoryFileName, &file) && file.id == session_->file) {
    return *session_;
  }
  // A file replaced or removed under a write-ahead log leaves that log beside the name, and SQLite
  // would lay its pages over whatever file comes to bear the name next.
  FileStatus folder;
  const bool stale_log = session_ != nullptr && env->Stat(".", &folder) &&
                         folder.id == session_->folder && InWriteAheadMode(session_->db);
  session_.reset();
  if (stale_log) {
    env->DeleteFile(std::string(kHistoryFileName) + "-wal");
    env->DeleteFile(std::string(kHistoryFileName) + "-shm");
  }
  const bool was_there = env->Stat(kHistoryFileName, &file);
  if (opened_ && (!was_there || file.id != last_file_)) ++file_changes_;
  auto session = std::make_unique<Session>(AbreHistorico(kHistoryFileName, report_));
  // Ids that no file has make the next operation open afresh should these fail.
  if (env->Stat(kHistoryFileName, &file)) {
    session->file = file.id;
    last_file_ = file.id;
    opened_ = true;
  }
  if (env->Stat(".", &folder)) session->folder = folder.id;
  // Between two sessions nobody watched the file.
  if (++sessions_ > 1) others_ = true;
  left_ = HistorySignature();
  // What others committed after Expect's signature and before this look shows in the file; what
  // they commit after it, in the next look.
  const HistorySignature now = SignSession(*session);
  if (sessions_ == 1 && expected_.valid && !(now == expected_)) others_ = true;
  session_ = std::move(session);
  return *session_;
}

HistorySignature HistoryStore::SignSession(Session& session) noexcept {
  HistorySignature signature;
  if (InWriteAheadMode(session.db)) {
    NoteOthersCommits(session);
    return signature;
  }
  try {
    session.db.Execute("BEGIN");
    NoteOthersCommits(session);  // takes the read lock: no commit comes in until the end
    Env* env = Env::Current();
    FileStatus status;
    bool companions = false;
    for (const char* suffix : kCompanionSuffixes) {
      companions = companions || env->Stat(std::string(kHistoryFileName) + suffix, &status);
    }
    if (!companions && env->Stat(kHistoryFileName, &status) && status.kind == EntryKind::kFile &&
        status.id == session.file &&
        session.db.ReadFileStart(signature.header.data(),
                                 static_cast<int>(signature.header.size()))) {
      signature.version = {status.id, status.size, status.modified_ns, status.changed_ns};
      signature.valid = true;
    }
    session.db.Execute("COMMIT");
  } catch (const DatabaseError&) {
    session.db.Rollback();
    signature.valid = false;
  }
  return signature;
}

void HistoryStore::Expect(const HistorySignature& signature) {
  expected_ = signature;
  if (signature.valid) {
    last_file_ = signature.version.id;
    opened_ = true;
  }
  sessions_ = 0;
  others_ = false;
  left_ = HistorySignature();
}

void HistoryStore::LeaveWriteAhead(Session& session) {
  session.db.Execute("PRAGMA locking_mode=EXCLUSIVE");
  try {
    // An empty write keeps the exclusive lock from its commit on, in this locking mode.
    session.db.Execute("BEGIN IMMEDIATE");
    NoteOthersCommits(session);
    session.db.Execute("COMMIT");
    session.db.Execute("PRAGMA journal_mode=DELETE");
    // Leaving the log resets SQLite's cache of the file, which moves data_version as another's
    // commit would; nobody else could commit while the lock was ours.
    session.seen_version = -1;
  } catch (const DatabaseError&) {
    session.db.Rollback();
  }
  session.db.Execute("PRAGMA locking_mode=NORMAL");
  NoteOthersCommits(session);  // lets go of the lock
}

void HistoryStore::NoteSwitchToWriteAhead(Session& session, const FileStatus& switched) noexcept {
  const int64_t before = session.seen_version;
  session.seen_version = -1;
  NoteOthersCommits(session);
  Env* env = Env::Current();
  FileStatus now, log;
  if (before < 0 || session.seen_version != before + 1 || !env->Stat(kHistoryFileName, &now) ||
      now.id != switched.id || now.size != switched.size ||
      now.modified_ns != switched.modified_ns || now.changed_ns != switched.changed_ns ||
      (env->Stat(std::string(kHistoryFileName) + "-wal", &log) && log.size > 0)) {
    others_ = true;
  }
}

void HistoryStore::NoteOthersCommits(Session& session) noexcept {
  try {
    if (session.data_version == nullptr) {
      session.data_version = std::make_unique<SqliteStatement>(session.db, "PRAGMA data_version");
    }
    ResetOnExit reset{*session.data_version};
    if (session.data_version->Step()) {
      const int64_t version = session.data_version->ColumnInt64(0);
      if (session.seen_version >= 0 && version != session.seen_version) others_ = true;
      session.seen_version = version;
      return;
    }
  } catch (const DatabaseError&) {
  }
  others_ = true;  // it cannot tell
}

template <typename Operation>
auto HistoryStore::Repairing(Operation operation) -> decltype(operation()) {
  try {
    return operation();
  } catch (const DatabaseError& e) {
    // While records are pending, the connection holds the write lock and the log's room for
    // their commits, which closing would give up: a failure that is not damage leaves it open,
    // with whatever transaction SQLite kept.
    if (!e.Damaged() && pending_ > 0 && session_ != nullptr) throw;
    // A damaged file is put aside as it was, its log beside it, for the repair to read both.
    if (e.Damaged() && session_ != nullptr) session_->db.LeaveLogOnClose();
    session_.reset();
    if (!e.Damaged()) throw;
    const std::string reason = e.what();
    HistoryRepair repair = RepairHistory(kHistoryFileName);
    if (report_) report_(repair.Message(reason));
  } catch (...) {
    session_.reset();
    throw;
  }
  try {
    return operation();
  } catch (...) {
    session_.reset();
    throw;
  }
}

bool HistoryStore::ConsultaHistorico(const std::string& fingerprint, DocumentKind kind) {
  return Repairing([&] {
    Session& session = Current();
    if (session.lookup == nullptr) {
      session.lookup = std::make_unique<SqliteStatement>(session.db, kLookup);
    }
    // Inside the write transaction of pending records, a look-up needs no transaction of its own.
    if (session.writing) {
      const bool found = Lookup(*session.lookup, fingerprint, kind);
      NoteOthersCommits(session);
      return found;
    }
    Env* env = Env::Current();
    if (!session.reading) {
      session.db.Execute("BEGIN");  // deferred: the lock is taken by the look-up itself
      session.reading = true;
      session.read_began_ms = env->MonotonicMs();
    }
    bool found = Lookup(*session.lookup, fingerprint, kind);
    NoteOthersCommits(session);  // inside the read: no lock to wait for
    if (!found || env->MonotonicMs() - session.read_began_ms >= kReadWindowMs) EndRead();
    return found;
  });
}

PendingRecord HistoryStore::Reserve(const std::string& fingerprint, DocumentKind kind) {
  EndRead();
  const std::string endpoint = UploadEndpoints.at(kind);
  bool reserved = Repairing([&] {
    Session& session = Current();
    bool switched = false;
    FileStatus switched_file;
    if (!session.mode_chosen && !session.db.InTransaction()) {
      session.mode_chosen = true;
      NoteOthersCommits(session);
      const bool was_write_ahead = InWriteAheadMode(session.db);
      // A file system that cannot share the log's index between processes keeps the journal.
      session.write_ahead = session.db.QueryText("PRAGMA journal_mode=WAL") == "wal";
      switched = session.write_ahead && !was_write_ahead;
      if (switched) Env::Current()->Stat(kHistoryFileName, &switched_file);
      session.db.Execute("PRAGMA synchronous=FULL");
    }
    // Immediate: the write lock is ours from here until the last pending record is committed,
    // so no other process can keep a record from being written once the portal has the file.
    BeginWriting(session);
    if (switched) {
      NoteSwitchToWriteAhead(session, switched_file);
    } else {
      NoteOthersCommits(session);
    }
    if (session.record == nullptr) {
      session.record = std::make_unique<SqliteStatement>(session.db, kRecord);
    }
    // Written and taken back: what fails now (a read-only or full file, a key that is taken)
    // would fail the commit after the upload. The write-ahead log takes the page only at the
    // commit, so it is written out here, uncommitted, to be sure the disk has room for it.
    session.db.Execute("SAVEPOINT reserva");
    bool conflict = false;
    try {
      // Each commit after a transaction's first adds its pages at the log's end: room for
      // every pending record's, this one's, and the pages written out below is made first, so
      // that no commit of a file the portal has can meet a full disk.
      if (session.write_ahead) {
        session.db.MakeRoomInLog((pending_ + 2) * kMostPagesOneRecordWrites);
      }
      Record(*session.record, fingerprint, endpoint);
      if (session.write_ahead) session.db.FlushCache();
    } catch (const DatabaseError& e) {
      if (!e.Conflict()) {
        // Only this record is taken back: the records pending keep their transaction, unless
        // the failure cost it.
        try {
          session.db.Execute("ROLLBACK TO reserva; RELEASE reserva");
        } catch (const DatabaseError&) {
          session.db.Rollback();
        }
        if (!session.db.InTransaction()) session.writing = false;
        throw;
      }
      conflict = true;
    }
    session.db.Execute("ROLLBACK TO reserva; RELEASE reserva");
    if (conflict && pending_ == 0) {
      session.db.Rollback();
      session.writing = false;
    }
    return !conflict;
  });
  if (!reserved) return PendingRecord();
  ++pending_;
  return PendingRecord(this, fingerprint, endpoint);
}

void HistoryStore::CommitRecord(const std::string& fingerprint, const std::string& endpoint) {
  --pending_;
  // A look-up made while the write transaction could not be taken again left a read open, in
  // which no write transaction can begin.
  EndRead();
  Repairing([&] {
    // The transaction is gone when a failure ended it meanwhile, or closed the connection; the
    // record is still owed to a file the portal has, so it is written afresh.
    Session& session = Current();
    BeginWriting(session);
    if (session.record == nullptr) {
      session.record = std::make_unique<SqliteStatement>(session.db, kRecord);
    }
    NoteOthersCommits(session);  // nobody else commits while the write lock is ours
    try {
      Record(*session.record, fingerprint, endpoint);
      session.db.Execute("COMMIT");
    } catch (const DatabaseError& e) {
      session.db.Rollback();
      session.writing = false;
      if (e.Conflict()) return;  // recorded already: nothing is owed
      throw;
    }
    session.writing = false;
    if (pending_ > 0) {
      try {
        session.db.Execute("BEGIN IMMEDIATE");
        session.writing = true;
      } catch (const DatabaseError&) {
        // Another process took the lock between the two statements: the next commit waits for
        // nothing and tries to take it itself.
      }
    }
  });
}

void HistoryStore::BeginWriting(Session& session) {
  if (session.writing && session.db.InTransaction()) return;
  session.writing = false;
  session.db.Execute("BEGIN IMMEDIATE");
  session.writing = true;
}

void HistoryStore::DropRecord() noexcept {
  --pending_;
  if (pending_ > 0 || session_ == nullptr || !session_->writing) return;
  session_->db.Rollback();
  session_->writing = false;
}

void HistoryStore::GravaHistorico(const std::string& fingerprint, DocumentKind kind) {
  if (PendingRecord record = Reserve(fingerprint, kind)) record.Commit();
}

void HistoryStore::GravaHistorico(PendingRecord& record) {
  if (record.history_ != this) throw DatabaseError("O registro não é deste histórico");
  record.Commit();
}

void HistoryStore::Forget(const std::string& fingerprint, DocumentKind kind) {
  if (pending_ > 0) throw DatabaseError("Há registros pendentes no histórico");
  EndRead();
  Repairing([&] {
    Session& session = Current();
    BeginWriting(session);
    NoteOthersCommits(session);  // nobody else commits while the write lock is ours
    try {
      {
        SqliteStatement forget(session.db, kForget);
        forget.BindText(":hash", fingerprint);
        forget.BindText(":pasta", UploadEndpoints.at(kind));
        forget.Step();
      }
      session.db.Execute("COMMIT");
    } catch (const DatabaseError&) {
      session.db.Rollback();
      session.writing = false;
      throw;
    }
    session.writing = false;
  });
}

void HistoryStore::EndRead() noexcept {
  if (session_ == nullptr || !session_->reading) return;
  session_->reading = false;
  try {
    session_->db.Execute("COMMIT");
  } catch (...) {
    session_.reset();
  }
}

void HistoryStore::Close() noexcept {
  EndRead();
  if (session_ == nullptr) {
    // The last session was dropped after a failure: nobody watched the file since.
    if (sessions_ > 0 && !left_.valid) others_ = true;
    return;
  }
  try {
    session_->db.Rollback();
    session_->lookup.reset();
    session_->record.reset();
    // Should another connection have the file open, it stays in write-ahead mode, which every
    // SQLite since 2010 reads, and the next run tries again.
    if (InWriteAheadMode(session_->db)) LeaveWriteAhead(*session_);
  } catch (...) {
  }
  const HistorySignature ours = SignSession(*session_);
  session_.reset();
  // Signed again once closed, as closing a file may still move its times (Windows); a commit by
  // another since the session's signature would have moved the header's change counter.
  const HistorySignature left = SignHistory();
  if (ours.valid && left.valid && left.version.id == ours.version.id &&
      left.version.size == ours.version.size && left.header == ours.header) {
    left_ = left;
  }
  if (!left_.valid) others_ = true;
}

}  // namespace velarix
