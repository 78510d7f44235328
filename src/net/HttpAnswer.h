// Reading an HTTP/1.x answer from a byte stream, with named limits so that a hostile or broken
// server ends the exchange with a failure instead of exhausting memory or looping.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/ByteStream.h"

namespace velarix {

struct HttpLimits {
  size_t max_line_bytes = 16 * 1024;          // one status, header or chunk-size line (the
                                              // first line of an answer without a head is body)
  size_t max_header_count = 128;              // header lines of one head
  size_t max_interim_answers = 16;            // interim (1xx) heads before the real one
  size_t max_answer_bytes = 8 * 1024 * 1024;  // everything read, heads included
};

struct HttpAnswer {
  bool has_head = false;  // false when the server sent the body without a status line
  int status = 0;
  std::string status_text;  // what follows the status on the status line ("Forbidden")
  std::vector<std::pair<std::string, std::string>> headers;  // name and value, as received
  std::string body;
  // The connection may carry another request: the answer is HTTP/1.1 (or later) without
  // "Connection: close", or HTTP/1.0 with "Connection: keep-alive"; its body had a known
  // length; and nothing was read past its end.
  bool keep_alive = false;
  // Bytes came after the answer's end, read along with it: no request asked for them.
  bool trailing_bytes = false;
};

// Reads one answer: the first non-empty line is the status line when it begins with "HTTP/"
// (any letter case); interim answers (1xx, such as 100, 102 and 103, with their headers) are
// skipped; headers run to the empty line. 101 (Switching Protocols), which no request of this
// client asks for, is a failure. Without
// such a line the answer has no head and that line, a CR LF and everything up to the close
// form the body. The body is Content-Length bytes, or chunked, or runs to the close; 204 and
// 304 have none. True when a whole answer arrived, whatever its status; false with *reason
// set otherwise (the stream failed or ended early, the framing is malformed, a limit was hit).
// Reads nothing past the answer's end that it does not count against keep_alive.
bool ReadHttpAnswer(ByteStream* stream, const HttpLimits& limits, HttpAnswer* answer,
                    std::string* reason);

// Reads a proxy's answer to CONNECT: the status line and the headers, interim answers skipped as
// above, and nothing after them. After a 2xx the tunnel begins, whatever the headers say of a
// body; after any other status the connection is of no more use, so its body is not read. True
// when a whole head arrived; trailing_bytes then says bytes came after it, which a tunnel to a
// TLS server cannot hold yet (the server speaks only after the client's first message). False
// with *reason set otherwise, an answer without a status line included. keep_alive is false.
bool ReadTunnelAnswer(ByteStream* stream, const HttpLimits& limits, HttpAnswer* answer,
                      std::string* reason);

}  // namespace velarix
