// Network facts in words, for the portal check: an address Resolve gave, and why a connection
// was not made.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Env.h"

namespace velarix {

// The address as people write it: "200.160.2.3", "2001:db8::1"; empty when it is none.
std::string SocketAddressText(const SocketAddress& address);

enum class ConnectFailure : uint8_t {
  kRefused,      // nothing listens on the port, or a firewall answered for it
  kTimedOut,     // nobody answered (a firewall that drops, a host that is off)
  kUnreachable,  // no route to the network or the host
  kOther,
};
// The kind of failure Env::Connect gave reason for.
ConnectFailure ConnectFailureOf(const std::string& reason);

}  // namespace velarix
