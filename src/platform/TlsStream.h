// TLS over a connected Socket, for https URLs. Every byte still goes through the Socket, so the
// same waits apply and a test Env can interfere with the connection as with plain HTTP.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteStream.h"

namespace velarix {

class Socket;

// How the reason TlsClient::Start gives begins when the failure is the server's certificate being
// refused (untrusted, expired, for another name), as opposed to a handshake that broke down.
inline constexpr std::string_view kCertificateRefused = "o certificado do servidor foi recusado";
inline bool CertificateRefused(std::string_view reason) {
  return reason.substr(0, kCertificateRefused.size()) == kCertificateRefused;
}
// What follows kCertificateRefused in reason (the system's or the library's words for the fault),
// for texts that say already that the certificate was refused; reason itself otherwise.
inline std::string_view WhyCertificateRefused(std::string_view reason) {
  if (!CertificateRefused(reason)) return reason;
  reason.remove_prefix(kCertificateRefused.size());
  return reason.starts_with(": ") ? reason.substr(2) : reason;
}

// What a server's certificate says, for people to read (the portal check): whom it was issued
// to, by whom, and until when.
struct PeerCertificate {
  bool present = false;
  std::string subject;             // the subject's common name, as UTF-8; empty when it has none
  std::vector<std::string> names;  // its alternative names: DNS names and IP addresses
  std::string issuer;              // the issuer's common name, else its organisation
  int64_t not_after = 0;           // the end of its validity, in seconds since 1970-01-01 UTC
};

// Why a certificate was refused, in kinds an office can act on.
enum class CertificateProblem : uint8_t {
  kNone,
  kUntrusted,    // no trusted authority stands behind it (self-signed, unknown authority)
  kWrongName,    // it is not for the name or address connected to
  kExpired,      // its validity has ended
  kNotYetValid,  // its validity has not begun (or this computer's clock is behind)
  kRevoked,      // its authority has revoked it
  kOther,
};

// What a handshake learnt of the server, whether or not its certificate was accepted.
struct TlsPeer {
  PeerCertificate certificate;  // present when the server sent one
  CertificateProblem problem = CertificateProblem::kNone;
};

// What TLS connections share for as long as it lives (one run): the trust store, loaded once,
// and the sessions servers offered, so that a later connection to the same host and port resumes
// one (which spares the server's certificate and its check, and under TLS 1.2 a round trip).
// OpenSSL on Linux keeps one context and a session per host and port; SChannel on Windows keeps
// one credentials handle, whose session cache Windows itself uses to resume. Several threads may
// start connections at once.
class TlsClient {
 public:
  TlsClient();
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Runs the TLS handshake for host over socket (which must outlive the stream): SNI for a name,
  // the certificate chain checked against the system's trust store and the certificate checked
  // against the host name or IP address, before a byte of the request goes out; a resumed
  // session was checked so when it began. OpenSSL on Linux (SSL_CERT_FILE and SSL_CERT_DIR
  // honoured), SChannel on Windows (the certificate stores users and their IT departments
  // manage). nullptr with *reason set when the handshake or the verification fails. *peer
  // (when given) gets the server's certificate as it came, accepted or not, and why it was
  // refused; a resumed session's certificate is the one its first handshake checked.
  std::unique_ptr<ByteStream> Start(Socket* socket, const std::string& host, uint16_t port,
                                    int wait_ms, std::string* reason, TlsPeer* peer = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velarix
