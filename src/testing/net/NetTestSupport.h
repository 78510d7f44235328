// For the session's tests: uploads posted as the upload step posts them, judged as the portal's
// acceptance, without a file on disk.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/HttpSession.h"
#include "net/Url.h"

namespace velarix::testing {

inline constexpr char kFormBoundary[] = "---------------------------1234567801234567801234567801";
inline constexpr char kAcceptance[] = "{\"msg\":\"100\"}";

// The multipart form the portal reads (the access key, then the file), in the pieces the upload
// step sends it in: the part heads and the closing delimiter around the file's bytes, a piece of
// their own.
inline std::vector<std::string> UploadForm(const std::string& file_name, std::string bytes) {
  const std::string b = kFormBoundary;
  std::vector<std::string> pieces;
  pieces.push_back("--" + b +
                   "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nQMTRAZ\r\n--" + b +
                   "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + file_name +
                   "\"\r\nContent-Type: application/xml\r\n\r\n");
  pieces.push_back(std::move(bytes));
  pieces.push_back("\r\n\r\n--" + b + "--\r\n");
  return pieces;
}

// Posts form to url over session; true when a whole answer came and accepts the upload
// ({"msg":"100"}). *failure (when given) is the session's, or kNotAccepted for a whole answer
// that is no acceptance, as the upload step tells them.
inline bool PostAccepted(HttpSession& session, const std::string& url,
                         std::span<const std::string> form, const HttpOptions& options,
                         UploadFailure* failure = nullptr) {
  UploadFailure why = UploadFailure::kUnreachable;
  Url parsed;
  std::string reason;
  bool accepted = false;
  if (!ParseUrl(url, &parsed, &reason)) {
    ADD_FAILURE() << url << ": " << reason;
  } else {
    HttpAnswer answer;
    const bool answered =
        session.Post(parsed, std::string("multipart/form-data; boundary=") + kFormBoundary, form,
                     options, &answer, &reason, &why);
    accepted = answered && answer.body == kAcceptance;
    if (answered && !accepted) why = UploadFailure::kNotAccepted;
  }
  if (failure != nullptr) *failure = why;
  return accepted;
}

}  // namespace velarix::testing
