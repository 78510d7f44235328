// The portal check against real servers on loopback: each step it takes, the one that fails
// named in an office's words, nothing ever delivered, and the command's text and exit status.
#include "upload/PortalCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/Settings.h"
#include "platform/Env.h"
#include "testing/LoopbackPortal.h"
#include "testing/LoopbackProxy.h"
#include "testing/LoopbackSocket.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::LoopbackProxy;

// "portal.test" is the loopback portal's name; no other name but an address is found.
class NamingEnv : public EnvWrapper {
 public:
  explicit NamingEnv(uint16_t port) : EnvWrapper(Env::Default()), port_(port) {}
  std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                     std::string* reason) override {
    if (host == "portal.test") return target()->Resolve("127.0.0.1", port_, reason);
    if (host != "127.0.0.1") {
      *reason = "Name or service not known";
      return {};
    }
    return target()->Resolve(host, port, reason);
  }

 private:
  uint16_t port_;
};

uint16_t ClosedPort() {
  uint16_t port = 0;
  testing::CloseSocket(testing::ListenOnLoopback(&port, 1));
  return port;
}

PortalCheckOptions ShortWait() {
  PortalCheckOptions options;
  options.wait_ms = 5000;
  return options;
}

std::string Steps(const PortalCheckResult& result) {
  std::string steps;
  for (const CheckLine& line : result.lines) {
    steps += std::to_string(static_cast<int>(line.step)) + (line.ok ? "+" : "-");
  }
  return steps;
}

