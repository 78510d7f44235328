#include "CountingPortal.h"

#include <time.h>

namespace velarix::bench {

namespace {

constexpr char kAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n";
constexpr char kAnswerBody[] = "{\"msg\":\"100\"}";
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr int kStallMs = 10000;  // a client that stops halfway must not hang the benchmark

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Each connection has a thread of its own: its processor time not yet counted began here.
thread_local int64_t cpu_mark = 0;

testing::PortalServer::Options ServerOptions(const CountingPortal::Options& options) {
  testing::PortalServer::Options server;
  server.backlog = 128;
  server.stall_ms = kStallMs;
  server.max_head_bytes = kMaxHeadBytes;
  server.certificate_file = options.certificate_file;
  server.key_file = options.key_file;
  server.max_tls12 = options.tls12_only;
  return server;
}

}  // namespace

CountingPortal::CountingPortal(const Options& options)
    : close_after_answer_(options.close_after_answer),
      server_(std::make_unique<testing::PortalServer>(static_cast<testing::PortalHandler*>(this),
                                                      ServerOptions(options))) {}

CountingPortal::~CountingPortal() { server_.reset(); }

void CountingPortal::Account() {
  int64_t now = ThreadCpuNs();
  busy_ns_ += now - cpu_mark;
  cpu_mark = now;
}

void CountingPortal::ConnectionOpened(int) { cpu_mark = ThreadCpuNs(); }

// The connection's end (the TLS shutdown, the close) is the portal's work too.
void CountingPortal::ConnectionClosed(int) { Account(); }

testing::Next CountingPortal::OnRequest(const testing::PortalRequest&,
                                        testing::PortalConnection& connection) {
  std::string answer = kAnswer;
  answer += close_after_answer_ ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  answer += kAnswerBody;
  const bool sent = connection.Write(answer);
  if (sent) ++uploads_;
  Account();
  return sent && !close_after_answer_ ? testing::Next::kGoOn : testing::Next::kClose;
}

}  // namespace velarix::bench
