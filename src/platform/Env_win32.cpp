#include "platform/Env.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"

namespace velarix {

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    char number[32];
    std::snprintf(number, sizeof number, code >= 0 && code < 0x10000 ? "%d" : "0x%08X",
                  static_cast<unsigned>(code));
    return std::string("Erro do sistema ") + number;
  }
  // The system's texts end in a full stop and a line end; the messages that quote them go on.
  std::wstring_view view(text, length);
  while (!view.empty() && (view.back() <= L' ' || view.back() == L'.')) view.remove_suffix(1);
  std::string result = WideToUtf8(view);
  LocalFree(text);
  return result;
}

namespace {

int LastError() { return static_cast<int>(GetLastError()); }

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle Own(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Writes all of data; 0 or the error code.
int WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), piece, &written, nullptr)) return LastError();
    data.remove_prefix(written);
  }
  return 0;
}

// FILETIME's 100-nanosecond ticks since 1601 as nanoseconds since 1970, saturated where 64 bits
// of nanoseconds end (1677 and 2262): times that far off still compare as before or after any
// other.
int64_t UnixNanoseconds(LARGE_INTEGER ticks) {
  constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;
  if (ticks.QuadPart < INT64_MIN / 100 + kTicksFrom1601To1970) return INT64_MIN;
  const int64_t since_1970 = ticks.QuadPart - kTicksFrom1601To1970;
  if (since_1970 > INT64_MAX / 100) return INT64_MAX;
  return since_1970 * 100;
}

// The listing reads the directory through its handle, many entries per call, each with the file's
// id, size and times, so that describing a file opens nothing.
class WindowsDirectoryListing : public DirectoryListing {
 public:
  WindowsDirectoryListing(UniqueHandle directory, uint64_t volume, std::string folder)
      : directory_(std::move(directory)), volume_(volume), folder_(std::move(folder)) {}

  bool Next(DirEntry* entry) override {
    if (!Advance()) return false;
    entry->name = WideToUtf8(
        std::wstring_view(current_->FileName, current_->FileNameLength / sizeof(wchar_t)));
    DWORD attributes = current_->FileAttributes;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry->kind = EntryKind::kDirectory;
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link to a file is taken for what it points to; a dangling one for nothing.
      std::wstring path = WidePath(folder_ + "\\" + entry->name);
      DWORD target = GetFileAttributesW(path.c_str());
      UniqueHandle opened = Own(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
      entry->kind = target != INVALID_FILE_ATTRIBUTES && opened != nullptr ? EntryKind::kFile
                                                                           : EntryKind::kMissing;
    } else {
      entry->kind = EntryKind::kFile;
    }
    return true;
  }

  bool Describe(FileVersion* version) override {
    // A link's own id and times are not its target's.
    only_name_ = false;
    if (current_ == nullptr ||
        (current_->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      return false;
    }
    version->id = {volume_, static_cast<uint64_t>(current_->FileId.QuadPart)};
    version->size = static_cast<uint64_t>(current_->EndOfFile.QuadPart);
    version->modified_ns = UnixNanoseconds(current_->LastWriteTime);
    version->changed_ns = UnixNanoseconds(current_->ChangeTime);
    only_name_ = true;
    return true;
  }

  // The directory entry carries no link count: a file with a hard link in another directory may
  // change through that link unseen here, which the listing of every directory every ten minutes
  // meets. Links (reparse points) are never described, so they never count.
  bool OnlyNameHere() override { return only_name_; }
  bool Ended() const override { return ran_out_; }

 private:
  // Moves current_ to the next entry, reading the next batch when the buffer is spent.
  bool Advance() {
    if (current_ != nullptr && current_->NextEntryOffset != 0) {
      current_ = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
          reinterpret_cast<const char*>(current_) + current_->NextEntryOffset);
      return true;
    }
    current_ = nullptr;
    if (ended_) return false;
    if (!GetFileInformationByHandleEx(directory_.get(), FileIdBothDirectoryInfo, buffer_.data(),
                                      static_cast<DWORD>(buffer_.size() * sizeof(buffer_[0])))) {
      ended_ = true;  // ERROR_NO_MORE_FILES, or a failure: the listing ends either way
      ran_out_ = GetLastError() == ERROR_NO_MORE_FILES;
      return false;
    }
    current_ = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer_.data());
    return true;
  }

  UniqueHandle directory_;
  uint64_t volume_;
  std::string folder_;
  std::vector<uint64_t> buffer_ = std::vector<uint64_t>(64 * 1024 / sizeof(uint64_t));  // aligned
  const FILE_ID_BOTH_DIR_INFO* current_ = nullptr;  // in buffer_
  bool ended_ = false;
  bool ran_out_ = false;    // ended with ERROR_NO_MORE_FILES
  bool only_name_ = false;  // of the file Describe last described
};

