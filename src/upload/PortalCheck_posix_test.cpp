// The portal check against https portals on loopback (the tests' TLS server runs on Linux): whom
// the certificate was issued to and until when, and each way it can be refused, directly and
// through a proxy's tunnel.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "testing/LoopbackPortal.h"
#include "testing/LoopbackProxy.h"
#include "testing/TempDir.h"
#include "testing/TestCertificate.h"
#include "upload/PortalCheck.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::LoopbackProxy;

// "portal.test" and "outro.test" are the loopback portal's names.
class NamingEnv : public EnvWrapper {
 public:
  NamingEnv() : EnvWrapper(Env::Default()) {}
  std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                     std::string* reason) override {
    return target()->Resolve(host == "portal.test" || host == "outro.test" ? "127.0.0.1" : host,
                             port, reason);
  }
};

std::string Steps(const PortalCheckResult& result) {
  std::string steps;
  for (const CheckLine& line : result.lines) {
    steps += std::to_string(static_cast<int>(line.step)) + (line.ok ? "+" : "-");
  }
  return steps;
}

// Tomorrow's date as the check writes a certificate's end (the tests' certificates last a day).
std::string Tomorrow() {
  const std::time_t tomorrow = std::time(nullptr) + 24 * 3600;
  std::tm utc{};
  gmtime_r(&tomorrow, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%d/%m/%Y", &utc);
  return text;
}

TEST(PortalCheckTlsTest, TheCertificateAndEachWayItIsRefused) {
  const std::string tomorrow = Tomorrow();  // before the certificates are made
  testing::TempDir dir;
  testing::MakeDirs(dir / "trusted");
  testing::MakeDirs(dir / "untrusted");
  const testing::TestCertificate trusted =
      testing::MakeTestCertificate(dir / "trusted", {"DNS:portal.test"});
  const testing::TestCertificate untrusted =
      testing::MakeTestCertificate(dir / "untrusted", {"DNS:portal.test"});
  testing::ScopedTrustedCertificates trust(trusted.certificate_file);
  LoopbackPortal portal({trusted.certificate_file, trusted.key_file});
  LoopbackPortal untrusted_portal({untrusted.certificate_file, untrusted.key_file});
  LoopbackPortal plain_portal;
  LoopbackProxy proxy;
  LoopbackProxy proxy_with_user(LoopbackProxy::Options::WithUser("joao", "segredo"));
  NamingEnv env;
  ScopedEnv scoped(&env);
  const auto at = [](const char* name, const LoopbackPortal& p, const char* scheme = "https") {
    return std::string(scheme) + "://" + name + ":" + std::to_string(p.port()) + "/";
  };
  const auto through = [](const std::string& url) { return ProxyConfig::Choose(url, {}, {}); };
  const std::string issued = "emitido para portal.test por Velarix test, válido até " + tomorrow;

  struct Case {
    const char* what;
    std::string base_url;
    ProxyConfig proxy;
    const char* steps;
    std::string words;  // in the last line
  } cases[] = {
      {"a working portal", at("portal.test", portal), ProxyConfig(), "2+3+5+6+",
       "resposta do portal: 200 OK"},
      {"through the proxy's tunnel", at("portal.test", portal), through(proxy.Url()), "2+3+4+5+6+",
       "resposta do portal: 200 OK"},
      {"an untrusted certificate", at("portal.test", untrusted_portal), ProxyConfig(), "2+3+5-",
       "o certificado não é de uma autoridade confiável (" + issued + ")"},
      {"a certificate for another name", at("outro.test", portal), ProxyConfig(), "2+3+5-",
       "o certificado não vale para este endereço (" + issued + ")"},
      {"by the address", "https://127.0.0.1:" + std::to_string(portal.port()) + "/", ProxyConfig(),
       "2+3+5-", "o certificado não vale para este endereço"},
      {"through the tunnel, for another name", at("outro.test", portal), through(proxy.Url()),
       "2+3+4+5-", "o certificado não vale para este endereço"},
      {"a proxy asking for a password", at("portal.test", portal), through(proxy_with_user.Url()),
       "2+3+4-", "o proxy pediu autenticação"},
      {"a plain portal called with https", at("portal.test", plain_portal), ProxyConfig(), "2+3+5-",
       "a conexão segura (TLS) não foi estabelecida"},
      {"an https portal called with http", at("portal.test", portal, "http"), ProxyConfig(),
       "2+3+6-", "resposta do portal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PortalCheckOptions options;
    options.wait_ms = 5000;
    const PortalCheckResult result = CheckPortal(c.base_url, c.proxy, options);
    EXPECT_EQ(Steps(result), c.steps) << FormatPortalCheck(result);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_NE(result.lines.back().text.find(c.words), std::string::npos)
        << result.lines.back().text;
  }
  const PortalCheckResult working = CheckPortal(at("portal.test", portal), ProxyConfig());
  ASSERT_EQ(working.lines.size(), 4u);
  EXPECT_EQ(working.lines[2].text, "certificado " + issued);
}

}  // namespace
}  // namespace velarix
