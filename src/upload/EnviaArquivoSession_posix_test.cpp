// https uploads that share a session, against the loopback portal's own TLS server.
#include <gtest/gtest.h>

#include <string>

#include "platform/HttpClient.h"
#include "platform/Sha1.h"
#include "testing/LoopbackPortal.h"
#include "testing/TempDir.h"
#include "testing/TestCertificate.h"
#include "upload/EnviaArquivo.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::TempDir;

// A portal that closes after every answer costs a new TLS connection per upload; it resumes the
// session the portal gave out before, without the certificate and its check. One that keeps the
// connection needs no second handshake at all.
TEST(EnviaArquivoSessionTlsTest, NewConnectionsResumeTheSessionAndKeptOnesNeedNone) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<a/>");
  testing::MakeDirs(dir / "certificate");
  testing::TestCertificate certificate =
      testing::MakeTestCertificate(dir / "certificate", {"IP:127.0.0.1"});
  testing::ScopedTrustedCertificates trust(certificate.certificate_file);
  struct Case {
    LoopbackPortal::Connections connections;
    int connection_count;
    int resumed;
  } cases[] = {
      {LoopbackPortal::Connections::kCloseAfterAnswer, 3, 2},
      {LoopbackPortal::Connections::kKeepAlive, 1, 0},
  };
  for (const Case& c : cases) {
    LoopbackPortal portal(LoopbackPortal::Tls{certificate.certificate_file, certificate.key_file});
    portal.SetConnections(c.connections);
    HttpSession session;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(EnviaArquivo(portal.BaseUrl() + "api/docs/nfe/upload", "QMTRAZ", dir / "a.xml",
                               Sha1Hex("<a/>"), HttpOptions(), nullptr, &session));
    }
    EXPECT_EQ(portal.Uploads().size(), 3u);
    EXPECT_EQ(portal.ConnectionCount(), c.connection_count);
    EXPECT_EQ(portal.ResumedSessions(), c.resumed);
  }
}

}  // namespace
}  // namespace velarix
