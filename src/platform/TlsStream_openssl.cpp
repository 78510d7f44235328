#include "platform/TlsStream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/Env.h"

namespace velarix {

namespace {

std::string OpenSslErrorText(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

struct SslContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslSessionDeleter {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};

std::string Utf8Of(const ASN1_STRING* text) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, text);
  if (length < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return out;
}

// The first entry of nid in name, as UTF-8; empty when there is none.
std::string NameEntry(const X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  return Utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string AddressText(const ASN1_OCTET_STRING* address) {
  const unsigned char* bytes = ASN1_STRING_get0_data(address);
  char text[INET6_ADDRSTRLEN] = "";
  const int length = ASN1_STRING_length(address);
  if (length == 4) inet_ntop(AF_INET, bytes, text, sizeof text);
  if (length == 16) inet_ntop(AF_INET6, bytes, text, sizeof text);
  return text;
}

PeerCertificate Describe(const X509* certificate) {
  PeerCertificate described;
  described.present = true;
  described.subject = NameEntry(X509_get_subject_name(certificate), NID_commonName);
  const X509_NAME* issuer = X509_get_issuer_name(certificate);
  described.issuer = NameEntry(issuer, NID_commonName);
  if (described.issuer.empty()) described.issuer = NameEntry(issuer, NID_organizationName);
  if (auto* names = static_cast<GENERAL_NAMES*>(
          X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr))) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type == GEN_DNS) described.names.push_back(Utf8Of(name->d.dNSName));
      if (name->type == GEN_IPADD) described.names.push_back(AddressText(name->d.iPAddress));
    }
    GENERAL_NAMES_free(names);
  }
  std::tm end{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &end) == 1) {
    described.not_after = static_cast<int64_t>(timegm(&end));
  }
  return described;
}

CertificateProblem ProblemOf(long verify_result) {
  switch (verify_result) {
    case X509_V_OK:
      return CertificateProblem::kNone;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CertificateProblem::kWrongName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CertificateProblem::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CertificateProblem::kNotYetValid;
    case X509_V_ERR_CERT_REVOKED:
      return CertificateProblem::kRevoked;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CertificateProblem::kUntrusted;
    default:
      return CertificateProblem::kOther;
  }
}

