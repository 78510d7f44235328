// The upload step: one file posted to one portal endpoint, and the portal's verdict.
#pragma once

#include <string>

#include "platform/HttpClient.h"

namespace velarix {

// True when the portal accepted the file (its JSON answer's "msg" reads "100"). False for every
// failure of the exchange and every answer that cannot be read. The portal receives exactly the
// bytes whose SHA-1 is fingerprint (the one the run took when it checked the file; empty: the
// file as it stands). Throws Error when the request cannot be built: "Cannot open file
// \"<path>\". <reason>" when the file cannot be opened, has changed since its fingerprint was
// taken (it is in use) or cannot be held in memory; "Stream read error". The options exist for
// tests that cannot wait 90 seconds.
bool EnviaArquivo(const std::string& url, const std::string& key, const std::string& path,
                  const std::string& fingerprint, const HttpOptions& options = HttpOptions());

// The verdict on an answer body: a JSON object whose first member named "msg" (any letter case)
// has the string form "100".
bool PortalAccepted(const std::string& answer);

}  // namespace velarix
