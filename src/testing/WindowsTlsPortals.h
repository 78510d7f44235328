// For the Windows build's TLS tests, whose https servers run on the Linux side of the machine
// (src/testing/with-tls-portals.sh starts them): where they are, and their test CA made a trusted
// root of this machine. Windows only.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velarix::testing {

// "name=value;name=value" from VELARIX_TLS_PORTALS: the CA's file ("ca"), the servers' log
// folder ("logs") and each server's port ("accepting", "refusing", "self-signed", "unknown-ca");
// empty when the servers were not started.
std::map<std::string, std::string> TlsPortals();

// The DER bytes of the certificate in a PEM file; empty when it cannot be read.
std::vector<unsigned char> ReadCertificate(const std::string& pem_file);

// Makes a certificate a trusted root of this machine for its lifetime: under Wine in the test
// prefix's registry; on Windows that needs an administrator.
class ScopedTrustedRoot {
 public:
  explicit ScopedTrustedRoot(std::vector<unsigned char> der);
  ~ScopedTrustedRoot();
  ScopedTrustedRoot(const ScopedTrustedRoot&) = delete;
  ScopedTrustedRoot& operator=(const ScopedTrustedRoot&) = delete;

  bool added() const { return added_; }

 private:
  std::vector<unsigned char> der_;
  bool added_ = false;
};

// Runs the current test again in a new process of this test program, with the environment
// variable `variable` set and the output going where ours goes. True when it passed. Wine's
// certificate chains see only the roots that were there when the process started: a test adds
// its root, then runs its cases in a new process.
bool RunThisTestAgain(const wchar_t* variable);

// Times the request with this target reached a server, from the server's log, which has a line
// beginning with the target for each request.
int RequestsInLog(const std::string& log, const std::string& target);

}  // namespace velarix::testing
