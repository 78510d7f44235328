/*
 * Parses proxy addresses and bypass lists and decides, per URL, whether a request goes through a
 * proxy and which one. ProxyConfig::Choose takes exactly one source: the explicit Proxy setting,
 * else the proxy environment variables, else the Windows settings. Each proxy text goes through
 * ParseProxy into a Choice that holds either a server or a problem. For() picks the https or http
 * Choice by URL scheme, then sends loopback hosts and bypass-list matches direct. DescribeProxy
 * renders that route as Portuguese text.
 */
#include "net/Proxy.h"

#include <array>
#include <charconv>

#include "platform/Text.h"

namespace velarix {

namespace {

// Every byte up to and including space counts as blank: tab, CR, LF and other control bytes. The
// unsigned cast keeps bytes above 127, so UTF-8 text is never trimmed.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// Gives 0 to 15 for 0-9, a-f and A-F, and -1 for anything else. Callers use the negative value to
// reject input.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX escapes decoded; a "%" not followed by two hexadecimal digits stays as it is.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%", so "%41" becomes "A" while "%4" at the end, or "%zz", is
    // copied through unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// A port written as digits, 1 to 65535.
bool ParsePort(std::string_view text, uint16_t* port) {
  unsigned value = 0;
  // from_chars rejects signs and blanks and reports overflow. Leading zeros are accepted, so
  // "08080" gives 8080, while "0" and "65536" fail the range check.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return false;
  }
  *port = static_cast<uint16_t>(value);
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port" into its parts; false when the brackets or the
// port are malformed. *port stays as it is when none is written.
bool SplitHostPort(std::string_view text, std::string* host, uint16_t* port, std::string* reason) {
  std::string_view port_text;
  // In the bracketed form the text between the brackets becomes the host without checking that it
  // is an address. For example, "[::1]:8080" gives host "::1" and port 8080, and "[::1]x" is
  // refused.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      *reason = "o servidor não é fechado por \"]\"";
      return false;
    }
    *host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        *reason = "o servidor é seguido de \"" + std::string(rest) + "\"";
        return false;
      }
      port_text = rest.substr(1);
    }
  } else {
    // The split is at the first colon, so "a:b:c" leaves port text "b:c", which ParsePort refuses.
    // An unbracketed "::1" yields an empty host and fails below.
    const size_t colon = text.find(':');
    *host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port_text = text.substr(colon + 1);
  }
  if (host->empty()) {
    *reason = "falta o servidor";
    return false;
  }
  // "host:" has empty port text, so the caller's default port is kept.
  if (!port_text.empty() && !ParsePort(port_text, port)) {
    *reason = "a porta \"" + std::string(port_text) + "\" não é um número de porta";
    return false;
  }
  return true;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 in the last 4, *v4 set); false for anything else.
