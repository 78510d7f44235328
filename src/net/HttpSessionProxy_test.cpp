// Uploads to an http portal through a real proxy on loopback (the tests' own): the request in
// absolute form with the proxy's credentials and otherwise the same bytes, the proxy's refusals
// as refusals and never as acceptances, the proxy's connections kept and reused as the portal's
// are, and the exceptions that send the portal direct.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpSession.h"
#include "net/RequestHead.h"
#include "platform/Env.h"
#include "testing/LoopbackPortal.h"
#include "testing/LoopbackProxy.h"
#include "testing/LoopbackSocket.h"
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

// The portal under a name of its own, "portal.test", which the agent looks up only when it goes
// direct: through a proxy, the proxy finds it (every name reaches the tests' portal there).
class NamedPortal {
 public:
  NamedPortal() { env_.port = portal.port(); }
  std::string BaseUrl() const {
    return "http://portal.test:" + std::to_string(portal.port()) + "/";
  }
  int lookups() const { return env_.lookups; }

  LoopbackPortal portal;

 private:
  class NamingEnv : public EnvWrapper {
   public:
    NamingEnv() : EnvWrapper(Env::Default()) {}
    std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                       std::string* reason) override {
      if (host != "portal.test") return target()->Resolve(host, port, reason);
      ++lookups;
      return target()->Resolve("127.0.0.1", this->port, reason);
    }
    uint16_t port = 0;
    int lookups = 0;
  };
  NamingEnv env_;
  ScopedEnv scoped_{&env_};
};

bool Send(HttpSession& session, const std::string& base_url, const std::string& name,
          UploadFailure* failure = nullptr, size_t padding = 0) {
  return testing::PostAccepted(
      session, base_url + kPath,
      testing::UploadForm(name, "<" + name + "/>" + std::string(padding, ' ')), ShortWait(),
      failure);
}

// The head a request to url leaves the agent with, through proxy or not, for the form of
// UploadForm(name, "<name/>").
std::string ExpectedHead(const std::string& url_text, const ProxyServer* proxy,
                         const std::string& name) {
  Url url;
  std::string reason;
  EXPECT_TRUE(ParseUrl(url_text, &url, &reason)) << reason;
  size_t length = 0;
  for (const std::string& piece : testing::UploadForm(name, "<" + name + "/>")) {
    length += piece.size();
  }
  std::string head = HttpRequestHead(
      url, std::string("multipart/form-data; boundary=") + testing::kFormBoundary, length, proxy);
  head.resize(head.size() - 4);  // the proxy keeps heads without their empty line
  return head;
}

TEST(HttpSessionProxyTest, AnHttpPortalThroughTheProxyWithAndWithoutAUser) {
  struct Case {
    const char* user;
    const char* password;
  } cases[] = {{"", ""}, {"joao", "s3nh@:x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    NamedPortal named;
    LoopbackPortal& portal = named.portal;
    LoopbackProxy::Options options;
    options.user = c.user;
    options.password = c.password;
    LoopbackProxy proxy(options);
    // The password as a URL writes it: "@" and ":" escaped.
    const std::string escaped = c.password == std::string("s3nh@:x") ? "s3nh%40%3Ax" : "";
    HttpSession session;
    session.SetProxy(Through(proxy.Url(c.user, escaped)));
    UploadFailure failure = UploadFailure::kInterrupted;
    EXPECT_TRUE(Send(session, named.BaseUrl(), "a.xml", &failure));
    EXPECT_EQ(failure, UploadFailure::kNone);
    ASSERT_EQ(portal.Uploads().size(), 1u);
    EXPECT_EQ(portal.Uploads()[0].file_bytes, "<a.xml/>");
    // What left the agent: the whole URL, the proxy's credentials, and the bytes of old.
    ProxyServer expected_proxy;
    std::string reason;
    ASSERT_TRUE(ParseProxy(proxy.Url(c.user, escaped), &expected_proxy, &reason));
    ASSERT_EQ(proxy.Heads().size(), 1u);
    EXPECT_EQ(proxy.Heads()[0], ExpectedHead(named.BaseUrl() + kPath, &expected_proxy, "a.xml"));
    // The proxy's credentials are the proxy's: the portal never sees them.
    EXPECT_EQ(testing::HeaderValue(portal.Uploads()[0].raw, "Proxy-Authorization"), "");
    // The proxy found the portal's name: the agent never looked it up.
    EXPECT_EQ(named.lookups(), 0);
  }
}

// The proxy's connection carries the next uploads as the portal's own would; one it ended while
// idle is replaced, and each upload goes once.
TEST(HttpSessionProxyTest, TheProxysConnectionsAreKeptAndReused) {
  struct Case {
    bool close_while_idle;
    int proxy_connections;
  } cases[] = {{false, 1}, {true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.close_while_idle);
    NamedPortal named;
    LoopbackPortal& portal = named.portal;
    LoopbackProxy::Options options;
    options.close_while_idle = c.close_while_idle;
    LoopbackProxy proxy(options);
    HttpSession session;
    session.SetProxy(Through(proxy.Url()));
    for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
      EXPECT_TRUE(Send(session, named.BaseUrl(), name)) << name;
    }
    EXPECT_EQ(portal.Uploads().size(), 3u);
    EXPECT_EQ(proxy.ConnectionCount(), c.proxy_connections);
    EXPECT_EQ(session.counts().connections, c.proxy_connections);
    EXPECT_EQ(proxy.Heads().size(), 3u);
  }
}

