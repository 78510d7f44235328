#include "platform/Env.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/Error.h"
#include "platform/Text.h"

namespace velarix {

std::string SystemErrorText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in buffer.
  return strerror_r(error_number, buffer, sizeof buffer);
}

namespace {

EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  return EntryKind::kOther;
}

// A path made usable by the *at calls whatever its length: the kernel takes at most PATH_MAX
// bytes in one call, so a longer path is reached a piece at a time, each piece opened relative to
// the folder the one before it reached. Owns the folder descriptor it ends with.
class AtPath {
 public:
  // Sets errno and leaves ok() false when a folder on the way cannot be opened.
  explicit AtPath(const std::string& path) {
    std::string_view left = path;
    while (left.size() >= PATH_MAX) {
      // The longest piece that ends at a "/" and fits; a name longer than that cannot exist.
      size_t cut = left.rfind('/', PATH_MAX - 1);
      if (cut == std::string_view::npos || cut == 0) {
        Fail(ENAMETOOLONG);
        return;
      }
      std::string piece(left.substr(0, cut));
      int next = openat(folder_, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) {
        Fail(errno);
        return;
      }
      Replace(next);
      left.remove_prefix(cut + 1);
    }
    rest_ = left;
    ok_ = true;
  }
  ~AtPath() { Replace(AT_FDCWD); }
  AtPath(const AtPath&) = delete;
  AtPath& operator=(const AtPath&) = delete;

  bool ok() const { return ok_; }
  int folder() const { return folder_; }
  const char* rest() const { return rest_.c_str(); }

 private:
  void Replace(int folder) {
    if (folder_ >= 0) close(folder_);
    folder_ = folder;
  }
  void Fail(int error) {
    Replace(AT_FDCWD);
    errno = error;
  }

  int folder_ = AT_FDCWD;
  std::string rest_;
  bool ok_ = false;
};

// stat(2) for a path of any length.
int StatPath(const std::string& path, struct stat* st) {
  AtPath at(path);
  return at.ok() ? fstatat(at.folder(), at.rest(), st, 0) : -1;
}

// open(2) for a path of any length.
int OpenPath(const std::string& path, int flags, mode_t mode = 0) {
  AtPath at(path);
  return at.ok() ? openat(at.folder(), at.rest(), flags, mode) : -1;
}

// Saturates where 64 bits of nanoseconds end (1677 and 2262): times that far off still compare
// as before or after any other.
int64_t Nanoseconds(const timespec& t) {
  constexpr int64_t kBillion = 1'000'000'000;
  const int64_t seconds = static_cast<int64_t>(t.tv_sec);
  if (seconds > INT64_MAX / kBillion - 1) return INT64_MAX;
  if (seconds < INT64_MIN / kBillion + 1) return INT64_MIN;
  return seconds * kBillion + t.tv_nsec;
}

class PosixDirectoryListing : public DirectoryListing {
 public:
  explicit PosixDirectoryListing(DIR* dir) : dir_(dir) {}
  ~PosixDirectoryListing() override { closedir(dir_); }

  bool Next(DirEntry* entry) override {
    errno = 0;
    last_ = readdir(dir_);
    if (last_ == nullptr) {
      ended_ = errno == 0;
      return false;
    }
    entry->name = last_->d_name;
    switch (last_->d_type) {
      case DT_REG:
        entry->kind = EntryKind::kFile;
        break;
      case DT_DIR:
        entry->kind = EntryKind::kDirectory;
        break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // A link is taken for what it points to; a dangling one for nothing.
        struct stat st;
        entry->kind = fstatat(dirfd(dir_), last_->d_name, &st, 0) == 0 ? KindOf(st.st_mode)
                                                                       : EntryKind::kMissing;
        break;
      }
      default:
        entry->kind = EntryKind::kOther;
    }
    return true;
  }

  bool Describe(FileVersion* version) override {
    struct stat st;
    if (last_ == nullptr || fstatat(dirfd(dir_), last_->d_name, &st, 0) != 0 ||
        !S_ISREG(st.st_mode)) {
      return false;
    }
    version->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    version->size = static_cast<uint64_t>(st.st_size);
    version->modified_ns = Nanoseconds(st.st_mtim);
    version->changed_ns = Nanoseconds(st.st_ctim);
    only_name_ = last_->d_type == DT_REG && st.st_nlink == 1;
    return true;
  }

  bool OnlyNameHere() override { return only_name_; }
  bool Ended() const override { return ended_; }

 private:
  DIR* dir_;
  const dirent* last_ = nullptr;  // valid until the next readdir
  bool only_name_ = false;        // of the file Describe last described
  bool ended_ = false;
};

