// A self-signed certificate made at run time, for https against a PortalServer (LoopbackPortal,
// the benchmark's portal).
#pragma once

#include <string>
#include <vector>

namespace velarix::testing {

struct TestCertificate {
  std::string certificate_file;  // PEM
  std::string key_file;          // PEM
};

// Writes a fresh EC key and a certificate valid for the subjectAltName entries given (such as
// "IP:127.0.0.1" or "DNS:localhost") into folder, which must exist, as cert.pem and key.pem.
// Throws std::runtime_error when they cannot be made or written.
TestCertificate MakeTestCertificate(const std::string& folder,
                                    const std::vector<std::string>& names);

// Trusts only the certificates in file (SSL_CERT_FILE) for its lifetime.
class ScopedTrustedCertificates {
 public:
  explicit ScopedTrustedCertificates(const std::string& file);
  ~ScopedTrustedCertificates();
  ScopedTrustedCertificates(const ScopedTrustedCertificates&) = delete;
  ScopedTrustedCertificates& operator=(const ScopedTrustedCertificates&) = delete;

 private:
  bool had_;
  std::string old_;
};

}  // namespace velarix::testing
