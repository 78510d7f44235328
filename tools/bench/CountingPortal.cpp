#include "CountingPortal.h"
#include "platform/Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace velarix::bench {

namespace {

constexpr char kAnswerHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n";
constexpr char kAnswerBody[] = "{\"msg\":\"100\"}";
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr int kStallMs = 10000;  // a client that stops halfway must not hang the benchmark

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The Content-Length of a request head, or -1 when it has none that can be read.
int64_t ContentLength(std::string_view head) {
  constexpr std::string_view kName = "\r\ncontent-length:";
  for (size_t pos = head.find("\r\n"); pos != std::string_view::npos;
       pos = head.find("\r\n", pos + 2)) {
    std::string_view rest = head.substr(pos);
    if (rest.size() < kName.size()) break;
    if (!StartsWithNoCase(rest, kName)) continue;
    rest.remove_prefix(kName.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    int64_t n = -1;
    std::from_chars(rest.data(), rest.data() + rest.size(), n);
    return n;
  }
  return -1;
}

// One accepted connection, plain or TLS; every wait also watches the portal's stop signal.
class Stream {
 public:
  Stream(int fd, int wake_fd, SSL_CTX* tls) : fd_(fd), wake_fd_(wake_fd) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (tls == nullptr) return;
    ssl_ = SSL_new(tls);
    SSL_set_fd(ssl_, fd_);
    for (;;) {
      int rc = SSL_accept(ssl_);
      if (rc == 1) break;
      int error = SSL_get_error(ssl_, rc);
      ERR_clear_error();
      if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
          !Wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kStallMs)) {
        failed_ = true;
        break;
      }
    }
  }
  ~Stream() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    close(fd_);
  }
  bool failed() const { return failed_; }
  bool resumed() const { return ssl_ != nullptr && SSL_session_reused(ssl_) == 1; }

  // Bytes read, 0 at the end, -1 on failure, silence past wait_ms or the stop signal.
  ssize_t Read(char* buffer, size_t n, int wait_ms) {
    for (;;) {
      if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
        if (!Wait(POLLIN, wait_ms)) return -1;
      }
      if (ssl_ == nullptr) {
        ssize_t got = recv(fd_, buffer, n, MSG_DONTWAIT);
        if (got >= 0) return got;
        if (errno == EINTR || errno == EAGAIN) continue;
        return -1;
      }
      int got = SSL_read(ssl_, buffer, static_cast<int>(n));
      if (got > 0) return got;
      int error = SSL_get_error(ssl_, got);
      ERR_clear_error();
      if (error == SSL_ERROR_WANT_READ) continue;
      return error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL ? 0 : -1;
    }
  }

  bool Write(std::string_view data) {
    while (!data.empty()) {
      if (ssl_ != nullptr) {
        int sent = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        if (sent <= 0) {
          int error = SSL_get_error(ssl_, sent);
          ERR_clear_error();
          if (error != SSL_ERROR_WANT_WRITE || !Wait(POLLOUT, kStallMs)) return false;
          continue;
        }
        data.remove_prefix(static_cast<size_t>(sent));
        continue;
      }
      ssize_t sent = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno == EAGAIN && Wait(POLLOUT, kStallMs)) continue;
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

 private:
  bool Wait(short events, int wait_ms) {
    pollfd fds[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      int ready = poll(fds, 2, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && fds[1].revents == 0;
    }
  }

  int fd_;
  int wake_fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

}  // namespace

CountingPortal::CountingPortal(const Options& options) : options_(options) {
  if (!options_.certificate_file.empty()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    tls_context_ = context;
    if (context == nullptr ||
        SSL_CTX_use_certificate_chain_file(context, options_.certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, options_.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("portal: cannot load " + options_.certificate_file);
    }
    if (options_.tls12_only) SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (listen_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error("portal: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 128) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("portal: cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

CountingPortal::~CountingPortal() {
  uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) {
    // Nothing else would stop the thread; closing the listener makes poll report it.
    shutdown(listen_fd_, SHUT_RDWR);
  }
  if (thread_.joinable()) thread_.join();
  std::unique_lock<std::mutex> lock(mutex_);
  all_closed_.wait(lock, [this] { return active_ == 0; });
  close(listen_fd_);
  close(wake_fd_);
  if (tls_context_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string CountingPortal::BaseUrl() const {
  return std::string(tls_context_ != nullptr ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_) + "/";
}

void CountingPortal::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++active_;
    }
    std::thread([this, fd] {
      // The connection's end (the TLS shutdown, the close) is the portal's work too.
      int64_t cpu_mark = ThreadCpuNs();
      HandleConnection(fd, &cpu_mark);
      busy_ns_ += ThreadCpuNs() - cpu_mark;
      std::lock_guard<std::mutex> lock(mutex_);
      if (--active_ == 0) all_closed_.notify_all();
    }).detach();
  }
}

void CountingPortal::HandleConnection(int fd, int64_t* cpu_mark) {
  auto account = [&] {
    int64_t now = ThreadCpuNs();
    busy_ns_ += now - *cpu_mark;
    *cpu_mark = now;
  };
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Stream stream(fd, wake_fd_, static_cast<SSL_CTX*>(tls_context_));
  if (stream.failed()) return account();
  if (stream.resumed()) ++resumed_;
  std::string buffer;
  char block[64 * 1024];
  for (;;) {
    // The next request: the head, then as many body bytes as it announces. Bytes of a request
    // sent behind it stay in the buffer for the next turn.
    size_t head_end;
    bool idle = true;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadBytes) return account();
      account();
      ssize_t got = stream.Read(block, sizeof block, idle && buffer.empty() ? -1 : kStallMs);
      if (got <= 0) return account();
      idle = false;
      buffer.append(block, static_cast<size_t>(got));
    }
    int64_t body = ContentLength(std::string_view(buffer).substr(0, head_end + 2));
    if (body < 0) return account();
    const size_t whole = head_end + 4 + static_cast<size_t>(body);
    while (buffer.size() < whole) {
      ssize_t got = stream.Read(block, sizeof block, kStallMs);
      if (got <= 0) return account();
      buffer.append(block, static_cast<size_t>(got));
    }
    buffer.erase(0, whole);
    std::string answer = kAnswerHead;
    answer += options_.close_after_answer ? "Connection: close\r\n\r\n"
                                          : "Connection: keep-alive\r\n\r\n";
    answer += kAnswerBody;
    if (!stream.Write(answer)) return account();
    ++uploads_;
    account();
    if (options_.close_after_answer) return;
  }
}

}  // namespace velarix::bench
