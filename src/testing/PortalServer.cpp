#include "testing/PortalServer.h"

#include <charconv>
#include <stdexcept>

#include "platform/Text.h"
#include "testing/LoopbackTls.h"

namespace velarix::testing {

namespace {

// A safety net under the waits, which watch the server's waker: a blocking TLS handshake, or a
// TLS record a client stopped sending halfway, gives up after this long.
constexpr int kBlockingIoMs = 10000;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The first line, the request line, is skipped. A later line matches when it starts with name,
// compared case-insensitively, followed at once by a colon. For example, a line "Content-Length:
// 12 " gives "12", while "Content-Length : 12" or a missing header gives an empty string.
std::string HeaderValue(std::string_view head, std::string_view name) {
  size_t pos = head.find("\r\n");
  // The loop stops when the last CRLF ends the head, so no empty trailing line is examined.
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    // The head ends before the blank line, so its last line has no CRLF and runs to the end.
    std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
      while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
      return std::string(value);
    }
    pos = end;
  }
  return {};
}

// One accepted connection, plain or TLS. Every wait also watches the server's waker, so a client
// that stalls never keeps the destructor waiting.
class PortalServer::Connection final : public PortalConnection {
 public:
  Connection(SocketHandle socket, const Waker& waker) : socket_(socket), waker_(waker) {
    SetIoTimeout(socket_, kBlockingIoMs);
    SetNoDelay(socket_);
  }
  ~Connection() override {
    // The session is destroyed first, so its close_notify still goes out over an open socket.
    session_.reset();
    CloseSocket(socket_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False when the TLS handshake failed.
  bool Handshake(ServerTlsContext* tls) {
    if (tls == nullptr) return true;
    session_ = tls->Accept(socket_);
    failed_ = session_ == nullptr;
    return !failed_;
  }

  bool failed() const { return failed_; }
  bool resumed() const { return session_ != nullptr && session_->Resumed(); }

  // What the client sent that no request has taken yet.
  std::string buffer;

  // Reads more of what the client sends into buffer, waiting at most wait_ms (-1: no limit);
  // false when it closed, failed or stayed silent, or the server is stopping.
  bool Fill(int wait_ms) {
    // Up to 64 KiB is read per call, and whatever arrives is appended to buffer in one step.
    char block[65536];
    int64_t got = Read(block, sizeof block, wait_ms);
    if (got <= 0) return false;
    buffer.append(block, static_cast<size_t>(got));
    return true;
  }

  bool Write(std::string_view data) override {
    while (!data.empty() && !failed_) {
      // The wait has no time limit but still ends, returning false, once the server is woken.
      if (!WaitFor(true, -1)) return false;
      int64_t sent = session_ != nullptr ? session_->Write(data.data(), data.size())
                                         : SendSome(socket_, data.data(), data.size());
      if (sent < 0) {
        // A failed plain send leaves failed_ false, so later reads may still drain the socket. A
        // failed TLS write marks the whole connection as failed.
        failed_ = session_ != nullptr;
        return false;
      }
      // Partial sends loop; for example, 100 bytes sent out of 300 leaves 200 for the next round.
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return !failed_;
  }

  void Reset() override {
    if (session_ != nullptr) session_->Abandon();
    session_.reset();
    // The socket is reset without a close_notify. socket_ then becomes kNoSocket, so the
    // destructor's CloseSocket does nothing, and failed_ stops further reads and writes.
    ResetConnection(socket_);
    socket_ = kNoSocket;
    failed_ = true;
  }

  void WaitForClose() override {
    char block[4096];
    // Reads are discarded until the client closes, the connection fails or the server is woken.
    while (Read(block, sizeof block, -1) > 0) {
    }
  }

 private:
  // Bytes read, 0 at the end, -1 when woken, silent too long or on failure.
  int64_t Read(char* data, size_t n, int wait_ms) {
    if (failed_) return -1;
    // Bytes already decrypted by the TLS session do not make the socket readable, so the wait is
    // skipped while they are pending.
    if (session_ == nullptr || !session_->Pending()) {
      if (!WaitFor(false, wait_ms)) return -1;
    }
    int64_t got = session_ != nullptr ? session_->Read(data, n) : ReceiveSome(socket_, data, n);
    // A 0, the peer's end, leaves failed_ unset; only errors mark the connection.
    if (got < 0) failed_ = true;
    return got;
  }

  bool WaitFor(bool for_writing, int wait_ms) {
    return WaitReady(socket_, for_writing, waker_.handle(), wait_ms) == 1;
  }

  SocketHandle socket_;
  const Waker& waker_;
  std::unique_ptr<ServerTlsSession> session_;
  bool failed_ = false;
};

PortalServer::PortalServer(PortalHandler* handler, const Options& options)
    : handler_(handler), options_(options) {
  // Either file name turns TLS on, and Load throws if the pair cannot be used.
  if (!options_.certificate_file.empty() || !options_.key_file.empty()) {
    tls_ = ServerTlsContext::Load(options_.certificate_file, options_.key_file, options_.max_tls12);
  }
  if (waker_.handle() == kNoSocket) throw std::runtime_error("cannot make a waker");
  port_ = options_.port;
  // An options_.port of 0 lets the system choose; port_ then holds the chosen port for BaseUrl.
  listener_ = ListenOnLoopback(&port_, options_.backlog);
  if (listener_ == kNoSocket) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " +
                             LastSocketError());
  }
  // The acceptor starts last, once every member it uses is ready.
  accept_thread_ = std::thread([this] { Accept(); });
}

PortalServer::~PortalServer() {
  // Waking makes the acceptor's wait return -1 so it exits. The same waker ends every worker's
  // pending wait.
  waker_.Wake();
  accept_thread_.join();
  // A worker marks itself done in its node: the list moves, its nodes stay where they are.
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  // Joining outside the lock lets workers still take mutex_ to mark themselves done.
  for (Worker& worker : workers) worker.thread.join();
  CloseSocket(listener_);
}

std::string PortalServer::BaseUrl() const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         "/";
}

