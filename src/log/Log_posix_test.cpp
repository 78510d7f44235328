#include <gtest/gtest.h>

#include <cerrno>

#include "log/Diretory.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(DiretoryTest, LogFolderThatCannotBeCreatedRaisesTheSystemsReason) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string application_dir;
    int code;
    const char* reason;
  };
  WriteFile(dir / "with-file/LOG", "not a folder");
  WriteFile(dir / "plain-file", "x");
  const Case cases[] = {
      {"a file named LOG", dir / "with-file/", EEXIST, "File exists"},
      {"an application folder that is gone", dir / "gone/", ENOENT, "No such file or directory"},
      {"an application folder that is a file", dir / "plain-file/", ENOTDIR, "Not a directory"},
  };
  for (const Case& c : cases) {
    TDiretory folders(c.application_dir);
    try {
      folders.GetLogDir();
      ADD_FAILURE() << c.what;
    } catch (const IoError& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
      EXPECT_EQ(std::string(e.what()),
                "Unable to create folder " + c.application_dir + "/LOG/: " + c.reason);
    }
  }
}

}  // namespace
}  // namespace velarix
