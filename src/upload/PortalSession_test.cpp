#include "upload/PortalSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/CodePage.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Sha1.h"
#include "testing/LoopbackPortal.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::TempDir;

// Kind 0's endpoint: "api/docs/nfenfce/upload".
constexpr DocumentKind kNfe = 0;

HttpOptions ShortWait() {
  HttpOptions options;
  options.wait_ms = 300;
  return options;
}

// One upload of path under base_url, on a session of its own.
bool Envia(const std::string& base_url, const std::string& path, const std::string& fingerprint,
           const HttpOptions& options = HttpOptions(), UploadFailure* failure = nullptr) {
  PortalSession session(base_url, options);
  return session.EnviaArquivo(kNfe, "QMTRAZ", path, fingerprint, failure);
}

// Sends every connection to the portal, whatever host and port the URL names, and remembers
// what was asked for, so that URLs without a port can be tested on loopback.
class RedirectEnv : public EnvWrapper {
 public:
  explicit RedirectEnv(uint16_t port) : EnvWrapper(Env::Default()), port_(port) {}
  std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                     std::string* reason) override {
    asked_host = host;
    asked_port = port;
    return target()->Resolve("127.0.0.1", port_, reason);
  }
  std::string asked_host;
  uint16_t asked_port = 0;

 private:
  uint16_t port_;
};

std::string BoundaryOf(const std::string& raw) {
  const std::string marker = "boundary=";
  size_t start = raw.find(marker) + marker.size();
  return raw.substr(start, raw.find("\r\n", start) - start);
}

TEST(EnviaArquivoTest, RequestHeadAndBodyAreExact) {
  TempDir dir;
  std::string content(100, 'n');
  testing::WriteFile(dir / "NFe123.xml", content);
  LoopbackPortal portal;
  const std::string port = std::to_string(portal.port());
  struct Case {
    std::string url;
    std::string host_line;
    std::string authorization;
    std::string asked_host;
    uint16_t asked_port;
  } cases[] = {
      {"http://portal.example/", "Host: portal.example\r\n", "", "portal.example", 80},
      {portal.BaseUrl(), "Host: 127.0.0.1:" + port + "\r\n", "", "127.0.0.1", portal.port()},
      {"http://Aladdin:OpenSesame@portal.example:8080/", "Host: portal.example:8080\r\n",
       "Authorization: Basic QWxhZGRpbjpPcGVuU2VzYW1l\r\n", "portal.example", 8080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RedirectEnv env(portal.port());
    ScopedEnv scoped(&env);
    size_t before = portal.Uploads().size();
    EXPECT_TRUE(Envia(c.url, dir / "NFe123.xml", Sha1Hex(content)));
    EXPECT_EQ(env.asked_host, c.asked_host);
    EXPECT_EQ(env.asked_port, c.asked_port);
    ASSERT_EQ(portal.Uploads().size(), before + 1);
    LoopbackPortal::Upload upload = portal.Uploads().back();
    const std::string b = BoundaryOf(upload.raw);
    ASSERT_EQ(b.size(), 55u);
    const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n" +
                             "QMTRAZ\r\n--" + b +
                             "\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"NFe123.xml\"\r\nContent-Type: application/xml\r\n\r\n" +
                             content + "\r\n\r\n--" + b + "--\r\n";
    ASSERT_EQ(body.size(), 438u);
    EXPECT_EQ(upload.raw, "POST /api/docs/nfenfce/upload HTTP/1.0\r\n" + c.host_line +
                              c.authorization +
                              "Keep-Alive: 300\r\nConnection: keep-alive\r\n"
                              "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
                              "Content-Type: multipart/form-data; boundary=" +
                              b + "\r\nContent-Length: 438\r\n\r\n" + body);
    EXPECT_EQ(upload.target, "/api/docs/nfenfce/upload");
    EXPECT_EQ(upload.key, "QMTRAZ");
    EXPECT_EQ(upload.file_name, "NFe123.xml");
    EXPECT_EQ(upload.file_bytes, content);
  }
  EXPECT_EQ(portal.ConnectionCount(), 3) << "one new connection per upload";
}

TEST(EnviaArquivoTest, FileNamesAndBytesArriveAsTheyAre) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::string received_name;
  } cases[] = {
      {"crlf.xml", "<a>\r\n<b/>\r\n</a>\r\n", "crlf.xml"},
      {"lf.xml", "<a>\n<b/>\n</a>\n", "lf.xml"},
      {"Nota fiscal ção.xml", "<a>a\xE7\xE3o \xC3\xA7 \x00\xFF</a>", "Nota fiscal ção.xml"},
      {"empty.xml", "", "empty.xml"},
      {"a\"b.xml", "<a/>", "a%22b.xml"},
      {"line\nbreak.xml", "<a/>", "line%0Abreak.xml"},
  };
  LoopbackPortal portal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows names hold no quote or line break.
    if (!std::ofstream(testing::FsPath(dir / c.name))) continue;
    testing::WriteFile(dir / c.name, c.bytes);
    EXPECT_TRUE(Envia(portal.BaseUrl(), dir / c.name, Sha1Hex(c.bytes)));
    LoopbackPortal::Upload upload = portal.Uploads().back();
    EXPECT_EQ(upload.file_name, ToCodePage(c.received_name));
    EXPECT_EQ(upload.file_bytes, c.bytes);
    EXPECT_EQ(upload.key, "QMTRAZ");
  }
}