// Where an SSL keeps the key its sessions are kept under.
int SessionKeyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The session talks to memory buffers; this class moves their bytes to and from the socket.
class TlsStream : public ByteStream {
 public:
  TlsStream(Socket* socket, int wait_ms) : socket_(socket), wait_ms_(wait_ms) {}
  // Nothing is sent to close the session: the connection ends with its socket. The session is
  // still a good one to resume (OpenSSL would otherwise take the connection's end for a fault
  // and spoil the newest session the server offered).
  ~TlsStream() override {
    if (ssl_ != nullptr) SSL_set_shutdown(ssl_.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  }

  // Over context, resuming session when there is one (SSL_set_session takes its own reference).
  // Sessions the server offers, during the handshake or later, are handed to context's callback
  // under session_key.
  bool Handshake(SSL_CTX* context, SSL_SESSION* session, const std::string& host,
                 std::string session_key, std::string* reason, TlsPeer* peer) {
    session_key_ = std::move(session_key);
    ssl_.reset(SSL_new(context));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (ssl_ == nullptr || in == nullptr || out == nullptr) {
      BIO_free(in);
      BIO_free(out);
      return Failed("não foi possível criar a sessão TLS", reason);
    }
    SSL_set_bio(ssl_.get(), in, out);  // the session owns both now
    in_ = in;
    out_ = out;
    SSL_set_ex_data(ssl_.get(), SessionKeyIndex(), &session_key_);

    unsigned char address[16];
    bool is_address = inet_pton(AF_INET, host.c_str(), address) == 1 ||
                      inet_pton(AF_INET6, host.c_str(), address) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    if (is_address) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        return Failed("não foi possível indicar o endereço que o certificado deve ter", reason);
      }
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl_.get(), host.c_str()) != 1 ||
          SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) != 1) {
        return Failed("não foi possível indicar o nome que o certificado deve ter", reason);
      }
    }
    SSL_set_connect_state(ssl_.get());
    if (session != nullptr) SSL_set_session(ssl_.get(), session);

    for (;;) {
      int rc = SSL_do_handshake(ssl_.get());
      if (!Flush(reason)) return false;
      if (rc == 1) {
        if (peer != nullptr) DescribePeer(peer);
        return true;
      }
      int error = SSL_get_error(ssl_.get(), rc);
      if (error != SSL_ERROR_WANT_READ) {
        long verify = SSL_get_verify_result(ssl_.get());
        if (peer != nullptr) DescribePeer(peer);
        if (verify != X509_V_OK) {
          ERR_clear_error();
          *reason = std::string(kCertificateRefused) + ": " + X509_verify_cert_error_string(verify);
          return false;
        }
        return Failed("a negociação TLS falhou", reason);
      }
      bool eof = false;
      if (!Fill(&eof, reason)) return false;
      if (eof) {
        *reason = "o servidor fechou a conexão durante a negociação TLS";
        return false;
      }
    }
  }

  bool Write(std::string_view data, std::string* reason) override {
    while (!data.empty()) {
      int chunk = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
      int written = SSL_write(ssl_.get(), data.data(), chunk);
      if (written <= 0) return Failed("o envio pela conexão TLS falhou", reason);
      data.remove_prefix(static_cast<size_t>(written));
      if (!Flush(reason)) return false;
    }
    return true;
  }

  // What the socket already holds goes to the session, which takes every whole record: its own
  // messages are dealt with there and then (a TLS 1.3 server's session tickets, which follow the
  // handshake, are kept for the next connection; a key update is answered), so that only
  // application data counts as input.
  StreamInput Waiting() override {
    constexpr int kMostBlocks = 4;  // a flood is input long before this many blocks
    for (int blocks = 0;; ++blocks) {
      if (SSL_pending(ssl_.get()) > 0) return StreamInput::kBytes;
      if (peer_closed_) return StreamInput::kClosed;
      if (BIO_ctrl_pending(in_) > 0) {
        char byte;
        int got = SSL_peek(ssl_.get(), &byte, 1);
        if (got > 0) return StreamInput::kBytes;
        int error = SSL_get_error(ssl_.get(), got);
        std::string ignored;
        if (error == SSL_ERROR_ZERO_RETURN) {
          peer_closed_ = true;
          return StreamInput::kClosed;
        }
        if (error != SSL_ERROR_WANT_READ || !Flush(&ignored)) {
          ERR_clear_error();
          return StreamInput::kClosed;  // Read fails the same way
        }
      }
      if (socket_ended_) return StreamInput::kClosed;
      if (blocks == kMostBlocks || !socket_->HasInput()) return StreamInput::kNone;
      char block[16384];
      int64_t got = socket_->Receive(block, sizeof block, 0, &socket_failure_);
      if (got > 0) {
        BIO_write(in_, block, static_cast<int>(got));
      } else {
        socket_ended_ = true;
        if (got == 0) socket_failure_.clear();
        if (got < 0 && socket_failure_.empty()) socket_failure_ = "a conexão falhou";
      }
    }
  }

  int64_t Read(char* buffer, size_t n, std::string* reason) override {
    if (peer_closed_) return 0;
    for (;;) {
      int got = SSL_read(ssl_.get(), buffer, static_cast<int>(std::min<size_t>(n, INT_MAX)));
      if (got > 0) return got;
      int error = SSL_get_error(ssl_.get(), got);
      if (error == SSL_ERROR_ZERO_RETURN) {
        peer_closed_ = true;
        return 0;
      }
      if (error != SSL_ERROR_WANT_READ) {
        Failed("o recebimento pela conexão TLS falhou", reason);
        return -1;
      }
      // Key updates and session tickets may need an answer before more data comes.
      if (!Flush(reason)) return -1;
      bool eof = false;
      if (!Fill(&eof, reason)) return -1;
      if (eof) {
        peer_closed_ = true;
        return 0;
      }
    }
  }

 private:
  // The server's certificate: the session's own once it is accepted (a resumed session's is the
  // one its first handshake accepted), otherwise the first of the chain the server sent, which
  // OpenSSL keeps even when it refuses it.
  void DescribePeer(TlsPeer* peer) {
    *peer = TlsPeer();
    const X509* certificate = SSL_get0_peer_certificate(ssl_.get());
    if (certificate == nullptr) {
      STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_.get());
      if (chain != nullptr && sk_X509_num(chain) > 0) certificate = sk_X509_value(chain, 0);
    }
    if (certificate != nullptr) peer->certificate = Describe(certificate);
    peer->problem = ProblemOf(SSL_get_verify_result(ssl_.get()));
  }

  static bool Failed(const char* what, std::string* reason) {
    *reason = OpenSslErrorText(what);
    return false;
  }

  // Sends whatever the session has produced.
  bool Flush(std::string* reason) {
    char block[16384];
    while (BIO_ctrl_pending(out_) > 0) {
      int n = BIO_read(out_, block, sizeof block);
      if (n <= 0) break;
      if (!socket_->SendAll(block, static_cast<size_t>(n), wait_ms_, reason)) return false;
    }
    return true;
  }

  // Hands the session the next bytes from the socket.
  bool Fill(bool* eof, std::string* reason) {
    if (socket_ended_) {  // found by Waiting
      if (!socket_failure_.empty()) {
        *reason = socket_failure_;
        return false;
      }
      *eof = true;
      return true;
    }
    char block[16384];
    int64_t got = socket_->Receive(block, sizeof block, wait_ms_, reason);
    if (got < 0) return false;
    if (got == 0) {
      *eof = true;
      return true;
    }
    BIO_write(in_, block, static_cast<int>(got));
    return true;
  }

  Socket* socket_;
  int wait_ms_;
  std::string session_key_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
  bool peer_closed_ = false;
  bool socket_ended_ = false;   // Waiting found the socket's end, or its failure:
  std::string socket_failure_;  // this, when it failed
};

