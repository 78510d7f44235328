/*
 * Checks the Windows path rules: where a name begins, that joining is plain concatenation, and
 * that absolute paths follow the system's own resolution.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Path.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

TEST(WindowsPathTest, NamesEndAtTheLastBackslashOrTheDrivesColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Dados\\NFe\\NFe123.xml", "NFe123.xml"},
      {"C:NFe123.xml", "NFe123.xml"},
      {"NFe123.xml", "NFe123.xml"},
      {"\\\\servidor\\notas\\a.xml", "a.xml"},
      {"C:\\Dados\\", ""},
      {"C:\\Dados\\/LOG/", "/LOG/"},  // "/" is not a separator here, as for the profile functions
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(FileNamePart(path), name) << path;
    // FolderPart and the name must rebuild the path exactly, so no character is lost or doubled
    // between them.
    EXPECT_EQ(std::string(FolderPart(path)) + name, path) << path;
  }
}

TEST(WindowsPathTest, JoiningIsPlainConcatenationWithABackslash) {
  EXPECT_EQ(PathSeparator(), '\\');
  EXPECT_EQ(JoinPath("C:\\Notas", "a.xml"), "C:\\Notas\\a.xml");
  EXPECT_EQ(JoinPath("C:\\Notas\\", "a.xml"), "C:\\Notas\\\\a.xml");
  // An empty folder still gets the separator, giving a root-relative path.
  EXPECT_EQ(JoinPath("", "a.xml"), "\\a.xml");
}

TEST(WindowsPathTest, AbsolutePathFollowsTheSystemsRules) {
  testing::TempDir dir;
  // Relative cases expect results under the fixture folder, so it is made the current directory.
  testing::ScopedCurrentDir cwd(dir.path());
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Notas\\.\\NFe\\..\\a.xml", "C:\\Notas\\a.xml"},
      {"C:/Notas/a.xml", "C:\\Notas\\a.xml"},
      {"a.xml", dir / "a.xml"},
      {"sub\\..\\a.xml", dir / "a.xml"},
      {"\\\\servidor\\notas\\a.xml", "\\\\servidor\\notas\\a.xml"},
      {"", ""},
  };
  for (const auto& [path, absolute] : cases) EXPECT_EQ(AbsolutePath(path), absolute) << path;
}

}  // namespace
}  // namespace velarix