TEST(EnviaArquivoTest, VerdictOverAnswerFramings) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<a/>");
  const std::string msg = R"({"msg":"100"})";
  constexpr UploadFailure kNone = UploadFailure::kNone;
  constexpr UploadFailure kNotAccepted = UploadFailure::kNotAccepted;
  struct Case {
    const char* name;
    std::string raw;
    UploadFailure failure;  // kNone: accepted
  } cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n" + msg, kNone},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n{\"msg\"\r\n7\r\n:\"100\"}"
       "\r\n0\r\n\r\n",
       kNone},
      {"until close", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + msg, kNone},
      {"no head", msg, kNone},
      {"interim 100",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n" + msg, kNone},
      {"status 500 with msg 100",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 13\r\n\r\n" + msg, kNone},
      {"status 200 with msg 200", "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"msg\":\"200\"}",
       kNotAccepted},
      {"html error page", "HTTP/1.1 404 Not Found\r\n\r\n<html>404</html>", kNotAccepted},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + msg, kNotAccepted},
      {"closed without a byte", "", UploadFailure::kInterrupted},
  };
  LoopbackPortal portal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    portal.SetRawAnswer(c.raw);
    UploadFailure failure = UploadFailure::kUnreachable;
    EXPECT_EQ(Envia(portal.BaseUrl(), dir / "a.xml", Sha1Hex("<a/>"), ShortWait(), &failure),
              c.failure == kNone);
    EXPECT_EQ(failure, c.failure);
  }
}

// Each way an exchange fails is told apart, for the status the user sees.
TEST(EnviaArquivoTest, FailedExchangesAreNotAcceptedAndSayWhy) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<a/>");
  uint16_t closed_port;
  {
    LoopbackPortal gone;
    closed_port = gone.port();
  }
  struct Case {
    const char* name;
    LoopbackPortal::Mode mode;
    UploadFailure failure;
  } cases[] = {
      {"never answers", LoopbackPortal::Mode::kNeverAnswer, UploadFailure::kNoAnswerInTime},
      {"closes without answering", LoopbackPortal::Mode::kCloseWithoutAnswer,
       UploadFailure::kInterrupted},
      {"never stops answering", LoopbackPortal::Mode::kEndlessAnswer, UploadFailure::kNotAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPortal portal;
    portal.SetMode(c.mode);
    auto start = std::chrono::steady_clock::now();
    UploadFailure failure = UploadFailure::kNone;
    EXPECT_FALSE(Envia(portal.BaseUrl(), dir / "a.xml", Sha1Hex("<a/>"), ShortWait(), &failure));
    EXPECT_EQ(failure, c.failure);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(portal.Uploads().size(), 1u);
  }
  for (std::string url : {"http://127.0.0.1:" + std::to_string(closed_port) + "/",
                          std::string("http://name.invalid/"), std::string("ftp://127.0.0.1/"),
                          std::string("http://127.0.0.1/a b")}) {
    SCOPED_TRACE(url);
    UploadFailure failure = UploadFailure::kNone;
    EXPECT_FALSE(Envia(url, dir / "a.xml", Sha1Hex("<a/>"), ShortWait(), &failure));
    EXPECT_EQ(failure, UploadFailure::kUnreachable);
  }
}

