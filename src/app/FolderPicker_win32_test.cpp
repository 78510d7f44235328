// The picker's path rules on Windows: a backslash or a drive's colon ends the folder part.
#include <gtest/gtest.h>

#include "app/FolderPicker.h"

namespace velarix {
namespace {

TEST(EqualsOwnDirectory, TrueExactlyWhenThePathIsItsOwnFolderPart) {
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"", true},
      {"\\", true},
      {"C:", true},
      {"C:\\", true},
      {"\\\\", true},
      {"C:\\Temp\\\\", true},
      {"C:\\Temp", false},
      {"C:\\Temp\\", false},
      {"name", false},
      {"C:name", false},
      {"\\\\servidor\\notas", false},
      {"C:\\pasta com espaço\\", false},
      {"/", false},  // "/" is no separator for these rules
      {"C:/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsOwnDirectory(c.path), c.expected) << '"' << c.path << '"';
  }
}

TEST(PrepareStartingPath, AppendsABackslashOnlyToAPathThatIsItsOwnFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\\"},
      {"C:", "C:\\"},
      {"C:\\", "C:\\\\"},
      {"C:\\Temp", "C:\\Temp"},
      {"C:\\Temp\\", "C:\\Temp\\"},
  };
  for (const auto& [start, prepared] : cases) {
    std::string path = start;
    PrepareStartingPath(path);
    EXPECT_EQ(path, prepared) << '"' << start << '"';
  }
}

}  // namespace
}  // namespace velarix
