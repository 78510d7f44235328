// The upload step: files posted to the portal's endpoints over one run's connections, and the
// portal's verdict on each.
#pragma once

#include <array>
#include <string>

#include "config/WatchedFolders.h"
#include "net/HttpSession.h"
#include "net/Url.h"
#include "upload/UploadFailureText.h"

namespace velarix {

// What the uploads of one run share: the portal's base URL, each endpoint's upload URL (the base
// URL followed by the endpoint's path, read once, when the session is made), and the HTTP session
// whose connections carry the uploads. Several threads may upload at once.
class PortalSession {
 public:
  // The options exist for tests that cannot wait 90 seconds; the program keeps the defaults.
  explicit PortalSession(std::string base_url, const HttpOptions& options = HttpOptions());
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // Throws Error "The portal's base URL \"<base URL>\" cannot be used: <reason>" when the base
  // URL names no scheme, or the upload URL of kind is no http or https URL with a host: without
  // them documents would go wherever the first word of the URL resolves to. Throws Error "O
  // proxy não pode ser usado: <reason>" when the proxy the uploads must go through cannot be
  // used: they would go nowhere.
  void RequireUsable(DocumentKind kind) const;

  // The proxy the uploads go through (see HttpSession::SetProxy); set before the first upload.
  void SetProxy(ProxyConfig config);

  // Uploads the file at path to kind's endpoint with the access key, and returns true when the
  // portal accepted it (see PortalAccepted). False for every failure of the exchange, every
  // answer that cannot be read, and an upload URL that cannot be used (kUnreachable; nothing is
  // read or sent). The portal receives exactly the bytes whose SHA-1 is fingerprint (the one the
  // run took when it checked the file; empty: the file as it stands). Throws Error when the
  // request cannot be built: "Cannot open file \"<path>\". <reason>" when the file cannot be
  // opened, has changed since its fingerprint was taken (it is in use) or cannot be held in
  // memory; "Stream read error". *failure (when given) says why a false came: the session's
  // reason, or kNotAccepted for a whole answer that is no acceptance; *detail (when given) what
  // came back with it (AnswerDetail, or the session's reason).
  bool EnviaArquivo(DocumentKind kind, const std::string& key, const std::string& path,
                    const std::string& fingerprint, UploadFailure* failure = nullptr,
                    UploadDetail* detail = nullptr);

  // See HttpSession. A connection is kept only after an answer that accepts the file: one that
  // has just carried any other answer (a refusal, a 204, an error page, anything unreadable) is
  // closed, and the next upload goes on a new one.
  void SetConnectionReuse(bool reuse) { http_.SetConnectionReuse(reuse); }
  void Close() { http_.Close(); }

 private:
  struct Endpoint {
    bool usable = false;
    Url url;
    std::string problem;  // why it is not usable
  };

  const std::string base_url_;
  const HttpOptions options_;
  ProxyConfig proxy_;
  std::array<Endpoint, UploadEndpoints.size()> endpoints_;  // by DocumentKind
  HttpSession http_;
};

// The verdict on an answer body: a JSON object whose first member named "msg" (any letter case)
// has the string form "100".
bool PortalAccepted(const std::string& answer);

// What an answer that is no acceptance said, for the user: its status, and its "msg" when it is
// a JSON object that has one, otherwise the title of an HTML page, otherwise its first line that
// is not blank.
UploadDetail AnswerDetail(const HttpAnswer& answer);

}  // namespace velarix
