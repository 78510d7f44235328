// The Windows user's proxy settings, set for a test's lifetime where WinHTTP reads them (the
// registry's "Internet Settings", as Internet Options writes them), and put back as they were.
// Windows only.
#pragma once

#include <string>

namespace velarix::testing {

class ScopedSystemProxy {
 public:
  // Flags of the settings, as Internet Options sets them.
  static constexpr unsigned kDirect = 1;      // connect directly (always set)
  static constexpr unsigned kProxy = 2;       // "Use a proxy server"
  static constexpr unsigned kScript = 4;      // "Use setup script"
  static constexpr unsigned kAutoDetect = 8;  // "Automatically detect settings"

  ScopedSystemProxy(unsigned flags, const std::string& proxy, const std::string& bypass,
                    const std::string& script);
  ~ScopedSystemProxy();
  ScopedSystemProxy(const ScopedSystemProxy&) = delete;
  ScopedSystemProxy& operator=(const ScopedSystemProxy&) = delete;

  bool ok() const { return ok_; }  // the settings were written

 private:
  bool ok_ = false;
  bool had_ = false;
  std::string old_;  // the value as it was
};

}  // namespace velarix::testing