// text upper-cased as the watch compares names; empty when the system cannot.
std::wstring UpperCase(std::wstring_view text) {
  if (text.empty()) return {};
  std::wstring upper(text.size(), L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                                   static_cast<int>(text.size()), upper.data(),
                                   static_cast<int>(upper.size()), nullptr, nullptr, 0);
  upper.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return upper;
}

// A path as the watch compares it: wide, upper-cased, backslashes, no separator at the end.
// Empty when it cannot be one.
std::wstring WatchKey(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  return UpperCase(wide);
}

// The key of the directory that holds key; empty for a volume's root.
std::wstring ParentKey(const std::wstring& key) {
  const size_t cut = key.rfind(L'\\');
  if (cut == std::wstring::npos || cut + 1 == key.size()) return {};
  return key.substr(0, cut == 2 && key[1] == L':' ? 3 : cut);  // "C:\", not "C:"
}

// Every change to a volume of this computer's (fixed, removable or RAM) goes through its kernel,
// which stamps it with this computer's clock; a network share's come from elsewhere. key and wide
// are the path's WatchKey and WidePath.
bool OnLocalVolume(const std::wstring& key, const std::wstring& wide) {
  if (key.size() < 2 || (key[0] == L'\\' && key[1] == L'\\' && wide.rfind(L"\\\\?\\", 0) != 0)) {
    return false;
  }
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(wide.c_str(), volume, MAX_PATH + 1)) return false;
  const std::wstring_view name(volume);
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return false;
  switch (GetDriveTypeW(volume)) {
    case DRIVE_FIXED:
    case DRIVE_REMOVABLE:
    case DRIVE_RAMDISK:
      return true;
    default:
      return false;
  }
}