// What the user reads of an upload that was not accepted: the portal's answer, said briefly, or
// the system's reason when none came.
TEST(EnviaArquivoTest, ARefusalSaysWhatCameBack) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<a/>");
  const struct {
    const char* name;
    int status;
    std::string body;
    const char* reason;  // FailureReason of what EnviaArquivo gave
  } cases[] = {
      {"the portal's msg", 200, R"({"msg":"103","erro":"chave inválida"})",
       "resposta não aceita (HTTP 200, msg \"103\")"},
      {"a page's title", 502,
       "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head></html>",
       "resposta não aceita (HTTP 502: 502 Bad Gateway)"},
      {"the first line that says something", 500, "\r\n\r\n  Erro interno\r\nlinha 2",
       "resposta não aceita (HTTP 500: Erro interno)"},
      {"Latin-1 words", 503, "Servi\xe7o indispon\xedvel",
       "resposta não aceita (HTTP 503: Serviço indisponível)"},
      {"a long line, cut", 500, std::string(300, 'x'),
       "resposta não aceita (HTTP 500: "
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx)"},
      {"nothing said", 404, "", "resposta não aceita (HTTP 404)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPortal portal;
    portal.SetAnswerStatus(c.status);
    portal.SetAnswerBody(c.body);
    PortalSession session(portal.BaseUrl(), ShortWait());
    UploadFailure failure = UploadFailure::kNone;
    UploadDetail detail;
    EXPECT_FALSE(
        session.EnviaArquivo(kNfe, "QMTRAZ", dir / "a.xml", Sha1Hex("<a/>"), &failure, &detail));
    EXPECT_EQ(failure, UploadFailure::kNotAccepted);
    EXPECT_EQ(FailureReason(failure, detail), c.reason);
  }
  uint16_t closed_port;
  {
    LoopbackPortal gone;
    closed_port = gone.port();
  }
  PortalSession session("http://127.0.0.1:" + std::to_string(closed_port) + "/", ShortWait());
  UploadFailure failure = UploadFailure::kNone;
  UploadDetail detail;
  EXPECT_FALSE(
      session.EnviaArquivo(kNfe, "QMTRAZ", dir / "a.xml", Sha1Hex("<a/>"), &failure, &detail));
  EXPECT_EQ(detail.status, 0);
  EXPECT_FALSE(detail.text.empty());
  EXPECT_EQ(FailureReason(failure, detail), "portal inacessível (" + detail.text + ")");
}

