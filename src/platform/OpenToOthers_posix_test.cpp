#include "platform/OpenToOthers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "testing/TempDir.h"

namespace velarix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Another user and group, made real by chown: only root can give a file away, and the check
// reads ownership and modes from the file system, which root's powers do not change.
constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4242;

void Chmod(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The program dir/opt/app/velarix below folders of the user's own, each case opening one part of
// its way to others: the part named is the one reported, the closest to the program first.
TEST(OpenToOthersTest, NamesThePartOfThePathOthersCanChange) {
  const struct {
    const char* what;
    bool needs_root;
    std::function<void(const TempDir&)> open;
    const char* reported;  // relative to the fixture; null: nothing inside it
  } cases[] = {
      {"nothing open in the fixture", false, [](const TempDir&) {}, nullptr},
      {"the program's folder, everyone may write", false,
       [](const TempDir& dir) { Chmod(dir / "opt/app", 0777); }, "opt/app"},
      {"a folder further up, everyone may write", false,
       [](const TempDir& dir) { Chmod(dir / "opt", 0777); }, "opt"},
      // Once the user's copy is gone (a reboot empties /tmp) anyone may make the path anew.
      {"a sticky folder everyone may write", false,
       [](const TempDir& dir) { Chmod(dir / "opt", 01777); }, "opt"},
      {"the program itself, everyone may write", false,
       [](const TempDir& dir) { Chmod(dir / "opt/app/velarix", 0757); }, "opt/app/velarix"},
      {"the program's folder, the user's own group may write", false,
       [](const TempDir& dir) { Chmod(dir / "opt/app", 0775); },
       nullptr},  // root's group "root" has no other member, as a user's private group
      {"the program's folder, another group may write", true,
       [](const TempDir& dir) {
         ASSERT_EQ(chown((dir / "opt/app").c_str(), static_cast<uid_t>(-1), kOtherGroup), 0);
         Chmod(dir / "opt/app", 0775);
       },
       "opt/app"},
      {"a folder of another user's, closed to everyone else", true,
       [](const TempDir& dir) {
         ASSERT_EQ(chown((dir / "opt").c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
       },
       "opt"},
      {"the program, another user's", true,
       [](const TempDir& dir) {
         ASSERT_EQ(chown((dir / "opt/app/velarix").c_str(), kOtherUser, kOtherGroup), 0);
       },
       "opt/app/velarix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    TempDir dir;
    testing::WriteFile(dir / "opt/app/velarix", "");
    Chmod(dir.path(), 0755);
    Chmod(dir / "opt", 0755);
    Chmod(dir / "opt/app", 0755);
    Chmod(dir / "opt/app/velarix", 0755);
    c.open(dir);
    const std::string open = OpenToOthers(dir / "opt/app/velarix");
    if (c.reported != nullptr) {
      EXPECT_EQ(open, dir / c.reported);
    } else {
      // The temporary folder above the fixture may be open itself.
      EXPECT_NE(open.rfind(dir.path(), 0), 0u) << open;
    }
  }
}

TEST(OpenToOthersTest, LinksAreFollowedAndWhatCannotBeExaminedCountsAsOpen) {
  TempDir dir;
  testing::WriteFile(dir / "shared/velarix", "");
  Chmod(dir / "shared", 0777);
  testing::MakeDirs(dir / "own");
  Chmod(dir.path(), 0755);
  Chmod(dir / "own", 0755);
  fs::create_symlink(dir / "shared/velarix", dir / "own/velarix");
  EXPECT_EQ(OpenToOthers(dir / "own/velarix"), dir / "shared");
  // A link closed itself, in a folder closed to others, to a program nobody else can change.
  fs::create_symlink("/usr/bin/env", dir / "own/env");
  const std::string through_link = OpenToOthers(dir / "own/env");
  EXPECT_NE(through_link.rfind(dir / "own", 0), 0u) << through_link;
  EXPECT_EQ(OpenToOthers(dir / "own/gone"), dir / "own/gone");
}

// What the package installs: /usr/bin and the folders above it are the administrator's.
TEST(OpenToOthersTest, SystemProgramsAreClosed) {
  EXPECT_EQ(OpenToOthers("/usr/bin/env"), "");
  EXPECT_EQ(OpenToOthers("/"), "");
}

}  // namespace
}  // namespace velarix
