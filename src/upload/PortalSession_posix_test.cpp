// https against the loopback portal: OpenSSL serving, trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include "platform/Sha1.h"
#include "testing/LoopbackPortal.h"
#include "testing/TempDir.h"
#include "testing/TestCertificate.h"
#include "upload/PortalSession.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::TempDir;

HttpOptions ShortWait() {
  HttpOptions options;
  options.wait_ms = 300;
  return options;
}

TEST(EnviaArquivoTest, HttpsVerifiesTheCertificateBeforeSending) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<nfe/>");
  testing::MakeDirs(dir / "ip");
  testing::MakeDirs(dir / "name");
  testing::MakeDirs(dir / "other");
  testing::TestCertificate by_ip = testing::MakeTestCertificate(dir / "ip", {"IP:127.0.0.1"});
  testing::TestCertificate by_name = testing::MakeTestCertificate(dir / "name", {"DNS:localhost"});
  testing::TestCertificate other =
      testing::MakeTestCertificate(dir / "other", {"IP:127.0.0.1", "DNS:localhost"});
  struct Case {
    const char* name;
    testing::TestCertificate served;
    std::string trusted_file;  // empty: the system's store
    std::string host;
    bool accepted;
    std::string fault;  // OpenSSL's words, when refused
  } cases[] = {
      {"trusted, by address", by_ip, by_ip.certificate_file, "127.0.0.1", true, ""},
      {"trusted, by name", by_name, by_name.certificate_file, "localhost", true, ""},
      {"not trusted", by_ip, "", "127.0.0.1", false, "self-signed certificate"},
      {"signed by someone else", by_ip, other.certificate_file, "127.0.0.1", false,
       "self-signed certificate"},
      {"wrong host name", by_ip, by_ip.certificate_file, "localhost", false, "hostname mismatch"},
      {"wrong address", by_name, by_name.certificate_file, "127.0.0.1", false,
       "IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<testing::ScopedTrustedCertificates> trust;
    if (!c.trusted_file.empty())
      trust = std::make_unique<testing::ScopedTrustedCertificates>(c.trusted_file);
    LoopbackPortal portal(LoopbackPortal::Tls{c.served.certificate_file, c.served.key_file});
    PortalSession session("https://" + c.host + ":" + std::to_string(portal.port()) + "/",
                          ShortWait());
    UploadFailure failure = UploadFailure::kNone;
    UploadDetail detail;
    // Kind 0 goes to "api/docs/nfenfce/upload".
    EXPECT_EQ(
        session.EnviaArquivo(0, "QMTRAZ", dir / "a.xml", Sha1Hex("<nfe/>"), &failure, &detail),
        c.accepted);
    EXPECT_EQ(failure, c.accepted ? UploadFailure::kNone : UploadFailure::kCertificateRefused);
    if (!c.accepted) {
      // The refusal is said once, then the library's words for the fault.
      EXPECT_EQ(FailureReason(failure, detail), "certificado recusado (" + c.fault + ")");
    }
    std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
    ASSERT_EQ(uploads.size(), c.accepted ? 1u : 0u) << "a refused certificate must get nothing";
    if (c.accepted) {
      EXPECT_EQ(uploads[0].file_bytes, "<nfe/>");
      EXPECT_EQ(uploads[0].raw.substr(0, uploads[0].raw.find("\r\n")),
                "POST /api/docs/nfenfce/upload HTTP/1.0");
      EXPECT_NE(
          uploads[0].raw.find("\r\nHost: " + c.host + ":" + std::to_string(portal.port()) + "\r\n"),
          std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velarix
