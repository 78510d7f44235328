// The head of the portal's POST, byte for byte as the portal has always received it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/Url.h"

namespace velarix {

// The request head, CR LF after each line and the empty line included: "POST <target>
// HTTP/1.0", Host, Authorization (only with a user), Keep-Alive, Connection, User-Agent,
// Content-Type, Content-Length.
std::string HttpRequestHead(const Url& url, std::string_view content_type, size_t content_length);

}  // namespace velarix
