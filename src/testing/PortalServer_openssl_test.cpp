// The portal core over TLS, with an OpenSSL client: the versions it speaks and the sessions it
// resumes, which the benchmark's figures count.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "testing/PortalServer.h"
#include "testing/TempDir.h"
#include "testing/TestCertificate.h"

namespace velarix::testing {
namespace {

// Request reads only until this many bytes have arrived, because the server keeps the connection
// open after answering and a further read would wait.
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class Answering : public PortalHandler {
 public:
  // Answers every request with kAnswer and returns kGoOn, so the connection ends only through the
  // client's shutdown and close.
  Next OnRequest(const PortalRequest&, PortalConnection& connection) override {
    connection.Write(kAnswer);
    return Next::kGoOn;
  }
};

struct Exchange {
  // Stays 0 when the handshake or the write failed, which the test's version check then reports.
  int version = 0;
  std::string answer;
};

// One request on a new TLS connection to port, resuming *session when it is set; *session gets
// the connection's session.
Exchange Request(SSL_CTX* context, uint16_t port, SSL_SESSION** session) {
  Exchange exchange;
  SocketHandle socket = ConnectToLoopback(port);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context), SSL_free);
  SSL_set_fd(ssl.get(), static_cast<int>(socket));
  if (*session != nullptr) SSL_set_session(ssl.get(), *session);
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  // The version, the answer and the new session are taken only after both the handshake and the
  // request's write succeed.
  if (SSL_connect(ssl.get()) == 1 &&
      SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0) {
    exchange.version = SSL_version(ssl.get());
    char block[256];
    int got;
    while (exchange.answer.size() < kAnswer.size() &&
           (got = SSL_read(ssl.get(), block, sizeof block)) > 0) {
      exchange.answer.append(block, static_cast<size_t>(got));
    }
    // Under TLS 1.3 the ticket comes after the handshake, before the answer.
    SSL_SESSION_free(*session);
    *session = SSL_get1_session(ssl.get());
    SSL_shutdown(ssl.get());
  }
  // The SSL object is freed before its socket is closed, so it never works on a closed descriptor.
  ssl.reset();
  CloseSocket(socket);
  return exchange;
}

TEST(PortalServerTlsTest, ServesHttpsAtTheVersionAllowedAndResumesSessions) {
  TempDir dir;
  TestCertificate certificate = MakeTestCertificate(dir.path(), {"IP:127.0.0.1"});
  // The same checks run twice: an uncapped server is expected to speak TLS 1.3, a capped one TLS
  // 1.2.
  for (bool max_tls12 : {false, true}) {
    SCOPED_TRACE(max_tls12 ? "TLS 1.2 at most" : "any version");
    Answering handler;
    PortalServer::Options options;
    options.certificate_file = certificate.certificate_file;
    options.key_file = certificate.key_file;
    options.max_tls12 = max_tls12;
    PortalServer server(&handler, options);
    EXPECT_EQ(server.BaseUrl(), "https://127.0.0.1:" + std::to_string(server.port()) + "/");

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client(SSL_CTX_new(TLS_client_method()),
                                                             SSL_CTX_free);
    SSL_SESSION* session = nullptr;
    // The second pass offers the first pass's session, so the server counts 2 connections and
    // exactly 1 resumed session.
    for (int i = 0; i < 2; ++i) {
      Exchange exchange = Request(client.get(), server.port(), &session);
      EXPECT_EQ(exchange.version, max_tls12 ? TLS1_2_VERSION : TLS1_3_VERSION);
      EXPECT_EQ(exchange.answer, kAnswer);
    }
    SSL_SESSION_free(session);
    EXPECT_EQ(server.ConnectionCount(), 2);
    EXPECT_EQ(server.ResumedSessions(), 1);
  }
}

TEST(PortalServerTlsTest, ACertificateThatCannotBeLoadedIsAnError) {
  TempDir dir;
  Answering handler;
  PortalServer::Options options;
  // The fresh temporary folder holds neither file, so loading fails and the constructor must
  // throw.
  options.certificate_file = dir / "missing.pem";
  options.key_file = dir / "missing.key";
  EXPECT_THROW({ PortalServer server(&handler, options); }, std::runtime_error);
}

}  // namespace
}  // namespace velarix::testing
