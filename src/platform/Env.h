// Every operating-system service the core uses goes through Env, so that tests can replace
// one service (a listing that fails on its third entry, a socket that resets) without root
// tricks. CMake picks the implementation: Env_posix.cpp or Env_win32.cpp. Paths are UTF-8 on
// both; a test installs its own Env with ScopedEnv.
//
// Calls that return an int give 0 or the system's error code: an errno value on Linux, a
// Windows error code on Windows. SystemErrorText (platform/Error.h) gives its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velarix {

enum class EntryKind : uint8_t {
  kFile,       // a regular file
  kDirectory,  // a directory
  kOther,      // a FIFO, socket or device node: never opened by the core
  kMissing,    // a dangling symbolic link, or an entry that vanished while listed
};

// Identity of a file-system object: two paths reach the same directory exactly when their
// ids are equal.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// What tells one state of a file from another without reading it. Times are nanoseconds since
// 1970-01-01 UTC, as precise as the file system keeps them; one beyond what 64 bits hold (before
// 1677, after 2262) is INT64_MIN or INT64_MAX.
struct FileVersion {
  FileId id;
  uint64_t size = 0;
  int64_t modified_ns = 0;  // last write of the content
  int64_t changed_ns = 0;   // last change of content or attributes (rename, link count, times)
  bool operator==(const FileVersion&) const = default;
};

struct FileStatus {
  EntryKind kind = EntryKind::kMissing;
  FileId id;
  uint64_t size = 0;
  int64_t modified_ns = 0;  // as in FileVersion
  int64_t changed_ns = 0;
  // Someone other than the process's user may change it: on Linux it belongs to another user,
  // or its group (unless it is the user's own group) or everyone may write it. Never on
  // Windows, where a user's folders are the user's own.
  bool others_may_write = false;
};

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::kMissing;  // after following a symbolic link
};

// One open directory listing. Entries come in the file system's own order, "." and ".."
// included. Closed when destroyed.
class DirectoryListing {
 public:
  virtual ~DirectoryListing() = default;
  // Moves to the next entry; false at the end of the listing (or when reading it fails).
  virtual bool Next(DirEntry* entry) = 0;
  // The version of the regular file the last entry Next gave names (after following a symbolic
  // link on Linux); false when the listing cannot tell, or the entry is no regular file (now).
  // Costs at most one status call, and never opens the file.
  virtual bool Describe(FileVersion* version) {
    (void)version;
    return false;
  }
  // True when the file Describe last described has this one name: no symbolic link leads to it
  // here and it has no other hard link, so that every change to it is a change to this directory
  // that a DirectoryWatch sees. False when the listing cannot tell.
  virtual bool OnlyNameHere() { return false; }
  // True once Next has returned false because the listing came to its end, not because reading
  // the directory failed. False when the listing cannot tell.
  virtual bool Ended() const { return false; }
};

// Follows changes to the entries of directories: names created, removed or renamed, files
// written, their attributes or times changed. Only changes made through this computer's file
// system show, so it refuses directories on network shares, where others write too.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  // Starts following the entries of the directory at path (not those of its subdirectories);
  // nothing changes for a path already followed. False when its changes cannot be followed
  // reliably: a network share or a file system not known to report every change, or no watch
  // left to give.
  virtual bool Watch(const std::string& path) = 0;
  // Stops following path.
  virtual void Unwatch(const std::string& path) = 0;
  // Adds to *paths the followed directories (as Watch was given them) that changed since the
  // last call, or that stopped being followed (removed, unmounted). False when changes were lost
  // (too many at once): any followed directory may have changed.
  virtual bool TakeChanged(std::vector<std::string>* paths) = 0;
};

// One file open for reading. Closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The size the file had when it was opened.
  virtual uint64_t Size() const = 0;
  // Reads up to n bytes at the current position. Returns the number read, 0 at the end of the
  // file, or -1 with *reason set when the read fails.
  virtual int64_t Read(char* buffer, size_t n, std::string* reason) = 0;
  // True when the open (OpenMode::kCheck) made sure that no other process had the file open for
  // writing, nor mapped into memory for writing: a writer through a mapping changes the content
  // without moving the file's times. False when one had, or when the system could not tell.
  virtual bool Unwritten() const { return false; }
};

