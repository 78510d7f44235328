#include "net/Url.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velarix
