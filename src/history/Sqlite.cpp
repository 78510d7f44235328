/*
 * Wraps SQLite's C API in a connection and prepared statements, turning every failing result code
 * into a thrown DatabaseError built from SQLite's message, its extended code and, for statements,
 * the SQL text. A SqliteStatement borrows the raw handle of the SqliteConnection it was built
 * from. Beyond plain execution, the connection reaches below SQLite through file controls: it
 * reads the database file's first bytes through SQLite's own open file, and it pre-sizes the
 * write-ahead log using FramesInUse to count the frames of the log's present generation.
 */
#include "history/Sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>

#include "history/WriteAheadLog.h"

namespace velarix {

namespace {

// The log grows by whole pieces of this size, so that it is seldom grown.
constexpr int kLogGrowth = 64 * 1024;

// With a connection, the text and extended code come from its last failure. Without one (an open
// that gave no handle, or file-level calls whose codes never reach the connection), the code
// passed in is described by sqlite3_errstr and reported as it is.
std::string ErrorText(sqlite3* db, int code) {
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  return std::string("Erro SQL: ") + text + " (código " + std::to_string(extended) + ")";
}

}  // namespace

// SQLITE_CORRUPT is what makes Damaged() true, so the history's own findings are treated like
// damage that SQLite reports.
DatabaseError DatabaseError::Damage(const std::string& message) {
  return DatabaseError(message, SQLITE_CORRUPT);
}

bool DatabaseError::Damaged() const {
  // Masking with 0xff strips the extended part: SQLITE_CORRUPT_VTAB, 267 (11 | 1 << 8), masks to
  // 11, which is SQLITE_CORRUPT.
  const int primary = code_ & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Any extended constraint code, such as SQLITE_CONSTRAINT_UNIQUE, masks to SQLITE_CONSTRAINT.
bool DatabaseError::Conflict() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

SqliteConnection::SqliteConnection(const std::string& path, Open open) {
  const int flags = open == Open::kCreate     ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                    : open == Open::kExisting ? SQLITE_OPEN_READWRITE
                                              : SQLITE_OPEN_READONLY;
  // sqlite3_open_v2 can hand back a handle even when it fails. The message and code are read from
  // that handle first, and then it is closed here, because a constructor that throws gets no
  // destructor run.
  int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    std::string message = ErrorText(db_, code) + " ao abrir \"" + path + "\"";
    int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : code;
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError(message, extended);
  }
  // From here on, calls return extended codes; the 0xff masks in DatabaseError reduce them to
  // primary ones.
  sqlite3_extended_result_codes(db_, 1);
}

SqliteConnection::~SqliteConnection() {
  // Statements are finalised before their connection goes, so this closes the file.
  if (db_ != nullptr) sqlite3_close(db_);
}

// The source is left null, so its destructor closes nothing.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  // Without this check, a self-move would close the handle it keeps.
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void SqliteConnection::Execute(const std::string& sql) {
  char* error = nullptr;
  // sqlite3_exec stops at the first failing statement; earlier statements in the text have already
  // run. The error text it allocates is freed, since ErrorText reads the same message from the
  // connection.
  int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (code != SQLITE_OK) {
    std::string message = ErrorText(db_, code) + ". Comando: " + sql;
    sqlite3_free(error);
    throw DatabaseError(message, sqlite3_extended_errcode(db_));
  }
}

std::string SqliteConnection::QueryText(const std::string& sql) {
  // Only the first row is stepped, and the statement is finalised at scope end. A NULL first
  // column also gives the empty text.
  SqliteStatement statement(*this, sql);
  return statement.Step() ? statement.ColumnText(0) : std::string();
}

void SqliteConnection::FlushCache() {
  int code = sqlite3_db_cacheflush(db_);
  if (code != SQLITE_OK) {
    // The code is described on its own rather than through the connection's last message.
    throw DatabaseError(ErrorText(nullptr, code), code);
  }
}

void SqliteConnection::LeaveLogOnClose() noexcept {
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

std::string SqliteConnection::FilePath() const {
  // Empty when SQLite has no file name, as for a temporary or in-memory database.
  const char* path = sqlite3_db_filename(db_, "main");
  return path != nullptr ? path : "";
}

void SqliteConnection::SetBusyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }

int64_t SqliteConnection::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

bool SqliteConnection::ReadFileStart(char* buffer, int n) const {
  sqlite3_file* file = nullptr;
  // SQLITE_FCNTL_FILE_POINTER yields SQLite's own open file, so no second descriptor is opened. A
  // file shorter than n makes xRead return a short-read error, so the result is false.
  return sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK &&
         file != nullptr && file->pMethods != nullptr &&
         file->pMethods->xRead(file, buffer, n, 0) == SQLITE_OK;
}

void SqliteConnection::Rollback() noexcept {
  // An autocommit value of 0 means a transaction is open, so ROLLBACK runs only then. Its result
  // is dropped so the method cannot throw.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool SqliteConnection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void SqliteConnection::MakeRoomInLog(int64_t frames) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
      log == nullptr || log->pMethods == nullptr) {
    throw DatabaseError("Erro SQL: o arquivo " + FilePath() + "-wal não está aberto");
  }
  const sqlite3_io_methods& file = *log->pMethods;
  // Codes from the VFS never reach the connection's error state, so the code itself is described.
  const auto fail = [&](int code) {
    throw DatabaseError(ErrorText(nullptr, code) + " ao reservar espaço em " + FilePath() +
                            "-wal para os registros pendentes",
                        code);
  };
  sqlite3_int64 size = 0;
  if (int code = file.xFileSize(log, &size); code != SQLITE_OK) fail(code);
  // Taken from the database rather than the log header, so a log without a valid header, for which
  // FramesInUse gives 0, is still sized.
  const int64_t page_size = std::stoll(QueryText("PRAGMA page_size"));
  const uint64_t in_use = FramesInUse(
      [&](int64_t offset, char* out, size_t n) {
        return file.xRead(log, out, static_cast<int>(n), offset) == SQLITE_OK;
      },
      size);
  // With 4096-byte pages, 10 frames in use and 5 wanted: kLogHeaderSize + 15 × (4096 +
  // kFrameHeaderSize).
  const sqlite3_int64 needed = static_cast<sqlite3_int64>(kLogHeaderSize) +
                               (static_cast<int64_t>(in_use) + frames) *
                                   (page_size + static_cast<int64_t>(kFrameHeaderSize));
  // The file is never shrunk.
  if (size >= needed) return;
  // The size hint allocates (posix_fallocate, or SetEndOfFile) only with a chunk size set.
  int growth = kLogGrowth;
  file.xFileControl(log, SQLITE_FCNTL_CHUNK_SIZE, &growth);
  sqlite3_int64 hint = needed;
  // SQLITE_NOTFOUND means the VFS takes no size hints, which is not a failure, because the loop
  // below writes the bytes instead.
  if (int code = file.xFileControl(log, SQLITE_FCNTL_SIZE_HINT, &hint);
      code != SQLITE_OK && code != SQLITE_NOTFOUND) {
    fail(code);
  }
  // Read again because the hint may already have grown the file, perhaps by whole chunks.
  if (int code = file.xFileSize(log, &size); code != SQLITE_OK) fail(code);
  // A file system without a way to allocate ahead gets the bytes written.
  const std::string zeros(kLogGrowth, '\0');
  // Zeros are appended in pieces of at most kLogGrowth. For example, with size 40,000 and needed
  // 150,000, it writes 65,536 and then 44,464.
  while (size < needed) {
    const int n = static_cast<int>(std::min<sqlite3_int64>(kLogGrowth, needed - size));
    if (int code = file.xWrite(log, zeros.data(), n, size); code != SQLITE_OK) fail(code);
    size += n;
  }
}

