// The picker's path rules where "/" is the only separator.
#include <gtest/gtest.h>

#include "app/FolderPicker.h"

namespace velarix {
namespace {

// On POSIX only "/" separates, so "C:" and a backslash are plain names, while "/tmp//" holds
// because its last slash follows another.
TEST(EqualsOwnDirectory, TrueExactlyWhenThePathIsItsOwnFolderPart) {
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"", true},
      {"/", true},
      {"//", true},
      {"/tmp//", true},
      {"/tmp", false},
      {"/tmp/", false},
      {"name", false},
      {"a/", false},
      {"/a/b", false},
      {"./", false},
      {"pasta com espaço/", false},
      {"C:", false},  // a colon is an ordinary character here
      {"C:/", false},
      {"\\", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsOwnDirectory(c.path), c.expected) << '"' << c.path << '"';
  }
}

// Only a path that is its own folder gets "/" appended: "" becomes "/" and "/" becomes "//", while
// "/tmp" and "C:" stay.
TEST(PrepareStartingPath, AppendsTheSeparatorOnlyToAPathThatIsItsOwnFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"}, {"/", "//"}, {"/tmp", "/tmp"}, {"/tmp/", "/tmp/"}, {"C:", "C:"},
  };
  for (const auto& [start, prepared] : cases) {
    std::string path = start;
    PrepareStartingPath(path);
    EXPECT_EQ(path, prepared) << '"' << start << '"';
  }
}

}  // namespace
}  // namespace velarix
