#include "net/HttpSession.h"

#include <memory>
#include <utility>

#include "net/ProxyTunnel.h"
#include "net/RequestHead.h"
#include "platform/ByteStream.h"
#include "platform/Env.h"
#include "platform/TlsStream.h"

namespace velarix {

namespace {

// Caps every wait on the socket by the time left to the whole exchange, so that the bound
// holds for plain and TLS streams alike. Large sends go in pieces so that the bound is looked
// at again between them. It also notes whether a failure was a wait running out: a call that
// fails after lasting its whole wait, or a call refused because the exchange's time is up.
class DeadlineSocket : public Socket {
 public:
  explicit DeadlineSocket(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

  // Starts the bound of one exchange (the TLS handshake belongs to the first exchange on a
  // connection), and forgets how the last one went.
  void Begin(int exchange_ms) {
    exchange_ms_ = exchange_ms;
    deadline_ = Env::Current()->MonotonicMs() + exchange_ms;
    timed_out_ = false;
  }

  bool SendAll(const char* data, size_t n, int timeout_ms, std::string* reason) override {
    constexpr size_t kPiece = 16384;
    while (n > 0) {
      int wait = Wait(timeout_ms, reason);
      if (wait < 0) return false;
      size_t piece = n < kPiece ? n : kPiece;
      const int64_t began = Env::Current()->MonotonicMs();
      if (!socket_->SendAll(data, piece, wait, reason)) {
        NoteFailure(began, wait);
        return false;
      }
      data += piece;
      n -= piece;
    }
    return true;
  }

  int64_t Receive(char* buffer, size_t n, int timeout_ms, std::string* reason) override {
    // Taking what already waits is no wait on the server: it neither counts against the
    // exchange nor runs out of time.
    if (timeout_ms == 0) return socket_->Receive(buffer, n, 0, reason);
    int wait = Wait(timeout_ms, reason);
    if (wait < 0) return -1;
    const int64_t began = Env::Current()->MonotonicMs();
    int64_t got = socket_->Receive(buffer, n, wait, reason);
    if (got < 0) NoteFailure(began, wait);
    return got;
  }

  bool HasInput() override { return socket_->HasInput(); }

  // Whether the exchange failed because a wait or the whole exchange ran out of time.
  bool TimedOut() const { return timed_out_; }

 private:
  // The wait to use now, or -1 with *reason set when the exchange has run out of time.
  int Wait(int timeout_ms, std::string* reason) {
    int64_t left = deadline_ - Env::Current()->MonotonicMs();
    if (left <= 0) {
      *reason = "o servidor levou mais de " + std::to_string(exchange_ms_ / 1000) +
                " s para receber o pedido e responder";
      timed_out_ = true;
      return -1;
    }
    return left < timeout_ms ? static_cast<int>(left) : timeout_ms;
  }

  // The clock is read in whole milliseconds at both ends, so a wait that ran its full course
  // may measure one millisecond short.
  void NoteFailure(int64_t began, int wait) {
    if (Env::Current()->MonotonicMs() - began >= wait - 1) timed_out_ = true;
  }

  std::unique_ptr<Socket> socket_;
  int exchange_ms_ = 0;
  int64_t deadline_ = 0;
  bool timed_out_ = false;
};

// Counts the bytes read through it, to tell an answer that broke off from none at all.
class CountingStream : public ByteStream {
 public:
  explicit CountingStream(ByteStream* stream) : stream_(stream) {}
  bool Write(std::string_view data, std::string* reason) override {
    return stream_->Write(data, reason);
  }
  int64_t Read(char* buffer, size_t n, std::string* reason) override {
    int64_t got = stream_->Read(buffer, n, reason);
    if (got > 0) bytes_read_ += static_cast<uint64_t>(got);
    return got;
  }
  StreamInput Waiting() override { return stream_->Waiting(); }
  uint64_t bytes_read() const { return bytes_read_; }