TEST(PortalCheckTest, EachStepAndTheOneThatFails) {
  LoopbackPortal portal;
  portal.SetAnswerStatus(404);
  portal.SetAnswerBody("<html>not here</html>");
  LoopbackPortal failing_portal;
  failing_portal.SetAnswerStatus(503);
  LoopbackProxy proxy;
  LoopbackProxy proxy_with_user(LoopbackProxy::Options::WithUser("joao", "segredo"));
  NamingEnv env(portal.port());
  ScopedEnv scoped(&env);
  const std::string named = "http://portal.test:" + std::to_string(portal.port()) + "/";
  const ProxyConfig direct;
  const auto through = [](const std::string& url) { return ProxyConfig::Choose(url, {}, {}); };

  struct Case {
    const char* what;
    std::string base_url;
    ProxyConfig proxy;
    const char* steps;  // step number and + or -, in order
    const char* words;  // in the last line
  } cases[] = {
      {"a working portal", named, direct, "2+3+6+", "resposta do portal: 404 Not Found"},
      {"through the proxy", named, through(proxy.Url()), "2+3+6+",
       "resposta do portal: 404 Not Found"},
      {"through the proxy with a password", named, through(proxy_with_user.Url("joao", "segredo")),
       "2+3+6+", "404 Not Found"},
      {"a wrong name", "http://nao-existe.test/", direct, "2-",
       "nome nao-existe.test: o nome não foi encontrado"},
      {"a proxy's wrong name", named, through("http://proxy.nao-existe.test:3128"), "2-",
       "nome do proxy proxy.nao-existe.test: o nome não foi encontrado"},
      {"a closed port", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", direct, "2+3-",
       "a porta está fechada"},
      {"a proxy's closed port", named, through("http://127.0.0.1:" + std::to_string(ClosedPort())),
       "2+3-", "conexão com o proxy 127.0.0.1, porta"},
      {"a proxy asking for a password", named, through(proxy_with_user.Url()), "2+3+6-",
       "o proxy pediu autenticação"},
      {"a wrong password", named, through(proxy_with_user.Url("joao", "errada")), "2+3+6-",
       "o proxy recusou o usuário e a senha"},
      {"a portal in trouble", failing_portal.BaseUrl(), direct, "2+3+6-",
       "o portal respondeu com um erro (503"},
      {"no scheme", "portal.test/", direct, "0-", "falta o protocolo"},
      {"a proxy that cannot be used", named, through("socks5://127.0.0.1:1080"), "1-",
       "o proxy não pode ser usado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PortalCheckResult result = CheckPortal(c.base_url, c.proxy, ShortWait());
    EXPECT_EQ(Steps(result), c.steps) << FormatPortalCheck(result);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_NE(result.lines.back().text.find(c.words), std::string::npos)
        << result.lines.back().text;
    EXPECT_EQ(result.ok, std::string(c.steps).back() == '+');
  }
  // A GET of the base URL, never a document.
  for (const auto& upload : portal.Uploads()) EXPECT_FALSE(upload.has_file);
  for (const std::string& head : proxy.Heads()) EXPECT_EQ(head.rfind("GET ", 0), 0u) << head;
}

// What "velarix --testar-portal" prints and returns, from the settings file as a run reads it.
TEST(PortalCheckTest, TheCommandReadsTheSettingsAndSaysWhatItFound) {
  testing::TempDir dir;
  SetSettingsFilePath(dir / "velarix.ini");
  LoopbackPortal portal;
  LoopbackProxy proxy;
  NamingEnv env(portal.port());
  ScopedEnv scoped(&env);
  const std::string named = "http://portal.test:" + std::to_string(portal.port()) + "/";
  const uint16_t closed = ClosedPort();
  struct Case {
    std::string settings;
    int status;
    std::vector<std::string> lines;
  } cases[] = {
      {"[WEBSERVICE]\nUrl=" + named + "\nProxy=" + proxy.Url() + "\n",
       0,
       {"Teste de conexão com o portal (nenhum documento é enviado)",
        "Endereço do portal: " + named, "Proxy: " + proxy.Url() + " (configuração Proxy)",
        "OK     nome do proxy 127.0.0.1 encontrado: 127.0.0.1",
        "OK     conexão com o proxy 127.0.0.1, porta " + std::to_string(proxy.port()) + ": aberta",
        "OK     resposta do portal: 200 OK", "Resultado: o Velarix alcança o portal."}},
      {"[WEBSERVICE]\nUrl=http://127.0.0.1:" + std::to_string(closed) + "/\nProxy=nenhum\n",
       1,
       {"Teste de conexão com o portal (nenhum documento é enviado)",
        "Endereço do portal: http://127.0.0.1:" + std::to_string(closed) + "/",
        "Proxy: nenhum (configuração Proxy=nenhum)", "OK     nome 127.0.0.1 encontrado: 127.0.0.1",
        "FALHA  conexão com 127.0.0.1, porta " + std::to_string(closed) +
            ": a porta está fechada (conexão recusada)",
        "Resultado: a conexão não foi aberta. Passe estas linhas a quem cuida da rede ou ao "
        "suporte."}},
  };
  for (const Case& c : cases) {
    testing::WriteFile(dir / "velarix.ini", c.settings);
    std::string out;
    EXPECT_EQ(RunPortalCheckCommand(&out), c.status);
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(out, expected);
  }
  SetSettingsFilePath("");
}

// The window's lines: the address in force, the proxy the next run takes, and an address the
// settings file names now, which holds from the next start.
TEST(PortalCheckTest, ThePortalAsTheWindowShowsIt) {
  testing::TempDir dir;
  SetSettingsFilePath(dir / "velarix.ini");
  testing::WriteFile(dir / "velarix.ini",
                     "[WEBSERVICE]\nUrl=https://outro.example/\nProxy=http://10.0.0.1:3128\n");
  PortalConnectionInfo info = DescribePortalConnection("https://portal.example/");
  EXPECT_EQ(info.address, "https://portal.example/");
  EXPECT_EQ(info.proxy, "http://10.0.0.1:3128 (configuração Proxy)");
  EXPECT_EQ(info.next_address, "https://outro.example/");
  testing::WriteFile(dir / "velarix.ini", "[WEBSERVICE]\nUrl=https://portal.example/\n");
  info = DescribePortalConnection("https://portal.example/");
  EXPECT_EQ(info.next_address, "");
  SetSettingsFilePath("");
}

}  // namespace
}  // namespace velarix
