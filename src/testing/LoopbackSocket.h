// Plain sockets on 127.0.0.1 for the tests' and the tools' own servers, with the same calls on
// every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velarix::testing {

// A socket: an int on Linux, a SOCKET on Windows.
using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A socket listening on 127.0.0.1 on port *port, or on one of the system's choice when *port is
// 0; *port gets the port it listens on. kNoSocket when the system refuses (LastSocketError()
// says why). On Linux a given port is taken even while connections of an earlier server on it
// linger.
SocketHandle ListenOnLoopback(uint16_t* port, int backlog);
// The next connection; kNoSocket when accepting fails.
SocketHandle AcceptConnection(SocketHandle listener);
// A connection to 127.0.0.1:port; kNoSocket when it cannot be made.
SocketHandle ConnectToLoopback(uint16_t port);
// The system's text for the last socket call that failed on this thread.
std::string LastSocketError();
// Bytes received, 0 when the peer closed, -1 on failure.
int64_t ReceiveSome(SocketHandle socket, char* buffer, size_t n);
// Bytes sent, or -1 on failure. A peer that has gone never raises a signal.
int64_t SendSome(SocketHandle socket, const char* data, size_t n);
// Waits at most timeout_ms (-1: no limit) until socket can be read (or written, when
// for_writing), or until wake, when it is not kNoSocket, can be read. 1 when socket is ready, 0
// when the time ran out, -1 when woken or on failure.
int WaitReady(SocketHandle socket, bool for_writing, SocketHandle wake, int timeout_ms);
// True once the peer has closed or reset its end; waits at most timeout_ms for that.
bool PeerClosed(SocketHandle socket, int timeout_ms);
// Limits every blocking send and receive on socket to ms milliseconds.
void SetIoTimeout(SocketHandle socket, int ms);
// Sends small writes at once instead of holding them for the peer's acknowledgement (Nagle).
void SetNoDelay(SocketHandle socket);
void CloseSocket(SocketHandle socket);
// Closes socket with a TCP reset instead of an orderly close.
void ResetConnection(SocketHandle socket);

// A socket that becomes readable once Wake() has been called, so that a server's thread waiting
// in WaitReady can be told to stop.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  SocketHandle handle() const { return reader_; }
  void Wake();

 private:
  SocketHandle reader_ = kNoSocket;
  SocketHandle writer_ = kNoSocket;
};

}  // namespace velarix::testing