void PortalServer::Accept() {
  for (;;) {
    // Anything but 1, whether woken or a poll failure, ends accepting.
    if (WaitReady(listener_, false, waker_.handle(), -1) != 1) return;
    SocketHandle socket = AcceptConnection(listener_);
    if (socket == kNoSocket) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Finished workers are joined and dropped at each accepted connection, so finished threads do
    // not pile up.
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers_.erase(it);
    }
    // With max_connections 2 and two clients open, a third is closed unserved, and connections_ is
    // not advanced for it.
    if (options_.max_connections > 0 && open_.load() >= options_.max_connections) {
      CloseSocket(socket);
      continue;
    }
    const int number = ++connections_;
    ++open_;
    // The node is made before its thread starts, so the thread gets a valid iterator. std::list
    // keeps it valid while other nodes are added or erased.
    auto worker = workers_.emplace(workers_.end());
    worker->thread = std::thread([this, socket, number, worker] { Serve(socket, number, worker); });
  }
}

void PortalServer::Serve(SocketHandle socket, int number, std::list<Worker>::iterator worker) {
  handler_->ConnectionOpened(number);
  {
    Connection connection(socket, waker_);
    if (connection.Handshake(tls_.get())) {
      if (connection.resumed()) ++resumed_;
      // Requests are numbered from 1 on each connection, and serving stops at the first false.
      for (int request = 1; ServeRequest(connection, number, request); ++request) {
      }
    }
  }
  // The Connection's scope has ended, so the socket is already closed when the slot is freed and
  // ConnectionClosed is called.
  --open_;
  handler_->ConnectionClosed(number);
  std::lock_guard<std::mutex> lock(mutex_);
  // done is set last, under the lock, so the acceptor only joins a thread that has nothing left to
  // do but return.
  worker->done = true;
}

bool PortalServer::ServeRequest(Connection& connection, int number, int request_number) {
  std::string& buffer = connection.buffer;
  size_t head_end = std::string::npos;
  for (size_t searched = 0;;) {
    head_end = buffer.find("\r\n\r\n", searched);
    if (head_end != std::string::npos) break;
    // A head that passes max_head_bytes without its end closes the connection; 0 means no limit.
    if (options_.max_head_bytes != 0 && buffer.size() > options_.max_head_bytes) return false;
    // The next search starts 3 bytes before the old end, so a CRLFCRLF split across two reads is
    // still found. For example, with 10 bytes held, it starts at 7.
    searched = buffer.size() < 3 ? 0 : buffer.size() - 3;
    // An empty buffer means waiting between requests, bounded by idle_ms; otherwise the client is
    // partway through a head, bounded by stall_ms.
    if (!connection.Fill(buffer.empty() ? options_.idle_ms : options_.stall_ms)) return false;
  }
  const size_t body_start = head_end + 4;

  PortalRequest request;
  request.connection = number;
  request.number = request_number;
  // The views point into buffer, so they are set again after the body is read, since appending may
  // move its bytes.
  const auto point_into_buffer = [&](size_t body_length) {
    request.raw = std::string_view(buffer).substr(0, body_start + body_length);
    request.head = request.raw.substr(0, head_end);
    request.body = request.raw.substr(body_start);
  };
  point_into_buffer(0);
  std::string length = HeaderValue(request.head, "Content-Length");
  // A missing or malformed Content-Length leaves content_length as it was.
  std::from_chars(length.data(), length.data() + length.size(), request.content_length);
  // OnHead sees the head with an empty body, so a handler can answer or end the connection before
  // the body is read.
  if (handler_->OnHead(request, connection) == Next::kClose || connection.failed()) return false;

  // For example, with content_length 20 and 12 body bytes held, filling goes on until at least 20
  // are there. Extra bytes of a following request stay in buffer.
  while (buffer.size() - body_start < request.content_length) {
    if (!connection.Fill(options_.stall_ms)) return false;
  }
  point_into_buffer(request.content_length);
  Next next = handler_->OnRequest(request, connection);
  // Only this request's bytes are dropped, so a following request already received starts at
  // position 0 on the next call.
  buffer.erase(0, body_start + request.content_length);
  return next == Next::kGoOn && !connection.failed();
}

}  // namespace velarix::testing
