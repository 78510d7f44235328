#include "net/ProxyTunnel.h"

#include "net/RequestHead.h"
#include "platform/ByteStream.h"
#include "platform/Text.h"

namespace velarix {

namespace {

// Whether a 407 offers Basic among its schemes; one that names none offers nothing else either.
bool OffersBasic(const HttpAnswer& answer) {
  bool named_any = false;
  for (const auto& [name, value] : answer.headers) {
    if (!EqualsNoCase(name, "Proxy-Authenticate")) continue;
    named_any = true;
    // Each challenge begins with its scheme's name; several may share one header.
    std::string_view rest = value;
    while (!rest.empty()) {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
      if (StartsWithNoCase(rest, "basic") &&
          (rest.size() == 5 || rest[5] == ' ' || rest[5] == ',')) {
        return true;
      }
      const size_t comma = rest.find(',');
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return !named_any;
}

// The schemes a 407 asks for, as the proxy names them: "NTLM, Negotiate".
std::string SchemesAskedFor(const HttpAnswer& answer) {
  std::string schemes;
  for (const auto& [name, value] : answer.headers) {
    if (!EqualsNoCase(name, "Proxy-Authenticate")) continue;
    const std::string scheme = value.substr(0, value.find_first_of(" ,"));
    if (scheme.empty() || schemes.find(scheme) != std::string::npos) continue;
    if (!schemes.empty()) schemes += ", ";
    schemes += scheme;
  }
  return schemes;
}

}  // namespace

ProxyRefusal RefusalOf(const HttpAnswer& answer, bool sent_credentials) {
  if (!answer.has_head) return ProxyRefusal::kBroken;
  if (answer.status >= 200 && answer.status <= 299) return ProxyRefusal::kNone;
  switch (answer.status) {
    case 407:
      if (!OffersBasic(answer)) return ProxyRefusal::kWantsOtherScheme;
      return sent_credentials ? ProxyRefusal::kCredentialsRefused : ProxyRefusal::kWantsCredentials;
    case 403:
      return ProxyRefusal::kForbidden;
    case 502:
    case 503:
    case 504:
      return ProxyRefusal::kTargetUnreachable;
    default:
      return ProxyRefusal::kOtherStatus;
  }
}

std::string RefusalWords(ProxyRefusal refusal, const HttpAnswer& answer) {
  std::string words;
  switch (refusal) {
    case ProxyRefusal::kNone:
      return {};
    case ProxyRefusal::kWantsCredentials:
      words = "o proxy pediu autenticação (escreva usuário e senha na configuração Proxy)";
      break;
    case ProxyRefusal::kCredentialsRefused:
      words = "o proxy recusou o usuário e a senha";
      break;
    case ProxyRefusal::kWantsOtherScheme:
      words = "o proxy pede autenticação " + SchemesAskedFor(answer) +
              ", que o Velarix não faz (só usuário e senha, Basic)";
      break;
    case ProxyRefusal::kForbidden:
      words = "o proxy não deixa este computador chegar ao portal";
      break;
    case ProxyRefusal::kTargetUnreachable:
      words = "o proxy não conseguiu chegar ao portal";
      break;
    case ProxyRefusal::kOtherStatus:
      words = "o proxy recusou o pedido";
      break;
    case ProxyRefusal::kBroken:
      return "o proxy não abriu o túnel para o portal";
  }
  words += " (" + std::to_string(answer.status);
  if (!answer.status_text.empty()) words += " " + answer.status_text;
  return words + ")";
}

bool OpenTunnel(Socket* socket, const Url& url, const ProxyServer& proxy, const HttpLimits& limits,
                int wait_ms, HttpAnswer* answer, ProxyRefusal* refusal, std::string* reason) {
  *answer = HttpAnswer();
  SocketStream stream(socket, wait_ms);
  std::string why;
  if (!stream.Write(HttpConnectHead(url, proxy), &why) ||
      !ReadTunnelAnswer(&stream, limits, answer, &why)) {
    *refusal = ProxyRefusal::kBroken;
    *reason = "o proxy não abriu o túnel para o portal: " + why;
    return false;
  }
  *refusal = RefusalOf(*answer, proxy.has_user);
  if (*refusal != ProxyRefusal::kNone) {
    *reason = RefusalWords(*refusal, *answer);
    return false;
  }
  if (answer->trailing_bytes) {
    *refusal = ProxyRefusal::kBroken;
    *reason = "o proxy mandou dados que o portal não mandou, antes do início do túnel";
    return false;
  }
  return true;
}

}  // namespace velarix
