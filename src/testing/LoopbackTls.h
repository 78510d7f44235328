// The server side of TLS for PortalServer: OpenSSL on Linux. The Windows build has none (the
// system's TLS under Wine cannot serve), so its TLS tests talk to a server outside the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "testing/LoopbackSocket.h"

namespace velarix::testing {

class ServerTlsSession {
 public:
  virtual ~ServerTlsSession() = default;  // ends the session with a close_notify
  // Whether decrypted bytes wait to be read without touching the socket.
  virtual bool Pending() const = 0;
  // Bytes read, 0 when the client ended the session, -1 on failure.
  virtual int64_t Read(char* buffer, size_t n) = 0;
  // Bytes written, or -1 on failure.
  virtual int64_t Write(const char* data, size_t n) = 0;
  // Whether the client resumed a session this context gave out before.
  virtual bool Resumed() const = 0;
  // Ends the session without a close_notify, for a connection about to be reset.
  virtual void Abandon() = 0;
};

class ServerTlsContext {
 public:
  // A context serving the certificate (chain) and key of these PEM files, at TLS 1.2 at most when
  // max_tls12. Throws std::runtime_error when they cannot be loaded, and on a platform with no
  // TLS server for the tests.
  static std::unique_ptr<ServerTlsContext> Load(const std::string& certificate_file,
                                                const std::string& key_file, bool max_tls12);
  virtual ~ServerTlsContext() = default;
  // The server's side of one connection once its handshake is done; nullptr when it failed.
  virtual std::unique_ptr<ServerTlsSession> Accept(SocketHandle socket) = 0;
};

}  // namespace velarix::testing
