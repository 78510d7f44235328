/*
 * Platform-neutral parts of the test file helpers: removing a TempDir's tree, joining
 * "/"-separated relative paths with the native separator, changing the current directory for a
 * scope, and reading, writing and renaming files through FsPath so that paths are taken as UTF-8.
 */
#include "testing/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/Path.h"

namespace velarix::testing {

namespace fs = std::filesystem;

TempDir::~TempDir() {
  std::error_code error;
  // The error_code form keeps a failed removal from throwing in a destructor; when it succeeds
  // there is nothing more to do.
  fs::remove_all(FsPath(path_), error);
  if (!error) return;
  // Windows refuses to delete a read-only file: make everything writable and try again.
  for (auto it = fs::recursive_directory_iterator(FsPath(path_), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(FsPath(path_), error);
}

std::string TempDir::operator/(std::string_view relative) const {
  return JoinNative(path_, relative);
}

std::string JoinNative(const std::string& dir, std::string_view relative) {
  std::string native(relative);
  // Example: dir C:\t and "a/b" give C:\t\a\b on Windows; on Linux the replacement changes
  // nothing.
  std::replace(native.begin(), native.end(), '/', PathSeparator());
  return JoinPath(dir, native);
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& path)
    : previous_(fs::current_path().string()) {
  fs::current_path(FsPath(path));
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ignored;
  // Errors are ignored so the destructor never throws, for example when the earlier folder is
  // gone.
  fs::current_path(FsPath(previous_), ignored);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  fs::path p = FsPath(path);
  // A bare file name has no parent, so no folder is created for it.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream's state after the write covers both a failed open and a short write.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void RenameInLetterCase(const std::string& from, const std::string& to) {
  const fs::path target = FsPath(to);
  fs::rename(FsPath(from), target);
  // Finding the target's exact spelling in the listing means the rename took effect.
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    if (entry.path().filename() == target.filename()) return;
  }
  // Otherwise the entry goes to another name first and then to the target, so neither step differs
  // in letter case only.
  const fs::path between = FsPath(from + ".renomeando");
  fs::rename(FsPath(from), between);
  fs::rename(between, target);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  // Read in binary mode, so the bytes come back exactly as stored.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeDirs(const std::string& path) { fs::create_directories(FsPath(path)); }

}  // namespace velarix::testing