// An answer that cannot be read: the user reads what was wrong with it in words to pass on,
// with the limit it broke where there is one.
TEST(EnviaArquivoTest, AnAnswerThatCannotBeReadSaysWhy) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<a/>");
  HttpOptions options = ShortWait();
  options.limits.max_line_bytes = 200;
  options.limits.max_header_count = 4;
  options.limits.max_interim_answers = 2;
  options.limits.max_answer_bytes = 1000;
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string msg = R"({"msg":"100"})";
  const struct {
    const char* name;
    std::string raw;
    const char* reason;  // FailureReason of what EnviaArquivo gave
  } cases[] = {
      {"closed without a byte", "", "conexão interrompida (a conexão foi fechada sem resposta)"},
      {"body cut short", ok + "Content-Length: 40\r\n\r\n" + msg,
       "resposta não aceita (a conexão foi fechada antes do fim da resposta)"},
      {"a line too long", ok + "X-Filler: " + std::string(300, 'x') + "\r\n\r\n" + msg,
       "resposta não aceita (uma linha da resposta passa de 200 bytes)"},
      {"too many header lines", ok + "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n" + msg,
       "resposta não aceita (a resposta tem mais de 4 linhas de cabeçalho)"},
      {"too large", ok + "\r\n" + std::string(2000, 'x'),
       "resposta não aceita (a resposta passa do limite de 1000 bytes)"},
      {"a malformed status line", "HTTP/1.1 2x0 OK\r\n\r\n" + msg,
       "resposta não aceita (a linha de status da resposta é inválida)"},
      {"a switch of protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n",
       "resposta não aceita (o servidor respondeu 101, uma troca de protocolo que não foi "
       "pedida)"},
      {"too many interim answers",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early "
       "Hints\r\n\r\n" +
           ok + "\r\n" + msg,
       "resposta não aceita (o servidor mandou mais de 2 respostas provisórias 1xx)"},
      {"an interim answer, then a body", "HTTP/1.1 100 Continue\r\n\r\n" + msg,
       "resposta não aceita (uma resposta provisória 1xx não é seguida de uma linha de status)"},
      {"a malformed Content-Length", ok + "Content-Length: 13x\r\n\r\n" + msg,
       "resposta não aceita (o Content-Length da resposta é inválido ou grande demais)"},
      {"two Content-Lengths", ok + "Content-Length: 13\r\nContent-Length: 14\r\n\r\n" + msg,
       "resposta não aceita (a resposta tem cabeçalhos Content-Length diferentes)"},
      {"a chunk size that is not hexadecimal",
       ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + msg,
       "resposta não aceita (o tamanho de um bloco chunked da resposta não é hexadecimal)"},
      {"a chunk over the limit", ok + "Transfer-Encoding: chunked\r\n\r\nfffff\r\n" + msg,
       "resposta não aceita (um bloco chunked da resposta passa do limite de 1000 bytes)"},
      {"a chunk without its line end",
       ok + "Transfer-Encoding: chunked\r\n\r\nd\r\n" + msg + "x\r\n0\r\n\r\n",
       "resposta não aceita (um bloco chunked da resposta não termina com CR LF)"},
  };
  LoopbackPortal portal;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal.SetRawAnswer(c.raw);
    PortalSession session(portal.BaseUrl(), options);
    UploadFailure failure = UploadFailure::kNone;
    UploadDetail detail;
    EXPECT_FALSE(
        session.EnviaArquivo(kNfe, "QMTRAZ", dir / "a.xml", Sha1Hex("<a/>"), &failure, &detail));
    EXPECT_EQ(FailureReason(failure, detail), c.reason);
  }
}

