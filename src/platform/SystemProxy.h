// Where this computer tells programs to find an HTTP proxy: the environment's variables, and on
// Windows the user's own settings (Internet Options, as WinHTTP reads them). What they mean, and
// which one wins, is decided above (net/Proxy.h); here they are only read.
#pragma once

#include <map>
#include <string>

namespace velarix {

// The proxy variables of the process's environment that are set to something: any of
// http_proxy, HTTP_PROXY, https_proxy, HTTPS_PROXY, no_proxy and NO_PROXY, by name, as UTF-8.
std::map<std::string, std::string> ProxyVariables();

// The Windows user's proxy settings, as WinHTTP gives a service or a program that does not use
// the browser's engine. Nothing on Linux, where desktops have no one place for them.
struct SystemProxySettings {
  // The fixed proxy: "host:port", or per scheme "http=host:port;https=host:port"; empty: none.
  std::string proxy;
  // The hosts that go direct: entries with "*" for any text, "<local>" for names without a dot,
  // separated by ";".
  std::string bypass;
  // A proxy script the settings name, which this program does not run.
  std::string auto_config_url;
  // Whether the settings ask for the network's automatic proxy discovery, which this program
  // does not do.
  bool auto_detect = false;
};
SystemProxySettings ReadSystemProxy();

}  // namespace velarix
