// A small HTTP proxy of the tests' own on 127.0.0.1, as an office's proxy behaves: it opens
// tunnels (CONNECT) and forwards requests in absolute form ("POST http://host:port/path"),
// keeping its clients' connections when they ask, asks for Basic authentication (407) when it
// has a user, and refuses on demand. Each client connection is served on a thread of its own.
// Every name a request gives reaches 127.0.0.1, as if the proxy's own resolver knew it, except
// the names it is told it cannot find.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/LoopbackSocket.h"

namespace velarix::testing {

class LoopbackProxy {
 public:
  struct Options {
    // With a user, every request without the matching "Proxy-Authorization: Basic" gets a 407
    // asking for Basic; with another auth_scheme, every request gets a 407 asking for that.
    std::string user;
    std::string password;
    std::string auth_scheme = "Basic";
    // Not 0: every request is answered with this status (403, 502...) and a small page, and
    // the connection closed.
    int refuse_status = 0;
    // CONNECT requests are read and the connection closed without an answer.
    bool close_on_connect = false;
    // Names the proxy cannot find: a request for one gets a 502.
    std::set<std::string> unknown_names;
    // Requests in absolute form: the client's connection is closed right after each answer,
    // even one that says it stays open, as a proxy's idle limit would close it.
    bool close_while_idle = false;

    static Options WithUser(std::string user, std::string password, std::string scheme = "Basic") {
      Options options;
      options.user = std::move(user);
      options.password = std::move(password);
      options.auth_scheme = std::move(scheme);
      return options;
    }
    static Options Refusing(int status) {
      Options options;
      options.refuse_status = status;
      return options;
    }
    static Options NotFinding(std::string name) {
      Options options;
      options.unknown_names.insert(std::move(name));
      return options;
    }
    static Options ClosingTunnels() {
      Options options;
      options.close_on_connect = true;
      return options;
    }
  };

  // Listening when constructed. Throws std::runtime_error when it cannot listen.
  LoopbackProxy() : LoopbackProxy(Options()) {}
  explicit LoopbackProxy(Options options);
  ~LoopbackProxy();  // stops every connection and joins
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", with "user:password@" when given.
  std::string Url(const std::string& user = "", const std::string& password = "") const;

  // The head of every request received (request line and header lines, without the empty
  // line), in arrival order.
  std::vector<std::string> Heads() const;
  // Client connections accepted so far.
  int ConnectionCount() const { return connections_.load(); }
  // Tunnels opened so far.
  int TunnelCount() const { return tunnels_.load(); }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };
  class Client;

  void Accept();
  void Serve(SocketHandle socket, std::list<Worker>::iterator worker);
  // Serves one request on client; false when the connection is to end.
  bool ServeRequest(Client& client);
  void Tunnel(Client& client, SocketHandle upstream);
  // Forwards the request (head without the empty line, and body) to upstream and answers the
  // client; false when the client's connection is to end.
  bool Forward(Client& client, SocketHandle upstream, const std::string& head,
               const std::string& body, bool keep_client);
  // 127.0.0.1:port for a host the proxy knows; kNoSocket (and a 502 to the client) otherwise.
  SocketHandle Reach(Client& client, const std::string& host, uint16_t port);

  const Options options_;
  Waker waker_;
  SocketHandle listener_ = kNoSocket;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> tunnels_{0};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::list<Worker> workers_;       // guarded by mutex_
  std::vector<std::string> heads_;  // guarded by mutex_
};

}  // namespace velarix::testing