// ReadDirectoryChangesW, one handle for each watched tree. One handle a directory would keep
// users from renaming or moving their folders, which Windows refuses while a handle is open on a
// folder inside them. The tree's subdirectories are recorded as the walk reaches them, each from
// a recorded parent, so that a junction or directory link (which the system's report of a
// subtree does not enter) is never taken for part of the tree: below one, a directory becomes the
// root of a tree of its own.
//
// The system cancels a read when the thread that issued it ends, and every run is a thread of its
// own: so one thread, living as long as the watch, issues, re-issues and cancels every read, and
// gathers what they bring in completion routines that run while it waits alertably. Watch and
// Unwatch hand it what needs a read started or cancelled and wait until it is done, so that a
// change made once they return is reported.
class WindowsDirectoryWatch : public DirectoryWatch {
 public:
  // Throws std::system_error when the thread cannot be started.
  WindowsDirectoryWatch() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (wake_ == nullptr) throw std::system_error(LastError(), std::system_category());
    thread_ = std::thread([this] { Serve(); });
  }

  ~WindowsDirectoryWatch() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    SetEvent(wake_.get());
    thread_.join();
  }

  bool Watch(const std::string& path) override {
    const std::wstring key = WatchKey(path);
    const std::wstring wide = WidePath(path);
    const DWORD attributes =
        key.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      Unwatch(path);
      return false;
    }
    const std::wstring parent = ParentKey(key);
    bool replaced = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& tree : trees_) {
        if (tree->gone) continue;
        if (key == tree->root_key) {
          // The root's handle follows the directory it was opened on, wherever that went: a path
          // that now leads to another one is followed anew.
          if (SameDirectory(*tree, wide)) {
            tree->recorded[key] = path;
            return true;
          }
          replaced = true;
          break;
        }
        if (IsInside(key, tree->root_key) && tree->recorded.count(parent) != 0) {
          tree->recorded[key] = path;
          return true;
        }
      }
    }
    bool opened = false;
    OnThread([&] {
      if (replaced) Forget(key, /*report=*/true);
      opened = Open(path, key, wide);
    });
    return opened;
  }

  void Unwatch(const std::string& path) override {
    const std::wstring key = WatchKey(path);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A record belongs to the path Watch was last given for its key: after a rename that
      // changed only letter case, the walk watches the new spelling before it lets go of the
      // old one, which must not take the new one's record with it.
      bool root = false;
      for (const auto& tree : trees_) {
        if (tree->gone) continue;
        auto it = tree->recorded.find(key);
        if (it == tree->recorded.end() || it->second != path) continue;
        if (key == tree->root_key) {
          root = true;
          break;
        }
        tree->recorded.erase(it);
      }
      if (!root) return;
      // What was recorded below it is no longer followed.
      lost_ = true;
    }
    OnThread([&] { Forget(key, /*report=*/false); });
  }

  bool TakeChanged(std::vector<std::string>* paths) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paths->insert(paths->end(), changed_.begin(), changed_.end());
    changed_.clear();
    return !std::exchange(lost_, false);
  }

 private:
  struct Tree;
  // Standard layout, so that a completion routine finds its tree from the OVERLAPPED it is given.
  struct Read {
    OVERLAPPED overlapped{};
    Tree* tree = nullptr;
  };
  struct Tree {
    // Set before the tree is shared, then only read.
    std::wstring root_key;
    FileId id;  // of the root, when it was opened
    // The watch thread's alone.
    WindowsDirectoryWatch* watch = nullptr;
    UniqueHandle handle;
    Read read;
    bool pending = false;  // a read is in progress
    bool closing = false;  // its read is being cancelled: not to be issued again
    std::vector<DWORD> buffer = std::vector<DWORD>(64 * 1024 / sizeof(DWORD));  // DWORD-aligned
    // Under mutex_.
    std::map<std::wstring, std::string> recorded;  // key -> the path as Watch was given it
    bool gone = false;                             // no longer followed; the watch thread drops it
  };

  static bool IsInside(const std::wstring& key, const std::wstring& root) {
    if (key.size() <= root.size() || key.compare(0, root.size(), root) != 0) return false;
    return root.back() == L'\\' || key[root.size()] == L'\\';
  }

  static bool IdOf(HANDLE handle, FileId* id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    *id = {info.dwVolumeSerialNumber,
           (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
  }

  static bool SameDirectory(const Tree& tree, const std::wstring& wide) {
    UniqueHandle now = Own(CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FileId id;
    return now != nullptr && IdOf(now.get(), &id) && id == tree.id;
  }

  // Runs task on the watch thread and returns once it has run.
  void OnThread(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    const uint64_t ticket = ++asked_;
    SetEvent(wake_.get());
    done_changed_.wait(lock, [&] { return done_ >= ticket; });
  }

  // The watch thread. It never holds mutex_ while it waits alertably, since the completion
  // routines that run then take it.
  void Serve() {
    for (;;) {
      WaitForSingleObjectEx(wake_.get(), INFINITE, TRUE);
      std::unique_lock<std::mutex> lock(mutex_);
      while (!tasks_.empty()) {
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
        ++done_;
        done_changed_.notify_all();
      }
      std::erase_if(trees_, [](const auto& tree) { return tree->gone; });
      if (stopping_) break;
    }
    // No completion routine may run into freed memory: every read is cancelled, and the thread
    // waits until each has completed.
    for (const auto& tree : trees_) Cancel(*tree);
    trees_.clear();
  }

  // On the watch thread: opens the tree whose root is path and starts its first read.
  bool Open(const std::string& path, const std::wstring& key, const std::wstring& wide) {
    if (!OnLocalVolume(key, wide)) return false;
    auto tree = std::make_unique<Tree>();
    tree->root_key = key;
    tree->watch = this;
    tree->read.tree = tree.get();
    tree->handle = Own(CreateFileW(
        wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (tree->handle == nullptr || !IdOf(tree->handle.get(), &tree->id) || !Issue(*tree)) {
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    tree->recorded[key] = path;
    trees_.push_back(std::move(tree));
    return true;
  }

  // On the watch thread: stops following the tree whose root key is, reporting what it recorded
  // when report is set.
  void Forget(const std::wstring& key, bool report) {
    Tree* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& tree : trees_) {
        if (!tree->gone && tree->root_key == key) found = tree.get();
      }
      if (found == nullptr) return;
      if (report) {
        for (const auto& [recorded_key, path] : found->recorded) changed_.insert(path);
      }
      found->gone = true;
    }
    // Dropped by Serve once this task is done: completion routines only mark trees gone.
    Cancel(*found);
  }

  // On the watch thread: cancels the tree's read, waits until it has completed, and closes the
  // handle, so that a removed directory is not held.
  static void Cancel(Tree& tree) {
    tree.closing = true;
    if (tree.pending) {
      CancelIo(tree.handle.get());
      while (tree.pending) SleepEx(INFINITE, TRUE);
    }
    tree.handle.reset();
  }

  // On the watch thread.
  static bool Issue(Tree& tree) {
    constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                              FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
    tree.read.overlapped = OVERLAPPED{};
    tree.pending = ReadDirectoryChangesW(tree.handle.get(), tree.buffer.data(),
                                         static_cast<DWORD>(tree.buffer.size() * sizeof(DWORD)),
                                         TRUE, kFilter, nullptr, &tree.read.overlapped, Completed);
    return tree.pending;
  }

  // A completion routine: runs on the watch thread while it waits alertably.
  static void CALLBACK Completed(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
    Tree& tree = *reinterpret_cast<Read*>(overlapped)->tree;
    tree.pending = false;
    if (!tree.closing) tree.watch->Gather(tree, error, bytes);
  }

  void Gather(Tree& tree, DWORD error, DWORD bytes) {
    bool failed = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error == ERROR_NOTIFY_ENUM_DIR || (error == ERROR_SUCCESS && bytes == 0)) {
        lost_ = true;  // more changes than the buffer held
      } else if (error != ERROR_SUCCESS) {
        failed = true;
      } else if (!Report(tree, bytes)) {
        lost_ = true;
      }
    }
    if (!failed && Issue(tree)) return;
    // The tree's root went (removed, renamed away, access taken): its handle goes at once, so
    // that the system can let a removed directory go.
    tree.closing = true;
    tree.handle.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, path] : tree.recorded) changed_.insert(path);
    tree.gone = true;
  }

  // Under mutex_: gathers the recorded directories the records in the tree's buffer name as
  // changed. False when one may have been missed.
  bool Report(Tree& tree, DWORD bytes) {
    bool complete = true;
    const char* at = reinterpret_cast<const char*>(tree.buffer.data());
    const char* end = at + bytes;
    for (;;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
      if (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) > end ||
          at + offsetof(FILE_NOTIFY_INFORMATION, FileName) + record->FileNameLength > end) {
        return false;
      }
      const std::wstring name =
          UpperCase(std::wstring_view(record->FileName, record->FileNameLength / sizeof(wchar_t)));
      const std::wstring entry =
          tree.root_key + (tree.root_key.back() == L'\\' ? L"" : L"\\") + name;
      const std::wstring directory = ParentKey(entry);
      if (auto it = tree.recorded.find(directory); it != tree.recorded.end()) {
        changed_.insert(it->second);
      } else if (ParentKey(name).find(L'~') != std::wstring::npos) {
        // Perhaps a short name of a recorded directory, which the records may give.
        complete = false;
      }
      // A directory removed or renamed away, and what was recorded below it, stop being followed.
      // (Keys below entry sort together after entry + '\\', but not right after entry itself:
      // "2026 A" comes between "2026" and "2026\\01".)
      if (record->Action == FILE_ACTION_REMOVED || record->Action == FILE_ACTION_RENAMED_OLD_NAME) {
        if (auto it = tree.recorded.find(entry); it != tree.recorded.end()) {
          changed_.insert(it->second);
        }
        const std::wstring below = entry + L'\\';
        for (auto it = tree.recorded.lower_bound(below);
             it != tree.recorded.end() && it->first.starts_with(below); ++it) {
          changed_.insert(it->second);
        }
      }
      if (record->NextEntryOffset == 0) return complete;
      at += record->NextEntryOffset;
    }
  }

  const UniqueHandle wake_;  // set when a task waits or the watch ends
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable done_changed_;
  std::deque<std::function<void()>> tasks_;
  uint64_t asked_ = 0;  // tasks handed to the thread
  uint64_t done_ = 0;   // tasks it has run
  bool stopping_ = false;
  std::vector<std::unique_ptr<Tree>> trees_;
  std::set<std::string> changed_;  // to report at the next TakeChanged
  bool lost_ = false;              // changes lost, or a tree forgotten with what it recorded
};