 private:
  ByteStream* stream_;
  uint64_t bytes_read_ = 0;
};

}  // namespace

// One connection to one server: the socket under the exchange's bound, and the stream over it.
struct HttpSession::Connection {
  std::string server;  // scheme, host and port
  uint64_t generation = 0;
  bool kept = false;  // it carried an exchange before the one in progress
  std::unique_ptr<DeadlineSocket> socket;
  std::unique_ptr<ByteStream> stream;
};

namespace {

// The key of a server's kept connections: scheme, host and port, and the proxy they go through
// with its credentials, since a tunnel or a proxy's connection serves those alone.
std::string ServerOf(const Url& url, const ProxyRoute& route) {
  std::string server = url.scheme + "://" + url.host + ":" + std::to_string(url.port);
  if (route.server.has_value()) {
    const ProxyServer& proxy = *route.server;
    server += " via " + proxy.host + ":" + std::to_string(proxy.port);
    if (proxy.has_user) server += " " + proxy.user + ":" + proxy.password;
  }
  return server;
}

}  // namespace

HttpSession::HttpSession() = default;
HttpSession::~HttpSession() = default;

HttpSession::Counts HttpSession::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

void HttpSession::Close() {
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(idle_);
    ++generation_;
  }
}  // closed here, outside the lock

std::unique_ptr<Socket> HttpSession::Dial(const std::string& host, uint16_t port,
                                          std::string* reason) {
  Env* env = Env::Current();
  const std::string key = host + " " + std::to_string(port);
  std::vector<SocketAddress> addresses;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = addresses_.find(key);
    if (known != addresses_.end()) addresses = known->second;
  }
  // Addresses looked up earlier in the run are tried first; when none of them takes the
  // connection, the server may have moved, so the name is looked up again.
  for (bool fresh = addresses.empty();; fresh = true) {
    if (fresh) {
      // One look-up at a time: the threads that find no addresses at the start of a run wait
      // for the first one's instead of each asking the resolver.
      std::lock_guard<std::mutex> resolving(resolve_mutex_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto known = addresses_.find(key);
        if (known != addresses_.end() && known->second != addresses) {
          addresses = known->second;  // looked up meanwhile by another thread
          fresh = false;
        }
      }
      if (fresh) {
        addresses = env->Resolve(host, port, reason);
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_.lookups;
        if (addresses.empty()) {
          addresses_.erase(key);
          return nullptr;
        }
        addresses_[key] = addresses;
      }
    }
    for (const SocketAddress& address : addresses) {
      if (std::unique_ptr<Socket> socket = env->Connect(address, reason)) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_.connections;
        return socket;
      }
    }
    if (fresh) return nullptr;
  }
}

void HttpSession::SetProxy(ProxyConfig config) {
  std::lock_guard<std::mutex> lock(mutex_);
  proxy_ = std::move(config);
}

void HttpSession::SetConnectionReuse(bool reuse) {
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> closing;
  std::lock_guard<std::mutex> lock(mutex_);
  reuse_ = reuse;
  if (!reuse) closing.swap(idle_);
}  // closed here, outside the lock

void HttpSession::Distrust(const std::string& server) {
  std::vector<std::unique_ptr<Connection>> closing;
  std::lock_guard<std::mutex> lock(mutex_);
  distrusted_.insert(server);
  auto found = idle_.find(server);
  if (found != idle_.end()) {
    closing.swap(found->second);
    idle_.erase(found);
  }
}  // closed here, outside the lock

