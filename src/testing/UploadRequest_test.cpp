// The parsing of an upload, which every portal of the tests and the tools records or stores by.
#include "testing/UploadRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace velarix::testing {
namespace {

// The parser never reads Content-Length, so its value here need not match the body.
const std::string kHead =
    "POST /api/docs/nfe/upload HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
    "Content-Length: 1\r\n\r\n";
// The CR LF after "QMTRAZ" is the one that comes before the next delimiter, so the key is just
// "QMTRAZ".
const std::string kKeyPart =
    "--XyZ\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nQMTRAZ\r\n";
// The content found is "<nfe>\r\n</nfe>\r\n"; the parser drops its last CR LF to give the expected
// file bytes.
const std::string kFilePart =
    "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"NFe 1.xml\"\r\n"
    "Content-Type: application/xml\r\n\r\n<nfe>\r\n</nfe>\r\n\r\n";  // the file, then two CR LF
// The closing delimiter; the parse returns at its "--", so the CR LF after it is never looked at.
const std::string kEnd = "--XyZ--\r\n";

TEST(UploadRequestTest, SplitsAnUploadIntoItsParts) {
  // complete is the expected return value, and the expected fields hold even when it is false. In
  // "cut in the file", the 100 bytes stop inside the file part's headers, so only the key is
  // filled. "something before the first delimiter" fails at the first-delimiter check, with only
  // the target filled.
  struct Case {
    const char* what;
    std::string raw;
    bool complete;
    std::string target, key;
    bool has_file;
    std::string file_name, file_bytes;
  } cases[] = {
      {"as the agent sends it", kHead + kKeyPart + kFilePart + kEnd, true, "/api/docs/nfe/upload",
       "QMTRAZ", true, "NFe 1.xml", "<nfe>\r\n</nfe>"},
      {"without a key", kHead + kFilePart + kEnd, true, "/api/docs/nfe/upload", "", true,
       "NFe 1.xml", "<nfe>\r\n</nfe>"},
      {"without a file", kHead + kKeyPart + kEnd, true, "/api/docs/nfe/upload", "QMTRAZ", false, "",
       ""},
      {"a header named in another case, between blanks",
       "POST /x HTTP/1.1\r\ncontent-type:  multipart/form-data; boundary=XyZ \r\n\r\n" + kFilePart +
           kEnd,
       true, "/x", "", true, "NFe 1.xml", "<nfe>\r\n</nfe>"},
      {"no closing delimiter", kHead + kKeyPart + kFilePart, false, "/api/docs/nfe/upload",
       "QMTRAZ", false, "", ""},
      {"cut in the file", kHead + kKeyPart + kFilePart.substr(0, 100), false,
       "/api/docs/nfe/upload", "QMTRAZ", false, "", ""},
      {"something before the first delimiter", kHead + "preamble\r\n" + kFilePart + kEnd, false,
       "/api/docs/nfe/upload", "", false, "", ""},
      {"no boundary", "POST /x HTTP/1.1\r\nContent-Type: text/plain\r\n\r\nNFe123", false, "/x", "",
       false, "", ""},
      {"no request line", "\r\n\r\n", false, "", "", false, "", ""},
  };
  // Each case starts from a fresh UploadRequest, so no field leaks from one case into the next.
  for (const Case& c : cases) {
    // Names the case in any failure message, since all cases share the same expectations.
    SCOPED_TRACE(c.what);
    UploadRequest upload;
    EXPECT_EQ(ParseUploadRequest(c.raw, &upload), c.complete);
    // raw must match even for "no request line", where the parse stops at the very first check.
    EXPECT_EQ(upload.raw, c.raw);
    EXPECT_EQ(upload.target, c.target);
    EXPECT_EQ(upload.key, c.key);
    EXPECT_EQ(upload.has_file, c.has_file);
    EXPECT_EQ(upload.file_name, c.file_name);
    EXPECT_EQ(upload.file_bytes, c.file_bytes);
  }
}

}  // namespace
}  // namespace velarix::testing
