// Runs behind a proxy, as an office's are: the settings file's Proxy read at each run's start,
// documents delivered through it and recorded, the proxy named in the log once and again when it
// changes, and a proxy's refusal counted as a failure of its own, never as a delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/IniFile.h"
#include "testing/LoopbackProxy.h"
#include "testing/RunScene.h"
#include "upload/PortalProxy.h"

namespace velarix {
namespace {

using namespace testing;

class RunBehindProxyTest : public ::testing::Test, protected RunScene {
 protected:
  void SetUp() override { ForgetProxyLogLine(); }
  void TearDown() override { ForgetProxyLogLine(); }

  void SetProxy(const std::string& value) {
    ASSERT_EQ(IniFile(SettingsFilePath()).WriteString("WEBSERVICE", "Proxy", value), 0);
  }
  // The loopback portal under a name only the proxy knows.
  std::string NamedBaseUrl() {
    return "http://portal.test:" + std::to_string(portal_.port()) + "/";
  }
  // The log's lines from the n-th on.
  std::vector<std::string> LogLinesFrom(size_t n) {
    std::vector<std::string> lines = LogLines();
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(n), lines.end());
  }
};

TEST_F(RunBehindProxyTest, DeliveredThroughTheProxyAndNamedInTheLogWhenItChanges) {
  LoopbackProxy proxy(LoopbackProxy::Options::WithUser("joao", "segredo"));
  const std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), kWellFormed);
  SetFolder(kNFe, dir);
  SetProxy(proxy.Url("joao", "segredo"));
  const std::string named =
      "PROXY: http://joao@127.0.0.1:" + std::to_string(proxy.port()) + " (configuração Proxy)";

  RunOnce(NamedBaseUrl());
  EXPECT_EQ(LogLines(), [&] {
    std::vector<std::string> lines = {Info(kWalk, named)};
    for (std::string& line : Expected({{kNFe, Folder(dir, {Delivered(JoinNative(dir, "a.xml"))})}}))
      lines.push_back(std::move(line));
    return lines;
  }());
  EXPECT_EQ(report_.sent, 1u);
  EXPECT_EQ(HistoryRows().size(), 1u);
  ASSERT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(Uploads()[0].file_name, "a.xml");
  EXPECT_EQ(proxy.Heads().size(), 1u);
  // Never the password.
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("segredo"), std::string::npos);

  // The same proxy: not named again.
  size_t before = LogLines().size();
  RunOnce(NamedBaseUrl());
  EXPECT_EQ(LogLinesFrom(before), Expected({{kNFe, Folder(dir)}}));

  // Turned off in the settings file while the agent runs: the next run says so.
  before = LogLines().size();
  SetProxy("nenhum");
  RunOnce(NamedBaseUrl());
  const std::vector<std::string> lines = LogLinesFrom(before);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], Info(kWalk, "PROXY: nenhum (configuração Proxy=nenhum)"));
}

// Through a proxy that refuses, nothing is delivered or recorded, and the failure is the proxy's:
// for https and plain http alike when it asks for a password; an https tunnel it refuses too.
TEST_F(RunBehindProxyTest, AProxysRefusalIsItsOwnFailure) {
  const std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), kWellFormed);
  SetFolder(kNFe, dir);
  struct Case {
    const char* what;
    LoopbackProxy::Options options;
    const char* scheme;
  } cases[] = {
      {"a password asked for, http", LoopbackProxy::Options::WithUser("joao", "segredo"), "http"},
      {"a password asked for, https", LoopbackProxy::Options::WithUser("joao", "segredo"), "https"},
      {"a tunnel refused", LoopbackProxy::Options::Refusing(403), "https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackProxy proxy(c.options);
    SetProxy(proxy.Url());
    RunOnce(std::string(c.scheme) + "://portal.test:" + std::to_string(portal_.port()) + "/");
    EXPECT_EQ(report_.sent, 0u);
    EXPECT_EQ(report_.not_accepted, 1u);
    EXPECT_EQ(report_.last_failure, UploadFailure::kProxyRefused);
  }
  EXPECT_TRUE(Uploads().empty());
  EXPECT_TRUE(HistoryRows().empty());
}

// A proxy that cannot be used ends every folder with an error, as a base URL that cannot be used
// does, and nothing goes direct instead.
TEST_F(RunBehindProxyTest, AProxyThatCannotBeUsedSendsNothing) {
  const std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), kWellFormed);
  SetFolder(kNFe, dir);
  SetProxy("socks5://127.0.0.1:1080");
  RunOnce(NamedBaseUrl());
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind(Info(kWalk, "PROXY: não pode ser usado (configuração Proxy: "), 0), 0u)
      << lines[0];
  EXPECT_EQ(
      lines[3].rfind(Erro(kFolder, "ERRO: O proxy não pode ser usado: configuração Proxy: "), 0),
      0u)
      << lines[3];
  EXPECT_TRUE(Uploads().empty());
  EXPECT_TRUE(HistoryRows().empty());
}

}  // namespace
}  // namespace velarix
