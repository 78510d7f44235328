/*
 * Checks one portal address end to end and reports each step in Portuguese. CheckPortal gives a
 * PortalCheckResult to RunSteps, which takes the steps in a fixed order: address, proxy route,
 * name lookup, connection, tunnel (https through a proxy), certificate (https), then one GET. Each
 * step is recorded through Check, and RunSteps returns at the first failure, so the last line is
 * the failed one. The helpers above RunSteps turn certificates, connect errors and wait errors
 * into the words of those lines. FormatPortalCheck prints the lines with a verdict taken from the
 * last step, and RunPortalCheckCommand joins both for the command line.
 */
#include "upload/PortalCheck.h"

#include <cstdio>
#include <memory>

#include "config/Settings.h"
#include "net/ProxyTunnel.h"
#include "net/RequestHead.h"
#include "platform/ByteStream.h"
#include "platform/CivilDate.h"
#include "platform/Env.h"
#include "platform/SocketText.h"
#include "platform/TlsStream.h"
#include "upload/PortalProxy.h"

namespace velarix {

namespace {

// "dd/mm/aaaa" of a time in seconds since 1970-01-01 UTC, in UTC: a certificate's end is a
// moment, and its day is all an office needs of it.
std::string DateOf(int64_t seconds) {
  // Integer division rounds toward zero, so negative times are shifted by 86399 to get the floor.
  // For example -1 gives (-1 - 86399) / 86400 = -1, the day before 1970-01-01, not day 0. 172805
  // gives day 2.
  const CivilDate date = CivilDateOfDay(seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", date.day, date.month, date.year);
  return text;
}

// Whom a certificate was issued to: its names, else its subject.
std::string IssuedTo(const PeerCertificate& certificate) {
  // Names are joined with ", ", so {"a", "b"} gives "a, b". With no names the subject stands in,
  // and with neither the fixed "(sem nome)" is used.
  std::string names;
  for (const std::string& name : certificate.names) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  if (names.empty()) names = certificate.subject;
  return names.empty() ? "(sem nome)" : names;
}

std::string CertificateWords(const PeerCertificate& certificate) {
  std::string words = "emitido para " + IssuedTo(certificate);
  // With an empty issuer the "por" clause is left out entirely.
  if (!certificate.issuer.empty()) words += " por " + certificate.issuer;
  return words + ", válido até " + DateOf(certificate.not_after);
}

std::string CertificateProblemWords(const TlsPeer& peer, const std::string& reason) {
  const PeerCertificate& certificate = peer.certificate;
  // Each recognised problem quotes the whole certificate, so the reader sees whose it is. kExpired
  // also puts the end date first.
  switch (peer.problem) {
    case CertificateProblem::kWrongName:
      return "o certificado não vale para este endereço (" + CertificateWords(certificate) + ")";
    case CertificateProblem::kUntrusted:
      return "o certificado não é de uma autoridade confiável (" + CertificateWords(certificate) +
             ")";
    case CertificateProblem::kExpired:
      return "o certificado venceu em " + DateOf(certificate.not_after) + " (" +
             CertificateWords(certificate) + ")";
    case CertificateProblem::kNotYetValid:
      return "o certificado ainda não vale: confira a data e a hora deste computador (" +
             CertificateWords(certificate) + ")";
    case CertificateProblem::kRevoked:
      return "o certificado foi revogado por quem o emitiu (" + CertificateWords(certificate) + ")";
    case CertificateProblem::kOther:
      return "o certificado foi recusado: " + std::string(WhyCertificateRefused(reason));
    // kNone means the handshake failed without a certificate fault. It falls through to the
    // general TLS text, which hints that the address may be a plain http one.
    case CertificateProblem::kNone:
      break;
  }
  return "a conexão segura (TLS) não foi estabelecida: " + reason +
         " (o endereço deveria começar com http://?)";
}

std::string ConnectWords(const std::string& reason) {
  // The reason is classified once. Refused, timed out and unreachable get their own words; kOther
  // and anything else fall to the generic line carrying the raw reason.
  switch (ConnectFailureOf(reason)) {
    case ConnectFailure::kRefused:
      return "a porta está fechada (conexão recusada)";
    case ConnectFailure::kTimedOut:
      return "não houve resposta (tempo esgotado): um firewall pode estar bloqueando";
    case ConnectFailure::kUnreachable:
      return "não há caminho de rede até o endereço (" + reason + ")";
    case ConnectFailure::kOther:
      break;
  }
  return "a conexão falhou (" + reason + ")";
}

std::string WaitWords(const std::string& reason, const char* who) {
  // Serves both the request write and the answer read. A timeout says who stayed silent; any other
  // failure says it closed the connection, with the reason.
  if (ConnectFailureOf(reason) == ConnectFailure::kTimedOut) {
    return std::string(who) + " não respondeu a tempo";
  }
  return std::string(who) + " fechou a conexão sem responder (" + reason + ")";
}

// Where each step of one check stands.
class Check {
 public:
  explicit Check(PortalCheckResult* result) : result_(result) {}
  bool Ok(CheckStep step, std::string text) { return Add(step, true, std::move(text)); }
  bool Fail(CheckStep step, std::string text) { return Add(step, false, std::move(text)); }

 private:
  // Returns ok so that RunSteps can end with "return check.Fail(...)", giving false, or "return
  // check.Ok(...)", giving true. The Ok calls in the middle ignore the value.
  bool Add(CheckStep step, bool ok, std::string text) {
    result_->lines.push_back({step, ok, std::move(text)});
    return ok;
  }
  PortalCheckResult* result_;
};

bool RunSteps(const std::string& base_url, const ProxyConfig& config,
              const PortalCheckOptions& options, PortalCheckResult* result) {
  Check check(result);
  Url url;
  std::string reason;
  // As the uploads take it: a base URL without a scheme sends nothing.
  if (base_url.find("://") == std::string::npos) {
    return check.Fail(CheckStep::kAddress,
                      "o endereço do portal não pode ser usado: falta o protocolo (http:// ou "
                      "https://)");
  }
  if (!ParseUrl(base_url, &url, &reason)) {
    return check.Fail(CheckStep::kAddress, "o endereço do portal não pode ser usado: " + reason);
  }
  const ProxyRoute route = config.For(url);
  // Recorded before the route's problem is checked, so the report shows the proxy even when the
  // proxy step is the one that fails.
  result->proxy = DescribeProxy(config, url);
  if (!route.problem.empty()) {
    return check.Fail(CheckStep::kProxy, "o proxy não pode ser usado: " + route.problem);
  }
  // With a proxy, the lookup and the connection go to the proxy's host and port, and whose marks
  // those lines as the proxy's.
  const ProxyServer* proxy = route.server.has_value() ? &*route.server : nullptr;
  const std::string host = proxy != nullptr ? proxy->host : url.host;
  const uint16_t port = proxy != nullptr ? proxy->port : url.port;
  const std::string whose = proxy != nullptr ? "do proxy " : "";

  Env* env = Env::Current();
  const std::vector<SocketAddress> addresses = env->Resolve(host, port, &reason);
  if (addresses.empty()) {
    return check.Fail(CheckStep::kName,
                      "nome " + whose + host + ": o nome não foi encontrado (" + reason + ")");
  }
  std::string found;
  // At most three addresses are listed: five found give the first three, then ", ...".
  for (size_t i = 0; i < addresses.size() && i < 3; ++i) {
    found += (i > 0 ? ", " : "") + SocketAddressText(addresses[i]);
  }
  if (addresses.size() > 3) found += ", ...";
  check.Ok(CheckStep::kName, "nome " + whose + host + " encontrado: " + found);

  std::unique_ptr<Socket> socket;
  std::string address;
  // Candidates are tried in lookup order and the first that connects is used. If all fail, address
  // and reason are the last candidate's, and the failure line names them.
  for (const SocketAddress& candidate : addresses) {
    address = SocketAddressText(candidate);
    if ((socket = env->Connect(candidate, &reason)) != nullptr) break;
  }
  const std::string where = "conexão com " + std::string(proxy != nullptr ? "o proxy " : "") +
                            address + ", porta " + std::to_string(port) + ": ";
  if (socket == nullptr) return check.Fail(CheckStep::kConnection, where + ConnectWords(reason));
  check.Ok(CheckStep::kConnection, where + "aberta");

  const bool https = url.scheme == "https";
  // Only https through a proxy needs a tunnel. Plain http through a proxy sends its GET to the
  // proxy itself, further down.
  if (proxy != nullptr && https) {
    HttpAnswer answer;
    ProxyRefusal refusal;
    const std::string tunnel =
        "túnel do proxy até " + url.host + ", porta " + std::to_string(url.port) + ": ";
    if (!OpenTunnel(socket.get(), url, *proxy, options.limits, options.wait_ms, &answer, &refusal,
                    &reason)) {
      // A broken tunnel's reason ends with the connection's own failure.
      const size_t last = reason.rfind(": ");
      if (refusal == ProxyRefusal::kBroken && last != std::string::npos &&
          ConnectFailureOf(reason.substr(last + 2)) == ConnectFailure::kTimedOut) {
        reason = "o proxy não respondeu a tempo";
      }
      return check.Fail(CheckStep::kTunnel, tunnel + reason);
    }
    check.Ok(CheckStep::kTunnel, tunnel + "aberto");
  }

  // socket is declared earlier, so it is destroyed after the stream that reads and writes through
  // it.
  std::unique_ptr<ByteStream> stream;
  TlsClient tls;
  if (https) {
    TlsPeer peer;
    stream = tls.Start(socket.get(), url.host, url.port, options.wait_ms, &reason, &peer);
    if (stream == nullptr) {
      return check.Fail(CheckStep::kCertificate,
                        "certificado: " + CertificateProblemWords(peer, reason));
    }
    check.Ok(CheckStep::kCertificate, "certificado " + CertificateWords(peer.certificate));
  } else {
    stream = std::make_unique<SocketStream>(socket.get(), options.wait_ms);
  }

  // Only plain http through a proxy is still talking to the proxy here. Over https the tunnel
  // makes the portal the other end, so who names the portal.
  const bool through_proxy = proxy != nullptr && !https;
  const char* who = through_proxy ? "o proxy" : "o portal";
  if (!stream->Write(HttpGetHead(url, through_proxy ? proxy : nullptr), &reason)) {
    return check.Fail(CheckStep::kRequest, "pedido ao portal: " + WaitWords(reason, who));
  }
  HttpAnswer answer;
  if (!ReadHttpAnswer(stream.get(), options.limits, &answer, &reason)) {
    return check.Fail(CheckStep::kRequest, "resposta do portal: " + WaitWords(reason, who));
  }
  if (!answer.has_head) {
    return check.Fail(CheckStep::kRequest,
                      std::string("resposta do portal: a resposta não é de um servidor web") +
                          (https ? "" : " (o endereço deveria começar com https://?)"));
  }
  const std::string status =
      std::to_string(answer.status) + (answer.status_text.empty() ? "" : " " + answer.status_text);
  // A 407 is treated as the proxy's refusal only when the request went to the proxy.
  if (through_proxy && answer.status == 407) {
    return check.Fail(CheckStep::kRequest,
                      RefusalWords(RefusalOf(answer, proxy->has_user), answer));
  }
  // Only 5xx fails. Any lower status, 404 included, counts as reaching the portal, shown as, for
  // example, "404 Not Found", or "404" when there is no status text.
  if (answer.status >= 500) {
    return check.Fail(CheckStep::kRequest,
                      std::string("resposta do portal: ") +
                          (through_proxy ? "o proxy ou o portal" : "o portal") +
                          " respondeu com um erro (" + status + ")");
  }
  return check.Ok(CheckStep::kRequest, "resposta do portal: " + status);
}

// The verdict's words for the step that failed.
const char* FailedStepWords(CheckStep step) {
  // Every listed step has its own words; any other value gives "".
  switch (step) {
    case CheckStep::kAddress:
      return "o endereço do portal está errado";
    case CheckStep::kProxy:
      return "o proxy configurado está errado";
    case CheckStep::kName:
      return "o nome não foi encontrado";
    case CheckStep::kConnection:
      return "a conexão não foi aberta";
    case CheckStep::kTunnel:
      return "o proxy não deixou passar";
    case CheckStep::kCertificate:
      return "o certificado do portal foi recusado";
    case CheckStep::kRequest:
      return "o portal não respondeu como devia";
  }
  return "";
}

}  // namespace

PortalCheckResult CheckPortal(const std::string& base_url, const ProxyConfig& proxy,
                              const PortalCheckOptions& options) {
  PortalCheckResult result;
  result.address = base_url;
  // ok is true only when RunSteps ended on the request step's Ok.
  result.ok = RunSteps(base_url, proxy, options, &result);
  return result;
}

std::string FormatPortalCheck(const PortalCheckResult& result) {
  std::string text = "Teste de conexão com o portal (nenhum documento é enviado)\n";
  text += "Endereço do portal: " + result.address + "\n";
  if (!result.proxy.empty()) text += "Proxy: " + result.proxy + "\n";
  for (const CheckLine& line : result.lines) {
    // "OK     " and "FALHA  " are both seven characters, so the step texts line up.
    text += std::string(line.ok ? "OK     " : "FALHA  ") + line.text + "\n";
  }
  if (result.ok) {
    text += "Resultado: o Velarix alcança o portal.\n";
  } else if (!result.lines.empty()) {
    text += std::string("Resultado: ") + FailedStepWords(result.lines.back().step) +
            ". Passe estas linhas a quem cuida da rede ou ao suporte.\n";
  }
  return text;
}

PortalConnectionInfo DescribePortalConnection(const std::string& base_url_in_force) {
  PortalConnectionInfo info;
  info.address = base_url_in_force;
  Url url;
  std::string ignored;
  // An address that does not parse shows the proxy as "nenhum" instead of failing.
  info.proxy = ParseUrl(base_url_in_force, &url, &ignored) ? DescribeProxy(ReadProxyConfig(), url)
                                                           : "nenhum";
  const std::string in_file = ReadBaseUrl();
  // Set only when the settings file now names an address different from the one in force.
  if (in_file != base_url_in_force) info.next_address = in_file;
  return info;
}

int RunPortalCheckCommand(std::string* out) {
  // Default PortalCheckOptions, so each wait is bounded by 30000 ms.
  const PortalCheckResult result = CheckPortal(ReadBaseUrl(), ReadProxyConfig());
  *out = FormatPortalCheck(result);
  return result.ok ? 0 : 1;
}

}  // namespace velarix
