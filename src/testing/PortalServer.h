// The HTTP server under every portal of the tests and the tools (the tests' LoopbackPortal, the
// portal stand-in tools/portal, the benchmark's CountingPortal): it listens on 127.0.0.1, serves
// each connection, plain or TLS, on a thread of its own, cuts what a client sends into requests
// (a head up to the empty line, then as many body bytes as its Content-Length says) and hands
// them, in turn, to a handler, which answers on the connection and says whether it goes on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "testing/LoopbackSocket.h"

namespace velarix::testing {

class ServerTlsContext;

// The value of header `name` in a request head (the lines after the first), without the blanks
// around it; empty when there is none. Names match in any letter case.
std::string HeaderValue(std::string_view head, std::string_view name);

// One request; its views stay valid during the handler's call only.
struct PortalRequest {
  std::string_view raw;       // head, empty line and body, as received
  std::string_view head;      // request line and header lines, without the empty line
  std::string_view body;      // empty in OnHead: the body has not been read yet
  size_t content_length = 0;  // 0 without a Content-Length that reads as a number
  int connection = 0;         // 1 for the first connection accepted, and so on
  int number = 0;             // 1 for the connection's first request, and so on
};

// What a handler can do on the connection of a request. Every wait in it also ends when the
// server stops.
class PortalConnection {
 public:
  virtual ~PortalConnection() = default;
  // Writes all of bytes; false once the client has gone, the connection failed or the server is
  // stopping.
  virtual bool Write(std::string_view bytes) = 0;
  // Ends the connection with a TCP reset (over TLS, without a close_notify) instead of a close.
  virtual void Reset() = 0;
  // Reads and drops whatever the client sends until it closes the connection.
  virtual void WaitForClose() = 0;
};

// What becomes of the connection after a handler's call.
enum class Next : uint8_t {
  kGoOn,   // OnHead: read the body; OnRequest: wait for the connection's next request
  kClose,  // close it
};

// Called on each connection's own thread; several connections call at once.
class PortalHandler {
 public:
  virtual ~PortalHandler() = default;
  // A connection was accepted; before its TLS handshake.
  virtual void ConnectionOpened(int /*connection*/) {}
  // The connection is closed (or was reset), and counts no longer among the open ones.
  virtual void ConnectionClosed(int /*connection*/) {}
  // A request's head has arrived; its body has not been read.
  virtual Next OnHead(const PortalRequest& /*request*/, PortalConnection& /*connection*/) {
    return Next::kGoOn;
  }
  // A whole request. A handler that waits here for something of its own must see that it ends
  // before the server is destroyed.
  virtual Next OnRequest(const PortalRequest& request, PortalConnection& connection) = 0;
};

class PortalServer {
 public:
  struct Options {
    uint16_t port = 0;  // 0: one of the system's choice
    int backlog = 16;
    // Connections accepted beyond this many open ones are closed at once, unserved. 0: no limit.
    int max_connections = 0;
    // A connection that stays silent this long before a request's first byte is closed. -1: no
    // limit.
    int idle_ms = -1;
    // A connection that stays silent this long in the middle of a request is closed. -1: no limit.
    int stall_ms = -1;
    // A head that has not ended within this many bytes closes the connection. 0: no limit.
    size_t max_head_bytes = 0;
    // PEM files: with both, the server speaks https.
    std::string certificate_file;
    std::string key_file;
    bool max_tls12 = false;  // https at TLS 1.2 at most
  };

  // Listening when constructed. handler must outlive the server. Throws std::runtime_error when
  // it cannot listen or load the certificate.
  PortalServer(PortalHandler* handler, const Options& options);
  // Stops: ends every wait of its own, and joins every thread once the handler's calls return.
  ~PortalServer();
  PortalServer(const PortalServer&) = delete;
  PortalServer& operator=(const PortalServer&) = delete;

  uint16_t port() const { return port_; }
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>/" ("https://" with a certificate)

  // Connections served so far, including those that sent no complete request.
  int ConnectionCount() const { return connections_.load(); }
  // Connections accepted and not yet closed.
  int OpenConnections() const { return open_.load(); }
  // TLS connections that resumed a session this server gave out before.
  int ResumedSessions() const { return resumed_.load(); }

 private:
  class Connection;
  struct Worker {
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };

  void Accept();
  void Serve(SocketHandle socket, int number, std::list<Worker>::iterator worker);
  // Reads one request from connection and hands it over; false when the connection is to end.
  bool ServeRequest(Connection& connection, int number, int request);

  PortalHandler* const handler_;
  const Options options_;
  std::unique_ptr<ServerTlsContext> tls_;
  Waker waker_;  // the destructor wakes every wait with it
  SocketHandle listener_ = kNoSocket;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::atomic<int> resumed_{0};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::list<Worker> workers_;  // guarded by mutex_; the finished ones are joined as others come
};

}  // namespace velarix::testing
