// Talking to an HTTP proxy: the tunnel an https request goes through (CONNECT), and what a
// proxy's refusal means, for the session's failures and the portal check's words.
#pragma once

#include <cstdint>
#include <string>

#include "net/HttpAnswer.h"
#include "net/Proxy.h"
#include "net/Url.h"

namespace velarix {

class Socket;

// Why a proxy did not carry a request.
enum class ProxyRefusal : uint8_t {
  kNone,
  kWantsCredentials,    // 407, and no user was given
  kCredentialsRefused,  // 407 after the user and password were sent
  kWantsOtherScheme,    // 407 asking only for a scheme other than Basic (NTLM, Negotiate...)
  kForbidden,           // 403: the proxy's rules do not let this computer reach the portal
  kTargetUnreachable,   // 502, 503, 504: the proxy could not reach the portal
  kOtherStatus,         // any other answer that is not 2xx
  kBroken,              // the proxy closed, or answered what is no HTTP answer, or sent bytes
                        // ahead of the tunnel
};

// What a proxy's answer refuses, given whether credentials went with the request; kNone for a
// 2xx.
ProxyRefusal RefusalOf(const HttpAnswer& answer, bool sent_credentials);

// The refusal in words an office can pass on, with the proxy's status: "o proxy pediu
// autenticação (407 Proxy Authentication Required)".
std::string RefusalWords(ProxyRefusal refusal, const HttpAnswer& answer);

// Asks proxy, over socket (a new connection to it), for a tunnel to url's host and port, and
// reads its answer, bytes read only up to the end of its head. True once the tunnel is open:
// then every later byte on socket is the portal's. False with *reason set (in Portuguese) and
// *refusal (kBroken when the connection failed or no whole head came) otherwise; *answer holds
// what the proxy said, when it said something.
bool OpenTunnel(Socket* socket, const Url& url, const ProxyServer& proxy, const HttpLimits& limits,
                int wait_ms, HttpAnswer* answer, ProxyRefusal* refusal, std::string* reason);

}  // namespace velarix
