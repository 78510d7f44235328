// A small HTTP/1.0 client for the portal upload: POSTs with the exact request head the portal
// expects, plain or over TLS, over connections that outlive one upload when the portal allows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpAnswer.h"
#include "net/Proxy.h"
#include "net/Url.h"
#include "platform/Env.h"

namespace velarix {

// Longest wait for the server each time it owes us data (or room to send).
constexpr int kHttpWaitMs = 90000;
// Longest time one whole exchange (request sent, answer read) may take after connecting. The
// per-wait limit alone never ends a server that trickles a byte just inside every wait, and
// that would hold the run, and every folder after it, for good. Ten minutes is far beyond a
// real upload (files of tens of KiB, answers of a few hundred bytes; even 10 MiB passes a
// 256 kbit/s line in under six), and a file cut off here is simply sent again by a later run.
constexpr int kHttpExchangeMs = 10 * 60 * 1000;

// Why an upload did not end in the portal's acceptance. The session tells why a post brought no
// whole answer (kNone once one came, whatever it says); the upload step adds kNotAccepted for a
// whole answer that does not accept the file.
enum class UploadFailure : uint8_t {
  kNone,
  // The URL cannot be used, the name does not resolve, or no connection was made.
  kUnreachable,
  // The server's certificate was refused (see CertificateRefused in TlsStream.h); nothing was
  // sent.
  kCertificateRefused,
  // A wait for the server, or the whole exchange, ran out of time.
  kNoAnswerInTime,
  // The connection failed or ended before any byte of an answer arrived.
  kInterrupted,
  // An answer began but broke off, or broke the framing or the limits; the server sent bytes
  // before the request was complete; or (the upload step's verdict) a whole answer does not
  // accept the file.
  kNotAccepted,
  // The proxy in the way refused the request: it asked for a user and password or refused
  // them (407), would not open the tunnel to an https server (any answer to CONNECT but 2xx,
  // or none), or sent bytes ahead of the tunnel. Nothing reached the server.
  kProxyRefused,
};

struct HttpOptions {
  int wait_ms = kHttpWaitMs;
  int exchange_ms = kHttpExchangeMs;
  HttpLimits limits;
  // Whether a connection may carry another request after this answer (when the answer lets it
  // stay open). Unset: after any answer. A caller that closes after every answer it did not
  // want leaves a second answer that may follow one nothing to be taken for.
  std::function<bool(const HttpAnswer&)> keep_after;
};

class Socket;
class TlsClient;

// What the uploads of one run share: each host's addresses, looked up once (and again only when
// none of them takes a connection); the TLS set-up, made once; and the connections the portal
// let stay open, each carrying one exchange at a time. Several threads may post at once, each
// on a connection of its own. Every connection is closed by Close, or when the session ends.
//
// Through a proxy (SetProxy), only the proxy's name is looked up and every connection is made to
// it: an https request goes through a tunnel the proxy opens (CONNECT), in which the TLS
// handshake checks the server's certificate against the URL's host and the request goes byte for
// byte as it goes without a proxy; an http request goes to the proxy itself, in absolute form.
// Connections are kept, reused and sent again exactly as without a proxy, each kept for one
// proxy and one server.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Posts the body, the concatenation of body_pieces, to url and reads the answer, over an idle
  // connection to the URL's host and port when there is one, otherwise a new one (TLS for
  // https). The pieces are sent as they are, never gathered into one copy of the body. True
  // when a whole answer arrived, whatever its status; false with *reason set otherwise,
  // including when a wait exceeds options.wait_ms or the exchange exceeds options.exchange_ms
  // (measured on Env::Current()->MonotonicMs). Redirections are not followed. *failure (when
  // given) is kNone on true, and on false says which kind of failure it was; a wait that fails
  // after lasting its whole limit counts as running out of time, whatever the socket calls it.
  //
  // A request is sent again only in one case: it went on a kept connection, and that connection
  // failed before any byte of an answer arrived (the write failed, or the read ended or was
  // reset with nothing read) without a wait running out. The server closed it as it was taken;
  // the same bytes go once more on a new connection, whose failure is final. Nothing else is
  // ever sent twice: not on a new connection, not after a time-out, not after an answer that
  // broke off.
  //
  // HTTP/1.x pairs answers with requests only by their order, so bytes the server sends that no
  // request asked for would be taken for the next request's answer. Bytes that arrive before
  // the request's last byte is written (each write of it is preceded by a look) fail the
  // exchange with kNotAccepted; bytes left after a whole answer close the connection (the answer
  // itself counts). Either way, and when a kept connection holds bytes by the time it is wanted
  // again, the session keeps no connection to that server from then on: each later request
  // goes on a new connection, closed after its answer. Bytes that arrive after the last byte is
  // written and before the real answer cannot be told from it.
  //
  // The connection is kept for the next request when the answer lets it stay open
  // (HttpAnswer::keep_alive) and options.keep_after (when set) keeps it, unless reuse is off. A
  // kept connection on which the server has closed by the time it is wanted again is closed and
  // replaced by a new one before a byte is written.
  bool Post(const Url& url, std::string_view content_type, std::span<const std::string> body_pieces,
            const HttpOptions& options, HttpAnswer* answer, std::string* reason,
            UploadFailure* failure = nullptr);