bool ParseAddress(std::string_view text, std::array<uint8_t, 16>* bytes, bool* v4) {
  // Zeroing first leaves the first 12 bytes zero for IPv4, so the whole-array comparisons in Match
  // see equal values for equal addresses.
  bytes->fill(0);
  const auto parse_v4 = [](std::string_view t, uint8_t* out) {
    // Exactly four dot-separated parts of 1 to 3 decimal digits, each at most 255. "1.2.3" fails
    // for the missing dot after part 3, and "1.2.3.4.5" fails for the dot after part 4.
    for (int part = 0; part < 4; ++part) {
      const size_t dot = t.find('.');
      std::string_view digits = t.substr(0, dot);
      unsigned value = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      if (digits.empty() || digits.size() > 3 || error != std::errc() ||
          end != digits.data() + digits.size() || value > 255) {
        return false;
      }
      out[part] = static_cast<uint8_t>(value);
      if (part < 3 && dot == std::string_view::npos) return false;
      if (part == 3 && dot != std::string_view::npos) return false;
      t = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
    }
    return true;
  };
  // Text with no colon can only be IPv4, so a host name such as "portal" is tried here and returns
  // false.
  if (text.find(':') == std::string_view::npos) {
    *v4 = true;
    return parse_v4(text, bytes->data() + 12);
  }
  *v4 = false;
  // Groups before and after "::", each up to four hexadecimal digits; an IPv4 tail is two.
  std::array<uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // where "::" stands, in groups
  size_t i = 0;
  if (text.substr(0, 2) == "::") {
    gap = 0;
    i = 2;
  }
  while (i < text.size()) {
    // A ninth group means the address has too many groups.
    if (count == 8) return false;
    const size_t end = text.find(':', i);
    std::string_view group = text.substr(i, end == std::string_view::npos ? end : end - i);
    if (group.find('.') != std::string_view::npos && end == std::string_view::npos) {
      uint8_t tail[4];
      if (count > 6 || !parse_v4(group, tail)) return false;
      groups[count++] = static_cast<uint16_t>(tail[0] << 8 | tail[1]);
      groups[count++] = static_cast<uint16_t>(tail[2] << 8 | tail[3]);
      i = text.size();
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      const int digit = HexDigit(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups[count++] = static_cast<uint16_t>(value);
    // The separator after a group decides the next step: end of text, a "::" that records the gap
    // as the number of groups before it (only one allowed), or a single ":". A trailing ":", or an
    // empty group from ":::" or a leading ":", is refused.
    if (end == std::string_view::npos) {
      i = text.size();
    } else if (text.substr(end, 2) == "::") {
      if (gap >= 0) return false;
      gap = count;
      i = end + 2;
    } else {
      i = end + 1;
      if (i == text.size()) return false;  // a single ":" at the end
    }
  }
  // Without "::" all eight groups must be written. With it at most seven may be, so the gap always
  // stands for at least one zero group.
  if (gap < 0 && count != 8) return false;
  if (gap >= 0 && count > 7) return false;
  std::array<uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    // Groups before the gap stay at the front and those after it move to the end, so "1::2" (count
    // 2, gap 1) becomes 1,0,0,0,0,0,0,2.
    for (int k = 0; k < gap; ++k) full[k] = groups[k];
    const int after = count - gap;
    for (int k = 0; k < after; ++k) full[8 - after + k] = groups[gap + k];
  }
  // Each group is stored high byte first, which is network byte order.
  for (int k = 0; k < 8; ++k) {
    (*bytes)[2 * k] = static_cast<uint8_t>(full[k] >> 8);
    (*bytes)[2 * k + 1] = static_cast<uint8_t>(full[k] & 0xFF);
  }
  return true;
}

// Whether the first bits of two addresses of the same family agree.
bool SameNetwork(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, bool v4,
                 int bits) {
  // IPv4 compares from byte 12, where ParseAddress put it. With 20 bits, bytes 12 and 13 are
  // compared whole and byte 14 under mask 0xF0. With 0 bits the loop never runs and any address
  // matches.
  int start = v4 ? 12 : 0;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if ((a[start + i] & mask) != (b[start + i] & mask)) return false;
  }
  return true;
}

