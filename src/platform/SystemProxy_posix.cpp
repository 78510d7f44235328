#include "platform/SystemProxy.h"

#include <cstdlib>

namespace velarix {

std::map<std::string, std::string> ProxyVariables() {
  std::map<std::string, std::string> found;
  // Both spellings of each: which one counts, and for what, is decided above.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') {
      found[name] = value;
    }
  }
  return found;
}

SystemProxySettings ReadSystemProxy() { return {}; }

}  // namespace velarix