  // The proxy each later request goes through, as config routes its URL. A proxy that cannot be
  // used (ProxyRoute::problem) fails the request with kUnreachable: it never goes straight to
  // the server instead.
  void SetProxy(ProxyConfig config);

  // Whether connections are kept for later requests (they are unless told otherwise). Without
  // reuse every connection is closed once its answer has been read; the requests stay the same,
  // "Connection: keep-alive" included.
  void SetConnectionReuse(bool reuse);

  // Closes every idle connection now, and every connection in use once its exchange ends;
  // later posts open new ones.
  void Close();

  // What the session has done so far, for tests and the benchmark.
  struct Counts {
    int lookups = 0;      // names looked up
    int connections = 0;  // connections made
    int retries = 0;      // requests sent again after a kept connection failed before answering
  };
  Counts counts() const;

 private:
  struct Connection;
  // How one attempt at an exchange ended.
  enum class Attempt : uint8_t {
    kAnswered,           // a whole answer arrived
    kEndedBeforeAnswer,  // the connection failed before any byte of an answer, in time
    kFailed,             // any other failure
  };

  // A connection to url's server, through route's proxy when it has one, that can carry a
  // request now: an idle one when may_reuse and there is one, otherwise a new one (through a
  // new tunnel for https through a proxy).
  std::unique_ptr<Connection> Take(const Url& url, const ProxyRoute& route,
                                   const HttpOptions& options, bool may_reuse, std::string* reason,
                                   UploadFailure* failure);
  // A new connection to host and port, from the addresses looked up before when one of them
  // takes it, otherwise from a new look-up.
  std::unique_ptr<Socket> Dial(const std::string& host, uint16_t port, std::string* reason);
  // One request on connection, which it keeps for the next request or closes.
  // With proxy_may_refuse (an http request through a proxy), an answer that comes before the
  // request is complete is read, and taken as the answer when it is the proxy's 407.
  Attempt Exchange(std::unique_ptr<Connection> connection, std::string_view head,
                   std::span<const std::string> body_pieces, const HttpOptions& options,
                   bool proxy_may_refuse, HttpAnswer* answer, std::string* reason,
                   UploadFailure* failure);
  void GiveBack(std::unique_ptr<Connection> connection);
  // Keeps no connection to server from now on, and closes its idle ones.
  void Distrust(const std::string& server);

  std::mutex resolve_mutex_;  // held across a look-up
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;  // by server
  std::map<std::string, std::vector<SocketAddress>> addresses_;           // by host and port
  std::set<std::string> distrusted_;  // servers that sent bytes no request asked for
  bool reuse_ = true;
  ProxyConfig proxy_;
  Counts counts_;
  uint64_t generation_ = 0;  // rises at each Close: connections of an older one are not kept
  std::unique_ptr<TlsClient> tls_;
};

}  // namespace velarix