std::unique_ptr<HttpSession::Connection> HttpSession::Take(const Url& url, const ProxyRoute& route,
                                                           const HttpOptions& options,
                                                           bool may_reuse, std::string* reason,
                                                           UploadFailure* failure) {
  const std::string server = ServerOf(url, route);
  uint64_t generation;
  for (;;) {
    std::unique_ptr<Connection> idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      generation = generation_;
      if (!may_reuse) break;
      auto found = idle_.find(server);
      if (found == idle_.end() || found->second.empty()) break;
      idle = std::move(found->second.back());
      found->second.pop_back();
    }
    idle->socket->Begin(options.exchange_ms);
    // Anything waiting on an idle connection is the server's close, or bytes no request asked
    // for: it cannot carry a request, and a new one takes its place. Bytes also say the server
    // answers more than it is asked, so none of its connections is trusted to be kept again.
    switch (idle->stream->Waiting()) {
      case StreamInput::kNone:
        return idle;
      case StreamInput::kBytes:
        Distrust(server);
        break;
      case StreamInput::kClosed:
        break;
    }
  }

  const ProxyServer* proxy = route.server.has_value() ? &*route.server : nullptr;
  std::unique_ptr<Socket> socket =
      proxy != nullptr ? Dial(proxy->host, proxy->port, reason) : Dial(url.host, url.port, reason);
  if (socket == nullptr) {
    if (proxy != nullptr) *reason = "proxy " + proxy->Display() + ": " + *reason;
    *failure = UploadFailure::kUnreachable;
    return nullptr;
  }
  auto connection = std::make_unique<Connection>();
  connection->server = server;
  connection->generation = generation;
  connection->socket = std::make_unique<DeadlineSocket>(std::move(socket));
  // A new connection's bound starts once it is made, so its TLS handshake counts as part of the
  // exchange, as it always has.
  connection->socket->Begin(options.exchange_ms);
  if (proxy != nullptr && url.scheme == "https") {
    HttpAnswer answer;
    ProxyRefusal refusal;
    if (!OpenTunnel(connection->socket.get(), url, *proxy, options.limits, options.wait_ms, &answer,
                    &refusal, reason)) {
      *failure = connection->socket->TimedOut() ? UploadFailure::kNoAnswerInTime
                                                : UploadFailure::kProxyRefused;
      return nullptr;
    }
  }
  if (url.scheme == "https") {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tls_ == nullptr) tls_ = std::make_unique<TlsClient>();
    }
    connection->stream =
        tls_->Start(connection->socket.get(), url.host, url.port, options.wait_ms, reason);
    if (connection->stream == nullptr) {
      *failure = connection->socket->TimedOut() ? UploadFailure::kNoAnswerInTime
                 : CertificateRefused(*reason)  ? UploadFailure::kCertificateRefused
                                                : UploadFailure::kInterrupted;
      return nullptr;
    }
  } else {
    connection->stream = std::make_unique<SocketStream>(connection->socket.get(), options.wait_ms);
  }
  return connection;
}

void HttpSession::GiveBack(std::unique_ptr<Connection> connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed on the way out of the lock when the session closed meanwhile, keeps nothing, or no
  // longer trusts the server.
  if (connection->generation != generation_ || !reuse_ ||
      distrusted_.count(connection->server) != 0) {
    return;
  }
  connection->kept = true;
  idle_[connection->server].push_back(std::move(connection));
}

HttpSession::Attempt HttpSession::Exchange(std::unique_ptr<Connection> connection,
                                           std::string_view head,
                                           std::span<const std::string> body_pieces,
                                           const HttpOptions& options, bool proxy_may_refuse,
                                           HttpAnswer* answer, std::string* reason,
                                           UploadFailure* failure) {
  DeadlineSocket& socket = *connection->socket;
  ByteStream& stream = *connection->stream;
  const auto failed = [&](UploadFailure kind) {
    *failure = socket.TimedOut() ? UploadFailure::kNoAnswerInTime : kind;
    return Attempt::kFailed;
  };
  // Nothing of an answer came: the caller may try again on a new connection, unless a wait ran
  // out (the server may be working on the request).
  const auto ended = [&] {
    if (socket.TimedOut()) return failed(UploadFailure::kNoAnswerInTime);
    *failure = UploadFailure::kInterrupted;
    return Attempt::kEndedBeforeAnswer;
  };
  // An answer to a request not yet complete answers something else: a late second answer to an
  // earlier request, a proxy's page. Whatever follows it on this connection cannot be paired
  // with a request either.
  const auto stray = [&] {
    // A proxy refuses an http request it will not carry as soon as it has read the head (a 407
    // that asks for a user and password), and may close right after: that answer is read and
    // judged, on a connection kept no more.
    if (proxy_may_refuse) {
      std::string ignored;
      HttpAnswer early_answer;
      if (ReadHttpAnswer(&stream, options.limits, &early_answer, &ignored) &&
          early_answer.status == 407) {
        *answer = std::move(early_answer);
        return Attempt::kAnswered;
      }
    }
    *reason = "o servidor mandou dados antes de receber o pedido inteiro";
    Distrust(connection->server);
    return failed(UploadFailure::kNotAccepted);
  };

  // The head and the small pieces go out together, as one write, the way a small body always
  // has; a large piece (a file's bytes) is written from where it lies. No write is larger than
  // kGather, so that what the server sends meanwhile is looked at often.
  constexpr size_t kGather = 64 * 1024;
  // A kept connection was looked at as it was taken.
  bool look = !connection->kept;
  StreamInput early = StreamInput::kNone;
  const auto send = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      if (look && (early = stream.Waiting()) != StreamInput::kNone) return false;
      look = true;
      const size_t n = bytes.size() < kGather ? bytes.size() : kGather;
      if (!stream.Write(bytes.substr(0, n), reason)) return false;
      bytes.remove_prefix(n);
    }
    return true;
  };
  std::string gathered(head);
  bool sent = true;
  for (const std::string& piece : body_pieces) {
    if (gathered.size() + piece.size() <= kGather) {
      gathered += piece;
      continue;
    }
    if (!(sent = send(gathered))) break;
    gathered.clear();
    if (piece.size() <= kGather) {
      gathered = piece;
    } else if (!(sent = send(piece))) {
      break;
    }
  }
  if (sent) sent = send(gathered);
  if (!sent) {
    if (early == StreamInput::kClosed) {
      *reason = "o servidor fechou a conexão antes de receber o pedido inteiro";
      return ended();
    }
    // A write that failed may have failed because the server answered early and left.
    if (early == StreamInput::kBytes ||
        (!socket.TimedOut() && stream.Waiting() == StreamInput::kBytes)) {
      return stray();
    }
    return ended();
  }

  CountingStream counted(&stream);
  if (!ReadHttpAnswer(&counted, options.limits, answer, reason)) {
    return counted.bytes_read() > 0 ? failed(UploadFailure::kNotAccepted) : ended();
  }
  // Bytes behind a whole answer answer nothing that was asked (the answer itself counts). Those
  // read along with it are known; on a connection that could be kept, what waits is looked at
  // too.
  bool keep = answer->keep_alive && (!options.keep_after || options.keep_after(*answer));
  if (answer->trailing_bytes) {
    Distrust(connection->server);
  } else if (keep) {
    const StreamInput after = stream.Waiting();
    if (after == StreamInput::kBytes) Distrust(connection->server);
    keep = after == StreamInput::kNone;
  }
  if (keep) GiveBack(std::move(connection));
  return Attempt::kAnswered;
}