// Whether text matches pattern, where "*" stands for any run of characters (letter case is
// already folded in both).
bool Glob(std::string_view pattern, std::string_view text) {
  // Only the most recent "*" is backtracked: on a mismatch it swallows one more character of text
  // (mark) and the pattern resumes after it. For example, "*.corp" against "a.b.corp" retries
  // until ".corp" lines up. Trailing stars match the empty rest, so "*" matches "".
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The entries of a list, split at any of separators.
std::vector<std::string_view> Split(std::string_view list, std::string_view separators) {
  std::vector<std::string_view> items;
  size_t start = 0;
  // The <= bound lets the final item after the last separator be read. Items that are empty after
  // trimming are dropped, so "a,,b" gives two entries. The views point into list, which must
  // outlive them.
  while (start <= list.size()) {
    const size_t end = list.find_first_of(separators, start);
    std::string_view item =
        TrimBlanks(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (!item.empty()) items.push_back(item);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return items;
}

// An entry's port, taken off its end: "name:8080", "[::1]:8080"; a bare IPv6 address keeps its
// colons.
void TakePort(std::string* host, int* port) {
  // In the bracketed form a valid ":port" after "]" sets the port. The brackets are removed either
  // way, together with anything after them.
  if (!host->empty() && host->front() == '[') {
    const size_t close = host->find(']');
    if (close == std::string::npos) return;
    uint16_t value = 0;
    if (close + 1 < host->size() && (*host)[close + 1] == ':' &&
        ParsePort(std::string_view(*host).substr(close + 2), &value)) {
      *port = value;
    }
    *host = host->substr(1, close - 1);
    return;
  }
  const size_t colon = host->find(':');
  // Only a single colon separates a port, so a bare IPv6 address keeps all its colons. "name:abc"
  // is left whole and *port keeps its value.
  if (colon == std::string::npos || host->find(':', colon + 1) != std::string::npos) return;
  uint16_t value = 0;
  if (ParsePort(std::string_view(*host).substr(colon + 1), &value)) {
    *port = value;
    host->resize(colon);
  }
}

// Case-folded with trailing dots dropped, so "Portal.Example." is matched as "portal.example".
std::string HostForMatching(const Url& url) {
  std::string host = Lower(url.host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

}  // namespace

// IPv6 hosts, which contain colons, are bracketed again so that the port stays readable. The
// password is not included.
std::string ProxyServer::Display() const {
  std::string text = "http://";
  if (has_user) text += user + "@";
  text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  text += ":" + std::to_string(port);
  return text;
}

bool ParseProxy(std::string_view text, ProxyServer* proxy, std::string* reason) {
  text = TrimBlanks(text);
  // After trimming, any blank or control character left inside the address makes it unusable.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) {
      *reason = "o endereço do proxy contém um espaço ou um caractere de controle";
      return false;
    }
  }
  *proxy = ProxyServer();
  if (const size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos) {
    const std::string scheme = Lower(text.substr(0, scheme_end));
    if (scheme != "http") {
      *reason = "o proxy \"" + scheme +
                "://\" não é suportado: o Velarix fala com o proxy em http:// (HTTP simples, "
                "com CONNECT para o portal https)";
      return false;
    }
    text.remove_prefix(scheme_end + 3);
  }
  // Anything from the first "/" on, such as a path, is ignored.
  std::string_view authority = text.substr(0, text.find('/'));
  // rfind makes the last "@" end the credentials, so "a@b:pw@proxy" gives user "a@b" and password
  // "pw".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    const size_t colon = credentials.find(':');
    std::string user = PercentDecoded(credentials.substr(0, colon));
    // With an empty user no credentials are kept at all, so ":pw@proxy" drops the password.
    if (!user.empty()) {
      proxy->has_user = true;
      proxy->user = std::move(user);
      if (colon != std::string_view::npos) {
        proxy->password = PercentDecoded(credentials.substr(colon + 1));
      }
    }
    authority.remove_prefix(at + 1);
  }
  // The default of 80 is set before SplitHostPort, which leaves it in place when no port is
  // written.
  proxy->port = 80;
  std::string why;
  if (authority.empty()) {
    *reason = "o endereço do proxy não tem servidor";
    return false;
  }
  if (!SplitHostPort(authority, &proxy->host, &proxy->port, &why)) {
    *reason = "o endereço do proxy não pode ser usado: " + why;
    return false;
  }
  return true;
}

// "*" bypasses everything, an entry containing "/" names a network, and anything else is a name or
// address with an optional port. Each entry keeps its original text for reporting which entry
// matched.
ProxyBypass ProxyBypass::FromNoProxy(std::string_view list) {
  ProxyBypass bypass;
  for (std::string_view item : Split(list, ", \t")) {
    Entry entry;
    entry.text = std::string(item);
    if (item == "*") {
      entry.everything = true;
      bypass.entries_.push_back(std::move(entry));
      continue;
    }
    std::string host = Lower(item);
    if (host.find('/') != std::string::npos) {
      // A network: the address and its prefix length.
      const size_t slash = host.find('/');
      std::string address = host.substr(0, slash);
      // A bracketed IPv6 network such as "[fd00::]/8" loses its brackets before parsing.
      if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
      }
      unsigned bits = 0;
      std::string_view bits_text = std::string_view(host).substr(slash + 1);
      auto [end, error] =
          std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
      std::array<uint8_t, 16> bytes;
      bool v4 = false;
      if (error != std::errc() || end != bits_text.data() + bits_text.size() ||
          !ParseAddress(address, &bytes, &v4) || bits > (v4 ? 32u : 128u)) {
        continue;  // names no network: matches nothing, as in curl
      }
      entry.network = true;
      entry.pattern = address;
      entry.prefix_bits = static_cast<int>(bits);
      bypass.entries_.push_back(std::move(entry));
      continue;
    }
    TakePort(&host, &entry.port);
    // ".corp.example", "*.corp.example" and "corp.example" all reduce to "corp.example", which
    // Match's last branch applies to the name itself and to every name below it.
    if (host.substr(0, 2) == "*.") host.erase(0, 1);
    while (!host.empty() && host.front() == '.') host.erase(0, 1);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (host.empty()) continue;
    entry.pattern = host;
    bypass.entries_.push_back(std::move(entry));
  }
  return bypass;
}

