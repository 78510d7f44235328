// SChannel through a proxy of the tests' own, against real https servers: the Linux build's
// portal stand-in, which src/testing/with-tls-portals.sh starts on the Linux side (ctest runs this
// test as WindowsTlsProxy). The portal check's words for each certificate, the tunnel, and an
// upload delivered through it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "testing/LoopbackProxy.h"
#include "testing/TempDir.h"
#include "testing/WindowsTlsPortals.h"
#include "upload/PortalCheck.h"
#include "upload/PortalSession.h"

namespace velarix {
namespace {

using testing::LoopbackProxy;

std::string Steps(const PortalCheckResult& result) {
  std::string steps;
  for (const CheckLine& line : result.lines) {
    steps += std::to_string(static_cast<int>(line.step)) + (line.ok ? "+" : "-");
  }
  return steps;
}

TEST(SchannelProxyTest, ThroughATunnelTheCertificateIsThePortals) {
  std::map<std::string, std::string> portals = testing::TlsPortals();
  if (portals.empty()) {
    GTEST_SKIP() << "needs https servers: ctest runs this as WindowsTlsProxy, through "
                    "src/testing/with-tls-portals.sh";
  }
  if (std::getenv("VELARIX_TLS_CASES") == nullptr) {
    testing::ScopedTrustedRoot root(testing::ReadCertificate(portals["ca"]));
    ASSERT_TRUE(root.added()) << "cannot add the test CA to the machine's trusted roots";
    EXPECT_TRUE(testing::RunThisTestAgain(L"VELARIX_TLS_CASES"));
    return;
  }

  LoopbackProxy proxy;
  LoopbackProxy proxy_with_user(LoopbackProxy::Options::WithUser("joao", "segredo"));
  const auto through = [](const std::string& url) { return ProxyConfig::Choose(url, {}, {}); };
  const auto at = [&](const char* host, const char* portal) {
    return std::string("https://") + host + ":" + portals[portal] + "/";
  };
  struct Case {
    const char* what;
    std::string base_url;
    ProxyConfig proxy;
    const char* steps;
    const char* words;  // in the last line
  } cases[] = {
      {"directly", at("localhost", "accepting"), ProxyConfig(), "2+3+5+6+", "resposta do portal"},
      {"through the tunnel", at("portal.test", "accepting"), through(proxy.Url()), "2+3+4+5+6+",
       "resposta do portal"},
      {"with the proxy's password", at("portal.test", "accepting"),
       through(proxy_with_user.Url("joao", "segredo")), "2+3+4+5+6+", "resposta do portal"},
      {"for another name", at("outro.test", "accepting"), through(proxy.Url()), "2+3+4+5-",
       "o certificado não vale para este endereço (emitido para localhost, portal.test por "
       "Velarix test CA"},
      {"by its address, directly", "https://127.0.0.1:" + portals["accepting"] + "/", ProxyConfig(),
       "2+3+5-", "o certificado não vale para este endereço"},
      {"self-signed", at("portal.test", "self-signed"), through(proxy.Url()), "2+3+4+5-",
       "o certificado não é de uma autoridade confiável (emitido para localhost, portal.test por "
       "localhost"},
      {"issued by a CA nobody trusts", at("portal.test", "unknown-ca"), through(proxy.Url()),
       "2+3+4+5-", "o certificado não é de uma autoridade confiável"},
      {"a proxy asking for a password", at("portal.test", "accepting"),
       through(proxy_with_user.Url()), "2+3+4-", "o proxy pediu autenticação"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortalCheckOptions options;
    options.wait_ms = 10000;
    const PortalCheckResult result = CheckPortal(c.base_url, c.proxy, options);
    EXPECT_EQ(Steps(result), c.steps) << FormatPortalCheck(result);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_NE(result.lines.back().text.find(c.words), std::string::npos)
        << result.lines.back().text;
  }

  // An upload through the tunnel, the request's bytes as the portal has always received them.
  testing::TempDir dir;
  testing::WriteFile(dir / "NFe123.xml", "<NFe123/>");
  PortalSession session(at("portal.test", "accepting"));
  session.SetProxy(through(proxy_with_user.Url("joao", "segredo")));
  UploadFailure failure = UploadFailure::kInterrupted;
  EXPECT_TRUE(session.EnviaArquivo(DocumentKind{0}, "QMTRAZ", dir / "NFe123.xml", "", &failure));
  EXPECT_EQ(failure, UploadFailure::kNone);
  EXPECT_EQ(testing::RequestsInLog(testing::ReadFile(portals["logs"] + "\\accepting.log"),
                                   "/api/docs/nfenfce/upload"),
            1);
}

}  // namespace
}  // namespace velarix