// The key a session is kept under: the server it came from.
std::string SessionKey(const std::string& host, uint16_t port) {
  return host + " " + std::to_string(port);
}

}  // namespace

struct TlsClient::State {
  std::mutex mutex;
  std::unique_ptr<SSL_CTX, SslContextDeleter> context;  // guarded by mutex until made
  // The newest session each server offered; guarded by mutex.
  std::map<std::string, std::unique_ptr<SSL_SESSION, SslSessionDeleter>> sessions;

  // The context, made on first use: loading the trust store costs tens of milliseconds with a
  // bundle of the usual size, which a run pays once. Null with *reason set when it cannot be
  // made; the next call tries again.
  SSL_CTX* Context(std::string* reason) {
    std::lock_guard<std::mutex> lock(mutex);
    if (context != nullptr) return context.get();
    std::unique_ptr<SSL_CTX, SslContextDeleter> made(SSL_CTX_new(TLS_client_method()));
    if (made == nullptr) {
      *reason = OpenSslErrorText("não foi possível preparar o TLS");
      return nullptr;
    }
    SSL_CTX_set_min_proto_version(made.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, nullptr);
    // Reads SSL_CERT_FILE and SSL_CERT_DIR when they are set.
    if (SSL_CTX_set_default_verify_paths(made.get()) != 1) {
      *reason = OpenSslErrorText("não foi possível carregar os certificados confiáveis do sistema");
      return nullptr;
    }
    // A server that closes without a TLS close_notify has still ended its answer; the HTTP
    // framing tells a complete answer from a cut one.
    SSL_CTX_set_options(made.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Sessions are kept here, per server, rather than in OpenSSL's own cache, which a client
    // cannot look up by server.
    SSL_CTX_set_session_cache_mode(made.get(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_set_app_data(made.get(), this);
    SSL_CTX_sess_set_new_cb(made.get(), [](SSL* ssl, SSL_SESSION* session) {
      auto* state = static_cast<State*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
      auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, SessionKeyIndex()));
      if (key == nullptr || SSL_SESSION_is_resumable(session) != 1) return 0;
      std::lock_guard<std::mutex> lock(state->mutex);
      state->sessions[*key].reset(session);
      return 1;  // the session is ours now
    });
    context = std::move(made);
    return context.get();
  }

  // A new reference to the newest session of key, or null.
  SSL_SESSION* Session(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = sessions.find(key);
    if (found == sessions.end()) return nullptr;
    SSL_SESSION_up_ref(found->second.get());
    return found->second.get();
  }

  // A session that did not lead to a handshake is not offered again.
  void Forget(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    sessions.erase(key);
  }
};

TlsClient::TlsClient() : state_(std::make_unique<State>()) {}
TlsClient::~TlsClient() = default;

std::unique_ptr<ByteStream> TlsClient::Start(Socket* socket, const std::string& host, uint16_t port,
                                             int wait_ms, std::string* reason, TlsPeer* peer) {
  SSL_CTX* context = state_->Context(reason);
  if (context == nullptr) return nullptr;
  const std::string key = SessionKey(host, port);
  std::unique_ptr<SSL_SESSION, SslSessionDeleter> session(state_->Session(key));
  auto stream = std::make_unique<TlsStream>(socket, wait_ms);
  if (!stream->Handshake(context, session.get(), host, key, reason, peer)) {
    if (session != nullptr) state_->Forget(key);
    return nullptr;
  }
  return stream;
}

}  // namespace velarix
