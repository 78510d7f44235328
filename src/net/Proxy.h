// The HTTP proxy a request goes through, and how it was chosen: the settings file's Proxy, else
// the environment's variables as curl and wget read them, else the Windows user's fixed proxy.
// Nothing here touches the network: the session (HttpSession.h) asks a ProxyConfig where each
// request goes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/Url.h"
#include "platform/SystemProxy.h"

namespace velarix {

// The proxy itself, spoken to in plain HTTP.
struct ProxyServer {
  std::string host;  // a name or an address; an IPv6 literal without its brackets
  uint16_t port = 0;
  bool has_user = false;  // Basic authentication with user and password
  std::string user;
  std::string password;

  // "http://host:port", with "user@" when there is one; never the password, so that it can go
  // to the log and on the screen.
  std::string Display() const;
  bool operator==(const ProxyServer&) const = default;
};

// Reads a proxy as the settings file or a variable writes it:
// "[http://][user[:password]@]host[:port][/]", blanks around it removed. The user and the
// password may hold %XX escapes (for an "@" or ":" of their own), which are decoded. Without a
// port the port is 80, as for any http URL (and as Windows and wget take it; curl would take
// 1080). False with *reason set, in Portuguese, for another scheme (a proxy spoken to over TLS,
// a SOCKS proxy), an empty host, a port that is no port, and a blank or control character.
bool ParseProxy(std::string_view text, ProxyServer* proxy, std::string* reason);

// The hosts that are reached without the proxy.
class ProxyBypass {
 public:
  // no_proxy, read as curl reads it: entries separated by commas or blanks, letter case aside;
  // "*" alone is every host. A name matches itself and every name under it ("empresa.com.br"
  // and ".empresa.com.br" both match "portal.empresa.com.br"; "*." counts as "."), a trailing
  // dot aside. An address matches itself, IPv6 with or without brackets, and a network written
  // with its prefix length ("10.0.0.0/8", "fd00::/8") every address in it. Names are matched as
  // written in the URL, never resolved. An entry with ":port" matches only URLs with that port
  // (where curl and wget have no ports, this follows the other programs that read no_proxy).
  static ProxyBypass FromNoProxy(std::string_view list);
  // The Windows user's exceptions: entries separated by ";" (or blanks), letter case aside, "*"
  // standing for any text ("*.empresa.com.br", "10.*"); an entry with ":port" matches only that
  // port, one with "scheme://" only that scheme; "<local>" matches every name without a dot.
  static ProxyBypass FromWindowsList(std::string_view list);

  // The entry that sends url direct, as written; empty when none does.
  std::string Match(const Url& url) const;

 private:
  struct Entry {
    std::string text;     // as written
    std::string pattern;  // the host part, lower case, without brackets, port or scheme
    std::string scheme;   // empty: any
    int port = -1;        // -1: any
    bool everything = false;
    bool local = false;     // <local>
    bool wildcard = false;  // pattern is matched whole, "*" for any text (Windows)
    bool network = false;   // pattern is an address with a prefix length
    int prefix_bits = 0;
  };
  std::vector<Entry> entries_;
};

// Where the proxy choice came from.
enum class ProxySource : uint8_t {
  kNone,         // nothing names a proxy
  kSetting,      // the settings file's Proxy
  kSettingOff,   // the settings file's Proxy, empty or "nenhum": no proxy, whatever else says
  kEnvironment,  // https_proxy, http_proxy and no_proxy
  kSystem,       // the Windows user's fixed proxy
};

// Where a request to one URL goes.
struct ProxyRoute {
  std::optional<ProxyServer> server;  // none: straight to the URL's host
  // Where the proxy, or its absence, comes from, in words for the log: "variável https_proxy",
  // "configuração Proxy", "proxy do Windows"; empty when nothing named one.
  std::string origin;
  // Not empty: the proxy named cannot be used, and why. Such a request goes nowhere, never
  // straight to the host instead: a network that needs the proxy would refuse it anyway, and one
  // that does not should not learn of the request either.
  std::string problem;
  // The exception (no_proxy's or Windows') that sends this URL direct, as written.
  std::string bypassed_by;
  bool operator==(const ProxyRoute&) const = default;
};

// What a run's requests go through. A value: copied into each session.
class ProxyConfig {
 public:
  ProxyConfig() = default;  // no proxy

  // From, in this order, the first that names something: the settings file's Proxy (nullopt:
  // the key is absent); the environment's variables (ProxyVariables: https_proxy, else
  // HTTPS_PROXY, for https URLs; http_proxy alone for http URLs, since HTTP_PROXY is what a web
  // server hands its scripts from a client's "Proxy:" header; no_proxy, else NO_PROXY); the
  // Windows user's fixed proxy and its exceptions. A Windows proxy script or automatic discovery
  // is not followed, and says so (NotFollowed).
  static ProxyConfig Choose(const std::optional<std::string>& setting,
                            const std::map<std::string, std::string>& variables,
                            const SystemProxySettings& system);

  ProxySource source() const { return source_; }
  // The route of a request to url. This computer's own addresses (localhost and the names under
  // it, 127.0.0.0/8, ::1) always go direct.
  ProxyRoute For(const Url& url) const;
  // What the Windows settings ask for that this program does not do, in words for the log;
  // empty when nothing.
  const std::string& NotFollowed() const { return not_followed_; }

 private:
  struct Choice {
    std::optional<ProxyServer> server;
    std::string origin;
    std::string problem;
  };
  ProxySource source_ = ProxySource::kNone;
  Choice http_;   // for http URLs
  Choice https_;  // for https URLs
  ProxyBypass bypass_;
  std::string bypass_name_;  // "no_proxy", "NO_PROXY", "exceções do proxy do Windows"
  std::string not_followed_;
};

// Where requests to url go, in words for the log and the portal check: "http://10.0.0.1:3128
// (variável https_proxy)", "nenhum", "nenhum (configuração Proxy=nenhum)", "nenhum (no_proxy:
// .empresa.com.br)", or the problem of a proxy that cannot be used. Never a password.
std::string DescribeProxy(const ProxyConfig& config, const Url& url);

}  // namespace velarix