// File systems whose changes all go through this computer's kernel, so that inotify sees every
// one and the times are stamped with this computer's clock: network and user-space (FUSE) file
// systems are left out, as others may write to them and their times come from elsewhere.
bool ReportsEveryChange(const struct statfs& fs) {
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
    case 0x4D44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x5346544E:  // NTFS
    case 0x7366746E:  // NTFS (ntfs3)
    case 0x2FC12FC1:  // ZFS
    case 0x794C7630:  // overlayfs
    case 0x3153464A:  // JFS
    case 0x52654973:  // ReiserFS
      return true;
    default:
      return false;
  }
}

// File systems that keep each file's inode number and change time from one mount to the next.
// FAT and exFAT number their files anew at each mount, tmpfs is gone at a restart, an overlay's
// numbers may come from either of its layers, and ntfs3 is left out while its change time is
// not known to be kept as the other drivers keep it.
bool KeepsIdentities(const struct statfs& fs) {
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
    case 0x3153464A:  // JFS
    case 0x52654973:  // ReiserFS
      return true;
    default:
      return false;
  }
}

// The file system holding path, for a path of any length; false when there is none to ask.
bool FileSystemOf(const std::string& path, struct statfs* fs) {
  if (path.size() < PATH_MAX) return statfs(path.c_str(), fs) == 0;
  AtPath at(path);
  const int fd = at.ok() ? openat(at.folder(), at.rest(), O_PATH | O_CLOEXEC) : -1;
  if (fd < 0) return false;
  const bool found = fstatfs(fd, fs) == 0;
  close(fd);
  return found;
}

bool OnLocalFileSystem(const std::string& path) {
  struct statfs fs;
  return FileSystemOf(path, &fs) && ReportsEveryChange(fs);
}

// inotify, one watch per directory. A directory reached by two paths (a link) is one watch that
// both paths share.
class InotifyDirectoryWatch : public DirectoryWatch {
 public:
  explicit InotifyDirectoryWatch(int fd) : fd_(fd) {}
  ~InotifyDirectoryWatch() override { close(fd_); }

  bool Watch(const std::string& path) override {
    constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                               IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                               IN_ONLYDIR;
    if (path.size() >= PATH_MAX || !OnLocalFileSystem(path)) {
      Unwatch(path);
      return false;
    }
    const int wd = inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd < 0) {
      Unwatch(path);
      return false;
    }
    auto [it, added] = watch_of_.try_emplace(path, wd);
    if (!added && it->second != wd) {
      Forget(it->second, path);  // the path leads to another directory now
      it->second = wd;
    }
    paths_of_[wd].insert(path);
    return true;
  }

  void Unwatch(const std::string& path) override {
    auto it = watch_of_.find(path);
    if (it == watch_of_.end()) return;
    const int wd = it->second;
    watch_of_.erase(it);
    Forget(wd, path);
  }

  bool TakeChanged(std::vector<std::string>* paths) override {
    alignas(struct inotify_event) char buffer[64 * 1024];
    bool complete = true;
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // EAGAIN: nothing more waits
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) complete = false;
        auto it = paths_of_.find(event->wd);
        if (it == paths_of_.end()) continue;
        paths->insert(paths->end(), it->second.begin(), it->second.end());
        if (event->mask & IN_IGNORED) {
          // The kernel ended the watch: the directory is gone, or its file system unmounted.
          for (const std::string& path : it->second) watch_of_.erase(path);
          paths_of_.erase(it);
        }
      }
    }
    return complete;
  }

 private:
  void Forget(int wd, const std::string& path) {
    auto it = paths_of_.find(wd);
    if (it == paths_of_.end()) return;
    it->second.erase(path);
    if (!it->second.empty()) return;
    paths_of_.erase(it);
    inotify_rm_watch(fd_, wd);
  }

  int fd_;
  std::unordered_map<std::string, int> watch_of_;
  std::unordered_map<int, std::set<std::string>> paths_of_;
};