// A portal, or a proxy before it, one answer behind: the late acceptance of an upload it
// answered otherwise comes in front of the next answer on the same connection, where it would be
// read as that upload's verdict. Only an acceptance keeps a connection, so after any other answer
// the next upload goes on a new connection and the late answer finds no request to attach to.
TEST(EnviaArquivoTest, NoLateAnswerBecomesAnotherUploadsVerdict) {
  TempDir dir;
  const std::string acceptance =
      "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: keep-alive\r\n\r\n{\"msg\":\"100\"}";
  struct Case {
    const char* name;
    int status;
    std::string body;
  } cases[] = {
      {"a refusal", 200, R"({"msg":"200"})"},
      {"a 204", 204, ""},
      {"an error page", 500, "<html>erro</html>"},
      {"an answer that cannot be read", 200, "{\"msg\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPortal portal;
    portal.SetConnections(LoopbackPortal::Connections::kKeepAlive);
    portal.SetAnswerStatus(c.status);
    portal.SetAnswerBody(c.body);
    portal.SetStray(LoopbackPortal::Stray::kBeforeNextAnswer, acceptance);
    PortalSession session(portal.BaseUrl(), ShortWait());
    for (int i = 0; i < 3; ++i) {
      const std::string name = std::to_string(i) + ".xml";
      const std::string bytes = "<n" + std::to_string(i) + "/>";
      testing::WriteFile(dir / name, bytes);
      UploadFailure failure = UploadFailure::kNone;
      EXPECT_FALSE(session.EnviaArquivo(kNfe, "QMTRAZ", dir / name, Sha1Hex(bytes), &failure))
          << name;
      EXPECT_EQ(failure, UploadFailure::kNotAccepted) << name;
    }
    std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
    ASSERT_EQ(uploads.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(uploads[i].connection, i + 1) << "a connection was kept";
  }
}

TEST(EnviaArquivoTest, FileErrorsLeaveTheStepBeforeAnythingIsSent) {
  TempDir dir;
  testing::WriteFile(dir / "changed.xml", "<NFe>rewritten by another program</NFe>");
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"deleted.xml", testing::NotFoundReason()},
      {"changed.xml",
       "O arquivo está em uso por outro programa, que o alterou depois de verificado"},
  };
  LoopbackPortal portal;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Envia(portal.BaseUrl(), dir / c.name, Sha1Hex("<NFe>checked</NFe>"));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + (dir / c.name) + "\". " + c.reason);
    }
  }
  EXPECT_EQ(portal.ConnectionCount(), 0);
}

// A base URL that cannot be used is found out once, when the session is made: the run learns it
// before it reserves a record, and the step sends nothing to it.
TEST(PortalSessionTest, AnUnusableBaseUrlIsRefusedAndGetsNothing) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<a/>");
  LoopbackPortal portal;
  const std::string schemeless = "127.0.0.1:" + std::to_string(portal.port()) + "/";
  struct Case {
    std::string base_url;
    std::string reason;
  } cases[] = {
      {"", "falta o protocolo (http:// ou https://)"},
      {schemeless, "falta o protocolo (http:// ou https://)"},
      {"http:///", "o endereço não tem servidor"},
      {"ftp://portal/", "protocolo não suportado: \"ftp\""},
      {"http://127.0.0.1/a b/", "o endereço contém um espaço ou um caractere de controle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_url);
    PortalSession session(c.base_url, ShortWait());
    for (DocumentKind kind = 0; kind < UploadEndpoints.size(); ++kind) {
      try {
        session.RequireUsable(kind);
        ADD_FAILURE() << "no error for kind " << int{kind};
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "O endereço do portal \"" + c.base_url + "\" não pode ser usado: " + c.reason);
      }
    }
    UploadFailure failure = UploadFailure::kNone;
    EXPECT_FALSE(session.EnviaArquivo(kNfe, "QMTRAZ", dir / "a.xml", Sha1Hex("<a/>"), &failure));
    EXPECT_EQ(failure, UploadFailure::kUnreachable);
  }
  EXPECT_EQ(portal.ConnectionCount(), 0);
}

// One session carries every kind's uploads, each to its own endpoint, over the connection the
// portal keeps.
TEST(PortalSessionTest, EachKindGoesToItsEndpoint) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", "<a/>");
  LoopbackPortal portal;
  portal.SetConnections(LoopbackPortal::Connections::kKeepAlive);
  PortalSession session(portal.BaseUrl(), ShortWait());
  for (DocumentKind kind = 0; kind < UploadEndpoints.size(); ++kind) {
    EXPECT_NO_THROW(session.RequireUsable(kind));
    EXPECT_TRUE(session.EnviaArquivo(kind, "QMTRAZ", dir / "a.xml", Sha1Hex("<a/>"))) << int{kind};
  }
  std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
  ASSERT_EQ(uploads.size(), UploadEndpoints.size());
  for (size_t kind = 0; kind < uploads.size(); ++kind) {
    EXPECT_EQ(uploads[kind].target, std::string("/") + UploadEndpoints[kind]);
  }
  EXPECT_EQ(portal.ConnectionCount(), 1);
}

}  // namespace
}  // namespace velarix
