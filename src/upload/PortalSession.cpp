#include "upload/PortalSession.h"

#include <utility>

#include "platform/Error.h"
#include "platform/Text.h"
#include "platform/TlsStream.h"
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
                                 const std::string& fingerprint, UploadFailure* failure,
                                 UploadDetail* detail) {
  UploadFailure ignored;
  UploadFailure& why = failure != nullptr ? *failure : ignored;
  UploadDetail unused;
  UploadDetail& what = detail != nullptr ? *detail : unused;
  what = UploadDetail();
  const Endpoint& endpoint = endpoints_.at(kind);
  if (!endpoint.usable) {
    why = UploadFailure::kUnreachable;
    what.text = ReadableLine(endpoint.problem, kUploadDetailBytes);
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
  if (answered && !accepted) {
    why = UploadFailure::kNotAccepted;
    if (detail != nullptr) what = AnswerDetail(answer);
  } else if (!answered && detail != nullptr) {
    // "certificado recusado" says so already: only why follows it.
    what.text =
        ReadableLine(why == UploadFailure::kCertificateRefused ? WhyCertificateRefused(reason)
                                                               : std::string_view(reason),
                     kUploadDetailBytes);
  }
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

UploadDetail AnswerDetail(const HttpAnswer& answer) {
  UploadDetail detail;
  if (answer.has_head) detail.status = answer.status;
  try {
    TJson json;
    json.Parse(answer.body);
    TJsonObject& root = json.RootObject();
    root.CreateMissing = false;
    const std::string msg = root.Member("msg").AsString();
    detail.text = "msg \"" + ReadableLine(msg, kUploadDetailBytes - 6) + "\"";
    return detail;
  } catch (const std::exception&) {
    // Not a JSON object with a "msg" the portal could mean: what it says in words instead.
  }
  const std::string_view body = answer.body;
  // An error page of a server or proxy before the portal says what it is in its title.
  std::size_t title = std::string_view::npos;
  for (std::size_t at = body.find('<'); at != std::string_view::npos; at = body.find('<', at + 1)) {
    if (StartsWithNoCase(body.substr(at), "<title>")) {
      title = at + 7;
      break;
    }
  }
  if (title != std::string_view::npos) {
    const std::size_t end = body.find('<', title);
    detail.text = ReadableLine(body.substr(title, end - title), kUploadDetailBytes);
    if (!detail.text.empty()) return detail;
  }
  for (std::size_t start = 0; start < body.size();) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    detail.text = ReadableLine(body.substr(start, end - start), kUploadDetailBytes);
    if (!detail.text.empty()) break;
    start = end + 1;
  }
  return detail;
}

}  // namespace velarix