enum class OpenMode : uint8_t {
  kShared,     // others may go on reading and writing the file meanwhile
  kCheck,      // as kShared, and the file tells whether another process was writing it
               // (ReadableFile::Unwritten)
  kExclusive,  // refused while another process has the file open: on Windows in any mode, on
               // Linux for writing
};

// One connected TCP stream. Closed when destroyed.
class Socket {
 public:
  virtual ~Socket() = default;
  // Sends all n bytes, waiting at most timeout_ms each time the peer does not take more; false
  // with *reason set when the connection fails or the wait runs out.
  virtual bool SendAll(const char* data, size_t n, int timeout_ms, std::string* reason) = 0;
  // Waits at most timeout_ms for data and reads up to n bytes. Returns the number read, 0 when
  // the peer closed the connection, or -1 with *reason set on failure or time-out.
  virtual int64_t Receive(char* buffer, size_t n, int timeout_ms, std::string* reason) = 0;
  // True, at once, when something waits to be read: bytes, the peer's close or a failure. A
  // connection kept for a next request that has something waiting was closed by the peer
  // meanwhile, or holds bytes no request asked for.
  virtual bool HasInput() = 0;
};

// One address of a host, as the system gives it (its socket address, as bytes), to connect to.
struct SocketAddress {
  std::string bytes;
  bool operator==(const SocketAddress&) const = default;
};

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The platform's implementation; lives for the whole process.
  static Env* Default();
  // The Env the core uses: Default() unless a ScopedEnv is in force.
  static Env* Current();

  // Full path of the running program as it was when the program started: replacing or removing
  // the file on disk later (an upgrade) does not change it.
  virtual std::string ExecutablePath() = 0;

  // True when path names an existing directory (following symbolic links).
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Creates one directory level. Returns 0 or the error code of the failure.
  virtual int CreateDirectory(const std::string& path) = 0;
  // Opens a listing of path; nullptr with *reason set when it cannot be opened.
  virtual std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                          std::string* reason) = 0;
  // Status of path, following symbolic links; false when there is nothing there.
  virtual bool Stat(const std::string& path, FileStatus* status) = 0;
  // Deletes a file. Returns 0 or the error code of the failure.
  virtual int DeleteFile(const std::string& path) = 0;
  // Gives a file a new name in the same file system, replacing a file of that name. Returns 0 or
  // the error code of the failure.
  virtual int RenameFile(const std::string& from, const std::string& to) = 0;
  // Appends data to path, creating the file when missing; open, write, close. Returns 0 or the
  // error code of the failure.
  virtual int AppendToFile(const std::string& path, std::string_view data) = 0;
  // Opens a regular file for reading; nullptr with *reason set when it cannot be opened. A
  // FIFO, socket, device or directory is refused without being opened for reading. A file under
  // another process's write lease is opened once that process lets go, which the kernel bounds
  // by /proc/sys/fs/lease-break-time.
  virtual std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                                    std::string* reason) = 0;
  // Replaces path with data as one step: a temporary file beside it, flushed to disk and renamed
  // over it, keeping the old file's permissions. A read-only file is refused. The old file stays
  // intact on any failure. Returns 0 or the error code of the failure.
  virtual int ReplaceFile(const std::string& path, std::string_view data) = 0;

  virtual LocalTime Now() = 0;
  // The local time at unix_ms (milliseconds since 1970-01-01 UTC), by the user's time zone
  // rules for that moment.
  virtual LocalTime LocalTimeAt(int64_t unix_ms) = 0;
  // This computer's clock: nanoseconds since 1970-01-01 UTC.
  virtual int64_t WallClockNs() = 0;
  // Milliseconds on a clock that only moves forward, for time limits; its origin is arbitrary.
  virtual int64_t MonotonicMs() = 0;
  // The user's date and time separators ('/' and ':' under Brazilian settings).
  virtual char DateSeparator() = 0;
  virtual char TimeSeparator() = 0;

  // The addresses of host (a name, or an address written out) for port, in the order to try
  // them; empty with *reason set when the name does not resolve.
  virtual std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                             std::string* reason) = 0;
  // Opens a TCP connection to an address Resolve gave; nullptr with *reason set when it fails.
  virtual std::unique_ptr<Socket> Connect(const SocketAddress& address, std::string* reason) = 0;

  // A new, empty DirectoryWatch; nullptr where the system cannot follow changes.
  virtual std::unique_ptr<DirectoryWatch> WatchDirectories() { return nullptr; }
  // True when every change to the file system holding path goes through this computer, which
  // stamps it with its own clock: the file systems a DirectoryWatch follows. False for network
  // shares, user-space (FUSE) file systems and any the system does not know to be so.
  virtual bool LocalFileSystem(const std::string& path) {
    (void)path;
    return false;
  }
  // True when the file system holding path keeps each file's identity and change time from one
  // mount to the next, across a restart of the computer: a file found later with the same
  // identity, size and times is the same file, unchanged. Implies LocalFileSystem. False for
  // file systems that number files anew at each mount (FAT, exFAT), that are gone at a restart
  // (tmpfs), that put others together (overlays), and any the system does not know to be so.
  virtual bool KeepsFileIdentities(const std::string& path) {
    (void)path;
    return false;
  }
  // Writes to the file at path, creating it when missing, so that its file system stamps it with
  // that file system's own time, and gives its status then: a time the file system's clock has
  // reached, whatever this computer's says. False when it cannot be written.
  virtual bool StampFile(const std::string& path, FileStatus* status) {
    (void)path;
    (void)status;
    return false;
  }
};

