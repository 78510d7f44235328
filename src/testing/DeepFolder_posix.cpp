/*
 * Builds and removes a chain of folders, each named by 200 'p' characters, through descriptors of
 * each parent level (openat, mkdirat, unlinkat), so that no call is handed the full long path. The
 * constructor descends one level per loop until the path is long enough, and the destructor
 * reopens base and removes the chain from its first level down.
 */
#include "testing/DeepFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace velarix::testing {
namespace {

// Removes name inside the folder parent and, for a folder, everything in it, one level at a time.
void RemoveTree(int parent, const char* name) {
  // O_NOFOLLOW keeps a symbolic link from being entered; it fails to open as a folder and is
  // unlinked like a file.
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // The DIR now owns fd, and closedir below closes it.
    DIR* dir = fdopendir(fd);
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      RemoveTree(dirfd(dir), entry->d_name);
    }
    closedir(dir);
    // The folder is removed only after everything in it.
    unlinkat(parent, name, AT_REMOVEDIR);
  } else {
    unlinkat(parent, name, 0);
  }
}

}  // namespace

DeepFolder::DeepFolder(const std::string& base, size_t min_length)
    : base_(base), first_level_(std::string(200, 'p')), path_(base) {
  int folder = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (folder >= 0 && path_.size() < min_length) {
    const std::string name = std::string(200, 'p');
    // EEXIST lets a level left from an earlier run be reused.
    if (mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) break;
    int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = next;
    path_ += "/" + name;
  }
  if (folder >= 0) close(folder);
  // A chain left short is reported as a test failure instead of an exception.
  if (path_.size() < min_length) ADD_FAILURE() << "cannot build a folder " << min_length << " deep";
}

DeepFolder::~DeepFolder() {
  int folder = open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  RemoveTree(folder, first_level_.c_str());
  close(folder);
}

}  // namespace velarix::testing