bool SqliteConnection::FindColumn(const char* table, const char* column, bool* in_primary_key) {
  int primary_key = 0;
  int code = sqlite3_table_column_metadata(db_, "main", table, column, nullptr, nullptr, nullptr,
                                           &primary_key, nullptr);
  // No such table or column; a schema that cannot be read comes with another code.
  if (code == SQLITE_ERROR) return false;
  if (code != SQLITE_OK) throw DatabaseError(ErrorText(db_, code), sqlite3_extended_errcode(db_));
  *in_primary_key = primary_key != 0;
  return true;
}

SqliteStatement::SqliteStatement(const SqliteConnection& connection, std::string sql)
    : db_(connection.handle()), sql_(std::move(sql)) {
  // Only the first statement in sql is compiled. A failed prepare leaves statement_ null, and Fail
  // throws, so the destructor never runs for it.
  int code =
      sqlite3_prepare_v2(db_, sql_.c_str(), static_cast<int>(sql_.size()), &statement_, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    Fail(code);
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::BindText(const char* name, const std::string& value) {
  // The name must carry its prefix, as ":name"; 0 means the statement has no such parameter.
  int index = sqlite3_bind_parameter_index(statement_, name);
  if (index == 0) {
    throw DatabaseError(std::string("Erro SQL: não existe o parâmetro ") + name +
                        ". Comando: " + sql_);
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may go away before Step.
  int code = sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                               SQLITE_TRANSIENT);
  if (code != SQLITE_OK) Fail(code);
}

void SqliteStatement::BindInt64(const char* name, int64_t value) {
  int index = sqlite3_bind_parameter_index(statement_, name);
  if (index == 0) {
    throw DatabaseError(std::string("Erro SQL: não existe o parâmetro ") + name +
                        ". Comando: " + sql_);
  }
  if (int code = sqlite3_bind_int64(statement_, index, value); code != SQLITE_OK) Fail(code);
}

bool SqliteStatement::Step() {
  int code = sqlite3_step(statement_);
  // Only these two outcomes return. Busy, constraint and other failures throw, and Conflict()
  // picks out a constraint.
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The statement stays usable: Reset and run it again.
  Fail(code);
}

int64_t SqliteStatement::ColumnInt64(int column) const {
  // SQLite converts the value: NULL gives 0, and text is read as a number.
  return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::ColumnText(int column) const {
  // NULL gives a null pointer, which becomes empty text. Text with a zero byte is cut there, since
  // its length is not used.
  const unsigned char* text = sqlite3_column_text(statement_, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

void SqliteStatement::Reset() {
  // The code that sqlite3_reset returns repeats a failed Step's error and is not checked, so Reset
  // after a failure does not throw again. Cleared parameters run as NULL.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

void SqliteStatement::Fail(int code) const {
  // Message and code come from the connection, so Fail must follow the failing call before another
  // call on db_ replaces them.
  throw DatabaseError(ErrorText(db_, code) + ". Comando: " + sql_, sqlite3_extended_errcode(db_));
}

}  // namespace velarix
