#include "upload/EnviaArquivo.h"

#include "platform/Error.h"
#include "upload/HTTPClient.h"
#include "upload/Json.h"
#include "upload/MultipartFormData.h"

namespace velarix {

namespace {

UploadFailure FailureOf(HttpFailure failure) {
  switch (failure) {
    case HttpFailure::kUnreachable:
      return UploadFailure::kUnreachable;
    case HttpFailure::kCertificate:
      return UploadFailure::kCertificateRefused;
    case HttpFailure::kTimeout:
      return UploadFailure::kNoAnswerInTime;
    case HttpFailure::kInterrupted:
      return UploadFailure::kInterrupted;
    case HttpFailure::kNone:  // a whole answer that is no acceptance
    case HttpFailure::kBadAnswer:
      break;
  }
  return UploadFailure::kNotAccepted;
}

}  // namespace

bool EnviaArquivo(const std::string& url, const std::string& key, const std::string& path,
                  const std::string& fingerprint, const HttpOptions& options,
                  UploadFailure* failure, HttpSession* session) {
  THTTPClient client(options, session);
  std::string answer;
  TMultipartFormData form;
  form.AddField("key", key);
  form.AddFile("file", path, fingerprint);
  HttpFailure exchange = HttpFailure::kNone;
  // The builder's file errors go to the caller.
  client.Post(url, form, &answer, nullptr, &exchange);
  const bool accepted = exchange == HttpFailure::kNone && PortalAccepted(answer);
  if (failure != nullptr) *failure = accepted ? UploadFailure::kNone : FailureOf(exchange);
  return accepted;
}

bool PortalAccepted(const std::string& answer) {
  try {
    TJson json;
    json.Parse(answer);
    return json.RootObject().Member("msg").AsString() == "100";
  } catch (const std::exception&) {
    // Any answer that cannot be read is simply not an acceptance, whatever failed reading it.
    return false;
  }
}

}  // namespace velarix