// Forwards every call to another Env; a test derives from it to change only some calls.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  std::string ExecutablePath() override { return target_->ExecutablePath(); }
  bool DirectoryExists(const std::string& path) override { return target_->DirectoryExists(path); }
  int CreateDirectory(const std::string& path) override { return target_->CreateDirectory(path); }
  std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                  std::string* reason) override {
    return target_->OpenDirectory(path, reason);
  }
  bool Stat(const std::string& path, FileStatus* status) override {
    return target_->Stat(path, status);
  }
  int DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
  int RenameFile(const std::string& from, const std::string& to) override {
    return target_->RenameFile(from, to);
  }
  int AppendToFile(const std::string& path, std::string_view data) override {
    return target_->AppendToFile(path, data);
  }
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    return target_->OpenForRead(path, mode, reason);
  }
  int ReplaceFile(const std::string& path, std::string_view data) override {
    return target_->ReplaceFile(path, data);
  }
  LocalTime Now() override { return target_->Now(); }
  LocalTime LocalTimeAt(int64_t unix_ms) override { return target_->LocalTimeAt(unix_ms); }
  int64_t WallClockNs() override { return target_->WallClockNs(); }
  int64_t MonotonicMs() override { return target_->MonotonicMs(); }
  char DateSeparator() override { return target_->DateSeparator(); }
  char TimeSeparator() override { return target_->TimeSeparator(); }
  std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                     std::string* reason) override {
    return target_->Resolve(host, port, reason);
  }
  std::unique_ptr<Socket> Connect(const SocketAddress& address, std::string* reason) override {
    return target_->Connect(address, reason);
  }
  std::unique_ptr<DirectoryWatch> WatchDirectories() override {
    return target_->WatchDirectories();
  }
  bool LocalFileSystem(const std::string& path) override { return target_->LocalFileSystem(path); }
  bool KeepsFileIdentities(const std::string& path) override {
    return target_->KeepsFileIdentities(path);
  }
  bool StampFile(const std::string& path, FileStatus* status) override {
    return target_->StampFile(path, status);
  }

 private:
  Env* target_;
};

// Makes env the Current() one for its lifetime, then restores the previous one. For tests;
// the program never installs one. Not to be used while another thread runs core code.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// The separator a date or time pattern of the C library (such as "%d/%m/%Y") puts after its first
// field, when that is one ASCII punctuation character, blanks around it aside; fallback otherwise
// (as for "%Y年%m月%d日").
char PatternSeparator(std::string_view pattern, char fallback);

// Reads the whole of a file through Env::Current(). False with *reason set on failure.
bool ReadWholeFile(const std::string& path, std::string* contents, std::string* reason);

}  // namespace velarix