// "<local>" stands for dotless names. An entry may carry a scheme prefix and a port, and every
// other entry is a glob over the whole host name.
ProxyBypass ProxyBypass::FromWindowsList(std::string_view list) {
  ProxyBypass bypass;
  for (std::string_view item : Split(list, "; \t\r\n")) {
    Entry entry;
    entry.text = std::string(item);
    std::string host = Lower(item);
    if (host == "<local>") {
      entry.local = true;
      bypass.entries_.push_back(std::move(entry));
      continue;
    }
    // Split never returns empty items, so front() always has a character here.
    if (host.front() == '<') continue;  // another of Windows' own words, such as <-loopback>
    if (const size_t scheme_end = host.find("://"); scheme_end != std::string::npos) {
      entry.scheme = host.substr(0, scheme_end);
      host.erase(0, scheme_end + 3);
    }
    TakePort(&host, &entry.port);
    if (host.empty()) continue;
    // Windows matches the whole name: an entry without "*" is the name itself.
    entry.wildcard = true;
    entry.pattern = host;
    bypass.entries_.push_back(std::move(entry));
  }
  return bypass;
}

// Entries are tried in list order and the text of the first match is returned. An empty result
// means none matched. Entries with no port or no scheme apply to every port or scheme.
std::string ProxyBypass::Match(const Url& url) const {
  const std::string host = HostForMatching(url);
  std::array<uint8_t, 16> address;
  bool v4 = false;
  const bool is_address = ParseAddress(host, &address, &v4);
  for (const Entry& entry : entries_) {
    if (entry.port >= 0 && entry.port != url.port) continue;
    if (!entry.scheme.empty() && entry.scheme != url.scheme) continue;
    bool matches = false;
    if (entry.everything) {
      matches = true;
    } else if (entry.local) {
      // A name with no dot that is not an address, such as "portal".
      matches = !is_address && host.find('.') == std::string::npos;
    } else if (entry.wildcard) {
      matches = Glob(entry.pattern, host);
    } else if (entry.network) {
      std::array<uint8_t, 16> network;
      bool network_v4 = false;
      // The entry's network is parsed again on each call, and the families must agree, so an IPv4
      // network never matches an IPv6 host.
      matches = is_address && ParseAddress(entry.pattern, &network, &network_v4) &&
                network_v4 == v4 && SameNetwork(address, network, v4, entry.prefix_bits);
    } else if (is_address) {
      // Addresses are compared after parsing, so "::1" and "0:0::1" are the same entry.
      std::array<uint8_t, 16> other;
      bool other_v4 = false;
      matches =
          ParseAddress(entry.pattern, &other, &other_v4) && other_v4 == v4 && other == address;
    } else {
      // Suffixes match only at a dot boundary: "corp.example" matches "a.corp.example" but not
      // "badcorp.example".
      matches = host == entry.pattern || (host.size() > entry.pattern.size() &&
                                          host.compare(host.size() - entry.pattern.size(),
                                                       std::string::npos, entry.pattern) == 0 &&
                                          host[host.size() - entry.pattern.size() - 1] == '.');
    }
    if (matches) return entry.text;
  }
  return {};
}

