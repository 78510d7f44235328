// Makes SQLite's own file access fail in a chosen way, for tests of a history that cannot be
// written: CI runs as root, for whom a read-only file is no obstacle, and a full disk cannot be
// had on demand.
#pragma once

#include <cstdint>

namespace velarix::testing {

enum class SqliteFault {
  kNone,
  kReadOnly,  // database files opened from now on are opened read-only
  kDiskFull,  // every write to any file of SQLite's fails with SQLITE_FULL
  // A disk with a fixed free room (LimitFreeRoom): writes past a file's end and size hints
  // that make a file longer take from it, and fail with SQLITE_FULL once it would not do;
  // writes inside a file take nothing. Nothing gives room back.
  kLimitedRoom,
  // The write-ahead log's write lock is held elsewhere: a write transaction cannot begin.
  kWriteLockBusy,
};

// For its lifetime, a file-system layer over SQLite's default one is the default, and does what
// fault says. One at a time; not while another thread uses SQLite.
class ScopedSqliteFault {
 public:
  explicit ScopedSqliteFault(SqliteFault fault);
  ~ScopedSqliteFault();
  ScopedSqliteFault(const ScopedSqliteFault&) = delete;
  ScopedSqliteFault& operator=(const ScopedSqliteFault&) = delete;

  void Set(SqliteFault fault);
  // Set(kLimitedRoom) with bytes of free room.
  void LimitFreeRoom(int64_t bytes);
  // The free room left.
  int64_t FreeRoom() const;
};

}  // namespace velarix::testing
