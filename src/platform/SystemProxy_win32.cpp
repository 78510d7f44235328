#include "platform/SystemProxy.h"

#include "platform/Windows_win32.h"

// clang-format off
#include <winhttp.h>
// clang-format on

#include <memory>

#include "platform/WideText_win32.h"

namespace velarix {

namespace {

struct GlobalFreer {
  void operator()(wchar_t* text) const { GlobalFree(text); }
};

// Takes a text WinHTTP allocated, freeing it.
std::string Take(wchar_t* text) {
  std::unique_ptr<wchar_t, GlobalFreer> owned(text);
  return owned != nullptr ? WideToUtf8(owned.get()) : std::string();
}

}  // namespace

std::map<std::string, std::string> ProxyVariables() {
  std::map<std::string, std::string> found;
  // Windows matches the names in any letter case, so both spellings find the same variable.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
    const std::wstring wide = Utf8ToWide(name);
    const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size <= 1) continue;  // not set, or empty
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    if (length == 0 || length >= size) continue;
    value.resize(length);
    found[name] = WideToUtf8(value);
  }
  return found;
}

SystemProxySettings ReadSystemProxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  SystemProxySettings settings;
  // Fails only when the user has no settings at all: then there is no proxy either.
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return settings;
  settings.auto_detect = config.fAutoDetect != FALSE;
  settings.auto_config_url = Take(config.lpszAutoConfigUrl);
  settings.proxy = Take(config.lpszProxy);
  settings.bypass = Take(config.lpszProxyBypass);
  return settings;
}

}  // namespace velarix