namespace {

// A variable that is missing, or holds only blanks, counts as unset. The pointer refers into
// variables.
const std::string* Variable(const std::map<std::string, std::string>& variables, const char* name) {
  auto found = variables.find(name);
  return found == variables.end() || TrimBlanks(found->second).empty() ? nullptr : &found->second;
}

// Windows' proxy list: "host:port" for every scheme, or "scheme=host:port" entries separated by
// ";" or blanks; the entry for scheme, else one for every scheme. Empty when none fits.
std::string WindowsProxyFor(std::string_view list, std::string_view scheme) {
  std::string any;
  for (std::string_view item : Split(list, "; \t\r\n")) {
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      if (any.empty()) any = std::string(item);
      continue;
    }
    if (EqualsNoCase(TrimBlanks(item.substr(0, equals)), scheme)) {
      return std::string(TrimBlanks(item.substr(equals + 1)));
    }
  }
  return any;
}

}  // namespace

ProxyConfig ProxyConfig::Choose(const std::optional<std::string>& setting,
                                const std::map<std::string, std::string>& variables,
                                const SystemProxySettings& system) {
  ProxyConfig config;
  // A Choice always gets its origin. It gets a server on success, or a problem that names the
  // origin, never both.
  const auto fill = [](Choice* choice, std::string_view text, std::string origin) {
    choice->origin = std::move(origin);
    ProxyServer server;
    std::string reason;
    if (ParseProxy(text, &server, &reason)) {
      choice->server = std::move(server);
    } else {
      choice->problem = choice->origin + ": " + reason;
    }
  };

  if (setting.has_value()) {
    const std::string_view value = TrimBlanks(*setting);
    // An empty setting or "nenhum", in any case, turns the proxy off for both schemes. Nothing
    // further is consulted.
    if (value.empty() || EqualsNoCase(value, "nenhum")) {
      config.source_ = ProxySource::kSettingOff;
      config.http_.origin = config.https_.origin =
          value.empty() ? "configuração Proxy vazia" : "configuração Proxy=nenhum";
      return config;
    }
    config.source_ = ProxySource::kSetting;
    fill(&config.http_, value, "configuração Proxy");
    // The Proxy setting serves http and https alike, including its problem if it failed to parse.
    config.https_ = config.http_;
    return config;
  }

  const std::string* http = Variable(variables, "http_proxy");
  // Lower-case https_proxy takes precedence over HTTPS_PROXY, while only lower-case http_proxy is
  // read.
  const char* https_name = Variable(variables, "https_proxy") != nullptr   ? "https_proxy"
                           : Variable(variables, "HTTPS_PROXY") != nullptr ? "HTTPS_PROXY"
                                                                           : nullptr;
  // Once either variable is set, the Windows settings are ignored. With http_proxy alone, the
  // https Choice has no server and only an explanatory origin.
  if (http != nullptr || https_name != nullptr) {
    config.source_ = ProxySource::kEnvironment;
    if (http != nullptr) fill(&config.http_, *http, "variável http_proxy");
    if (https_name != nullptr) {
      fill(&config.https_, *Variable(variables, https_name), std::string("variável ") + https_name);
    } else {
      // curl and wget take http_proxy for http URLs only; the office that set it alone may well
      // have meant the portal too.
      config.https_.origin = "https_proxy não definida; http_proxy vale só para endereços http://";
    }
    // no_proxy applies only to proxies taken from the environment, with the lower-case name
    // preferred.
    const char* no_proxy = Variable(variables, "no_proxy") != nullptr   ? "no_proxy"
                           : Variable(variables, "NO_PROXY") != nullptr ? "NO_PROXY"
                                                                        : nullptr;
    if (no_proxy != nullptr) {
      config.bypass_ = ProxyBypass::FromNoProxy(*Variable(variables, no_proxy));
      config.bypass_name_ = no_proxy;
    }
    return config;
  }

  // These notes are kept even when a manual Windows proxy is used as well, and DescribeProxy
  // appends them to every description.
  if (!system.auto_config_url.empty()) {
    config.not_followed_ = "o Windows indica o script de configuração automática " +
                           system.auto_config_url + ", que o Velarix não segue";
  } else if (system.auto_detect) {
    config.not_followed_ = "o Windows pede a detecção automática de proxy, que o Velarix não faz";
  }
  if (!TrimBlanks(system.proxy).empty()) {
    config.source_ = ProxySource::kSystem;
    const std::string for_http = WindowsProxyFor(system.proxy, "http");
    const std::string for_https = WindowsProxyFor(system.proxy, "https");
    // When a scheme has no entry in the Windows list, its Choice keeps no server and URLs of that
    // scheme go direct.
    if (!for_http.empty()) fill(&config.http_, for_http, "proxy do Windows");
    if (!for_https.empty()) fill(&config.https_, for_https, "proxy do Windows");
    config.bypass_ = ProxyBypass::FromWindowsList(system.bypass);
    config.bypass_name_ = "exceções do proxy do Windows";
  }
  return config;
}

