#include "platform/Url.h"

#include <gtest/gtest.h>

#include "platform/HttpClient.h"

namespace velarix {
namespace {

TEST(UrlTest, PartsOfUrls) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* user;  // nullptr: no user
    const char* password;
    const char* host;
    uint16_t port;
    bool default_port;
    const char* target;
  } cases[] = {
      {"http://portal.example.com.br/api/docs/nfenfce/upload", "http", nullptr, "",
       "portal.example.com.br", 80, true, "/api/docs/nfenfce/upload"},
      {"  \thttp://h/x?a=1&b=%20#f\r\n", "http", nullptr, "", "h", 80, true, "/x?a=1&b=%20#f"},
      {"h:8080/api", "http", nullptr, "", "h", 8080, false, "/api"},
      {"HTTPS://h/", "https", nullptr, "", "h", 443, true, "/"},
      {"https://h:80/", "https", nullptr, "", "h", 80, false, "/"},
      {"http://h:80", "http", nullptr, "", "h", 80, true, "/"},
      {"http://h:", "http", nullptr, "", "h", 80, true, "/"},
      {"http://u:p@h:81/a", "http", "u", "p", "h", 81, false, "/a"},
      {"http://u@h/a", "http", "u", "", "h", 80, true, "/a"},
      {"http://u:p@x@h/a@b", "http", "u", "p@x", "h", 80, true, "/a@b"},
      {"http://@h/a", "http", nullptr, "", "h", 80, true, "/a"},
      {"http://:pw@h/a", "http", nullptr, "", "h", 80, true, "/a"},
      {"http://[::1]:8080/a", "http", nullptr, "", "::1", 8080, false, "/a"},
      {"http://h//double/", "http", nullptr, "", "h", 80, true, "//double/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Url url;
    std::string reason;
    ASSERT_TRUE(ParseUrl(c.url, &url, &reason)) << reason;
    EXPECT_EQ(url.scheme, c.scheme);
    EXPECT_EQ(url.has_user, c.user != nullptr);
    EXPECT_EQ(url.user, c.user != nullptr ? c.user : "");
    EXPECT_EQ(url.password, c.password);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.default_port, c.default_port);
    EXPECT_EQ(url.target, c.target);
  }
}

TEST(UrlTest, BadUrlsAreRefused) {
  for (const char* bad :
       {"", "ftp://h/", "http:///path", "http://h:0/", "http://h:65536/", "http://h:8o/",
        "http://h/a b", "http://h/a\r\nX-Injected: 1", "http://[::1/", "http://u:p@/x"}) {
    Url url;
    std::string reason;
    EXPECT_FALSE(ParseUrl(bad, &url, &reason)) << bad;
    EXPECT_FALSE(reason.empty()) << bad;
  }
}

TEST(UrlTest, RequestHeadLinesAndOrder) {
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

}  // namespace
}  // namespace velarix
