/*
 * Serves TLS over loopback sockets with OpenSSL. Load builds one SSL_CTX from PEM files; Accept
 * runs a blocking server handshake on a socket and wraps the resulting SSL object in a session. A
 * session records any failure, so its destructor sends close_notify only while the session is
 * still in order. Every error path clears OpenSSL's per-thread error queue, so a later call never
 * sees a stale error.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <stdexcept>

#include "testing/LoopbackTls.h"

namespace velarix::testing {

namespace {

class OpenSslSession : public ServerTlsSession {
 public:
  explicit OpenSslSession(SSL* ssl) : ssl_(ssl) {}
  ~OpenSslSession() override {
    if (!failed_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }

  bool Pending() const override { return SSL_pending(ssl_) > 0; }

  int64_t Read(char* buffer, size_t n) override {
    int got = SSL_read(ssl_, buffer, static_cast<int>(n));
    if (got > 0) return got;
    int error = SSL_get_error(ssl_, got);
    ERR_clear_error();
    // SSL_ERROR_ZERO_RETURN is the client's close_notify: an orderly end, reported as 0, and the
    // session can still answer it with a shutdown.
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    failed_ = true;
    // SSL_ERROR_SYSCALL is also reported as an end, with 0 returned. Still, failed_ is set, so the
    // destructor skips SSL_shutdown on that connection.
    return error == SSL_ERROR_SYSCALL ? 0 : -1;
  }

  int64_t Write(const char* data, size_t n) override {
    int sent = SSL_write(ssl_, data, static_cast<int>(n));
    if (sent > 0) return sent;
    ERR_clear_error();
    // Any write failure marks the session, so no close_notify is attempted later.
    failed_ = true;
    return -1;
  }

  bool Resumed() const override { return SSL_session_reused(ssl_) == 1; }
  void Abandon() override { failed_ = true; }

 private:
  SSL* ssl_;
  bool failed_ = false;
};

class OpenSslContext : public ServerTlsContext {
 public:
  explicit OpenSslContext(SSL_CTX* context) : context_(context) {}
  ~OpenSslContext() override { SSL_CTX_free(context_); }
  OpenSslContext(const OpenSslContext&) = delete;
  OpenSslContext& operator=(const OpenSslContext&) = delete;

  SSL_CTX* get() const { return context_; }

  std::unique_ptr<ServerTlsSession> Accept(SocketHandle socket) override {
    SSL* ssl = SSL_new(context_);
    // SSL_set_fd does not hand over the descriptor, so SSL_free leaves the socket open for its
    // owner to close.
    SSL_set_fd(ssl, static_cast<int>(socket));
    // SSL_accept blocks until the handshake ends. Any I/O timeout set on the socket bounds how
    // long a stalled client can hold it.
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      return nullptr;
    }
    return std::make_unique<OpenSslSession>(ssl);
  }

 private:
  SSL_CTX* context_;
};

}  // namespace

std::unique_ptr<ServerTlsContext> ServerTlsContext::Load(const std::string& certificate_file,
                                                         const std::string& key_file,
                                                         bool max_tls12) {
  // OpenSSL writes to the socket itself: a client that leaves meanwhile must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The context is owned before it is checked, so the throw below still frees it. A null result
  // from SSL_CTX_new is caught by the first test.
  auto context = std::make_unique<OpenSslContext>(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ssl = context->get();
  if (ssl == nullptr || SSL_CTX_use_certificate_chain_file(ssl, certificate_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ssl, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      (max_tls12 && SSL_CTX_set_max_proto_version(ssl, TLS1_2_VERSION) != 1)) {
    ERR_clear_error();
    throw std::runtime_error("cannot load " + certificate_file + " / " + key_file);
  }
  return context;
}

}  // namespace velarix::testing
