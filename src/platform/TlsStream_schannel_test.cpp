// SChannel's trust decisions against real https servers. Wine's SChannel cannot serve, so the
// servers are the Linux build's portal stand-in (tools/portal) over OpenSSL, on the Linux side of
// the same machine: ctest runs this test through src/testing/with-tls-portals.sh as
// WindowsTlsTrust, which starts them and says where they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ByteStream.h"
#include "platform/Env.h"
#include "platform/TlsStream.h"
#include "platform/Windows_win32.h"
#include "testing/TempDir.h"

// clang-format off
#include <wincrypt.h>
// clang-format on

namespace velarix {
namespace {

// "name=value;name=value" from VELARIX_TLS_PORTALS: the CA's file, the servers' log folder and
// each server's port.
std::map<std::string, std::string> Portals() {
  std::map<std::string, std::string> settings;
  const char* text = std::getenv("VELARIX_TLS_PORTALS");
  std::string rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string item = rest.substr(0, end);
    size_t equals = item.find('=');
    if (equals != std::string::npos) settings[item.substr(0, equals)] = item.substr(equals + 1);
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
  }
  return settings;
}

// The DER bytes of the certificate in a PEM file.
std::vector<BYTE> ReadCertificate(const std::string& pem_file) {
  std::string pem = testing::ReadFile(pem_file);
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &size, nullptr, nullptr);
  return der;
}

HCERTSTORE OpenMachineRoots() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
}

// Makes a certificate a trusted root of this machine for its lifetime: under Wine in the test
// prefix's registry; on Windows that needs an administrator.
class ScopedTrustedRoot {
 public:
  explicit ScopedTrustedRoot(std::vector<BYTE> der) : der_(std::move(der)) {
    HCERTSTORE roots = OpenMachineRoots();
    added_ = roots != nullptr && !der_.empty() &&
             CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der_.data(),
                                              static_cast<DWORD>(der_.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (roots != nullptr) CertCloseStore(roots, 0);
  }
  ~ScopedTrustedRoot() {
    HCERTSTORE roots = OpenMachineRoots();
    if (roots == nullptr) return;
    PCCERT_CONTEXT mine = CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(),
                                                       static_cast<DWORD>(der_.size()));
    PCCERT_CONTEXT found = mine == nullptr
                               ? nullptr
                               : CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, mine, nullptr);
    if (found != nullptr) CertDeleteCertificateFromStore(found);  // frees found too
    if (mine != nullptr) CertFreeCertificateContext(mine);
    CertCloseStore(roots, 0);
  }
  ScopedTrustedRoot(const ScopedTrustedRoot&) = delete;
  ScopedTrustedRoot& operator=(const ScopedTrustedRoot&) = delete;

  bool added() const { return added_; }

 private:
  std::vector<BYTE> der_;
  bool added_ = false;
};

// Runs the current test again in a new process of this test program, with the environment
// variable `variable` set and the output going where ours goes. True when it passed.
bool RunThisTestAgain(const wchar_t* variable) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  wchar_t program[MAX_PATH];
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return false;
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=" +
                         std::wstring(filter.begin(), filter.end());
  std::fflush(stdout);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  SetEnvironmentVariableW(variable, L"1");
  BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &child);
  SetEnvironmentVariableW(variable, nullptr);
  if (!started) return false;
  DWORD code = 1;
  bool ended = WaitForSingleObject(child.hProcess, 100000) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return ended && code == 0;
}

// Times the request reached a server, from what the server logged: a line for each request,
// which begins with its target.
int Requests(const std::string& log) {
  const std::string request = "\n/api/docs/nfenfce/upload";
  int count = 0;
  for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
    ++count;
  }
  return count;
}

TEST(SchannelTrustTest, OnlyATrustedCertificateForTheRightNameGetsTheRequest) {
  std::map<std::string, std::string> portals = Portals();
  if (portals.empty()) {
    GTEST_SKIP() << "needs https servers: ctest runs this as WindowsTlsTrust, through "
                    "src/testing/with-tls-portals.sh";
  }
  // A POST to one of the servers over TLS; the answer's body, or "refused: <reason>" when the
  // handshake failed.
  auto post = [&](const std::string& portal, const std::string& host) -> std::string {
    const uint16_t port = static_cast<uint16_t>(std::stoi(portals[portal]));
    Env* env = Env::Current();
    std::string reason;
    std::unique_ptr<Socket> socket;
    for (const SocketAddress& address : env->Resolve(host, port, &reason)) {
      if ((socket = env->Connect(address, &reason)) != nullptr) break;
    }
    if (socket == nullptr) return "no connection: " + reason;
    TlsClient tls;
    std::unique_ptr<ByteStream> stream = tls.Start(socket.get(), host, port, 10000, &reason);
    if (stream == nullptr) return "refused: " + reason;
    // A small upload, as the portal stand-in takes it.
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"NFe123.xml\"\r\n\r\n"
        "<NFe123/>\r\n--b--\r\n";
    const std::string request = "POST /api/docs/nfenfce/upload HTTP/1.0\r\nHost: " + host + ":" +
                                portals[portal] +
                                "\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!stream->Write(request, &reason)) return "not sent: " + reason;
    // The server keeps the connection open: the answer ends where its Content-Length says.
    std::string received;
    for (;;) {
      const size_t head_end = received.find("\r\n\r\n");
      const size_t length_at = received.find("Content-Length: ");
      if (head_end != std::string::npos && length_at < head_end) {
        const size_t length = std::stoul(received.substr(length_at + 16));
        if (received.size() >= head_end + 4 + length) return received.substr(head_end + 4, length);
      }
      char block[4096];
      const int64_t got = stream->Read(block, sizeof block, &reason);
      if (got <= 0) return "no whole answer (" + reason + "): " + received;
      received.append(block, static_cast<size_t>(got));
    }
  };
  const std::string refused = "refused: The server's certificate was refused: ";

  // Wine's certificate chains see only the roots that were there when the process started: this
  // process makes the test CA trusted, and a new one tries the servers.
  if (std::getenv("VELARIX_TLS_CASES") == nullptr) {
    ScopedTrustedRoot root(ReadCertificate(portals["ca"]));
    ASSERT_TRUE(root.added()) << "cannot add the test CA to the machine's trusted roots";
    EXPECT_TRUE(RunThisTestAgain(L"VELARIX_TLS_CASES"));
    return;
  }

  struct Case {
    const char* what;
    const char* portal;
    const char* host;
    bool accepted;
  } cases[] = {
      {"issued by the trusted CA for this name", "accepting", "localhost", true},
      {"issued by the trusted CA for another name", "refusing", "127.0.0.1", false},
      {"self-signed", "self-signed", "localhost", false},
      // A chain that reaches no trusted root: Wine's SSL policy lets it pass, the chain's own
      // error status does not.
      {"issued by a CA nobody trusts", "unknown-ca", "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string result = post(c.portal, c.host);
    if (c.accepted) {
      EXPECT_EQ(result, "{\"msg\":\"100\"}");
    } else {
      EXPECT_EQ(result.rfind(refused, 0), 0u) << result;
    }
  }

  // A refused certificate gets nothing: not a byte of the request reached those servers. A
  // server writes a request's line before it answers.
  const std::string logs = portals["logs"];
  EXPECT_EQ(Requests(testing::ReadFile(logs + "\\accepting.log")), 1);
  for (const char* name : {"refusing", "self-signed", "unknown-ca"}) {
    EXPECT_EQ(Requests(testing::ReadFile(logs + "\\" + name + ".log")), 0) << name;
  }
}

}  // namespace
}  // namespace velarix
