// Uploads to an https portal through a real proxy on loopback: a tunnel the proxy opens, the
// portal's certificate checked against the portal's name as without a proxy, the request's bytes
// unchanged inside, the tunnel kept and reused, and the proxy's refusals as refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/HttpSession.h"
#include "net/RequestHead.h"
#include "platform/Env.h"
#include "testing/LoopbackPortal.h"
#include "testing/LoopbackProxy.h"
#include "testing/TempDir.h"
#include "testing/TestCertificate.h"
#include "testing/net/NetTestSupport.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::LoopbackProxy;

const char kPath[] = "api/docs/nfenfce/upload";

HttpOptions ShortWait() {
  HttpOptions options;
  options.wait_ms = 5000;
  return options;
}

ProxyConfig Through(const std::string& proxy_url) { return ProxyConfig::Choose(proxy_url, {}, {}); }

// No name but the proxy's is ever looked up: behind a proxy an office's computers often cannot
// resolve names outside.
class OnlyTheProxysNameEnv : public EnvWrapper {
 public:
  OnlyTheProxysNameEnv() : EnvWrapper(Env::Default()) {}
  std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                     std::string* reason) override {
    if (host != "127.0.0.1") {
      looked_up_others = true;
      *reason = "Name or service not known";
      return {};
    }
    return target()->Resolve(host, port, reason);
  }
  bool looked_up_others = false;
};

// An https portal whose certificate names "portal.test" (and no address), trusted by the tests.
class HttpSessionProxyTlsTest : public ::testing::Test {
 protected:
  LoopbackPortal::Tls PortalTls() const {
    return {certificate_.certificate_file, certificate_.key_file};
  }
  // The portal under its name, through the proxy.
  static std::string NamedUrl(const LoopbackPortal& portal) {
    return "https://portal.test:" + std::to_string(portal.port()) + "/";
  }
  OnlyTheProxysNameEnv env_;

 private:
  static testing::TestCertificate MakeCertificate(const testing::TempDir& dir) {
    testing::MakeDirs(dir / "certificate");
    return testing::MakeTestCertificate(dir / "certificate", {"DNS:portal.test"});
  }
  testing::TempDir dir_;
  testing::TestCertificate certificate_ = MakeCertificate(dir_);
  testing::ScopedTrustedCertificates trust_{certificate_.certificate_file};
  ScopedEnv scoped_env_{&env_};
};

TEST_F(HttpSessionProxyTlsTest, ThroughATunnelWithAndWithoutAUser) {
  for (const char* user : {"", "joao"}) {
    SCOPED_TRACE(user);
    LoopbackPortal portal(PortalTls());
    portal.SetConnections(LoopbackPortal::Connections::kKeepAlive);
    LoopbackProxy::Options options;
    options.user = user;
    options.password = "senha";
    LoopbackProxy proxy(options);
    HttpSession session;
    session.SetProxy(Through(proxy.Url(user, "senha")));
    for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
      UploadFailure failure = UploadFailure::kInterrupted;
      EXPECT_TRUE(testing::PostAccepted(session, NamedUrl(portal) + kPath,
                                        testing::UploadForm(name, "<a/>"), ShortWait(), &failure))
          << name;
      EXPECT_EQ(failure, UploadFailure::kNone);
    }
    // One tunnel carried the three, kept as the portal's own connection would be.
    EXPECT_EQ(proxy.TunnelCount(), 1);
    EXPECT_EQ(portal.ConnectionCount(), 1);
    ASSERT_EQ(proxy.Heads().size(), 1u);
    const std::string authority = "portal.test:" + std::to_string(portal.port());
    std::string expected = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (*user != '\0') expected += "Proxy-Authorization: Basic am9hbzpzZW5oYQ==\r\n";
    EXPECT_EQ(proxy.Heads()[0], expected + "User-Agent: Mozilla/4.0 (compatible; Synapse)");
    // Inside the tunnel, the bytes the portal has always received: no trace of the proxy.
    ASSERT_EQ(portal.Uploads().size(), 3u);
    Url url;
    std::string reason;
    ASSERT_TRUE(ParseUrl(NamedUrl(portal) + kPath, &url, &reason));
    size_t length = 0;
    for (const std::string& piece : testing::UploadForm("a.xml", "<a/>")) length += piece.size();
    EXPECT_EQ(
        portal.Uploads()[0].raw.substr(0, portal.Uploads()[0].raw.find("\r\n\r\n") + 4),
        HttpRequestHead(url, std::string("multipart/form-data; boundary=") + testing::kFormBoundary,
                        length));
  }
  EXPECT_FALSE(env_.looked_up_others);
}

