/*
 * Linux versions of the shared-path helpers.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/SharedPaths.h"

namespace velarix::testing {

std::string SafeProgram() { return "/usr/bin/env"; }

void LetEveryoneWrite(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  // Keeps the existing permission, setuid, setgid and sticky bits and adds write for group and
  // others: 0644 becomes 0666.
  ASSERT_EQ(chmod(path.c_str(), (st.st_mode & 07777) | S_IWGRP | S_IWOTH), 0) << path;
}

}  // namespace velarix::testing
