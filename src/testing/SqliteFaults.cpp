/*
 * Registers, for a ScopedSqliteFault's lifetime, a VFS that becomes SQLite's default and wraps the
 * one that was default when it was made, forwarding every call except where the current fault
 * changes it. Each file it opens is a FaultFile header followed in the same allocation by the real
 * VFS's file. State is global: current_fault is read by the wrapped calls, and free_room, under
 * room_mutex, is the budget that writes, truncates and size hints draw from under kLimitedRoom.
 * real_vfs is set by the constructor, and every forwarded call goes through it.
 */
#include "testing/SqliteFaults.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace velarix::testing {
namespace {

std::atomic<SqliteFault> current_fault{SqliteFault::kNone};
sqlite3_vfs* real_vfs = nullptr;
std::mutex room_mutex;
int64_t free_room = 0;  // guarded by room_mutex

// Our file: the real one follows it in the same allocation.
struct FaultFile {
  sqlite3_file base;
  int chunk_size;  // as SQLite set it: a size hint rounds up to it
  // The real file starts right after this header; Open hands that address to the real VFS.
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* Ours(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Ours(file)->Real(); }

// A failing xFileSize leaves the result at 0.
sqlite3_int64 SizeOf(sqlite3_file* f) {
  sqlite3_int64 size = 0;
  Real(f)->pMethods->xFileSize(Real(f), &size);
  return size;
}

// Runs change, which makes f at most new_size bytes long, when the room allows it, and takes
// what the file grew by from the room.
template <typename Change>
int Grow(sqlite3_file* f, sqlite3_int64 new_size, Change change) {
  // Without the limited-room fault the change runs unchecked and nothing is charged.
  if (current_fault != SqliteFault::kLimitedRoom) return change();
  // The lock covers the size read, the check, the change and the charge, so two files growing at
  // once cannot both pass against the same room.
  std::lock_guard<std::mutex> lock(room_mutex);
  const sqlite3_int64 before = SizeOf(f);
  // Only growth past the current end counts: with 100 bytes free and a 4096-byte file, a write
  // ending at 4200 asks for 104 and fails without touching the file, while one ending at 4000 asks
  // for less than nothing and passes.
  if (new_size - before > free_room) return SQLITE_FULL;
  const int rc = change();
  // Charges what the file really grew by, measured after the change, and never a negative amount,
  // so shrinking gives no room back.
  free_room -= std::max<sqlite3_int64>(0, SizeOf(f) - before);
  return rc;
}

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return Real(f)->pMethods->xRead(Real(f), buffer, amount, offset);
}
int Write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  // kDiskFull fails every write, even one inside the file, before any room accounting.
  if (current_fault == SqliteFault::kDiskFull) return SQLITE_FULL;
  return Grow(f, offset + amount,
              [&] { return Real(f)->pMethods->xWrite(Real(f), buffer, amount, offset); });
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  // A truncate to a smaller size asks for negative room and so always passes the check.
  return Grow(f, size, [&] { return Real(f)->pMethods->xTruncate(Real(f), size); });
}
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  // Remembered and also passed on below, so a later size hint is rounded as the real layer will
  // round it.
  if (op == SQLITE_FCNTL_CHUNK_SIZE) Ours(f)->chunk_size = *static_cast<int*>(arg);
  if (op == SQLITE_FCNTL_SIZE_HINT) {
    // The size the real file system allocates to: the hint rounded up to the chunk size.
    const sqlite3_int64 chunk = Ours(f)->chunk_size;
    const sqlite3_int64 hint = *static_cast<sqlite3_int64*>(arg);
    // Example: chunk 65536 and hint 100000 give 131072; with no chunk size set the size is 0,
    // which passes the check and is charged only what the file then grows by.
    const sqlite3_int64 size = chunk > 0 ? (hint + chunk - 1) / chunk * chunk : 0;
    return Grow(f, size, [&] { return Real(f)->pMethods->xFileControl(Real(f), op, arg); });
  }
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  // The write lock is the log index's first lock.
  if (current_fault == SqliteFault::kWriteLockBusy && offset == 0 &&
      flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE)) {
    // Reported as if another connection held the lock, without asking the real layer.
    return SQLITE_BUSY;
  }
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), offset, p);
}

