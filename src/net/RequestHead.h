// The heads of the requests the client sends: the portal's POST, byte for byte as the portal has
// always received it, the portal check's GET, and a proxy's CONNECT.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/Proxy.h"
#include "net/Url.h"

namespace velarix {

// The request head, CR LF after each line and the empty line included: "POST <target>
// HTTP/1.0", Host, Authorization (only with a user), Keep-Alive, Connection, User-Agent,
// Content-Type, Content-Length. With proxy (an http URL sent through a proxy, which needs the
// whole URL), the target is in absolute form, "http://<host>[:<port>]<target>", and the
// proxy's own "Proxy-Authorization" follows Host and Authorization when the proxy has a user;
// every other byte is the same.
std::string HttpRequestHead(const Url& url, std::string_view content_type, size_t content_length,
                            const ProxyServer* proxy = nullptr);

// The portal check's request, which delivers nothing: "GET <target> HTTP/1.0", Host,
// Authorization (only with a user), Proxy-Authorization (as above), User-Agent and
// "Connection: close".
std::string HttpGetHead(const Url& url, const ProxyServer* proxy = nullptr);

// What asks proxy for a tunnel to url's host and port: "CONNECT <host>:<port> HTTP/1.1", Host,
// Proxy-Authorization (only with a user) and User-Agent. Whatever goes through the tunnel is sent
// exactly as it would go without a proxy.
std::string HttpConnectHead(const Url& url, const ProxyServer& proxy);

}  // namespace velarix
