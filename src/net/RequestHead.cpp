#include "net/RequestHead.h"

#include <cstdint>

namespace velarix {

namespace {

constexpr char kUserAgent[] = "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n";

std::string Base64(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// The host as Host and the absolute form write it: an IPv6 literal in brackets, the port only
// when it is not the scheme's own.
std::string HostAndPort(const Url& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!url.default_port) {
    // Appended in two steps: on "literal" + a temporary string, GCC 12's optimiser sees an
    // overlapping copy that cannot happen and warns (-Wrestrict).
    host += ':';
    host += std::to_string(url.port);
  }
  return host;
}

// The request line and the lines that say who is asking, each ended by CR LF.
std::string RequestStart(std::string_view method, const Url& url, const ProxyServer* proxy) {
  const std::string host = HostAndPort(url);
  std::string head(method);
  head += ' ';
  if (proxy != nullptr) head += url.scheme + "://" + host;
  head += url.target + " HTTP/1.0\r\n";
  head += "Host: " + host + "\r\n";
  if (url.has_user)
    head += "Authorization: Basic " + Base64(url.user + ":" + url.password) + "\r\n";
  if (proxy != nullptr && proxy->has_user) {
    head += "Proxy-Authorization: Basic " + Base64(proxy->user + ":" + proxy->password) + "\r\n";
  }
  return head;
}

}  // namespace

std::string HttpRequestHead(const Url& url, std::string_view content_type, size_t content_length,
                            const ProxyServer* proxy) {
  std::string head = RequestStart("POST", url, proxy);
  head += "Keep-Alive: 300\r\n";
  head += "Connection: keep-alive\r\n";
  head += kUserAgent;
  head += "Content-Type: " + std::string(content_type) + "\r\n";
  head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  head += "\r\n";
  return head;
}

std::string HttpGetHead(const Url& url, const ProxyServer* proxy) {
  std::string head = RequestStart("GET", url, proxy);
  head += kUserAgent;
  head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

std::string HttpConnectHead(const Url& url, const ProxyServer& proxy) {
  // The port always: a tunnel names both ends.
  std::string authority = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  authority += ':';
  authority += std::to_string(url.port);
  std::string head = "CONNECT " + authority + " HTTP/1.1\r\n";
  head += "Host: " + authority + "\r\n";
  if (proxy.has_user) {
    head += "Proxy-Authorization: Basic " + Base64(proxy.user + ":" + proxy.password) + "\r\n";
  }
  head += kUserAgent;
  head += "\r\n";
  return head;
}

}  // namespace velarix
