/*
 * Feeds fixed byte strings through a StringStream into ReadHttpAnswer and ReadTunnelAnswer and
 * checks what comes back: whether the read succeeds, the status, the body, keep_alive,
 * trailing_bytes and the status text. Most cases run at several read sizes, so lines, lengths and
 * chunks are split across reads at different places. The limits test checks only that each hostile
 * input ends in failure. The Read helper also requires that every failure leaves a reason.
 */
#include "net/HttpAnswer.h"

#include <gtest/gtest.h>

#include "net/StringStream.h"

namespace velarix {
namespace {

// Status and body as ReadHttpAnswer left them, filled in even when the read failed.
struct Result {
  bool ok;
  int status;
  std::string body;
};

// max_read is the most one read of the stream gives, so SIZE_MAX hands over everything at once and
// 1 hands over a byte per read.
Result Read(const std::string& bytes, size_t max_read = SIZE_MAX, HttpLimits limits = {}) {
  StringStream stream(bytes, max_read);
  HttpAnswer answer;
  std::string reason;
  bool ok = ReadHttpAnswer(&stream, limits, &answer, &reason);
  if (!ok) {
    // A failure must always come with words for the user, whatever the cause.
    EXPECT_FALSE(reason.empty());
  }
  return {ok, answer.status, answer.body};
}

// Thirteen bytes, the count the Content-Length: 13 cases name. The case that names 14 runs one
// byte short and must fail with kClosedEarly.
const char kMsg[] = R"({"msg":"100"})";

// Covers length, chunked, read-to-close and headless framings, interim heads, and bodiless
// statuses. For "no head", the first line gets a CR LF added and the rest up to the close follows
// it, which gives {"msg":\r\n"100"}.
TEST(HttpAnswerTest, Framings) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    int status;
    std::string body;
  } cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"msg\":\"100\"}extra",
       true, 200, kMsg},
      {"lower-case names and LF lines",
       "http/1.0 200 OK\ncontent-length:  13 \n\n{\"msg\":\"100\"}", true, 200, kMsg},
      {"leading empty lines", "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", true, 200,
       "ab"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\n{\"msg\r\n"
       "8\r\n\":\"100\"}\r\n0\r\nTrailer: x\r\n\r\n",
       true, 200, kMsg},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "gzip, Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
       true, 200, "0123456789"},
      {"chunked closed after the last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", true, 200, "ab"},
      {"until close", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"msg\":\"100\"}",
       true, 200, kMsg},
      {"no head", "{\"msg\":\n\"100\"}", true, 0, "{\"msg\":\r\n\"100\"}"},
      {"no head, one line", "{\"msg\":\"100\"}", true, 0, "{\"msg\":\"100\"}\r\n"},
      {"no head, one line longer than a head line may be",
       "{\"msg\":\"100\",\"pad\":\"" + std::string(40000, 'x') + "\"}", true, 0,
       "{\"msg\":\"100\",\"pad\":\"" + std::string(40000, 'x') + "\"}\r\n"},
      {"interim 100 skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       true, 200, "ok"},
      {"every interim 1xx skipped, headers and all",
       "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload"
       "\r\nLink: </b.js>; rel=preload\r\n\r\nHTTP/1.1 199 Whatever\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       true, 200, "ok"},
      {"status 500 still a whole answer",
       "HTTP/1.1 500 Oops\r\nContent-Length: 13\r\n\r\n" + std::string(kMsg), true, 500, kMsg},
      {"redirect read like any answer", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\nmoved", true,
       302, "moved"},
      {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", true, 204, ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\nignored", true, 304, ""},
      {"status without reason", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", true, 200, ""},
      // Failures: each is "not accepted", never a crash or a hang.
      {"nothing at all", "", false, 0, ""},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-Len", false, 200, ""},
      {"body shorter than its length",
       "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n" + std::string(kMsg), false, 200, kMsg},
      {"malformed length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n1x", false, 200, ""},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, 200, ""},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", false, 200, ""},
      {"overflowing length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       false, 200, ""},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       false, 200, ""},
      {"length over the answer limit", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n",
       false, 200, ""},
      {"overflowing chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFF1\r\nab\r\n0\r\n\r\n",
       false, 200, ""},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 200,
       ""},
      {"chunk without its CR LF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", false, 200,
       ""},
      {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", false,
       200, ""},
      {"malformed status", "HTTP/1.1 2xx OK\r\n\r\n", false, 0, ""},
      {"interim then no status", "HTTP/1.1 100 Continue\r\n\r\n{\"msg\":\"100\"}", false, 100, ""},
      // Not interim: the server would speak another protocol from here on.
      {"switching protocols",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"msg\":\"100\"}",
       false, 101, ""},
  };
  // Failure rows check only ok; their status and body columns are not compared.
  for (const Case& c : cases) {
    // A read size of 7 splits "HTTP/1.1" and header names mid-token. A read size of 1 makes every
    // line and chunk arrive one Fill at a time.
    for (size_t max_read : {SIZE_MAX, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(max_read));
      Result r = Read(c.bytes, max_read);
      EXPECT_EQ(r.ok, c.ok);
      if (c.ok) {
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
      }
    }
  }
}

