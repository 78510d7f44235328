// Which proxy a request goes through: the settings file's Proxy, else the environment's
// variables as curl and wget read them, else the Windows user's fixed proxy and its exceptions.
#include "net/Proxy.h"

#include <gtest/gtest.h>

namespace velarix {
namespace {

Url MakeUrl(const std::string& text) {
  Url url;
  std::string reason;
  EXPECT_TRUE(ParseUrl(text, &url, &reason)) << text << ": " << reason;
  return url;
}

TEST(ProxyTest, ProxiesAsWritten) {
  struct Case {
    const char* text;
    const char* display;  // nullptr: refused
    const char* password;
  } cases[] = {
      {"10.0.0.1:3128", "http://10.0.0.1:3128", ""},
      {"  http://proxy.empresa.local:8080/ ", "http://proxy.empresa.local:8080", ""},
      {"HTTP://proxy", "http://proxy:80", ""},  // the port of any http URL
      {"proxy:", "http://proxy:80", ""},
      {"http://joao:s%40nha%3a1@proxy:3128", "http://joao@proxy:3128", "s@nha:1"},
      {"http://joao@proxy:3128", "http://joao@proxy:3128", ""},
      {"http://:senha@proxy:3128", "http://proxy:3128", ""},  // no user, no credentials
      {"http://a:b@c@proxy:3128", "http://a@proxy:3128", "b@c"},
      {"http://[fd00::1]:3128", "http://[fd00::1]:3128", ""},
      {"https://proxy:443", nullptr, ""},  // a proxy spoken to over TLS
      {"socks5://proxy:1080", nullptr, ""},
      {"http://:3128", nullptr, ""},
      {"", nullptr, ""},
      {"http://proxy:0", nullptr, ""},
      {"http://proxy:70000", nullptr, ""},
      {"http://proxy:abc", nullptr, ""},
      {"http://pro xy:3128", nullptr, ""},
      {"http://[fd00::1:3128", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProxyServer proxy;
    std::string reason;
    const bool parsed = ParseProxy(c.text, &proxy, &reason);
    EXPECT_EQ(parsed, c.display != nullptr) << reason;
    if (!parsed) {
      EXPECT_FALSE(reason.empty());
      continue;
    }
    EXPECT_EQ(proxy.Display(), c.display);
    EXPECT_EQ(proxy.password, c.password);
  }
}

TEST(ProxyTest, NoProxyAsCurlReadsIt) {
  struct Case {
    const char* list;
    const char* url;
    const char* match;  // the entry that sends it direct; "" when it goes through the proxy
  } cases[] = {
      {"*", "https://portal.example.com.br/", "*"},
      {"example.com.br", "https://portal.example.com.br/", "example.com.br"},
      {".example.com.br", "https://portal.example.com.br/", ".example.com.br"},
      {".example.com.br", "https://example.com.br/", ".example.com.br"},
      {"*.example.com.br", "https://portal.example.com.br/", "*.example.com.br"},
      {"example.com.br", "https://portal.EXAMPLE.com.br./", "example.com.br"},
      {"EXAMPLE.com.br.", "https://portal.example.com.br/", "EXAMPLE.com.br."},
      {"example.com.br", "https://badexample.com.br/", ""},  // not a name under it
      {"portal.example.com.br", "https://example.com.br/", ""},
      {"outro.com, example.com.br", "https://portal.example.com.br/", "example.com.br"},
      {"outro.com example.com.br", "https://portal.example.com.br/", "example.com.br"},
      {"example.com.br:8443", "https://portal.example.com.br:8443/", "example.com.br:8443"},
      {"example.com.br:8443", "https://portal.example.com.br/", ""},
      {"10.1.2.3", "http://10.1.2.3:8080/", "10.1.2.3"},
      {"10.1.2.3", "http://10.1.2.30/", ""},
      {"10.0.0.0/8", "http://10.1.2.3/", "10.0.0.0/8"},
      {"10.0.0.0/8", "http://11.1.2.3/", ""},
      {"192.168.1.0/24", "http://192.168.1.200/", "192.168.1.0/24"},
      {"192.168.1.0/24", "http://192.168.2.1/", ""},
      {"10.0.0.0/8", "http://10.example.com/", ""},  // a name is never taken for an address
      {"::1", "http://[::1]:8080/", "::1"},
      {"[::1]", "http://[::1]/", "[::1]"},
      {"[0:0::1]:8080", "http://[::1]:8080/", "[0:0::1]:8080"},
      {"fd00::/8", "http://[fd12:3456::1]/", "fd00::/8"},
      {"fd00::/8", "http://[fe80::1]/", ""},
      {"::ffff:10.1.2.3", "http://[::ffff:a01:203]/", "::ffff:10.1.2.3"},
      {"10.0.0.0/33", "http://10.1.2.3/", ""},  // no network: matches nothing
      {"", "https://portal.example.com.br/", ""},
      {" , ,", "https://portal.example.com.br/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " | " + c.url);
    EXPECT_EQ(ProxyBypass::FromNoProxy(c.list).Match(MakeUrl(c.url)), c.match);
  }
}

TEST(ProxyTest, WindowsExceptions) {
  struct Case {
    const char* list;
    const char* url;
    const char* match;
  } cases[] = {
      {"<local>", "http://portal/", "<local>"},
      {"<local>", "http://portal.example.com.br/", ""},
      {"<local>", "http://10.1.2.3/", ""},
      {"*.example.com.br", "https://portal.example.com.br/", "*.example.com.br"},
      {"*.example.com.br", "https://example.com.br/", ""},
      {"10.*", "http://10.1.2.3/", "10.*"},
      {"*example*", "https://portal.EXAMPLE.com.br/", "*example*"},
      {"portal.example.com.br", "https://portal.example.com.br/", "portal.example.com.br"},
      {"example.com.br", "https://portal.example.com.br/", ""},  // the whole name, or a pattern
      {"intranet;<local>; 10.*", "http://10.0.0.9/", "10.*"},
      {"portal.example.com.br:8443", "https://portal.example.com.br/", ""},
      {"portal.example.com.br:8443", "https://portal.example.com.br:8443/",
       "portal.example.com.br:8443"},
      {"http://portal.example.com.br", "https://portal.example.com.br/", ""},
      {"https://portal.example.com.br", "https://portal.example.com.br/",
       "https://portal.example.com.br"},
      {"<-loopback>", "http://localhost/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " | " + c.url);
    EXPECT_EQ(ProxyBypass::FromWindowsList(c.list).Match(MakeUrl(c.url)), c.match);
  }
}

// The settings file first, then the environment, then Windows: which proxy each URL gets, where
// it comes from, and the words the log and the portal check use for it.
TEST(ProxyTest, WhereTheProxyComesFrom) {
  using Variables = std::map<std::string, std::string>;
  const SystemProxySettings no_system;
  SystemProxySettings windows;
  windows.proxy = "10.9.9.9:8080";
  windows.bypass = "*.interno.local;<local>";
  SystemProxySettings windows_per_scheme;
  windows_per_scheme.proxy = "http=10.1.1.1:80;https=10.2.2.2:3128;socks=10.3.3.3:1080";
  SystemProxySettings windows_http_only;
  windows_http_only.proxy = "http=10.1.1.1:80";
  SystemProxySettings windows_script;
  windows_script.auto_config_url = "http://wpad/wpad.dat";
  windows_script.auto_detect = true;
  SystemProxySettings windows_detect;
  windows_detect.auto_detect = true;
  SystemProxySettings windows_script_and_fixed = windows_script;
  windows_script_and_fixed.proxy = "10.9.9.9:8080";
  const Variables env = {{"https_proxy", "http://10.0.0.1:3128"},
                         {"http_proxy", "10.0.0.2:3128"},
                         {"no_proxy", "localhost,.interno.local"}};

  struct Case {
    const char* what;
    std::optional<std::string> setting;
    Variables variables;
    SystemProxySettings system;
    const char* url;
    ProxySource source;
    const char* described;
  } cases[] = {
      {"nothing",
       std::nullopt,
       {},
       no_system,
       "https://portal.example/",
       ProxySource::kNone,
       "nenhum"},
      {"the setting", "http://u:p@10.5.5.5:3128", env, windows, "https://portal.example/",
       ProxySource::kSetting, "http://u@10.5.5.5:3128 (configuração Proxy)"},
      {"the setting, for http too",
       "10.5.5.5:3128",
       {},
       no_system,
       "http://portal.example/",
       ProxySource::kSetting,
       "http://10.5.5.5:3128 (configuração Proxy)"},
      {"the setting ignores no_proxy", "10.5.5.5:3128", env, no_system,
       "https://portal.interno.local/", ProxySource::kSetting,
       "http://10.5.5.5:3128 (configuração Proxy)"},
      {"nenhum turns the environment off", "nenhum", env, windows, "https://portal.example/",
       ProxySource::kSettingOff, "nenhum (configuração Proxy=nenhum)"},
      {"in any letter case", " NENHUM ", env, no_system, "https://portal.example/",
       ProxySource::kSettingOff, "nenhum (configuração Proxy=nenhum)"},
      {"an empty one too", "", env, no_system, "https://portal.example/", ProxySource::kSettingOff,
       "nenhum (configuração Proxy vazia)"},
      {"a setting that cannot be used", "socks5://10.5.5.5:1080", env, no_system,
       "https://portal.example/", ProxySource::kSetting,
       "não pode ser usado (configuração Proxy: o proxy \"socks5://\" não é suportado: o Velarix "
       "fala com o proxy em http:// (HTTP simples, com CONNECT para o portal https))"},
      {"https_proxy for https", std::nullopt, env, windows, "https://portal.example/",
       ProxySource::kEnvironment, "http://10.0.0.1:3128 (variável https_proxy)"},
      {"http_proxy for http", std::nullopt, env, no_system, "http://portal.example/",
       ProxySource::kEnvironment, "http://10.0.0.2:3128 (variável http_proxy)"},
      {"HTTPS_PROXY when https_proxy is not set", std::nullopt,
       Variables{{"HTTPS_PROXY", "10.0.0.3:3128"}}, no_system, "https://portal.example/",
       ProxySource::kEnvironment, "http://10.0.0.3:3128 (variável HTTPS_PROXY)"},
      {"the lower case first", std::nullopt,
       Variables{{"HTTPS_PROXY", "10.0.0.3:3128"}, {"https_proxy", "10.0.0.4:3128"}}, no_system,
       "https://portal.example/", ProxySource::kEnvironment,
       "http://10.0.0.4:3128 (variável https_proxy)"},
      {"never HTTP_PROXY", std::nullopt, Variables{{"HTTP_PROXY", "10.0.0.3:3128"}}, no_system,
       "http://portal.example/", ProxySource::kNone, "nenhum"},
      {"an empty variable is none", std::nullopt, Variables{{"https_proxy", " "}}, no_system,
       "https://portal.example/", ProxySource::kNone, "nenhum"},
      {"http_proxy alone is not for https", std::nullopt,
       Variables{{"http_proxy", "10.0.0.2:3128"}}, windows, "https://portal.example/",
       ProxySource::kEnvironment,
       "nenhum (https_proxy não definida; http_proxy vale só para endereços http://)"},
      {"no_proxy", std::nullopt, env, no_system, "https://portal.interno.local/",
       ProxySource::kEnvironment, "nenhum (no_proxy: .interno.local)"},
      {"NO_PROXY when no_proxy is not set", std::nullopt,
       Variables{{"https_proxy", "10.0.0.1:3128"}, {"NO_PROXY", "portal.example"}}, no_system,
       "https://portal.example/", ProxySource::kEnvironment, "nenhum (NO_PROXY: portal.example)"},
      {"a variable that cannot be used", std::nullopt,
       Variables{{"https_proxy", "https://10.0.0.1:3128"}}, no_system, "https://portal.example/",
       ProxySource::kEnvironment,
       "não pode ser usado (variável https_proxy: o proxy \"https://\" não é suportado: o Velarix "
       "fala com o proxy em http:// (HTTP simples, com CONNECT para o portal https))"},
      {"Windows",
       std::nullopt,
       {},
       windows,
       "https://portal.example/",
       ProxySource::kSystem,
       "http://10.9.9.9:8080 (proxy do Windows)"},
      {"Windows' exceptions",
       std::nullopt,
       {},
       windows,
       "https://portal.interno.local/",
       ProxySource::kSystem,
       "nenhum (exceções do proxy do Windows: *.interno.local)"},
      {"Windows, per scheme: https",
       std::nullopt,
       {},
       windows_per_scheme,
       "https://portal.example/",
       ProxySource::kSystem,
       "http://10.2.2.2:3128 (proxy do Windows)"},
      {"Windows, per scheme: http",
       std::nullopt,
       {},
       windows_per_scheme,
       "http://portal.example/",
       ProxySource::kSystem,
       "http://10.1.1.1:80 (proxy do Windows)"},
      {"Windows, for http only",
       std::nullopt,
       {},
       windows_http_only,
       "https://portal.example/",
       ProxySource::kSystem,
       "nenhum"},
      {"a Windows script is not followed",
       std::nullopt,
       {},
       windows_script,
       "https://portal.example/",
       ProxySource::kNone,
       "nenhum; o Windows indica o script de configuração automática http://wpad/wpad.dat, que o "
       "Velarix não segue"},
      {"nor automatic discovery",
       std::nullopt,
       {},
       windows_detect,
       "https://portal.example/",
       ProxySource::kNone,
       "nenhum; o Windows pede a detecção automática de proxy, que o Velarix não faz"},
      {"the fixed proxy beside a script",
       std::nullopt,
       {},
       windows_script_and_fixed,
       "https://portal.example/",
       ProxySource::kSystem,
       "http://10.9.9.9:8080 (proxy do Windows); o Windows indica o script de configuração "
       "automática http://wpad/wpad.dat, que o Velarix não segue"},
      {"this computer's own names go direct", std::nullopt, env, no_system,
       "https://localhost:8443/", ProxySource::kEnvironment, "nenhum (endereço deste computador)"},
      {"and its own addresses",
       "10.5.5.5:3128",
       {},
       no_system,
       "http://127.0.0.1:8080/",
       ProxySource::kSetting,
       "nenhum (endereço deste computador)"},
      {"IPv6's too",
       std::nullopt,
       {},
       windows,
       "https://[::1]/",
       ProxySource::kSystem,
       "nenhum (endereço deste computador)"},
      {"but not a name that merely begins so", std::nullopt, env, no_system,
       "https://localhost.example/", ProxySource::kEnvironment,
       "http://10.0.0.1:3128 (variável https_proxy)"},
      {"the environment before Windows", std::nullopt, env, windows_script,
       "https://portal.example/", ProxySource::kEnvironment,
       "http://10.0.0.1:3128 (variável https_proxy)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProxyConfig config = ProxyConfig::Choose(c.setting, c.variables, c.system);
    EXPECT_EQ(config.source(), c.source);
    EXPECT_EQ(DescribeProxy(config, MakeUrl(c.url)), c.described);
  }
}

// A proxy that cannot be used stops the request rather than let it go direct; a route never
// carries a password into words.
TEST(ProxyTest, RoutesOfOneConfig) {
  const ProxyConfig config = ProxyConfig::Choose(
      std::nullopt,
      {{"https_proxy", "http://joao:segredo@10.0.0.1:3128"}, {"http_proxy", "ftp://x"}}, {});
  const ProxyRoute https = config.For(MakeUrl("https://portal.example/"));
  ASSERT_TRUE(https.server.has_value());
  EXPECT_EQ(https.server->user, "joao");
  EXPECT_EQ(https.server->password, "segredo");
  EXPECT_TRUE(https.problem.empty());
  EXPECT_EQ(DescribeProxy(config, MakeUrl("https://portal.example/")).find("segredo"),
            std::string::npos);
  const ProxyRoute http = config.For(MakeUrl("http://portal.example/"));
  EXPECT_FALSE(http.server.has_value());
  EXPECT_NE(http.problem.find("variável http_proxy"), std::string::npos);
}

}  // namespace
}  // namespace velarix
