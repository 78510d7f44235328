/*
 * Windows form of the socket text helpers. It copies the raw address bytes into a
 * sockaddr_storage, prints IPv4 or IPv6 with InetNtopW and converts the result to UTF-8. It
 * classifies a connection error text by comparing it with the system's text for the Winsock error
 * codes.
 */
#include "platform/SocketText.h"

#include "platform/Windows_win32.h"

#include <cstring>

#include "platform/Error.h"
#include "platform/WideText_win32.h"

namespace velarix {

std::string SocketAddressText(const SocketAddress& address) {
  sockaddr_storage storage{};
  // Fewer bytes than the family field, or more than any sockaddr holds, gives empty text.
  if (address.bytes.size() < sizeof(ADDRESS_FAMILY) || address.bytes.size() > sizeof storage) {
    return {};
  }
  std::memcpy(&storage, address.bytes.data(), address.bytes.size());
  wchar_t text[INET6_ADDRSTRLEN] = L"";
  if (storage.ss_family == AF_INET) {
    InetNtopW(AF_INET, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr, text, INET6_ADDRSTRLEN);
  } else if (storage.ss_family == AF_INET6) {
    InetNtopW(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr, text,
              INET6_ADDRSTRLEN);
  }
  // An unknown family leaves text empty, and the result is then an empty string.
  return WideToUtf8(text);
}

ConnectFailure ConnectFailureOf(const std::string& reason) {
  // Only an exact match with the system's text counts; any other wording is kOther.
  if (reason == SystemErrorText(WSAECONNREFUSED)) return ConnectFailure::kRefused;
  if (reason == SystemErrorText(WSAETIMEDOUT)) return ConnectFailure::kTimedOut;
  if (reason == SystemErrorText(WSAENETUNREACH) || reason == SystemErrorText(WSAEHOSTUNREACH)) {
    return ConnectFailure::kUnreachable;
  }
  return ConnectFailure::kOther;
}

}  // namespace velarix