class PosixReadableFile : public ReadableFile {
 public:
  PosixReadableFile(int fd, uint64_t size, bool leased, bool unwritten)
      : fd_(fd), size_(size), leased_(leased), unwritten_(unwritten) {}
  ~PosixReadableFile() override {
    if (leased_) fcntl(fd_, F_SETLEASE, F_UNLCK);
    close(fd_);
  }

  uint64_t Size() const override { return size_; }
  bool Unwritten() const override { return unwritten_; }

  int64_t Read(char* buffer, size_t n, std::string* reason) override {
    for (;;) {
      ssize_t got = read(fd_, buffer, n);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      *reason = SystemErrorText(errno);
      return -1;
    }
  }

 private:
  int fd_;
  uint64_t size_;
  bool leased_;
  bool unwritten_;
};

class PosixSocket : public Socket {
 public:
  explicit PosixSocket(int fd) : fd_(fd) {}
  ~PosixSocket() override { close(fd_); }

  bool SendAll(const char* data, size_t n, int timeout_ms, std::string* reason) override {
    while (n > 0) {
      if (!Wait(POLLOUT, timeout_ms, reason)) return false;
      ssize_t sent = send(fd_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        *reason = SystemErrorText(errno);
        return false;
      }
      data += sent;
      n -= static_cast<size_t>(sent);
    }
    return true;
  }

  int64_t Receive(char* buffer, size_t n, int timeout_ms, std::string* reason) override {
    for (;;) {
      if (!Wait(POLLIN, timeout_ms, reason)) return -1;
      ssize_t got = recv(fd_, buffer, n, MSG_DONTWAIT);
      if (got >= 0) return got;
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      *reason = SystemErrorText(errno);
      return -1;
    }
  }

  bool HasInput() override {
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
  }

 private:
  bool Wait(short events, int timeout_ms, std::string* reason) {
    pollfd p{fd_, events, 0};
    for (;;) {
      int ready = poll(&p, 1, timeout_ms);
      if (ready > 0) return true;
      if (ready == 0) {
        *reason = SystemErrorText(ETIMEDOUT);
        return false;
      }
      if (errno != EINTR) {
        *reason = SystemErrorText(errno);
        return false;
      }
    }
  }

  int fd_;
};

// The user's time locale, from the environment, whatever the process's own locale is.
locale_t UserTimeLocale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return l != static_cast<locale_t>(0) ? l
                                         : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return locale;
}

std::string ReadExecutablePath() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return {};
  path.resize(static_cast<size_t>(n));
  return path;
}