namespace {

bool IsLoopback(const Url& url) {
  const std::string host = HostForMatching(url);
  // The length test requires at least one character before ".localhost", which is 10 characters
  // long.
  if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"))) return true;
  std::array<uint8_t, 16> address;
  bool v4 = false;
  if (!ParseAddress(host, &address, &v4)) return false;
  // Any 127.x.x.x counts as loopback, but for IPv6 only ::1 does.
  if (v4) return address[12] == 127;
  std::array<uint8_t, 16> one{};
  one[15] = 1;
  return address == one;
}

}  // namespace

ProxyRoute ProxyConfig::For(const Url& url) const {
  // Every scheme other than "https" uses the http Choice.
  const Choice& choice = url.scheme == "https" ? https_ : http_;
  ProxyRoute route;
  route.origin = choice.origin;
  route.problem = choice.problem;
  // Without a server the route is direct and carries the origin and any parse problem.
  if (!choice.server.has_value()) return route;
  // A proxy elsewhere cannot reach this computer's own addresses: they always go direct, as
  // Windows and the browsers take them.
  if (IsLoopback(url)) {
    route.origin = "endereço deste computador";
    return route;
  }
  if (std::string entry = bypass_.Match(url); !entry.empty()) {
    route.origin = bypass_name_;
    route.bypassed_by = std::move(entry);
    return route;
  }
  route.server = choice.server;
  return route;
}

std::string DescribeProxy(const ProxyConfig& config, const Url& url) {
  const ProxyRoute route = config.For(url);
  std::string text;
  // A problem takes precedence over everything else, then a server, then a bypass, then a bare
  // origin.
  if (!route.problem.empty()) {
    text = "não pode ser usado (" + route.problem + ")";
  } else if (route.server.has_value()) {
    text = route.server->Display() + " (" + route.origin + ")";
  } else if (!route.bypassed_by.empty()) {
    text = "nenhum (" + route.origin + ": " + route.bypassed_by + ")";
  } else if (!route.origin.empty()) {
    text = "nenhum (" + route.origin + ")";
  } else {
    text = "nenhum";
  }
  if (!config.NotFollowed().empty()) text += "; " + config.NotFollowed();
  return text;
}

}  // namespace velarix
