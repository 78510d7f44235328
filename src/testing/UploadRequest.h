// An upload as a portal receives it: a multipart/form-data request with a "key" field and a
// "file" part, split into what the portals (the tests', the stand-in, the benchmark's) look at.
#pragma once

#include <string>
#include <string_view>

namespace velarix::testing {

struct UploadRequest {
  std::string target;      // request target, e.g. "/api/docs/nfe/upload"
  std::string key;         // value of the "key" form field
  bool has_file = false;   // whether a "file" part came
  std::string file_name;   // filename parameter of the "file" part, as received
  std::string file_bytes;  // the file's bytes as received (without the trailing CR LF pair)
  std::string raw;         // the whole raw request, head and body
  int connection = 0;      // which connection brought it: 1 for the first accepted, and so on
};

// Fills *upload from raw, a whole request (head, empty line, body). Returns false when raw is not
// a complete multipart upload: the body must begin with the first delimiter and end with the
// closing one. Whatever came before the fault is filled in all the same.
bool ParseUploadRequest(std::string_view raw, UploadRequest* upload);

}  // namespace velarix::testing