class WindowsReadableFile : public ReadableFile {
 public:
  WindowsReadableFile(UniqueHandle file, uint64_t size, bool unwritten)
      : file_(std::move(file)), size_(size), unwritten_(unwritten) {}

  uint64_t Size() const override { return size_; }
  bool Unwritten() const override { return unwritten_; }

  int64_t Read(char* buffer, size_t n, std::string* reason) override {
    DWORD piece = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file_.get(), buffer, piece, &got, nullptr)) {
      *reason = SystemErrorText(LastError());
      return -1;
    }
    return got;
  }

 private:
  UniqueHandle file_;
  uint64_t size_;
  bool unwritten_;
};

int StartWinsock() {
  static const int result = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return result;
}

class WindowsSocket : public Socket {
 public:
  explicit WindowsSocket(SOCKET socket) : socket_(socket) {}
  ~WindowsSocket() override { closesocket(socket_); }

  bool SendAll(const char* data, size_t n, int timeout_ms, std::string* reason) override {
    while (n > 0) {
      if (!Wait(POLLWRNORM, timeout_ms, reason)) return false;
      int piece = static_cast<int>(std::min<size_t>(n, INT_MAX));
      int sent = send(socket_, data, piece, 0);
      if (sent == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
        *reason = SystemErrorText(error);
        return false;
      }
      data += sent;
      n -= static_cast<size_t>(sent);
    }
    return true;
  }

