// https uploads that share a session, against the loopback portal's own TLS server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/HttpSession.h"
#include "testing/LoopbackPortal.h"
#include "testing/TempDir.h"
#include "testing/TestCertificate.h"
#include "testing/net/NetTestSupport.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::TempDir;

// An https portal on loopback whose certificate the tests trust.
class HttpSessionTlsTest : public ::testing::Test {
 protected:
  LoopbackPortal::Tls PortalTls() const {
    return {certificate_.certificate_file, certificate_.key_file};
  }
  // Larger than what the socket buffers hold before the portal reads.
  static std::vector<std::string> LargeForm() {
    return testing::UploadForm("a.xml", "<a/>" + std::string(8 * 1024 * 1024, ' '));
  }

 private:
  static testing::TestCertificate MakeCertificate(const TempDir& dir) {
    testing::MakeDirs(dir / "certificate");
    return testing::MakeTestCertificate(dir / "certificate", {"IP:127.0.0.1"});
  }

  TempDir dir_;
  testing::TestCertificate certificate_ = MakeCertificate(dir_);
  testing::ScopedTrustedCertificates trust_{certificate_.certificate_file};
};

// A portal that closes after every answer costs a new TLS connection per upload; it resumes the
// session the portal gave out before, without the certificate and its check. One that keeps the
// connection needs no second handshake at all.
TEST_F(HttpSessionTlsTest, NewConnectionsResumeTheSessionAndKeptOnesNeedNone) {
  struct Case {
    LoopbackPortal::Connections connections;
    int connection_count;
    int resumed;
  } cases[] = {
      {LoopbackPortal::Connections::kCloseAfterAnswer, 3, 2},
      {LoopbackPortal::Connections::kKeepAlive, 1, 0},
  };
  for (const Case& c : cases) {
    LoopbackPortal portal(PortalTls());
    portal.SetConnections(c.connections);
    HttpSession session;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(testing::PostAccepted(session, portal.BaseUrl() + "api/docs/nfe/upload",
                                        testing::UploadForm("a.xml", "<a/>"), HttpOptions()));
    }
    EXPECT_EQ(portal.Uploads().size(), 3u);
    EXPECT_EQ(portal.ConnectionCount(), c.connection_count);
    EXPECT_EQ(portal.ResumedSessions(), c.resumed);
  }
}

// TLS 1.3 servers send session tickets after the handshake, while the request is being written:
// they are the session's own business, not an answer, and the upload goes through on the first
// try. The files are larger than what the socket buffers hold before the portal reads, and the
// portal reads only once its tickets are out, so the later looks always meet them.
TEST_F(HttpSessionTlsTest, SessionTicketsAreNoAnswer) {
  const std::vector<std::string> form = LargeForm();
  LoopbackPortal portal(PortalTls());
  HttpSession session;
  for (int i = 0; i < 2; ++i) {
    UploadFailure failure = UploadFailure::kInterrupted;
    EXPECT_TRUE(testing::PostAccepted(session, portal.BaseUrl() + "api/docs/nfe/upload", form,
                                      HttpOptions(), &failure))
        << i;
    EXPECT_EQ(failure, UploadFailure::kNone);
  }
  EXPECT_EQ(portal.Uploads().size(), 2u);
  EXPECT_EQ(portal.ConnectionCount(), 2);
  EXPECT_EQ(portal.ResumedSessions(), 1);  // the tickets were kept
  EXPECT_EQ(session.counts().retries, 0);
}

// Over TLS too, an answer that comes while the request is still being written refuses the
// upload, and the next one goes on a new connection, closed after its answer.
TEST_F(HttpSessionTlsTest, AnAnswerBeforeTheRequestIsCompleteRefusesTheUpload) {
  const std::vector<std::string> form = LargeForm();
  LoopbackPortal portal(PortalTls());
  portal.SetConnections(LoopbackPortal::Connections::kKeepAlive);
  portal.SetAnswerBody("{\"msg\":\"200\"}");
  portal.SetStray(LoopbackPortal::Stray::kInRequest,
                  "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"msg\":\"100\"}");
  HttpSession session;
  const std::string url = portal.BaseUrl() + "api/docs/nfe/upload";
  UploadFailure failure = UploadFailure::kNone;
  EXPECT_FALSE(testing::PostAccepted(session, url, form, HttpOptions(), &failure));
  EXPECT_EQ(failure, UploadFailure::kNotAccepted);

  portal.SetStray(LoopbackPortal::Stray::kNone, "");
  portal.SetAnswerBody("{\"msg\":\"100\"}");
  EXPECT_TRUE(testing::PostAccepted(session, url, form, HttpOptions(), &failure));
  EXPECT_TRUE(portal.WaitForOpenConnections(0)) << "a connection was kept";
  std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].connection, 2);
}

}  // namespace
}  // namespace velarix
