/*
 * Implements the loopback socket calls with Winsock. Winsock is started once on first use, every
 * socket is marked so child processes do not inherit it, and failures keep the Winsock error for
 * LastSocketError. No call here retries after an interruption, and listeners set no address reuse.
 * The Waker is a loopback TCP connection made through a listener that exists only while the pair
 * is built.
 */
#include "testing/LoopbackSocket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <climits>
#include <system_error>

namespace velarix::testing {

namespace {

SOCKET S(SocketHandle socket) { return static_cast<SOCKET>(socket); }
// INVALID_SOCKET is mapped to kNoSocket, so callers on both platforms test a single value.
SocketHandle H(SOCKET socket) {
  return socket == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(socket);
}

void StartWinsock() {
  // The function-local static makes WSAStartup run once, thread-safely, however many sockets are
  // made. Its result is only stored, so a failed start shows up as a failing socket call.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Winsock takes int lengths, so a larger request is cut to INT_MAX. The caller then sees a short
// count, as with any partial send or receive.
int Clip(size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket no child process inherits; INVALID_SOCKET when the system refuses.
SOCKET NewSocket() {
  StartWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET)
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

// Closes s and gives kNoSocket, keeping the error for LastSocketError.
SocketHandle Fail(SOCKET s) {
  int error = WSAGetLastError();
  closesocket(s);
  WSASetLastError(error);
  return kNoSocket;
}

}  // namespace

SocketHandle ListenOnLoopback(uint16_t* port, int backlog) {
  SOCKET s = NewSocket();
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address = LoopbackAddress(*port);
  int length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(s, backlog) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // On any failure of bind, listen or getsockname, the socket is closed and *port is left
    // unchanged.
    return Fail(s);
  }
  *port = ntohs(address.sin_port);
  return H(s);
}

SocketHandle ConnectToLoopback(uint16_t port) {
  SOCKET s = NewSocket();
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address = LoopbackAddress(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fail(s);
  return H(s);
}

// Winsock error codes are Windows system error numbers, so system_category gives their text.
std::string LastSocketError() { return std::system_category().message(WSAGetLastError()); }

SocketHandle AcceptConnection(SocketHandle listener) {
  // Accepted sockets are made non-inheritable as well; any failure gives kNoSocket with no retry.
  SOCKET s = accept(S(listener), nullptr, nullptr);
  if (s != INVALID_SOCKET)
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return H(s);
}

int64_t ReceiveSome(SocketHandle socket, char* buffer, size_t n) {
  int got = recv(S(socket), buffer, Clip(n), 0);
  // SOCKET_ERROR becomes -1 to match the shared contract, while 0 still means the peer closed.
  return got == SOCKET_ERROR ? -1 : got;
}

int64_t SendSome(SocketHandle socket, const char* data, size_t n) {
  int sent = send(S(socket), data, Clip(n), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

int WaitReady(SocketHandle socket, bool for_writing, SocketHandle wake, int timeout_ms) {
  // WSAPoll takes POLLRDNORM and POLLWRNORM for ordinary data to read or room to write.
  WSAPOLLFD fds[2] = {{S(socket), static_cast<SHORT>(for_writing ? POLLWRNORM : POLLRDNORM), 0},
                      {S(wake), POLLRDNORM, 0}};
  int ready = WSAPoll(fds, wake == kNoSocket ? 1 : 2, timeout_ms);
  // A woken waker ends the wait with -1 even when socket is ready as well.
  if (ready < 0 || (wake != kNoSocket && fds[1].revents != 0)) return -1;
  return ready == 0 ? 0 : 1;
}

bool PeerClosed(SocketHandle socket, int timeout_ms) {
  if (WaitReady(socket, false, kNoSocket, timeout_ms) != 1) return false;
  char c;
  // The wait just before found the socket readable, so this peek returns at once: a byte means
  // open, 0 means closed, and an error means reset.
  return recv(S(socket), &c, 1, MSG_PEEK) <= 0;
}

void SetIoTimeout(SocketHandle socket, int ms) {
  // Here both timeouts take milliseconds as a DWORD, so ms is passed through unchanged.
  DWORD limit = static_cast<DWORD>(ms);
  setsockopt(S(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
             sizeof limit);
  setsockopt(S(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
             sizeof limit);
}

void SetNoDelay(SocketHandle socket) {
  BOOL one = TRUE;
  setsockopt(S(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void CloseSocket(SocketHandle socket) {
  if (socket != kNoSocket) closesocket(S(socket));
}

void ResetConnection(SocketHandle socket) {
  linger option{1, 0};
  setsockopt(S(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
             sizeof option);
  closesocket(S(socket));
}

// Windows has no socket pair: one is made from a connection to a listener of our own.
Waker::Waker() {
  uint16_t port = 0;
  // Port 0 lets the system pick a free port, and a backlog of 1 is enough for the single
  // connection made.
  SocketHandle listener = ListenOnLoopback(&port, 1);
  if (listener == kNoSocket) return;
  writer_ = ConnectToLoopback(port);
  // The connect completes into the listener's backlog before accept is called, so one thread can
  // make both ends. If either step fails, reader_ stays kNoSocket.
  if (writer_ != kNoSocket) reader_ = AcceptConnection(listener);
  // The listener is only needed to make the pair, so it is closed right away.
  CloseSocket(listener);
}

Waker::~Waker() {
  CloseSocket(reader_);
  CloseSocket(writer_);
}

// As on POSIX, the byte is never read back, so the waker stays readable for every later wait.
void Waker::Wake() { SendSome(writer_, "x", 1); }

}  // namespace velarix::testing