  int64_t Receive(char* buffer, size_t n, int timeout_ms, std::string* reason) override {
    for (;;) {
      SHORT seen = 0;
      if (!Wait(POLLRDNORM, timeout_ms, reason, &seen)) return -1;
      int got = recv(socket_, buffer, static_cast<int>(std::min<size_t>(n, INT_MAX)), 0);
      // A reset that recv reports as an orderly end (Wine does) still shows in the poll.
      if (got == 0 && (seen & POLLERR) != 0) {
        *reason = SystemErrorText(WSAECONNRESET);
        return -1;
      }
      if (got != SOCKET_ERROR) return got;
      int error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK || error == WSAEINTR) continue;
      *reason = SystemErrorText(error);
      return -1;
    }
  }

  bool HasInput() override {
    WSAPOLLFD p{socket_, POLLRDNORM, 0};
    return WSAPoll(&p, 1, 0) != 0;
  }

 private:
  bool Wait(SHORT events, int timeout_ms, std::string* reason, SHORT* seen = nullptr) {
    WSAPOLLFD p{socket_, events, 0};
    int ready = WSAPoll(&p, 1, timeout_ms);
    if (seen != nullptr) *seen = p.revents;
    // A reset or a closed peer shows as ready: the send or receive that follows reports it.
    if (ready > 0) return true;
    *reason = SystemErrorText(ready == 0 ? WSAETIMEDOUT : WSAGetLastError());
    return false;
  }

  SOCKET socket_;
};

// A separator is taken from the regional settings only when it is one ASCII punctuation
// character, as on Linux.
char Separator(LCTYPE which, char fallback) {
  wchar_t text[8] = L"";
  int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, which, text, 8);
  if (length != 2 || text[0] >= 0x80) return fallback;  // one character, then the zero
  char c = static_cast<char>(text[0]);
  return IsAsciiPunctuation(c) ? c : fallback;
}

std::string ReadExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return WideToUtf8(path);
    }
    path.resize(path.size() * 2);
  }
}

class WindowsEnv : public Env {
 public:
  // Read once, as on Linux: the path the program was started from.
  WindowsEnv() : executable_path_(ReadExecutablePath()) {}

  std::string ExecutablePath() override { return executable_path_; }

