/*
 * Turns a socket address, held as raw sockaddr bytes, into its printed IPv4 or IPv6 form with
 * inet_ntop. It also sorts a connection error text into a failure kind by comparing it with the
 * system's text for each errno value.
 */
#include "platform/SocketText.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/Error.h"

namespace velarix {

std::string SocketAddressText(const SocketAddress& address) {
  sockaddr_storage storage{};
  // Fewer bytes than the family field, or more than any sockaddr holds, gives empty text.
  if (address.bytes.size() < sizeof(sa_family_t) || address.bytes.size() > sizeof storage) {
    return {};
  }
  std::memcpy(&storage, address.bytes.data(), address.bytes.size());
  char text[INET6_ADDRSTRLEN] = "";
  if (storage.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text,
              sizeof text);
  } else if (storage.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text,
              sizeof text);
  }
  // A family other than IPv4 or IPv6 leaves text empty.
  return text;
}

ConnectFailure ConnectFailureOf(const std::string& reason) {
  // Only an exact match with the system's text counts; any other wording falls to kOther.
  if (reason == SystemErrorText(ECONNREFUSED)) return ConnectFailure::kRefused;
  if (reason == SystemErrorText(ETIMEDOUT)) return ConnectFailure::kTimedOut;
  if (reason == SystemErrorText(ENETUNREACH) || reason == SystemErrorText(EHOSTUNREACH)) {
    return ConnectFailure::kUnreachable;
  }
  return ConnectFailure::kOther;
}

}  // namespace velarix
