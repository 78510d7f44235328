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
#include "testing/WindowsTlsPortals.h"

namespace velarix {
namespace {

TEST(SchannelTrustTest, OnlyATrustedCertificateForTheRightNameGetsTheRequest) {
  std::map<std::string, std::string> portals = testing::TlsPortals();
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
  const std::string refused = "refused: " + std::string(kCertificateRefused) + ": ";

  // Wine's certificate chains see only the roots that were there when the process started: this
  // process makes the test CA trusted, and a new one tries the servers.
  if (std::getenv("VELARIX_TLS_CASES") == nullptr) {
    testing::ScopedTrustedRoot root(testing::ReadCertificate(portals["ca"]));
    ASSERT_TRUE(root.added()) << "cannot add the test CA to the machine's trusted roots";
    EXPECT_TRUE(testing::RunThisTestAgain(L"VELARIX_TLS_CASES"));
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
  const std::string target = "/api/docs/nfenfce/upload";
  EXPECT_EQ(testing::RequestsInLog(testing::ReadFile(logs + "\\accepting.log"), target), 1);
  for (const char* name : {"refusing", "self-signed", "unknown-ca"}) {
    EXPECT_EQ(testing::RequestsInLog(testing::ReadFile(logs + "\\" + name + ".log"), target), 0)
        << name;
  }
}

}  // namespace
}  // namespace velarix
