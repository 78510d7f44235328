// The portal check: every step between this computer and the portal taken once, as the uploads
// take them (the name looked up, the connection, the proxy's tunnel, the certificate), and one
// request that delivers nothing, a GET of the base URL; then, step by step, what worked and what
// did not, in words an office can pass on. For "velarix --testar-portal" and the "Documentos"
// window's "Testar conexão". It never sends a document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/HttpSession.h"
#include "net/Proxy.h"

namespace velarix {

enum class CheckStep : uint8_t {
  kAddress,      // the portal's address can be used
  kProxy,        // the proxy in use can be used
  kName,         // the portal's name (or the proxy's) is found
  kConnection,   // a connection to it is made
  kTunnel,       // the proxy opens a tunnel to the portal (https through a proxy)
  kCertificate,  // the portal's certificate is accepted (https)
  kRequest,      // the portal answers a GET of its base URL
};

struct CheckLine {
  CheckStep step;
  bool ok = false;
  std::string text;  // Portuguese, without the mark: "conexão com 10.0.0.1, porta 3128: aberta"
};

struct PortalCheckResult {
  std::string address;  // the base URL checked
  std::string proxy;    // DescribeProxy of it
  bool ok = false;      // every step worked
  // The steps taken, in order; the last is the one that failed, when one did.
  std::vector<CheckLine> lines;
};

struct PortalCheckOptions {
  int wait_ms = 30000;  // the longest wait for the other side each time it owes something
  HttpLimits limits;
};

// Checks base_url through proxy's route for it. Blocks for as long as the network takes, each
// wait bounded by options.wait_ms (connecting, by the system's own limit). Names and connections
// go through Env::Current().
PortalCheckResult CheckPortal(const std::string& base_url, const ProxyConfig& proxy,
                              const PortalCheckOptions& options = {});

// The result as lines of text, LF after each: a title, the address and the proxy, one line per
// step marked "OK" or "FALHA", and the verdict.
std::string FormatPortalCheck(const PortalCheckResult& result);

// What the "Documentos" window shows of the portal: the address the agent uses (read when it
// started), the proxy its next run takes and why, and, when the settings file names another
// address now, that one, which holds from the next start.
struct PortalConnectionInfo {
  std::string address;       // the base URL in force
  std::string proxy;         // DescribeProxy, as the next run reads it
  std::string next_address;  // empty unless the settings file names another address
};
PortalConnectionInfo DescribePortalConnection(const std::string& base_url_in_force);

// "velarix --testar-portal": the settings file's address and the proxy, read as a run reads them
// (the program's folders must be in force), checked; the text goes to *out. Returns the exit
// status: 0 when every step worked, 1 otherwise.
int RunPortalCheckCommand(std::string* out);

// The command line's option for RunPortalCheckCommand.
inline constexpr char kPortalCheckOption[] = "--testar-portal";

}  // namespace velarix
