#include "upload/PortalSession.h"

#include <utility>

#include "platform/Error.h"
#include "upload/Json.h"
#include "upload/MultipartFormData.h"

namespace velarix {
namespace {

// A connection carries another upload only after an acceptance. HTTP/1.x pairs answers with
// requests by their order alone, so a second answer that a portal, or a proxy before it, writes
// after a refusal, a 204 or an error page would be taken for the next upload's verdict: the
// agent would then stay one answer behind, recording refused files and files never read. After
// such an answer the connection has nothing worth keeping.
HttpOptions KeepingOnlyAfterAcceptance(HttpOptions options) {
  options.keep_after = [](const HttpAnswer& answer) { return PortalAccepted(answer.body); };
  return options;
}

}  // namespace

PortalSession::PortalSession(std::string base_url, const HttpOptions& options)
    : base_url_(std::move(base_url)), options_(KeepingOnlyAfterAcceptance(options)) {
  const bool has_scheme = base_url_.find("://") != std::string::npos;
  for (size_t kind = 0; kind < endpoints_.size(); ++kind) {
    Endpoint& endpoint = endpoints_[kind];
    // The path is appended as text, not resolved against the base URL: the URL is the one the
    // portal has always been sent to, whatever the base URL looks like.
    if (!has_scheme) {
      endpoint.problem = "falta o protocolo (http:// ou https://)";
    } else {
      endpoint.usable =
          ParseUrl(base_url_ + UploadEndpoints[kind], &endpoint.url, &endpoint.problem);
    }
  }
}

void PortalSession::RequireUsable(DocumentKind kind) const {
  const Endpoint& endpoint = endpoints_.at(kind);
  if (!endpoint.usable) {
    throw Error("O endereço do portal \"" + base_url_ +
                "\" não pode ser usado: " + endpoint.problem);
  }
  if (const ProxyRoute route = proxy_.For(endpoint.url); !route.problem.empty()) {
    throw Error("O proxy não pode ser usado: " + route.problem);
  }
}

void PortalSession::SetProxy(ProxyConfig config) {
  proxy_ = config;
  http_.SetProxy(std::move(config));
}

bool PortalSession::EnviaArquivo(DocumentKind kind, const std::string& key, const std::string& path,
                                 const std::string& fingerprint, UploadFailure* failure) {
  UploadFailure ignored;
  UploadFailure& why = failure != nullptr ? *failure : ignored;
  const Endpoint& endpoint = endpoints_.at(kind);
  if (!endpoint.usable) {
    why = UploadFailure::kUnreachable;
    return false;
  }
  TMultipartFormData form;
  form.AddField("key", key);
  form.AddFile("file", path, fingerprint);
  // The builder's file errors go to the caller, before anything is sent.
  const MultipartBody& body = form.GetBody();
  const std::string content_type = "multipart/form-data; boundary=" + form.Boundary();
  HttpAnswer answer;
  std::string reason;
  const bool answered =
      http_.Post(endpoint.url, content_type, body.pieces(), options_, &answer, &reason, &why);
  const bool accepted = answered && PortalAccepted(answer.body);
  if (answered && !accepted) why = UploadFailure::kNotAccepted;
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
