/*
 * Implements the loopback socket calls with POSIX sockets. Every socket is opened close-on-exec,
 * blocking calls are retried when a signal interrupts them, and failures keep errno for
 * LastSocketError. The Waker is a Unix socket pair: WaitReady polls its reader end beside the
 * socket, so one byte written to the other end ends any wait.
 */
#include "testing/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velarix::testing {

namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Closes fd and gives kNoSocket, keeping errno for LastSocketError.
SocketHandle Fail(int fd) {
  int error = errno;
  close(fd);
  errno = error;
  return kNoSocket;
}

}  // namespace

SocketHandle ListenOnLoopback(uint16_t* port, int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  // SO_REUSEADDR is set only for a fixed port, so a restarted server can bind it again while old
  // connections sit in TIME_WAIT. A port of the system's choice needs no reuse.
  if (*port != 0) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in address = LoopbackAddress(*port);
  socklen_t length = sizeof address;
  // getsockname reads back the bound port, so a *port of 0 becomes the ephemeral port the system
  // picked. On any failure, Fail closes fd and *port stays as it was.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Fail(fd);
  }
  *port = ntohs(address.sin_port);
  return fd;
}

SocketHandle ConnectToLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in address = LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fail(fd);
  return fd;
}

std::string LastSocketError() { return std::generic_category().message(errno); }

SocketHandle AcceptConnection(SocketHandle listener) {
  for (;;) {
    int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // Only an interrupted accept is retried. Any other error gives kNoSocket, with errno kept.
    if (errno != EINTR) return kNoSocket;
  }
}

int64_t ReceiveSome(SocketHandle socket, char* buffer, size_t n) {
  for (;;) {
    ssize_t got = recv(Fd(socket), buffer, n, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int64_t SendSome(SocketHandle socket, const char* data, size_t n) {
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t sent = send(Fd(socket), data, n, MSG_NOSIGNAL);
    if (sent >= 0 || errno != EINTR) return sent;
  }
}

int WaitReady(SocketHandle socket, bool for_writing, SocketHandle wake, int timeout_ms) {
  pollfd fds[2] = {{Fd(socket), static_cast<short>(for_writing ? POLLOUT : POLLIN), 0},
                   {Fd(wake), POLLIN, 0}};
  for (;;) {
    // With no waker, only the first entry is polled, so the second entry's descriptor is never
    // looked at.
    int ready = poll(fds, wake == kNoSocket ? 1 : 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // A waker with any event wins even when socket is ready too, so a stopping server sees -1
    // rather than 1.
    if (ready < 0 || (wake != kNoSocket && fds[1].revents != 0)) return -1;
    return ready == 0 ? 0 : 1;
  }
}

bool PeerClosed(SocketHandle socket, int timeout_ms) {
  if (WaitReady(socket, false, kNoSocket, timeout_ms) != 1) return false;
  char c;
  // Peeking leaves the byte for the next real read. A readable socket with nothing to peek (0) or
  // an error (-1) counts as closed; waiting data counts as open.
  return recv(Fd(socket), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

void SetIoTimeout(SocketHandle socket, int ms) {
  // The milliseconds are split into seconds and microseconds; for example, 2500 ms becomes 2 s and
  // 500000 µs.
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void SetNoDelay(SocketHandle socket) {
  int one = 1;
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void CloseSocket(SocketHandle socket) {
  if (socket != kNoSocket) close(Fd(socket));
}

void ResetConnection(SocketHandle socket) {
  // Linger on with a zero timeout makes close drop unsent data and send a RST instead of a FIN.
  linger option{1, 0};
  setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close(Fd(socket));
}

Waker::Waker() {
  int fds[2];
  // If socketpair fails, both ends stay kNoSocket, which owners can check through handle().
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    reader_ = fds[0];
    writer_ = fds[1];
  }
}

Waker::~Waker() {
  CloseSocket(reader_);
  CloseSocket(writer_);
}

// Nothing here reads the byte back, so the reader stays readable and every later wait on it also
// ends.
void Waker::Wake() { SendSome(writer_, "x", 1); }

}  // namespace velarix::testing
