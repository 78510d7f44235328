// An in-process portal for the benchmark: an HTTP(S) server on 127.0.0.1 that accepts every
// upload with {"msg":"100"} and keeps nothing of it, so its memory stays the same however many
// files a run sends. It keeps connections alive as common servers do (HTTP/1.1 answers, each
// connection on a thread of its own) unless told to close after every answer, and counts the
// uploads, the connections and the processor time its threads spent serving them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace velarix::bench {

class CountingPortal {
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
  ~CountingPortal();  // stops and joins
  CountingPortal(const CountingPortal&) = delete;
  CountingPortal& operator=(const CountingPortal&) = delete;

  uint16_t port() const { return port_; }
  std::string BaseUrl() const;  // "http://127.0.0.1:<port>/" ("https" with a certificate)

  // Complete requests answered so far.
  uint64_t Uploads() const { return uploads_.load(); }
  // Connections accepted so far, and of those the TLS ones that resumed an earlier session.
  uint64_t Connections() const { return connections_.load(); }
  uint64_t ResumedSessions() const { return resumed_.load(); }
  // Processor time of the serving threads, in seconds, counted as each request is answered.
  double BusySeconds() const { return static_cast<double>(busy_ns_.load()) / 1e9; }

 private:
  void Serve();
  // Serves one connection; its processor time since *cpu_mark goes to BusySeconds as it goes.
  void HandleConnection(int fd, int64_t* cpu_mark);

  Options options_;
  void* tls_context_ = nullptr;  // SSL_CTX*, for https
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd the destructor signals to stop every thread
  uint16_t port_ = 0;
  std::atomic<uint64_t> uploads_{0};
  std::atomic<uint64_t> connections_{0};
  std::atomic<uint64_t> resumed_{0};
  std::atomic<int64_t> busy_ns_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable all_closed_;
  int active_ = 0;  // connection threads still running; guarded by mutex_
};

}  // namespace velarix::bench
