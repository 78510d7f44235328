// The portal client's POST: a multipart form to one URL, the answer body to a stream.
#pragma once

#include <memory>
#include <string>

#include "net/HttpSession.h"
#include "upload/MultipartFormData.h"

namespace velarix {

class THTTPClient {
 public:
  // Posts over session's connections, or over a connection of its own (closed when the client
  // ends) when session is null. The options exist for tests (a short wait); the program keeps
  // the defaults.
  explicit THTTPClient(HttpOptions options = {}, HttpSession* session = nullptr)
      : options_(options), session_(session) {}

  // Posts form's body as "multipart/form-data; boundary=<Boundary>". When a whole answer
  // arrives, whatever its status, its body is appended to *answer; on any failure of the
  // exchange *answer is left as it was, *reason (when given) says why in words and *failure
  // (when given) which kind of failure it was; after a whole answer *failure is kNone. The
  // builder's file errors leave as Error, before anything is sent.
  void Post(const std::string& url, TMultipartFormData& form, std::string* answer,
            std::string* reason = nullptr, HttpFailure* failure = nullptr);

 private:
  HttpOptions options_;
  HttpSession* session_;
  std::unique_ptr<HttpSession> own_session_;  // made at the first post without a session
};

}  // namespace velarix
