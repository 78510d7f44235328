#include "upload/PortalProxy.h"

#include <mutex>

#include "config/Settings.h"
#include "platform/SystemProxy.h"

namespace velarix {

namespace {

constexpr char kNothingToSay[] = "nenhum";

std::mutex said_mutex;
std::string said = kNothingToSay;  // guarded by said_mutex

}  // namespace

ProxyConfig ReadProxyConfig() {
  return ProxyConfig::Choose(ReadProxySetting(), ProxyVariables(), ReadSystemProxy());
}

std::string ProxyLogLine(const ProxyConfig& config, const std::string& base_url) {
  Url url;
  std::string ignored;
  // A base URL that cannot be used is reported by the uploads themselves; the proxy's words
  // need only its scheme and host.
  if (!ParseUrl(base_url, &url, &ignored)) return {};
  std::string described = DescribeProxy(config, url);
  std::lock_guard<std::mutex> lock(said_mutex);
  if (described == said) return {};
  said = described;
  return "PROXY: " + described;
}

void ForgetProxyLogLine() {
  std::lock_guard<std::mutex> lock(said_mutex);
  said = kNothingToSay;
}

}  // namespace velarix
