// The proxy the portal's uploads go through, as each run reads it at its start, and the log line
// that says so when it changes.
#pragma once

#include <string>

#include "net/Proxy.h"

namespace velarix {

// The settings file's Proxy, the environment's variables and the Windows user's proxy settings,
// read now (ProxyConfig::Choose says which wins).
ProxyConfig ReadProxyConfig();

// The log line that names what uploads to base_url go through, "PROXY: <DescribeProxy>", when
// that is not what this process said last; empty otherwise. Until a proxy (or something the
// settings ask for that is not done) first comes, there is nothing to say: a program that never
// meets a proxy writes no such line, and one that does writes it once, and again only when it
// changes. Never the password. Several threads may call.
std::string ProxyLogLine(const ProxyConfig& config, const std::string& base_url);
// Forgets what was said (tests).
void ForgetProxyLogLine();

}  // namespace velarix
