/*
 * Linux parts of the temporary-folder helpers: the folder is made by mkdtemp under TMPDIR or /tmp,
 * paths are taken as they are, open descriptors are counted from /proc/self/fd, and the expected
 * error texts come from the system's errno messages.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Error.h"
#include "testing/TempDir.h"

namespace velarix::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/velarix-test-XXXXXX";
  // On failure the pattern keeps its X's and still becomes path_.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  // Normalised, so that a path the program normalises in a message reads the same.
  path_ = fs::path(pattern).lexically_normal();
}

fs::path FsPath(const std::string& path) { return fs::path(path); }

int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count - 1;  // the iterator's own descriptor
}

std::string NotFoundReason() { return SystemErrorText(ENOENT); }

std::string ThroughAFileReason() { return SystemErrorText(ENOTDIR); }

std::string InUseReason() { return "O arquivo está em uso por outro programa"; }

}  // namespace velarix::testing