  bool DirectoryExists(const std::string& path) override {
    if (path.empty()) return false;
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  int CreateDirectory(const std::string& path) override {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    return CreateDirectoryW(WidePath(path).c_str(), nullptr) ? 0 : LastError();
  }

  std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                  std::string* reason) override {
    // An empty path would list the root of the current drive.
    if (path.empty()) {
      *reason = SystemErrorText(ERROR_PATH_NOT_FOUND);
      return nullptr;
    }
    UniqueHandle directory =
        Own(CreateFileW(WidePath(path).c_str(), FILE_LIST_DIRECTORY,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (directory == nullptr || !GetFileInformationByHandle(directory.get(), &info)) {
      *reason = SystemErrorText(LastError());
      return nullptr;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return std::make_unique<WindowsDirectoryListing>(std::move(directory),
                                                       info.dwVolumeSerialNumber, path);
    }
    *reason = SystemErrorText(ERROR_DIRECTORY);
    return nullptr;
  }

  bool Stat(const std::string& path, FileStatus* status) override {
    if (path.empty()) return false;
    std::wstring wide = WidePath(path);
    // Opening for attributes only is never refused by another program's share mode.
    UniqueHandle file = Own(CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file != nullptr && GetFileInformationByHandle(file.get(), &info)) {
      status->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kDirectory
                     : GetFileType(file.get()) == FILE_TYPE_DISK        ? EntryKind::kFile
                                                                        : EntryKind::kOther;
      status->id = {info.dwVolumeSerialNumber,
                    (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
      status->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      FILE_BASIC_INFO times{};
      if (GetFileInformationByHandleEx(file.get(), FileBasicInfo, &times, sizeof times)) {
        status->modified_ns = UnixNanoseconds(times.LastWriteTime);
        status->changed_ns = UnixNanoseconds(times.ChangeTime);
      }
      return true;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
    // Without an identity from the system, one that no other path shares.
    status->kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kDirectory
                                                                      : EntryKind::kFile;
    status->id = {UINT64_MAX, std::hash<std::string>()(path)};
    status->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
  }

  int DeleteFile(const std::string& path) override {
    return DeleteFileW(WidePath(path).c_str()) ? 0 : LastError();
  }

  int RenameFile(const std::string& from, const std::string& to) override {
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastError();
  }

  int AppendToFile(const std::string& path, std::string_view data) override {
    UniqueHandle file = Own(CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file == nullptr) return LastError();
    int result = WriteAll(file.get(), data);
    if (!CloseHandle(file.release()) && result == 0) result = LastError();
    return result;
  }

  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    // Shared: the check and the fingerprint never stop the program that writes the file.
    // Exclusive: the upload's read admits nobody else, so a file another program has open, in
    // any mode, is refused with the system's own text.
    DWORD share = mode == OpenMode::kExclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    UniqueHandle file = Own(CreateFileW(WidePath(path).c_str(), GENERIC_READ, share, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file == nullptr) {
      *reason = SystemErrorText(LastError());
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &info)) {
      *reason = "Não é um arquivo comum";
      return nullptr;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      *reason = SystemErrorText(ERROR_ACCESS_DENIED);  // what the system says for a folder
      return nullptr;
    }
    uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    bool unwritten = mode == OpenMode::kExclusive;
    if (mode == OpenMode::kCheck) {
      // A second open of the same file that shuts writers out is refused while another handle
      // may write it, or a writable view of it is mapped. Closed at once, so that the check
      // never stops the program that writes the file.
      UniqueHandle probe = Own(ReOpenFile(file.get(), GENERIC_READ, FILE_SHARE_READ, 0));
      unwritten = probe != nullptr;
    }
    return std::make_unique<WindowsReadableFile>(std::move(file), size, unwritten);
  }

  int ReplaceFile(const std::string& path, std::string_view data) override {
    std::wstring target = WidePath(path);
    DWORD attributes = GetFileAttributesW(target.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
      return ERROR_ACCESS_DENIED;
    }
    static std::atomic<unsigned> counter{0};
    std::wstring temp = WidePath(path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++counter) + ".tmp");
    UniqueHandle file = Own(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file == nullptr) return LastError();
    int result = WriteAll(file.get(), data);
    if (result == 0 && !FlushFileBuffers(file.get())) result = LastError();
    if (!CloseHandle(file.release()) && result == 0) result = LastError();
    if (result == 0) {
      // ReplaceFileW keeps the old file's security; a file that went meanwhile is simply taken
      // over.
      bool replaced = exists && ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
      if (!replaced && !MoveFileExW(temp.c_str(), target.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        result = LastError();
      }
      // Its attributes too (hidden, say), which not every ReplaceFileW carries over.
      if (result == 0 && exists) SetFileAttributesW(target.c_str(), attributes);
    }
    if (result != 0) DeleteFileW(temp.c_str());
    return result;
  }

  LocalTime Now() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }

  LocalTime LocalTimeAt(int64_t unix_ms) override {
    // FILETIME counts 100-nanosecond ticks from 1601; the zone's rules of that moment apply.
    constexpr int64_t kTicksTo1970 = 116444736000000000;
    const int64_t floored = unix_ms - ((unix_ms % 1000) + 1000) % 1000;
    LARGE_INTEGER ticks;
    ticks.QuadPart = kTicksTo1970 + floored * 10000;
    FILETIME utc{ticks.LowPart, static_cast<DWORD>(ticks.HighPart)};
    SYSTEMTIME universal, local;
    if (ticks.QuadPart < 0 || !FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
      return {};
    }
    return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
  }

  int64_t MonotonicMs() override { return static_cast<int64_t>(GetTickCount64()); }

  int64_t WallClockNs() override {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    LARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = static_cast<LONG>(now.dwHighDateTime);
    return UnixNanoseconds(ticks);
  }

  // Read at every call: the user may change the regional settings while the program runs.
  char DateSeparator() override { return Separator(LOCALE_SDATE, '/'); }
  char TimeSeparator() override { return Separator(LOCALE_STIME, ':'); }

  std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                     std::string* reason) override {
    if (int error = StartWinsock(); error != 0) {
      *reason = SystemErrorText(error);
      return {};
    }
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    std::wstring service = std::to_wstring(port);
    int rc = GetAddrInfoW(Utf8ToWide(host).c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
      *reason = SystemErrorText(rc);
      return {};
    }
    std::vector<SocketAddress> addresses;
    for (ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
      addresses.push_back({std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
    }
    FreeAddrInfoW(found);
    if (addresses.empty()) *reason = SystemErrorText(WSAHOST_NOT_FOUND);
    return addresses;
  }

  std::unique_ptr<Socket> Connect(const SocketAddress& address, std::string* reason) override {
    if (int error = StartWinsock(); error != 0) {
      *reason = SystemErrorText(error);
      return nullptr;
    }
    sockaddr_storage storage{};
    if (address.bytes.size() < sizeof(ADDRESS_FAMILY) || address.bytes.size() > sizeof storage) {
      *reason = SystemErrorText(WSAEINVAL);
      return nullptr;
    }
    std::memcpy(&storage, address.bytes.data(), address.bytes.size());
    SOCKET s = socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      *reason = SystemErrorText(WSAGetLastError());
      return nullptr;
    }
    // A program the agent starts must not inherit the connection.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    if (connect(s, reinterpret_cast<const sockaddr*>(&storage),
                static_cast<int>(address.bytes.size())) != 0) {
      *reason = SystemErrorText(WSAGetLastError());
      closesocket(s);
      return nullptr;
    }
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    u_long non_blocking = 1;  // every later wait is bounded by WSAPoll
    ioctlsocket(s, FIONBIO, &non_blocking);
    return std::make_unique<WindowsSocket>(s);
  }

  std::unique_ptr<DirectoryWatch> WatchDirectories() override {
    try {
      return std::make_unique<WindowsDirectoryWatch>();
    } catch (const std::system_error&) {
      return nullptr;  // no thread to follow changes with: every run lists everything
    }
  }

  bool LocalFileSystem(const std::string& path) override {
    const std::wstring key = WatchKey(path);
    return !key.empty() && OnLocalVolume(key, WidePath(path));
  }

  // NTFS keeps each file's ID and change time for good; FAT and exFAT give no change time and
  // number files by their place in the directory, which another file takes once one is deleted.
  bool KeepsFileIdentities(const std::string& path) override {
    const std::wstring key = WatchKey(path);
    const std::wstring wide = WidePath(path);
    wchar_t volume[MAX_PATH + 1];
    wchar_t file_system[MAX_PATH + 1];
    if (key.empty() || !OnLocalVolume(key, wide) ||
        !GetVolumePathNameW(wide.c_str(), volume, MAX_PATH + 1) ||
        GetDriveTypeW(volume) == DRIVE_RAMDISK ||
        !GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, file_system,
                               MAX_PATH + 1)) {
      return false;
    }
    return std::wstring_view(file_system) == L"NTFS";
  }

  bool StampFile(const std::string& path, FileStatus* status) override {
    // A write, which the file system stamps itself from its own clock (a share's server's), where
    // SetFileTime would carry this computer's time. The times are read once the handle is
    // closed, when the system has set them for good.
    UniqueHandle file =
        Own(CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file == nullptr || !WriteFile(file.get(), "\n", 1, &written, nullptr) || written != 1) {
      return false;
    }
    if (!CloseHandle(file.release())) return false;
    return Stat(path, status) && status->kind == EntryKind::kFile;
  }

 private:
  const std::string executable_path_;
};

}  // namespace

Env* Env::Default() {
  static WindowsEnv* env = new WindowsEnv;  // never destroyed: used until the process ends
  return env;
}

}  // namespace velarix
