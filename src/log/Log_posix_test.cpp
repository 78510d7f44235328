#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
                "Não é possível criar a pasta " + c.application_dir + "/LOG/: " + c.reason);
    }
  }
}

// A LOG folder someone else controls (left by another user in a folder both could write) is never
// written through: a link planted there could send the lines into any file of the user's.
TEST(DiretoryTest, LogFolderThatOthersMayWriteIsRefused) {
  TempDir dir;
  const struct {
    const char* what;
    mode_t mode;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {"everyone may write it", 0777, static_cast<uid_t>(-1), static_cast<gid_t>(-1)},
      {"another group may write it", 0775, static_cast<uid_t>(-1), getgid() + 1},
      {"another user owns it", 0755, getuid() + 1, static_cast<gid_t>(-1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string app = dir / (std::string(c.what) + "/");
    testing::MakeDirs(app + "LOG");
    chmod((app + "LOG").c_str(), c.mode);
    // Only the superuser can give a folder away; CI runs as root.
    if (chown((app + "LOG").c_str(), c.owner, c.group) != 0) continue;
    TDiretory folders(app);
    try {
      folders.GetLogDir();
      ADD_FAILURE() << "accepted";
    } catch (const IoError& e) {
      EXPECT_EQ(std::string(e.what()), "Não é possível usar a pasta " + app +
                                           "/LOG/: ela não é uma pasta do próprio usuário");
    }
  }
  testing::MakeDirs(dir / "own/LOG");
  chmod((dir / "own/LOG").c_str(), 0700);
  EXPECT_EQ(TDiretory(dir / "own/").GetLogDir(), dir / "own//LOG/");
}

}  // namespace
}  // namespace velarix
