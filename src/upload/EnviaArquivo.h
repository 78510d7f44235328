// The upload step: one file posted to one portal endpoint, and the portal's verdict.
#pragma once

#include <cstdint>
#include <string>

#include "net/HttpSession.h"

namespace velarix {

// Why the portal did not accept a file.
enum class UploadFailure : uint8_t {
  kNone,                // it did accept it
  kUnreachable,         // the name does not resolve, or no connection could be made
  kCertificateRefused,  // the portal's certificate failed verification; nothing was sent
  kNoAnswerInTime,      // a wait for the portal, or the whole exchange, ran out of time
  kInterrupted,         // the connection failed or ended before any answer came
  kNotAccepted,         // an answer came and is not an acceptance (a refusal, an error page, an
                        // answer that breaks off)
};

// True when the portal accepted the file (its JSON answer's "msg" reads "100"). False for every
// failure of the exchange and every answer that cannot be read. The portal receives exactly the
// bytes whose SHA-1 is fingerprint (the one the run took when it checked the file; empty: the
// file as it stands). Throws Error when the request cannot be built: "Cannot open file
// \"<path>\". <reason>" when the file cannot be opened, has changed since its fingerprint was
// taken (it is in use) or cannot be held in memory; "Stream read error". *failure (when given)
// says why a false came. The options exist for tests that cannot wait 90 seconds. With a
// session, the upload goes over its connections (see HttpSession); without one, over a
// connection of its own.
bool EnviaArquivo(const std::string& url, const std::string& key, const std::string& path,
                  const std::string& fingerprint, const HttpOptions& options = HttpOptions(),
                  UploadFailure* failure = nullptr, HttpSession* session = nullptr);

// The verdict on an answer body: a JSON object whose first member named "msg" (any letter case)
// has the string form "100".
bool PortalAccepted(const std::string& answer);

}  // namespace velarix
