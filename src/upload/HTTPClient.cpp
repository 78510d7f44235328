/*
 * Posts a multipart form through an HttpSession and appends a whole answer's body to the caller's
 * string, while a failed exchange leaves the answer untouched and fills reason.
 */
#include "upload/HTTPClient.h"

namespace velarix {

void THTTPClient::Post(const std::string& url, TMultipartFormData& form, std::string* answer,
                       std::string* reason, HttpFailure* failure) {
  const std::string content_type = "multipart/form-data; boundary=" + form.Boundary();
  const MultipartBody& body = form.GetBody();
  HttpAnswer received;
  std::string why;
  // Made once and kept in own_session_, so this client's later posts reuse its connections.
  if (session_ == nullptr) {
    own_session_ = std::make_unique<HttpSession>();
    session_ = own_session_.get();
  }
  if (session_->Post(url, content_type, body.pieces(), options_, &received, &why, failure)) {
    answer->append(received.body);
  } else if (reason != nullptr) {
    *reason = why;
  }
}

}  // namespace velarix