bool HttpSession::Post(const Url& url, std::string_view content_type,
                       std::span<const std::string> body_pieces, const HttpOptions& options,
                       HttpAnswer* answer, std::string* reason, UploadFailure* failure) {
  UploadFailure ignored;
  UploadFailure& why = failure != nullptr ? *failure : ignored;
  why = UploadFailure::kNone;
  size_t content_length = 0;
  for (const std::string& piece : body_pieces) content_length += piece.size();
  ProxyRoute route;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    route = proxy_.For(url);
  }
  if (!route.problem.empty()) {
    *reason = "o proxy não pode ser usado: " + route.problem;
    why = UploadFailure::kUnreachable;
    return false;
  }
  // An http request through a proxy goes to the proxy itself, which answers for itself too:
  // only a 407 is known to be the proxy's own answer (no server sends it), and that alone is
  // taken for the proxy's refusal. Other statuses may be the server's (a portal behind its own
  // front end answers 403 or 502 too), and their bodies are judged as the server's, as without
  // a proxy.
  const bool through_proxy = route.server.has_value() && url.scheme == "http";
  const std::string head =
      HttpRequestHead(url, content_type, content_length, through_proxy ? &*route.server : nullptr);
  HttpOptions exchange_options = options;
  if (through_proxy) {
    exchange_options.keep_after = [&options](const HttpAnswer& answer) {
      return answer.status != 407 && (!options.keep_after || options.keep_after(answer));
    };
  }

  // A kept connection that fails before any byte of an answer was most likely closed by the
  // server as it was taken (an idle limit running out just then), which says nothing about the
  // request: it goes once more, on a new connection, as mature clients do.
  for (bool may_reuse = true;; may_reuse = false) {
    std::unique_ptr<Connection> connection = Take(url, route, options, may_reuse, reason, &why);
    if (connection == nullptr) return false;
    const bool kept = connection->kept;
    switch (Exchange(std::move(connection), head, body_pieces, exchange_options, through_proxy,
                     answer, reason, &why)) {
      case Attempt::kAnswered:
        if (through_proxy && answer->status == 407) {
          *reason = RefusalWords(RefusalOf(*answer, route.server->has_user), *answer);
          why = UploadFailure::kProxyRefused;
          return false;
        }
        why = UploadFailure::kNone;
        return true;
      case Attempt::kFailed:
        return false;
      case Attempt::kEndedBeforeAnswer:
        if (!kept) return false;
        break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.retries;
  }
}

}  // namespace velarix
