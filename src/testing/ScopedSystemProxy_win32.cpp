/*
 * Builds a binary DefaultConnectionSettings record under the current user's Internet Settings
 * Connections key from the given flags and three strings, and keeps the value that was there
 * before. The constructor reads the old bytes first, then writes the new record, and ok_ reports
 * only whether that write succeeded. The destructor writes the saved bytes back, or removes the
 * value when none was read at construction.
 */
#include "testing/ScopedSystemProxy.h"

#include <cstdint>

#include "platform/Windows_win32.h"

namespace velarix::testing {

namespace {

constexpr wchar_t kConnections[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kValue[] = L"DefaultConnectionSettings";

// Appends word as four bytes, least significant first: 0x01020304 becomes 04 03 02 01.
void AppendWord(std::string* bytes, uint32_t word) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<char>(word >> (8 * i)));
}

// Appends a length word, then the raw characters with no terminator: "abc" gives 03 00 00 00 'a'
// 'b' 'c'.
void AppendText(std::string* bytes, const std::string& text) {
  AppendWord(bytes, static_cast<uint32_t>(text.size()));
  *bytes += text;
}

// Creates the key when it is missing, then stores bytes as REG_BINARY; false when either step
// fails, and the key is closed either way.
bool Write(const std::string& bytes) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok =
      RegSetValueExW(key, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                     static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

}  // namespace

ScopedSystemProxy::ScopedSystemProxy(unsigned flags, const std::string& proxy,
                                     const std::string& bypass, const std::string& script) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    DWORD size = 0;
    DWORD type = 0;
    // A first query with no buffer only asks for the size, so old_ can be sized before the second
    // query reads the bytes.
    if (RegQueryValueExW(key, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      // had_ is true only when the bytes were really read.
      had_ = RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(old_.data()),
                              &size) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
  }
  // The layout Internet Options writes: a version, a counter, the flags, then the proxy, its
  // exceptions and the script, each a length and its characters, and a tail of zeros.
  std::string bytes;
  AppendWord(&bytes, 0x46);
  AppendWord(&bytes, 1);
  AppendWord(&bytes, flags);
  AppendText(&bytes, proxy);
  AppendText(&bytes, bypass);
  AppendText(&bytes, script);
  bytes.append(32, '\0');
  ok_ = Write(bytes);
}

ScopedSystemProxy::~ScopedSystemProxy() {
  // With no value read at construction, the destructor removes the value instead of restoring one.
  if (had_) {
    Write(old_);
    return;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnections, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, kValue);
    RegCloseKey(key);
  }
}

}  // namespace velarix::testing
