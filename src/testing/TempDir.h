// Temporary folders and files for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velarix::testing {

// A fresh folder in the system's temporary folder ($TMPDIR or /tmp on Linux, the user's Temp
// folder on Windows), removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path, without a trailing separator.
  const std::string& path() const { return path_; }
  // JoinNative(path(), relative).
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Makes a folder the process's current directory for its lifetime.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& path);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::string previous_;
};

// dir, the platform's separator and relative, in which each "/" stands for the separator.
std::string JoinNative(const std::string& dir, std::string_view relative);

// A path held as UTF-8, the program's own form, for std::filesystem (which on Windows would read
// a std::string in another encoding). Its .string() gives UTF-8 back.
std::filesystem::path FsPath(const std::string& path);

// Writes bytes to path, creating missing parent folders. Fails the test on error.
void WriteFile(const std::string& path, std::string_view bytes);
// The bytes of path; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);
// Creates path and its missing parents.
void MakeDirs(const std::string& path);
// Renames the entry from to to, a name that differs from it in letter case only. Wine takes such
// a rename for one that changes nothing: there it goes through a name of its own in between,
// which leaves a system that ignores case with the same directory under the same key all the same.
void RenameInLetterCase(const std::string& from, const std::string& to);
// Number of descriptors (on Windows: handles) this process has open.
int OpenDescriptorCount();

// The reason Env::OpenForRead gives for a file that does not exist in an existing folder.
std::string NotFoundReason();
// The reason Env::OpenForRead gives for a path that goes through a file as if it were a folder.
std::string ThroughAFileReason();
// The reason Env::OpenForRead gives for an exclusive open of a file that another program has
// open for writing.
std::string InUseReason();

}  // namespace velarix::testing
