// clang-format off
#include "platform/Windows_win32.h"
// clang-format on

#include <gtest/gtest.h>

#include <vector>

#include "platform/AccessList_win32.h"
#include "platform/OpenToOthers.h"
#include "testing/SharedPaths.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;

// One entry of an access list: the group of type allowed mask, with flags.
struct Entry {
  WELL_KNOWN_SID_TYPE type;
  DWORD mask;
  BYTE flags;
};

// The rule on access lists made in memory, as real ones are: Wine keeps a file's list only as
// far as its Unix mode can hold it (the owner and everyone), so Users and Authenticated Users
// are only seen here.
TEST(OpenToOthersTest, AccessListIsOpenWhenAnotherUsersGroupMayChangeWhatRuns) {
  constexpr DWORD kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  constexpr BYTE kPassedOn = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const struct {
    const char* what;
    std::vector<Entry> entries;
    bool open;
  } cases[] = {
      {"the system and the administrators",
       {{WinLocalSystemSid, FILE_ALL_ACCESS, kPassedOn},
        {WinBuiltinAdministratorsSid, GENERIC_ALL, 0}},
       false},
      {"everyone may read and run it", {{WinWorldSid, kReadAndRun, kPassedOn}}, false},
      {"everyone may add files", {{WinWorldSid, FILE_ADD_FILE, 0}}, true},
      {"users may write", {{WinBuiltinUsersSid, FILE_GENERIC_WRITE, 0}}, true},
      {"authenticated users may delete it", {{WinAuthenticatedUserSid, DELETE, 0}}, true},
      {"the interactive users may change its list", {{WinInteractiveSid, WRITE_DAC, 0}}, true},
      {"users may take it over", {{WinBuiltinUsersSid, WRITE_OWNER, 0}}, true},
      {"everyone may do anything", {{WinWorldSid, GENERIC_ALL, 0}}, true},
      {"users may empty the folder", {{WinBuiltinUsersSid, FILE_DELETE_CHILD, 0}}, true},
      // What a drive's root gives all users: new subfolders, and rights passed on to them.
      {"a drive's root",
       {{WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, kPassedOn},
        {WinAuthenticatedUserSid, FILE_ADD_SUBDIRECTORY | SYNCHRONIZE, 0},
        {WinAuthenticatedUserSid, FILE_GENERIC_WRITE | DELETE, kPassedOn | INHERIT_ONLY_ACE},
        {WinBuiltinUsersSid, kReadAndRun, kPassedOn}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(DWORD) BYTE buffer[1024];
    auto* list = reinterpret_cast<ACL*>(buffer);
    ASSERT_TRUE(InitializeAcl(list, sizeof(buffer), ACL_REVISION));
    for (const Entry& entry : c.entries) {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD size = sizeof(sid);
      ASSERT_TRUE(CreateWellKnownSid(entry.type, nullptr, sid, &size));
      ASSERT_TRUE(AddAccessAllowedAceEx(list, ACL_REVISION, entry.flags, entry.mask, sid));
    }
    EXPECT_EQ(OpensToOthers(list), c.open);
  }
  EXPECT_TRUE(OpensToOthers(nullptr)) << "no list at all lets everyone do anything";
}

// The program dir\opt\app\velarix.exe, each case letting everyone write one part of its way:
// the part named is the one reported, the closest to the program first.
TEST(OpenToOthersTest, NamesThePartOfThePathOthersCanChange) {
  const struct {
    const char* what;
    const char* opened;  // relative to the fixture; null: nothing
  } cases[] = {
      {"nothing open in the fixture", nullptr},
      {"the program's folder", "opt/app"},
      {"a folder further up", "opt"},
      {"the program", "opt/app/velarix.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::WriteFile(dir / "opt/app/velarix.exe", "");
    if (c.opened != nullptr) testing::LetEveryoneWrite(dir / c.opened);
    const std::string open = OpenToOthers(dir / "opt/app/velarix.exe");
    if (c.opened != nullptr) {
      EXPECT_EQ(open, dir / c.opened);
    } else {
      // The temporary folder above the fixture may be open itself.
      EXPECT_NE(open.rfind(dir.path(), 0), 0u) << open;
    }
  }
}

TEST(OpenToOthersTest, TheSystemsProgramsAreClosedAndWhatCannotBeExaminedIsOpen) {
  EXPECT_EQ(OpenToOthers(testing::SafeProgram()), "");
  TempDir dir;
  EXPECT_EQ(OpenToOthers(dir / "nada/velarix.exe"), dir / "nada/velarix.exe");
}

}  // namespace
}  // namespace velarix
