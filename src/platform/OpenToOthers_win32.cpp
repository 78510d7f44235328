// clang-format off
#include "platform/Windows_win32.h"
// clang-format on

#include <aclapi.h>

#include <array>

#include "platform/AccessList_win32.h"
#include "platform/OpenToOthers.h"
#include "platform/WideText_win32.h"

namespace velarix {
namespace {

// The groups that stand for users other than this one.
bool StandsForOthers(PSID sid) {
  static constexpr std::array<WELL_KNOWN_SID_TYPE, 4> kOthers = {
      WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid, WinInteractiveSid};
  for (WELL_KNOWN_SID_TYPE type : kOthers) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    if (CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer)) return true;
  }
  return false;
}

// Whether the access list of the file or folder at path lets others change it.
bool Open(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;  // nothing vouches for it
  }
  const bool open = OpensToOthers(dacl);
  LocalFree(descriptor);
  return open;
}

// The length of path's root: "C:\" or "\\server\share\"; 0 when it has none.
std::size_t RootLength(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return 3;
  if (path.rfind(L"\\\\", 0) != 0) return 0;
  const std::size_t server_end = path.find(L'\\', 2);
  if (server_end == std::wstring::npos) return path.size();
  const std::size_t share_end = path.find(L'\\', server_end + 1);
  return share_end == std::wstring::npos ? path.size() : share_end + 1;
}

}  // namespace

bool OpensToOthers(const ACL* list) {
  // Rights that change what runs: a file's data, the files beside the program, an entry's
  // removal (and so its replacement), the access list and the owner. Adding subfolders alone
  // (FILE_ADD_SUBDIRECTORY) is left out: every drive's root gives it to all users.
  constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                    WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  if (list == nullptr) return true;  // no list at all: everyone may do anything
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(const_cast<ACL*>(list), i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // An entry only passed on to what the folder will hold says nothing of the folder itself.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kChanging) != 0 && StandsForOthers(&allowed->SidStart)) return true;
  }
  return false;
}

std::string OpenToOthers(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring at(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, at.data(), nullptr);
  at.resize(size);
  const std::size_t root = RootLength(at);
  while (at.size() > root && at.back() == L'\\') at.pop_back();
  for (;;) {
    if (Open(at)) return WideToUtf8(at);
    if (at.size() <= root) return {};
    const std::size_t separator = at.rfind(L'\\');
    if (separator == std::wstring::npos || separator + 1 < root) return {};
    at.resize(separator + 1 > root ? separator : root);
  }
}

}  // namespace velarix