// Version 3 table, each slot one of the wrappers above in the order SQLite's structure declares
// them.
const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  // Only main database files are forced read-only; journals, logs and temporary files open as
  // asked.
  if (current_fault == SqliteFault::kReadOnly && (flags & SQLITE_OPEN_MAIN_DB) != 0) {
    // Clears read-write and create and sets read-only in their place.
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  }
  auto* ours = reinterpret_cast<FaultFile*>(file);
  ours->base.pMethods = nullptr;
  ours->chunk_size = 0;
  int rc = real_vfs->xOpen(real_vfs, name, ours->Real(), flags, out_flags);
  // SQLite calls xClose only on a file whose methods are set.
  if (ours->Real()->pMethods != nullptr) ours->base.pMethods = &kMethods;
  return rc;
}

int Delete(sqlite3_vfs*, const char* name, int sync) {
  return real_vfs->xDelete(real_vfs, name, sync);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real_vfs->xAccess(real_vfs, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return real_vfs->xFullPathname(real_vfs, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void DlError(sqlite3_vfs*, int n, char* out) { real_vfs->xDlError(real_vfs, n, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return real_vfs->xDlSym(real_vfs, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) { real_vfs->xDlClose(real_vfs, handle); }
int Randomness(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int Sleep(sqlite3_vfs*, int microseconds) { return real_vfs->xSleep(real_vfs, microseconds); }
int CurrentTime(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) {
  return real_vfs->xGetLastError(real_vfs, n, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return real_vfs->xCurrentTimeInt64(real_vfs, out);
}

// Filled by the constructor; it has static storage because SQLite keeps a pointer to it while it
// is registered.
sqlite3_vfs fault_vfs = {};

}  // namespace

ScopedSqliteFault::ScopedSqliteFault(SqliteFault fault) {
  real_vfs = sqlite3_vfs_find(nullptr);
  fault_vfs = {};
  // Version 2: every member up to xCurrentTimeInt64 is set below.
  fault_vfs.iVersion = 2;
  // Each file SQLite allocates for this VFS must hold the header and the real file behind it.
  fault_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + real_vfs->szOsFile;
  fault_vfs.mxPathname = real_vfs->mxPathname;
  fault_vfs.zName = "velarix-faults";
  fault_vfs.xOpen = Open;
  fault_vfs.xDelete = Delete;
  fault_vfs.xAccess = Access;
  fault_vfs.xFullPathname = FullPathname;
  fault_vfs.xDlOpen = DlOpen;
  fault_vfs.xDlError = DlError;
  fault_vfs.xDlSym = DlSym;
  fault_vfs.xDlClose = DlClose;
  fault_vfs.xRandomness = Randomness;
  fault_vfs.xSleep = Sleep;
  fault_vfs.xCurrentTime = CurrentTime;
  fault_vfs.xGetLastError = GetLastError;
  fault_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // Set before registering, so the first open through the layer already sees the fault.
  current_fault = fault;
  // The second argument makes it the default VFS, so connections opened without naming one go
  // through it.
  sqlite3_vfs_register(&fault_vfs, 1);
}

ScopedSqliteFault::~ScopedSqliteFault() {
  sqlite3_vfs_unregister(&fault_vfs);
  // Reset after unregistering, so any file still using these wrappers passes calls straight
  // through.
  current_fault = SqliteFault::kNone;
}

void ScopedSqliteFault::Set(SqliteFault fault) { current_fault = fault; }

// Room is set before the fault is switched on, so no growth is checked against an old budget.
void ScopedSqliteFault::LimitFreeRoom(int64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(room_mutex);
    free_room = bytes;
  }
  current_fault = SqliteFault::kLimitedRoom;
}

int64_t ScopedSqliteFault::FreeRoom() const {
  // Read under the same lock Grow holds while charging, so a charge in progress is never half
  // seen.
  std::lock_guard<std::mutex> lock(room_mutex);
  return free_room;
}

}  // namespace velarix::testing
