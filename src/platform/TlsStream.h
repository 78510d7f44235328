// TLS over a connected Socket, for https URLs. Every byte still goes through the Socket, so the
// same waits apply and a test Env can interfere with the connection as with plain HTTP.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/HttpStream.h"

namespace velarix {

class Socket;

// How the reason StartTls gives begins when the failure is the server's certificate being
// refused (untrusted, expired, for another name), as opposed to a handshake that broke down.
inline constexpr std::string_view kCertificateRefused = "The server's certificate was refused";
inline bool CertificateRefused(std::string_view reason) {
  return reason.substr(0, kCertificateRefused.size()) == kCertificateRefused;
}

// Runs the TLS handshake for host over socket (which must outlive the stream): SNI for a name,
// the certificate chain checked against the system's trust store and the certificate checked
// against the host name or IP address, before a byte of the request goes out. OpenSSL on Linux
// (SSL_CERT_FILE and SSL_CERT_DIR honoured), SChannel on Windows (the certificate stores users
// and their IT departments manage). nullptr with *reason set when the handshake or the
// verification fails.
std::unique_ptr<HttpStream> StartTls(Socket* socket, const std::string& host, int wait_ms,
                                     std::string* reason);

}  // namespace velarix
