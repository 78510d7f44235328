// An in-process portal for the benchmark: a PortalServer on 127.0.0.1 (http or https) that
// accepts every upload with {"msg":"100"} and keeps nothing of it, so its memory stays the same
// however many files a run sends. It keeps connections alive as common servers do (HTTP/1.1
// answers, each connection on a thread of its own) unless told to close after every answer, and
// counts the uploads, the connections and the processor time its threads spent serving them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "testing/PortalServer.h"

namespace velarix::bench {

class CountingPortal : private testing::PortalHandler {
 public:
  struct Options {
    bool close_after_answer = false;
    std::string certificate_file;  // PEM; with key_file, the portal speaks https
    std::string key_file;
    bool tls12_only = false;  // no TLS 1.3, as with a client or a portal that stops at 1.2
  };

  // Listening when constructed; throws std::runtime_error when it cannot.
  CountingPortal() : CountingPortal(Options()) {}
  explicit CountingPortal(const Options& options);
  ~CountingPortal() override;  // stops and joins
  CountingPortal(const CountingPortal&) = delete;
  CountingPortal& operator=(const CountingPortal&) = delete;

  uint16_t port() const { return server_->port(); }
  std::string BaseUrl() const { return server_->BaseUrl(); }

  // Complete requests answered so far.
  uint64_t Uploads() const { return uploads_.load(); }
  // Connections accepted so far, and of those the TLS ones that resumed an earlier session.
  uint64_t Connections() const { return static_cast<uint64_t>(server_->ConnectionCount()); }
  uint64_t ResumedSessions() const { return static_cast<uint64_t>(server_->ResumedSessions()); }
  // Processor time of the serving threads, in seconds, counted as each request is answered.
  double BusySeconds() const { return static_cast<double>(busy_ns_.load()) / 1e9; }

 private:
  void ConnectionOpened(int connection) override;
  void ConnectionClosed(int connection) override;
  testing::Next OnRequest(const testing::PortalRequest& request,
                          testing::PortalConnection& connection) override;
  // Adds the calling thread's processor time since its last mark to busy_ns_.
  void Account();

  const bool close_after_answer_;
  std::atomic<uint64_t> uploads_{0};
  std::atomic<int64_t> busy_ns_{0};
  // Last: destroyed first, while what its handler's calls use is still there.
  std::unique_ptr<testing::PortalServer> server_;
};

}  // namespace velarix::bench