// Only the proxy can answer 407, and that alone is taken for its refusal; nothing reaches the
// portal. Other statuses on plain http may be the portal's, and are judged by their body as the
// portal's are.
TEST(HttpSessionProxyTest, RefusalsOfThePlainHttpProxy) {
  struct Case {
    const char* what;
    LoopbackProxy::Options options;
    std::string credentials;  // "user:password" in the proxy's URL
    size_t padding;           // a large file: the refusal comes while it is being sent
    UploadFailure failure;
    const char* words;
  } cases[] = {
      {"no user given", LoopbackProxy::Options::WithUser("joao", "certa"), "", 0,
       UploadFailure::kProxyRefused, "o proxy pediu autenticação"},
      {"no user given, a large file", LoopbackProxy::Options::WithUser("joao", "certa"), "",
       4 << 20, UploadFailure::kProxyRefused, "o proxy pediu autenticação"},
      {"a wrong password", LoopbackProxy::Options::WithUser("joao", "certa"), "joao:errada", 0,
       UploadFailure::kProxyRefused, "o proxy recusou o usuário e a senha"},
      {"a scheme other than Basic", LoopbackProxy::Options::WithUser("joao", "certa", "NTLM"),
       "joao:certa", 0, UploadFailure::kProxyRefused, "NTLM"},
      {"403 from the proxy", LoopbackProxy::Options::Refusing(403), "", 0,
       UploadFailure::kNotAccepted, ""},
      {"502 from the proxy", LoopbackProxy::Options::Refusing(502), "", 0,
       UploadFailure::kNotAccepted, ""},
      {"a name the proxy cannot find", LoopbackProxy::Options::NotFinding("portal.test"), "", 0,
       UploadFailure::kNotAccepted, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NamedPortal named;
    LoopbackPortal& portal = named.portal;
    LoopbackProxy proxy(c.options);
    const size_t colon = c.credentials.find(':');
    HttpSession session;
    session.SetProxy(Through(c.credentials.empty() ? proxy.Url()
                                                   : proxy.Url(c.credentials.substr(0, colon),
                                                               c.credentials.substr(colon + 1))));
    UploadFailure failure = UploadFailure::kNone;
    Url url;
    std::string reason;
    ASSERT_TRUE(ParseUrl(named.BaseUrl() + kPath, &url, &reason));
    HttpAnswer answer;
    const std::vector<std::string> form =
        testing::UploadForm("a.xml", "<a/>" + std::string(c.padding, ' '));
    const bool answered =
        session.Post(url, std::string("multipart/form-data; boundary=") + testing::kFormBoundary,
                     form, ShortWait(), &answer, &reason, &failure);
    if (c.failure == UploadFailure::kProxyRefused) {
      EXPECT_FALSE(answered);
      EXPECT_EQ(failure, UploadFailure::kProxyRefused);
      EXPECT_NE(reason.find(c.words), std::string::npos) << reason;
      EXPECT_NE(reason.find("407"), std::string::npos) << reason;
    } else {
      // An answer, which the upload step judges by its body: no acceptance.
      EXPECT_TRUE(answered) << reason;
      EXPECT_FALSE(testing::PostAccepted(session, named.BaseUrl() + kPath,
                                         testing::UploadForm("b.xml", "<b/>"), ShortWait(),
                                         &failure));
      EXPECT_EQ(failure, c.failure);
    }
    EXPECT_TRUE(portal.Uploads().empty());
  }
}

// A 407 is never an acceptance, whatever its body says.
TEST(HttpSessionProxyTest, A407IsNeverAnAcceptance) {
  LoopbackPortal portal;  // stands in for the proxy: it answers everything with a 407
  portal.SetRawAnswer(
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
      "Content-Length: 13\r\n\r\n{\"msg\":\"100\"}");
  portal.SetMode(LoopbackPortal::Mode::kRaw);
  HttpSession session;
  session.SetProxy(Through("http://127.0.0.1:" + std::to_string(portal.port())));
  UploadFailure failure = UploadFailure::kNone;
  EXPECT_FALSE(Send(session, "http://portal.example/", "a.xml", &failure));
  EXPECT_EQ(failure, UploadFailure::kProxyRefused);
}

// An exception, or Proxy=nenhum, sends the portal direct: the proxy sees nothing.
TEST(HttpSessionProxyTest, WhatGoesDirect) {
  NamedPortal named;
  LoopbackPortal& portal = named.portal;
  LoopbackProxy proxy;
  struct Case {
    const char* what;
    ProxyConfig config;
  } cases[] = {
      {"no_proxy",
       ProxyConfig::Choose(std::nullopt,
                           {{"http_proxy", proxy.Url()}, {"no_proxy", "localhost,.test"}}, {})},
      {"Proxy=nenhum", ProxyConfig::Choose("nenhum", {{"http_proxy", proxy.Url()}}, {})},
      {"https_proxy alone", ProxyConfig::Choose(std::nullopt, {{"https_proxy", proxy.Url()}}, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpSession session;
    session.SetProxy(c.config);
    EXPECT_TRUE(Send(session, named.BaseUrl(), "a.xml"));
  }
  EXPECT_EQ(portal.Uploads().size(), 3u);
  EXPECT_EQ(proxy.ConnectionCount(), 0);
  EXPECT_EQ(named.lookups(), 3);
}

// A proxy that is not there, or that cannot be used, leaves the upload undone: it never goes
// direct instead.
TEST(HttpSessionProxyTest, NoProxyNoUpload) {
  NamedPortal named;
  LoopbackPortal& portal = named.portal;
  uint16_t closed_port = 0;
  const testing::SocketHandle listener = testing::ListenOnLoopback(&closed_port, 1);
  testing::CloseSocket(listener);
  struct Case {
    const char* what;
    std::string setting;
    const char* words;
  } cases[] = {
      {"nothing listens", "127.0.0.1:" + std::to_string(closed_port), "proxy http://127.0.0.1:"},
      {"a setting that cannot be used", "socks5://127.0.0.1:1080", "não é suportado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpSession session;
    session.SetProxy(Through(c.setting));
    Url url;
    std::string reason;
    ASSERT_TRUE(ParseUrl(named.BaseUrl() + kPath, &url, &reason));
    HttpAnswer answer;
    UploadFailure failure = UploadFailure::kNone;
    EXPECT_FALSE(session.Post(url, "text/plain", testing::UploadForm("a.xml", "<a/>"), ShortWait(),
                              &answer, &reason, &failure));
    EXPECT_EQ(failure, UploadFailure::kUnreachable);
    EXPECT_NE(reason.find(c.words), std::string::npos) << reason;
  }
  EXPECT_TRUE(portal.Uploads().empty());
}

}  // namespace
}  // namespace velarix