class PosixEnv : public Env {
 public:
  // The program's own path is read here, once: after an upgrade replaces the file,
  // /proc/self/exe reads "<path> (deleted)", and the running program keeps the path it was
  // started from.
  PosixEnv() : executable_path_(ReadExecutablePath()) {
    // The walk keeps a listing open for every level it is in: the usual soft limit of 1,024
    // descriptors would stop it some thousand folders deep, while the hard limit allows far more.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  }

  std::string ExecutablePath() override { return executable_path_; }

  bool DirectoryExists(const std::string& path) override {
    struct stat st;
    return !path.empty() && StatPath(path, &st) == 0 && S_ISDIR(st.st_mode);
  }

  int CreateDirectory(const std::string& path) override {
    AtPath at(path);
    return at.ok() && mkdirat(at.folder(), at.rest(), 0777) == 0 ? 0 : errno;
  }

  std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                  std::string* reason) override {
    int fd = OpenPath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
      *reason = SystemErrorText(errno);
      if (fd >= 0) close(fd);
      return nullptr;
    }
    return std::make_unique<PosixDirectoryListing>(dir);
  }

  bool Stat(const std::string& path, FileStatus* status) override {
    struct stat st;
    if (StatPath(path, &st) != 0) return false;
    status->kind = KindOf(st.st_mode);
    status->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    status->size = static_cast<uint64_t>(st.st_size);
    status->modified_ns = Nanoseconds(st.st_mtim);
    status->changed_ns = Nanoseconds(st.st_ctim);
    status->others_may_write = st.st_uid != geteuid() || (st.st_mode & S_IWOTH) != 0 ||
                               ((st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid());
    return true;
  }

  int DeleteFile(const std::string& path) override {
    AtPath at(path);
    return at.ok() && unlinkat(at.folder(), at.rest(), 0) == 0 ? 0 : errno;
  }

  int RenameFile(const std::string& from, const std::string& to) override {
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int AppendToFile(const std::string& path, std::string_view data) override {
    int fd = OpenPath(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return errno;
    int result = WriteAll(fd, data);
    if (close(fd) != 0 && result == 0) result = errno;
    return result;
  }

  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    // O_NONBLOCK so that a FIFO does not block the open; it is refused below anyway.
    int fd = OpenPath(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK) fd = OpenOnceLeaseIsBroken(path);
    if (fd < 0) {
      *reason = SystemErrorText(errno);
      return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      *reason = S_ISDIR(st.st_mode) ? SystemErrorText(EISDIR) : "Não é um arquivo comum";
      close(fd);
      return nullptr;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file, and clearing it costs two calls
    // on every file of every run.
    bool leased = false;
    bool unwritten = false;
    if (mode == OpenMode::kExclusive) {
      IgnoreLeaseBreakSignal();
      // A read lease is refused with EAGAIN while anyone has the file open for writing. Where
      // the file system or the file's owner does not allow leases, a plain open has to do.
      if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        leased = true;
      } else if (errno == EAGAIN || errno == EBUSY) {
        *reason = "O arquivo está em uso por outro programa";
        close(fd);
        return nullptr;
      }
    } else if (mode == OpenMode::kCheck) {
      // The same lease, held for an instant: granted only while nobody has the file open for
      // writing, which a writable shared mapping keeps it, its descriptor closed or not. Given
      // back at once, so that the check never holds up the program that writes the file.
      IgnoreLeaseBreakSignal();
      if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        unwritten = true;
        fcntl(fd, F_SETLEASE, F_UNLCK);
      }
    }
    unwritten = unwritten || leased;
    return std::make_unique<PosixReadableFile>(fd, static_cast<uint64_t>(st.st_size), leased,
                                               unwritten);
  }

  int ReplaceFile(const std::string& path, std::string_view data) override {
    std::string target = path;
    struct stat st;
    bool exists = false;
    if (lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        // Replace what the link points to, not the link.
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) target = resolved;
      }
      if (stat(target.c_str(), &st) == 0) {
        exists = true;
        if (!S_ISREG(st.st_mode)) return EISDIR;
        // A read-only file is refused, also for root, who would be let through otherwise.
        if ((st.st_mode & 0222) == 0) return EACCES;
      }
    }
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return errno;
    int result = exists ? (fchmod(fd, st.st_mode & 07777) == 0 ? 0 : errno)
                        : (fchmod(fd, 0666 & ~CurrentUmask()) == 0 ? 0 : errno);
    if (result == 0) result = WriteAll(fd, data);
    if (result == 0 && fsync(fd) != 0) result = errno;
    if (close(fd) != 0 && result == 0) result = errno;
    if (result == 0 && rename(temp.c_str(), target.c_str()) != 0) result = errno;
    if (result != 0) unlink(temp.c_str());
    return result;
  }

  LocalTime Now() override {
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  }

  LocalTime LocalTimeAt(int64_t unix_ms) override {
    // Floored, so that a moment before 1970 falls in its own second.
    const time_t seconds = static_cast<time_t>(unix_ms / 1000 - (unix_ms % 1000 < 0 ? 1 : 0));
    tm t{};
    if (localtime_r(&seconds, &t) == nullptr) return {};
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  }

  int64_t MonotonicMs() override {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }

  int64_t WallClockNs() override {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return Nanoseconds(t);
  }

  char DateSeparator() override {
    return PatternSeparator(nl_langinfo_l(D_FMT, UserTimeLocale()), '/');
  }
  char TimeSeparator() override {
    return PatternSeparator(nl_langinfo_l(T_FMT, UserTimeLocale()), ':');
  }

  std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                     std::string* reason) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
      *reason = rc == EAI_SYSTEM ? SystemErrorText(errno) : gai_strerror(rc);
      return {};
    }
    std::vector<SocketAddress> addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      addresses.push_back({std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
    }
    freeaddrinfo(found);
    if (addresses.empty()) *reason = gai_strerror(EAI_NONAME);
    return addresses;
  }

  std::unique_ptr<Socket> Connect(const SocketAddress& address, std::string* reason) override {
    sockaddr_storage storage{};
    if (address.bytes.size() < sizeof(sa_family_t) || address.bytes.size() > sizeof storage) {
      *reason = SystemErrorText(EINVAL);
      return nullptr;
    }
    std::memcpy(&storage, address.bytes.data(), address.bytes.size());
    int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *reason = SystemErrorText(errno);
      return nullptr;
    }
    int rc;
    do {
      rc = connect(fd, reinterpret_cast<const sockaddr*>(&storage),
                   static_cast<socklen_t>(address.bytes.size()));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      *reason = SystemErrorText(errno);
      close(fd);
      return nullptr;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<PosixSocket>(fd);
  }

  std::unique_ptr<DirectoryWatch> WatchDirectories() override {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<InotifyDirectoryWatch>(fd);
  }

  bool LocalFileSystem(const std::string& path) override { return OnLocalFileSystem(path); }
  bool KeepsFileIdentities(const std::string& path) override {
    struct statfs fs;
    return FileSystemOf(path, &fs) && ReportsEveryChange(fs) && KeepsIdentities(fs);
  }

  bool StampFile(const std::string& path, FileStatus* status) override {
    // A write, which a file system stamps itself from its own clock (a share's, its server's),
    // where times set through utimensat may carry this computer's.
    const int fd = OpenPath(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st;
    const bool stamped = pwrite(fd, "\n", 1, 0) == 1 && fstat(fd, &st) == 0;
    close(fd);
    if (!stamped) return false;
    status->kind = KindOf(st.st_mode);
    status->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    status->size = static_cast<uint64_t>(st.st_size);
    status->modified_ns = Nanoseconds(st.st_mtim);
    status->changed_ns = Nanoseconds(st.st_ctim);
    status->others_may_write = false;
    return true;
  }

 private:
  static int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
  }

  static mode_t CurrentUmask() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    mode_t mask = umask(0);
    umask(mask);
    return mask;
  }

  // Another process holds a write lease on the file (a file server for one of its clients, such
  // as Samba's oplocks or an NFSv4 delegation), and O_NONBLOCK made the open fail instead of
  // waiting until that process lets go. The file is opened again, waiting this time: the holder
  // has been told to let go, and the kernel breaks the lease itself once
  // /proc/sys/fs/lease-break-time (45 s by default) has passed. The second open goes through
  // the inode the path named a moment ago, so it cannot block on a FIFO put in its place.
  // Returns the descriptor, or -1 with errno set.
  static int OpenOnceLeaseIsBroken(const std::string& path) {
    int handle = OpenPath(path, O_PATH | O_CLOEXEC);
    if (handle < 0) return -1;
    struct stat st;
    int fd = -1;
    if (fstat(handle, &st) != 0) {
      // errno is fstat's
    } else if (!S_ISREG(st.st_mode)) {
      errno = EWOULDBLOCK;  // only a regular file takes a lease: leave it to the caller
    } else {
      std::string reopen = "/proc/self/fd/" + std::to_string(handle);
      do {
        fd = open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      } while (fd < 0 && errno == EINTR);
    }
    int error = errno;
    close(handle);
    errno = error;
    return fd;
  }

  // A lease break is announced by SIGIO, whose default action ends the process. We hold a lease
  // only while copying a file, so the other program waits for us a moment at most.
  static void IgnoreLeaseBreakSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
      struct sigaction current {};
      if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        signal(SIGIO, SIG_IGN);
      }
    });
  }

  const std::string executable_path_;
};

}  // namespace

Env* Env::Default() {
  static PosixEnv* env = new PosixEnv;  // never destroyed: used until the process ends
  return env;
}

}  // namespace velarix
