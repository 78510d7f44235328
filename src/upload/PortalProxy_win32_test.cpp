// The Windows user's fixed proxy, set where Internet Options sets it, carries the portal check and
// the uploads; a proxy script is named, not followed. Under Wine, WinHTTP reads the same registry
// value a Windows would.
#include <gtest/gtest.h>

#include <string>

#include "config/Settings.h"
#include "testing/LoopbackPortal.h"
#include "testing/LoopbackProxy.h"
#include "testing/ScopedSystemProxy.h"
#include "testing/TempDir.h"
#include "upload/PortalCheck.h"
#include "upload/PortalProxy.h"
#include "upload/PortalSession.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::LoopbackProxy;
using testing::ScopedSystemProxy;

class WindowsProxyTest : public ::testing::Test {
 protected:
  WindowsProxyTest() { SetSettingsFilePath(dir_ / "velarix.ini"); }
  ~WindowsProxyTest() override { SetSettingsFilePath(""); }
  // The loopback portal under a name only the proxy knows: nothing reaches it but through it.
  std::string NamedBaseUrl() const {
    return "http://portal.test:" + std::to_string(portal_.port()) + "/";
  }

  testing::TempDir dir_;
  LoopbackPortal portal_;
  LoopbackProxy proxy_;
};

TEST_F(WindowsProxyTest, TheUsersFixedProxyCarriesTheCheckAndTheUploads) {
  ScopedSystemProxy settings(ScopedSystemProxy::kDirect | ScopedSystemProxy::kProxy,
                             "127.0.0.1:" + std::to_string(proxy_.port()), "<local>", "");
  ASSERT_TRUE(settings.ok());
  const ProxyConfig config = ReadProxyConfig();
  EXPECT_EQ(config.source(), ProxySource::kSystem);

  const PortalCheckResult check = CheckPortal(NamedBaseUrl(), config);
  EXPECT_TRUE(check.ok) << FormatPortalCheck(check);
  EXPECT_EQ(check.proxy,
            "http://127.0.0.1:" + std::to_string(proxy_.port()) + " (proxy do Windows)");

  testing::WriteFile(dir_ / "a.xml", "<a/>");
  PortalSession session(NamedBaseUrl());
  session.SetProxy(config);
  UploadFailure failure = UploadFailure::kInterrupted;
  EXPECT_TRUE(session.EnviaArquivo(DocumentKind{0}, "QMTRAZ", dir_ / "a.xml", "", &failure));
  EXPECT_EQ(failure, UploadFailure::kNone);
  // The check's GET, which delivers nothing, then the upload.
  ASSERT_EQ(portal_.Uploads().size(), 2u);
  EXPECT_FALSE(portal_.Uploads()[0].has_file);
  EXPECT_EQ(portal_.Uploads()[1].file_bytes, "<a/>");
  EXPECT_EQ(proxy_.Heads().size(), 2u);  // the check's GET and the upload
}

// The settings file's Proxy=nenhum, and the Windows exceptions, send the portal direct.
TEST_F(WindowsProxyTest, WhatGoesDirect) {
  ScopedSystemProxy settings(ScopedSystemProxy::kDirect | ScopedSystemProxy::kProxy,
                             "127.0.0.1:" + std::to_string(proxy_.port()), "*.test", "");
  ASSERT_TRUE(settings.ok());
  Url url;
  std::string reason;
  ASSERT_TRUE(ParseUrl(NamedBaseUrl(), &url, &reason));
  EXPECT_EQ(DescribeProxy(ReadProxyConfig(), url), "nenhum (exceções do proxy do Windows: *.test)");
  testing::WriteFile(dir_ / "velarix.ini", "[WEBSERVICE]\nProxy=nenhum\n");
  EXPECT_EQ(DescribeProxy(ReadProxyConfig(), url), "nenhum (configuração Proxy=nenhum)");
}

TEST_F(WindowsProxyTest, AScriptIsNamedNotFollowed) {
  ScopedSystemProxy settings(ScopedSystemProxy::kDirect | ScopedSystemProxy::kScript, "", "",
                             "http://wpad/wpad.dat");
  ASSERT_TRUE(settings.ok());
  ForgetProxyLogLine();
  const ProxyConfig config = ReadProxyConfig();
  EXPECT_EQ(ProxyLogLine(config, NamedBaseUrl()),
            "PROXY: nenhum; o Windows indica o script de configuração automática "
            "http://wpad/wpad.dat, que o Velarix não segue");
  EXPECT_EQ(ProxyLogLine(ReadProxyConfig(), NamedBaseUrl()), "");
  ForgetProxyLogLine();
}

}  // namespace
}  // namespace velarix
