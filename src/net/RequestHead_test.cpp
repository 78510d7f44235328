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

}  // namespace
}  // namespace velarix
