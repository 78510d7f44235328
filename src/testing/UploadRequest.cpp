/*
 * Splits a raw multipart/form-data upload into its request target, its "key" field and its "file"
 * part. ParseUploadRequest takes the target from the request line and the delimiter from the
 * Content-Type boundary, then walks the body one part at a time, naming each part through
 * DispositionParameter. Each field is stored as soon as it is found, so a false return still
 * leaves the earlier parts filled in.
 */
#include "testing/UploadRequest.h"

#include "testing/PortalServer.h"

namespace velarix::testing {

namespace {

// The quoted parameter `param` (e.g. "name") of a Content-Disposition line.
std::string DispositionParameter(std::string_view headers, std::string_view param) {
  // The needle for "name" is `; name="`, and the `; filename="` parameter does not contain it, so
  // the two are never mixed up. An unclosed quote yields the rest of headers.
  std::string needle = "; " + std::string(param) + "=\"";
  size_t start = headers.find(needle);
  if (start == std::string_view::npos) return {};
  start += needle.size();
  size_t end = headers.find('"', start);
  return std::string(headers.substr(start, end == std::string_view::npos ? end : end - start));
}

}  // namespace

bool ParseUploadRequest(std::string_view raw, UploadRequest* upload) {
  // Stored before any check, so raw is kept even when the parse fails at once.
  upload->raw = std::string(raw);
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return false;
  std::string_view head = raw.substr(0, head_end);
  size_t first_space = head.find(' ');
  size_t second_space = head.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return false;
  upload->target = std::string(head.substr(first_space + 1, second_space - first_space - 1));

  std::string content_type = HeaderValue(head, "Content-Type");
  size_t b = content_type.find("boundary=");
  if (b == std::string::npos) return false;
  // 9 is the length of "boundary=", so "boundary=XyZ" gives the delimiter "--XyZ".
  std::string delimiter = "--" + content_type.substr(b + 9);
  std::string_view body = raw.substr(head_end + 4);

  if (body.substr(0, delimiter.size()) != delimiter) return false;
  size_t pos = delimiter.size();
  for (;;) {
    // Only reaching the closing "--" returns true; nothing after it is read.
    if (body.substr(pos, 2) == "--") return true;
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    size_t headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) return false;
    std::string_view headers = body.substr(pos, headers_end - pos);
    size_t content_start = headers_end + 4;
    // The content runs up to the CR LF just before the next delimiter: "QMTRAZ\r\n--XyZ" yields
    // "QMTRAZ".
    size_t next = body.find("\r\n" + delimiter, content_start);
    if (next == std::string_view::npos) return false;
    std::string_view content = body.substr(content_start, next - content_start);
    std::string name = DispositionParameter(headers, "name");
    if (name == "key") {
      upload->key = std::string(content);
    } else if (name == "file") {
      upload->has_file = true;
      upload->file_name = DispositionParameter(headers, "filename");
      // The client ends a file with two CR LF pairs; the first belongs to the content.
      if (content.size() >= 2 && content.substr(content.size() - 2) == "\r\n") {
        content.remove_suffix(2);
      }
      upload->file_bytes = std::string(content);
    }
    // Skips that CR LF and the delimiter, leaving pos on the "\r\n" of the next part or on the
    // "--" of the closing delimiter.
    pos = next + 2 + delimiter.size();
  }
}

}  // namespace velarix::testing