// Each input must hit a named limit and end in failure, not exhaust memory or loop.
TEST(HttpAnswerTest, LimitsEndHostileAnswers) {
  // Default limits: 16 KiB per line, 128 headers, 16 interim heads and 8 MiB in all.
  HttpLimits limits;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"endless status line", "HTTP/1.1 200 " + std::string(limits.max_line_bytes + 10, 'x')},
      {"endless status line in lower case",
       "http/1.1 200 " + std::string(limits.max_line_bytes + 10, 'x') + "\r\n\r\n"},
      {"line without a head over the limit", std::string(limits.max_answer_bytes + 10, 'x')},
      {"interim answer, then a long line",
       "HTTP/1.1 100 Continue\r\n\r\n" + std::string(limits.max_line_bytes + 10, 'x')},
      {"endless header line",
       "HTTP/1.1 200 OK\r\nX: " + std::string(limits.max_line_bytes + 10, 'x') + "\r\n\r\n"},
      {"endless chunk-size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                      std::string(limits.max_line_bytes + 10, '0')},
      {"too many headers",
       [&] {
         // Builds max_header_count + 1 lines from X-0 to X-128. ReadHeaders fails on the 129th
         // because 128 are already held, before Content-Length is ever read.
         std::string s = "HTTP/1.1 200 OK\r\n";
         for (size_t i = 0; i <= limits.max_header_count; ++i)
           s += "X-" + std::to_string(i) + ": 1\r\n";
         return s + "Content-Length: 0\r\n\r\n";
       }()},
      {"ten thousand interim answers",
       [] {
         std::string s;
         // interim passes max_interim_answers on the 17th head, long before the 200.
         for (int i = 0; i < 10000; ++i) s += "HTTP/1.1 100 Continue\r\n\r\n";
         return s + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
       }()},
      {"body until close over the limit",
       "HTTP/1.1 200 OK\r\n\r\n" + std::string(limits.max_answer_bytes, ' ')},
      {"empty lines before the status over the limit",
       std::string(limits.max_answer_bytes + 2, '\n')},
      {"chunks over the limit",
       [&] {
         // Each chunk size line is hexadecimal 100000, which is 1 MiB. The loop appends a chunk at
         // totals 0, 1 MiB, and so on up to 8 MiB, nine chunks in all, so the bytes read pass
         // max_answer_bytes inside Fill.
         std::string s = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
         std::string chunk(1 << 20, 'a');
         for (size_t total = 0; total <= limits.max_answer_bytes; total += chunk.size()) {
           s += "100000\r\n" + chunk + "\r\n";
         }
         return s + "0\r\n\r\n";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads of 64 KiB each, so the limits trip across many Fill calls rather than in one block.
    EXPECT_FALSE(Read(c.bytes, 65536).ok);
  }
}

// Only an answer that says the connection stays open, whose end the framing shows, and after
// which nothing more came, lets the connection carry the next upload; what came after its end
// is noted, whatever the answer said about the connection.
TEST(HttpAnswerTest, WhetherTheConnectionMayCarryAnotherRequest) {
  // Closes the last header line, adds the empty line, and then the 13-byte kMsg. Glued straight
  // onto a status line, it gives a head with no framing, which is read to the close.
  const std::string body = "\r\n\r\n" + std::string(kMsg);
  struct Case {
    const char* name;
    std::string bytes;
    // Reads of 200 take the whole input at once, so bytes behind the answer sit in the buffer and
    // set trailing_bytes. Reads of 5 or 7 stop at the answer's end.
    size_t max_read;  // how much one read of the stream gives
    bool keep_alive;
    // Defaults to false, so only the last three cases name it.
    bool trailing_bytes = false;
  } cases[] = {
      {"HTTP/1.1", "HTTP/1.1 200 OK\r\nContent-Length: 13" + body, 7, true},
      {"HTTP/1.1, close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 13" + body, 7,
       false},
      {"HTTP/1.1, close among tokens",
       "HTTP/1.1 200 OK\r\nconnection: Upgrade , CLOSE\r\nContent-Length: 13" + body, 7, false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 13" + body, 7, false},
      {"HTTP/1.0, keep-alive",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 13" + body, 7, true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 5,
       true},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", 5, true},
      {"until close", "HTTP/1.1 200 OK" + body, 7, false},
      {"no head", kMsg, 7, false},
      {"bytes after the answer", "HTTP/1.1 200 OK\r\nContent-Length: 13" + body + "HTTP/1.1", 200,
       false, true},
      {"bytes after an answer that closes",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 13" + body + "HTTP/1.1", 200, false,
       true},
      {"an answer after a body-less one",
       "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 13" + body, 200, false,
       true},
  };
  // ReadHttpAnswer must succeed here; only keep_alive and trailing_bytes are compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringStream stream(c.bytes, c.max_read);
    HttpAnswer answer;
    std::string reason;
    // On failure the reason is streamed into the assertion message.
    ASSERT_TRUE(ReadHttpAnswer(&stream, HttpLimits(), &answer, &reason)) << reason;
    EXPECT_EQ(answer.keep_alive, c.keep_alive);
    EXPECT_EQ(answer.trailing_bytes, c.trailing_bytes);
  }
}

// A proxy's answer to CONNECT is a head and nothing more: a 2xx opens the tunnel whatever its
// headers say of a body, and whatever came behind the head is not the server's yet.
TEST(HttpAnswerTest, TunnelAnswers) {
  // status and status_text are compared even on failure, so a head cut off after its status line
  // still shows 200 and OK.
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    int status;
    const char* status_text;
    bool trailing;
  } cases[] = {
      {"established", "HTTP/1.1 200 Connection established\r\n\r\n", true, 200,
       "Connection established", false},
      {"a length is no body", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", true, 200, "OK",
       false},
      {"bytes ahead of the tunnel", "HTTP/1.1 200 OK\r\n\r\n\x16\x03\x03", true, 200, "OK", true},
      {"interim answers skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", true, 200,
       "OK", false},
      {"a refusal, its body unread",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
       "realm=\"x\"\r\nContent-Length: 3\r\n\r\nabc",
       true, 407, "Proxy Authentication Required", true},
      {"a status without text", "HTTP/1.1 502\r\n\r\n", true, 502, "", false},
      {"no status line", "<html>denied</html>\r\n\r\n", false, 0, "", false},
      {"closed within the head", "HTTP/1.1 200 OK\r\nVia: x\r\n", false, 200, "OK", false},
      {"closed at once", "", false, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading a byte at a time shows that the tunnel reader never takes bytes past the head's
    // empty line. Reading everything at once shows that those bytes are noted as trailing.
    for (size_t max_read : {size_t{1}, SIZE_MAX}) {
      StringStream stream(c.bytes, max_read);
      HttpAnswer answer;
      std::string reason;
      EXPECT_EQ(ReadTunnelAnswer(&stream, HttpLimits(), &answer, &reason), c.ok) << reason;
      // A failure with no status line leaves status at 0 and status_text empty, as the fresh
      // HttpAnswer set them.
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.status_text, c.status_text);
      if (c.ok) {
        // ReadTunnelAnswer never sets keep_alive, so it stays at the false it was reset to.
        EXPECT_FALSE(answer.keep_alive);
        // Read a byte at a time, nothing beyond the head is ever taken.
        EXPECT_EQ(answer.trailing_bytes, c.trailing && max_read != 1);
      }
    }
  }
}

}  // namespace
}  // namespace velarix
