// A connection's bytes, whatever carries them: a TCP socket, or a TLS session on one
// (TlsStream.h), so that what reads and writes them never needs to know which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velarix {

class Socket;

// What the peer has sent that this side has not read, as far as can be told without waiting.
enum class StreamInput : uint8_t {
  kNone,    // nothing yet; a TLS record that has only partly arrived is nothing yet
  kBytes,   // bytes for the reader (a TLS layer's own messages, such as session tickets, are not)
  kClosed,  // the peer closed the connection, or the connection failed, with no bytes before
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Sends all of data; false with *reason set on failure or time-out.
  virtual bool Write(std::string_view data, std::string* reason) = 0;
  // Reads up to n bytes. Returns the number read, 0 at the end of the stream, or -1 with
  // *reason set on failure or time-out.
  virtual int64_t Read(char* buffer, size_t n, std::string* reason) = 0;
  // Never waits. What it takes from the connection to find out stays for Read, the end or the
  // failure included.
  virtual StreamInput Waiting() = 0;
};

// A socket with one limit for every wait on the peer.
class SocketStream : public ByteStream {
 public:
  SocketStream(Socket* socket, int wait_ms) : socket_(socket), wait_ms_(wait_ms) {}
  bool Write(std::string_view data, std::string* reason) override;
  int64_t Read(char* buffer, size_t n, std::string* reason) override;
  StreamInput Waiting() override;

 private:
  Socket* socket_;
  int wait_ms_;
  std::string early_;   // bytes Waiting took from the socket, for Read
  bool ended_ = false;  // Waiting found the socket's end (or its failure: failure_ set)
  std::string failure_;
};

}  // namespace velarix
