// The Windows user's proxy settings as WinHTTP reads them, written where Internet Options writes
// them. Under Wine, WinHTTP reads the same registry value.
#include "platform/SystemProxy.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/ScopedSystemProxy.h"

namespace velarix {
namespace {

using testing::ScopedSystemProxy;

TEST(SystemProxyTest, WhatInternetOptionsSet) {
  // Each case writes one set of Internet Options and states what ReadSystemProxy must report. The
  // fields of expected are proxy, bypass, auto_config_url and auto_detect, in that order.
  struct Case {
    const char* what;
    unsigned flags;
    const char* proxy;
    const char* bypass;
    const char* script;
    // In the turned-off case the proxy text is stored but its flag is absent, and the expected
    // empty proxy shows that only enabled settings are reported.
    SystemProxySettings expected;
  } cases[] = {
      {"direct", ScopedSystemProxy::kDirect, "", "", "", {}},
      {"a fixed proxy, with exceptions",
       ScopedSystemProxy::kDirect | ScopedSystemProxy::kProxy,
       "10.0.0.1:3128",
       "*.interno.local;<local>",
       "",
       {"10.0.0.1:3128", "*.interno.local;<local>", "", false}},
      {"one per scheme",
       ScopedSystemProxy::kDirect | ScopedSystemProxy::kProxy,
       "http=10.0.0.1:80;https=10.0.0.2:3128",
       "",
       "",
       {"http=10.0.0.1:80;https=10.0.0.2:3128", "", "", false}},
      {"a proxy written but turned off", ScopedSystemProxy::kDirect, "10.0.0.1:3128", "", "", {}},
      {"a setup script",
       ScopedSystemProxy::kDirect | ScopedSystemProxy::kScript,
       "",
       "",
       "http://wpad/wpad.dat",
       {"", "", "http://wpad/wpad.dat", false}},
      {"automatic detection",
       ScopedSystemProxy::kDirect | ScopedSystemProxy::kAutoDetect,
       "",
       "",
       "",
       {"", "", "", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Holds one case's settings for one pass of the loop and puts the earlier ones back when it
    // ends.
    ScopedSystemProxy settings(c.flags, c.proxy, c.bypass, c.script);
    // An ASSERT inside the loop ends the whole test, so a case whose settings could not be written
    // stops all the rest.
    ASSERT_TRUE(settings.ok());
    const SystemProxySettings read = ReadSystemProxy();
    EXPECT_EQ(read.proxy, c.expected.proxy);
    EXPECT_EQ(read.bypass, c.expected.bypass);
    EXPECT_EQ(read.auto_config_url, c.expected.auto_config_url);
    EXPECT_EQ(read.auto_detect, c.expected.auto_detect);
  }
}

// Windows matches variable names in any letter case: both spellings find the one variable.
TEST(SystemProxyTest, EnvironmentVariables) {
  // Set in upper case only; the lower-case lookup must find the same value.
  ASSERT_EQ(_putenv("HTTPS_PROXY=http://10.0.0.9:3128"), 0);
  // Setting a variable to empty with _putenv removes it, so no_proxy must not be reported.
  ASSERT_EQ(_putenv("no_proxy="), 0);
  const std::map<std::string, std::string> variables = ProxyVariables();
  EXPECT_EQ(variables.at("https_proxy"), "http://10.0.0.9:3128");
  EXPECT_EQ(variables.at("HTTPS_PROXY"), "http://10.0.0.9:3128");
  EXPECT_EQ(variables.count("no_proxy"), 0u);
  // Removes the variable again so later tests do not see it; after that, neither spelling is
  // found.
  ASSERT_EQ(_putenv("HTTPS_PROXY="), 0);
  EXPECT_EQ(ProxyVariables().count("https_proxy"), 0u);
}

}  // namespace
}  // namespace velarix