// A tunnel the portal ended while idle is replaced (found closed as it is taken, or sent again
// once when it dies as the request goes): each upload goes once.
TEST_F(HttpSessionProxyTlsTest, DeadTunnelsAreReplaced) {
  LoopbackPortal portal(PortalTls());
  portal.SetConnections(LoopbackPortal::Connections::kCloseWhileIdle);
  LoopbackProxy proxy;
  HttpSession session;
  session.SetProxy(Through(proxy.Url()));
  for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
    EXPECT_TRUE(testing::PostAccepted(session, NamedUrl(portal) + kPath,
                                      testing::UploadForm(name, "<a/>"), ShortWait()))
        << name;
  }
  ASSERT_EQ(portal.Uploads().size(), 3u);
  EXPECT_EQ(portal.Uploads()[0].file_name, "a.xml");
  EXPECT_EQ(portal.Uploads()[1].file_name, "b.xml");
  EXPECT_EQ(portal.Uploads()[2].file_name, "c.xml");
  EXPECT_EQ(proxy.TunnelCount(), portal.ConnectionCount());
}

// The certificate is checked against the portal's name, never the proxy's, exactly as without a
// proxy; and every refusal of the tunnel is the proxy's refusal, with nothing sent.
TEST_F(HttpSessionProxyTlsTest, RefusedTunnelsAndCertificates) {
  struct Case {
    const char* what;
    LoopbackProxy::Options options;
    std::string credentials;
    bool by_address;  // the portal by its address, which its certificate does not name
    UploadFailure failure;
    const char* words;
  } cases[] = {
      {"the certificate is not for the address", LoopbackProxy::Options(), "", true,
       UploadFailure::kCertificateRefused, "o certificado do servidor foi recusado"},
      {"no user given", LoopbackProxy::Options::WithUser("joao", "certa"), "", false,
       UploadFailure::kProxyRefused, "o proxy pediu autenticação"},
      {"a wrong password", LoopbackProxy::Options::WithUser("joao", "certa"), "joao:errada", false,
       UploadFailure::kProxyRefused, "o proxy recusou o usuário e a senha (407"},
      {"403", LoopbackProxy::Options::Refusing(403), "", false, UploadFailure::kProxyRefused,
       "o proxy não deixa este computador chegar ao portal (403 Forbidden)"},
      {"a name the proxy cannot find", LoopbackProxy::Options::NotFinding("portal.test"), "", false,
       UploadFailure::kProxyRefused, "o proxy não conseguiu chegar ao portal (502 Bad Gateway)"},
      {"a tunnel closed unanswered", LoopbackProxy::Options::ClosingTunnels(), "", false,
       UploadFailure::kProxyRefused, "o proxy não abriu o túnel para o portal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPortal portal(PortalTls());
    LoopbackProxy proxy(c.options);
    const size_t colon = c.credentials.find(':');
    HttpSession session;
    session.SetProxy(Through(c.credentials.empty() ? proxy.Url()
                                                   : proxy.Url(c.credentials.substr(0, colon),
                                                               c.credentials.substr(colon + 1))));
    Url url;
    std::string reason;
    ASSERT_TRUE(
        ParseUrl((c.by_address ? portal.BaseUrl() : NamedUrl(portal)) + kPath, &url, &reason));
    HttpAnswer answer;
    UploadFailure failure = UploadFailure::kNone;
    EXPECT_FALSE(session.Post(url, "text/plain", testing::UploadForm("a.xml", "<a/>"), ShortWait(),
                              &answer, &reason, &failure));
    EXPECT_EQ(failure, c.failure);
    EXPECT_NE(reason.find(c.words), std::string::npos) << reason;
    EXPECT_TRUE(portal.Uploads().empty());
  }
}

}  // namespace
}  // namespace velarix
