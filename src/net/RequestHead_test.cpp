#include "net/RequestHead.h"

#include <gtest/gtest.h>

namespace velarix {
namespace {

TEST(RequestHeadTest, LinesAndOrder) {
  const std::string type = "multipart/form-data; boundary=B";
  struct Case {
    const char* url;
    std::string head;
  } cases[] = {
      {"http://portal.example/api/docs/nfe/upload",
       "POST /api/docs/nfe/upload HTTP/1.0\r\nHost: portal.example\r\n"},
      {"http://127.0.0.1:8080/api", "POST /api HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n"},
      {"http://Aladdin:open sesame@h/x",  // refused: a space
       ""},
      {"http://Aladdin:OpenSesame@h/x",
       "POST /x HTTP/1.0\r\nHost: h\r\nAuthorization: Basic QWxhZGRpbjpPcGVuU2VzYW1l\r\n"},
      {"http://u@h/", "POST / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic dTo=\r\n"},
      {"http://@h/", "POST / HTTP/1.0\r\nHost: h\r\n"},  // no user name, no Authorization
      {"http://:pw@h/", "POST / HTTP/1.0\r\nHost: h\r\n"},
      {"https://h:8443/", "POST / HTTP/1.0\r\nHost: h:8443\r\n"},
      {"http://[::1]:81/", "POST / HTTP/1.0\r\nHost: [::1]:81\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Url url;
    std::string reason;
    if (c.head.empty()) {
      EXPECT_FALSE(ParseUrl(c.url, &url, &reason));
      continue;
    }
    ASSERT_TRUE(ParseUrl(c.url, &url, &reason)) << reason;
    EXPECT_EQ(HttpRequestHead(url, type, 438),
              c.head +
                  "Keep-Alive: 300\r\nConnection: keep-alive\r\n"
                  "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
                  "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 438\r\n\r\n");
  }
}

// Through a proxy an http request names the whole URL and the proxy's credentials, and nothing
// else changes; the GET of the portal check and the CONNECT of a tunnel carry the same names.
TEST(RequestHeadTest, ThroughAProxy) {
  ProxyServer anonymous;
  std::string reason;
  ASSERT_TRUE(ParseProxy("10.0.0.1:3128", &anonymous, &reason)) << reason;
  ProxyServer with_user;
  ASSERT_TRUE(ParseProxy("http://Aladdin:OpenSesame@10.0.0.1:3128", &with_user, &reason));
  const std::string tail =
      "Keep-Alive: 300\r\nConnection: keep-alive\r\n"
      "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
      "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: 438\r\n\r\n";
  struct Case {
    const char* url;
    const ProxyServer* proxy;
    std::string post;
    std::string get;
    std::string connect;
  } cases[] = {
      {"http://portal.example/api/docs/nfe/upload", &anonymous,
       "POST http://portal.example/api/docs/nfe/upload HTTP/1.0\r\nHost: portal.example\r\n",
       "GET http://portal.example/api/docs/nfe/upload HTTP/1.0\r\nHost: portal.example\r\n",
       "CONNECT portal.example:80 HTTP/1.1\r\nHost: portal.example:80\r\n"},
      {"http://u:p@portal.example:8080/", &with_user,
       "POST http://portal.example:8080/ HTTP/1.0\r\nHost: portal.example:8080\r\n"
       "Authorization: Basic dTpw\r\nProxy-Authorization: Basic QWxhZGRpbjpPcGVuU2VzYW1l\r\n",
       "GET http://portal.example:8080/ HTTP/1.0\r\nHost: portal.example:8080\r\n"
       "Authorization: Basic dTpw\r\nProxy-Authorization: Basic QWxhZGRpbjpPcGVuU2VzYW1l\r\n",
       "CONNECT portal.example:8080 HTTP/1.1\r\nHost: portal.example:8080\r\n"
       "Proxy-Authorization: Basic QWxhZGRpbjpPcGVuU2VzYW1l\r\n"},
      {"https://[::1]/", nullptr, "POST / HTTP/1.0\r\nHost: [::1]\r\n",
       "GET / HTTP/1.0\r\nHost: [::1]\r\n", "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Url url;
    ASSERT_TRUE(ParseUrl(c.url, &url, &reason)) << reason;
    EXPECT_EQ(HttpRequestHead(url, "multipart/form-data; boundary=B", 438, c.proxy), c.post + tail);
    EXPECT_EQ(HttpGetHead(url, c.proxy),
              c.get + "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(HttpConnectHead(url, c.proxy != nullptr ? *c.proxy : anonymous),
              c.connect + "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n");
  }
}

}  // namespace
}  // namespace velarix
