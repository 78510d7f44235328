// A small RAII layer over the SQLite C API: a connection and prepared statements with named text
// parameters. Every failure throws DatabaseError carrying SQLite's error text and code, and the
// statement for statement errors.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velarix {

// Every failure of the history; the message carries SQLite's error text.
class DatabaseError : public Error {
 public:
  explicit DatabaseError(const std::string& message, int code = 0) : Error(message), code_(code) {}
  // A failure that is Damaged(), found by the history itself rather than by SQLite.
  static DatabaseError Damage(const std::string& message);
  // SQLite's extended result code, or 0 when the failure did not come from SQLite.
  int code() const { return code_; }
  // The file is no database, or its content is damaged: what a repair can mend, unlike a lock,
  // a full disk or a missing table.
  bool Damaged() const;
  // A constraint refused the statement (the row is there already).
  bool Conflict() const;

 private:
  int code_;
};

class SqliteConnection {
 public:
  enum class Open : unsigned char {
    kCreate,    // read-write, the file created when missing
    kExisting,  // read-write, failing when the file is missing
    kReadOnly,  // reads only, failing when the file is missing
  };
  // Opens the database file at path (creating it when missing, by default) with SQLite's
  // defaults: rollback journal, full synchronisation, auto-commit and no busy time-out.
  explicit SqliteConnection(const std::string& path, Open open = Open::kCreate);
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&&) noexcept;
  SqliteConnection& operator=(SqliteConnection&&) noexcept;

  // Runs one or more statements that return no rows.
  void Execute(const std::string& sql);
  // Runs one statement and returns the first column of its first row as text, or the empty
  // text when it gives no row.
  std::string QueryText(const std::string& sql);
  // Closing will leave a write-ahead log beside the file as it is, instead of folding it into the
  // file (which SQLite does when the last connection closes).
  void LeaveLogOnClose() noexcept;
  // Writes the changes of the write transaction in progress to the database's files without
  // committing them, so that a file that cannot take them (a full disk) shows now.
  void FlushCache();
  // The database file's full path, as SQLite resolved it.
  std::string FilePath() const;
  // A statement that meets a lock waits up to ms for it instead of failing at once.
  void SetBusyTimeout(int ms);
  // The rowid of the last row this connection inserted.
  int64_t LastInsertRowid() const;
  // Reads the first n bytes of the database file through the connection's own handle, which
  // changes nothing of the locks SQLite holds (a descriptor of another's, closed, would release
  // them on Linux). False when they cannot be read.
  bool ReadFileStart(char* buffer, int n) const;
  // Rolls back the transaction in progress, if any; never fails.
  void Rollback() noexcept;
  // A transaction is open (SQLite ends one by itself after some failures).
  bool InTransaction() const;
  // In write-ahead mode, inside a write transaction: makes sure the write-ahead log has room on
  // the disk for `frames` frames beyond those of its present generation, growing the file
  // (allocated, not sparse) when it is shorter, so that writing that many frames later needs
  // nothing more from the disk. SQLite ignores the bytes past the log's last valid frame, and
  // writes over them. Throws DatabaseError when the disk has not that much room.
  void MakeRoomInLog(int64_t frames);
  // False when table has no such column; otherwise *in_primary_key tells whether the column is
  // part of the table's primary key. Throws DatabaseError when the schema cannot be read.
  bool FindColumn(const char* table, const char* column, bool* in_primary_key);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(const SqliteConnection& connection, std::string sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Binds the parameter written ":name" in the statement to a text value.
  void BindText(const char* name, const std::string& value);
  // Binds the parameter written ":name" in the statement to an integer.
  void BindInt64(const char* name, int64_t value);
  // Steps once: true when a row is ready, false when the statement has run to its end.
  bool Step();
  // The value of a column of the row the last Step made ready.
  int64_t ColumnInt64(int column) const;
  std::string ColumnText(int column) const;
  // Ends the current run (releasing its locks) and clears the bindings.
  void Reset();

 private:
  [[noreturn]] void Fail(int code) const;

  sqlite3* db_;
  std::string sql_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace velarix
