#include "platform/Desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;

// Runs with PATH set to path, then puts the old one back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) : old_(std::getenv("PATH")) {
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// A program of the test's named name in folder, which writes its arguments to the file said.
void FakeProgram(const std::string& folder, const std::string& name, const std::string& said) {
  const std::string path = folder + "/" + name;
  testing::WriteFile(path, "#!/bin/sh\nprintf '%s|' \"$@\" > " + said + ".tmp && /bin/mv " + said +
                               ".tmp " + said + "\n");
  chmod(path.c_str(), 0755);
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The desktop's file manager opens the folder of the file; GNOME's gio stands in for a desktop
// without the portland scripts; and with neither, the user is told why.
TEST(DesktopTest, ShowInFileManagerOpensTheFilesFolder) {
  TempDir dir;
  const std::string file = dir / "notas/NFe 1.xml";
  testing::WriteFile(file, "<a/>");
  const struct {
    const char* name;
    const char* program;  // the fake one on the PATH, or none
    const char* said;     // its arguments, as it wrote them
  } cases[] = {
      {"xdg-open", "xdg-open", "{folder}|"},
      {"gio", "gio", "open|{folder}|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bin;
    const std::string said = dir / (std::string(c.name) + ".said");
    FakeProgram(bin.path(), c.program, said);
    ScopedPath path(bin.path());
    std::string reason;
    ASSERT_TRUE(ShowInFileManager(file, &reason)) << reason;
    ASSERT_TRUE(WaitForFile(said));
    std::string expected = c.said;
    expected.replace(expected.find("{folder}"), 8, dir / "notas/");
    EXPECT_EQ(testing::ReadFile(said), expected);
  }
  TempDir empty;
  ScopedPath path(empty.path());
  std::string reason;
  EXPECT_FALSE(ShowInFileManager(file, &reason));
  EXPECT_EQ(reason, "nem xdg-open nem gio estão instalados");
}

}  // namespace
}  // namespace velarix
