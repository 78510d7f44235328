// The proxy as a run reads it, and the log line that names it once, and again only when it
// changes.
#include "upload/PortalProxy.h"

#include <gtest/gtest.h>

#include "config/Settings.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

ProxyConfig Setting(const std::string& value) { return ProxyConfig::Choose(value, {}, {}); }

TEST(PortalProxyTest, TheLogNamesTheProxyWhenItComesAndWhenItChanges) {
  ForgetProxyLogLine();
  SystemProxySettings script;
  script.auto_config_url = "http://wpad/wpad.dat";
  const std::string portal = "https://portal.example/";
  struct Step {
    ProxyConfig config;
    std::string base_url;
    const char* line;
  } steps[] = {
      {ProxyConfig(), portal, ""},  // nothing to say, ever, without a proxy
      {Setting("nenhum"), portal, "PROXY: nenhum (configuração Proxy=nenhum)"},
      {Setting("http://joao:segredo@10.0.0.1:3128"), portal,
       "PROXY: http://joao@10.0.0.1:3128 (configuração Proxy)"},
      {Setting("http://joao:segredo@10.0.0.1:3128"), portal, ""},
      {Setting("http://joao:outra@10.0.0.1:3128"), portal, ""},  // the same in words
      {ProxyConfig::Choose(std::nullopt, {{"https_proxy", "10.0.0.1:3128"}}, {}), portal,
       "PROXY: http://10.0.0.1:3128 (variável https_proxy)"},
      {ProxyConfig::Choose(std::nullopt, {{"http_proxy", "10.0.0.1:3128"}}, {}), portal,
       "PROXY: nenhum (https_proxy não definida; http_proxy vale só para endereços http://)"},
      {ProxyConfig::Choose(std::nullopt, {}, script), portal,
       "PROXY: nenhum; o Windows indica o script de configuração automática "
       "http://wpad/wpad.dat, que o Velarix não segue"},
      {ProxyConfig::Choose(std::nullopt, {}, script), portal, ""},  // once, not every run
      {ProxyConfig(), portal, "PROXY: nenhum"},
      {ProxyConfig(), "sem protocolo", ""},
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(ProxyLogLine(step.config, step.base_url), step.line);
  }
  ForgetProxyLogLine();
}

// The settings file's Proxy wins over whatever else names one.
TEST(PortalProxyTest, TheSettingIsReadAtEachCall) {
  testing::TempDir dir;
  SetSettingsFilePath(dir / "velarix.ini");
  Url url;
  std::string reason;
  ASSERT_TRUE(ParseUrl("https://portal.example/", &url, &reason));
  testing::WriteFile(dir / "velarix.ini", "[WEBSERVICE]\nProxy=http://10.0.0.7:8080\n");
  EXPECT_EQ(DescribeProxy(ReadProxyConfig(), url), "http://10.0.0.7:8080 (configuração Proxy)");
  testing::WriteFile(dir / "velarix.ini", "[WEBSERVICE]\nProxy=nenhum\n");
  EXPECT_EQ(ReadProxyConfig().source(), ProxySource::kSettingOff);
  SetSettingsFilePath("");
}

}  // namespace
}  // namespace velarix
