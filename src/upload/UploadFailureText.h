// Why an upload was not accepted, in the words the user reads: the tooltip's, the log's and the
// "Documentos" window's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/HttpSession.h"

namespace velarix {

// What came back from an upload that the portal did not accept, beside its UploadFailure.
struct UploadDetail {
  int status = 0;  // the answer's HTTP status; 0 when no whole answer with a status line came
  // With an answer: its "msg" as msg "<value>", or else the first line of its body; without
  // one: the system's reason (a refused connection, a certificate's fault). At most
  // kUploadDetailBytes, UTF-8, no control characters.
  std::string text;
  bool operator==(const UploadDetail&) const = default;
};

inline constexpr std::size_t kUploadDetailBytes = 200;

// The words for a failure kind, as the tooltip shows them ("portal inacessível", ...).
const char* FailureWords(UploadFailure failure);

// The failure's words with what came back: "resposta não aceita (HTTP 200, msg "103")",
// "resposta não aceita (HTTP 503: Service Unavailable)", "portal inacessível (Connection
// refused)", or the words alone when nothing more is known.
std::string FailureReason(UploadFailure failure, const UploadDetail& detail);

// bytes as one line a user can read: valid UTF-8 kept (anything else read as Latin-1, which
// error pages of older servers are), control characters as blanks, blanks at both ends gone,
// cut at a character's end to at most max_bytes.
std::string ReadableLine(std::string_view bytes, std::size_t max_bytes);

}  // namespace velarix
