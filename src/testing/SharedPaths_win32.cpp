// clang-format off
#include "platform/Windows_win32.h"
// clang-format on

#include <aclapi.h>
#include <gtest/gtest.h>

#include "platform/WideText_win32.h"
#include "testing/SharedPaths.h"

namespace velarix::testing {

// length counts the characters written without the terminator, so the wide string carries no
// trailing zeros into the UTF-8 result.
std::string SafeProgram() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  return WideToUtf8(std::wstring(folder, length)) + "\\notepad.exe";
}

// Merges an allow entry for the Everyone group (read, write, execute, not inherited by children)
// into the object's existing access list and sets the merged list, so the entries already there
// are kept.
void LetEveryoneWrite(const std::string& path) {
  std::wstring wide = Utf8ToWide(path);
  PACL old_list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &old_list, nullptr, &descriptor),
            ERROR_SUCCESS)
      << path;
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(everyone);
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
  PACL new_list = nullptr;
  const DWORD made = SetEntriesInAclW(1, &access, old_list, &new_list);
  // Starts as the result of building the list, so a failure there reaches the final assertion
  // without anything being applied.
  DWORD set = made;
  if (made == ERROR_SUCCESS) {
    set = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, new_list, nullptr);
  }
  // Both are freed before the result is asserted, so a failing assertion does not skip the
  // release.
  LocalFree(new_list);
  LocalFree(descriptor);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS)) << path;
}

}  // namespace velarix::testing
