#include "platform/TlsStream.h"

#include "platform/Windows_win32.h"

// clang-format off
#define SECURITY_WIN32
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/WideText_win32.h"

// How the server is trusted. SChannel is told to leave the certificate alone
// (SCH_CRED_MANUAL_CRED_VALIDATION) and the handshake's result is checked here, before anything
// is sent: the chain is built against the system's stores, the SSL policy checks it and the host
// name, and the chain's own error status must be clear as well. The last check is not redundant:
// some implementations of the policy pass a chain that does not reach a trusted root.

namespace velarix {

namespace {

constexpr size_t kBlock = 16384;

struct CertificateFreer {
  void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};

// The system's code for the first fault in a chain's error status, or 0 when there is none.
long ChainFault(DWORD status) {
  if (status == CERT_TRUST_NO_ERROR) return 0;
  if (status & CERT_TRUST_IS_REVOKED) return CRYPT_E_REVOKED;
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return TRUST_E_CERT_SIGNATURE;
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return CERT_E_EXPIRED;
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return CERT_E_WRONG_USAGE;
  return CERT_E_CHAINING;  // a partial chain among others
}

std::string NameOf(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* what) {
  wchar_t text[512];
  const DWORD length = CertGetNameStringW(certificate, type, flags, what, text, 512);
  return length > 1 ? WideToUtf8(std::wstring_view(text, length - 1)) : std::string();
}

std::string AddressText(const CRYPT_DATA_BLOB& address) {
  std::string text;
  if (address.cbData == 4) {
    for (DWORD i = 0; i < 4; ++i) text += (i > 0 ? "." : "") + std::to_string(address.pbData[i]);
  } else if (address.cbData == 16) {
    static const char kHex[] = "0123456789abcdef";
    for (DWORD i = 0; i < 16; i += 2) {
      if (i > 0) text += ':';
      const unsigned group = address.pbData[i] << 8 | address.pbData[i + 1];
      bool leading = true;
      for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (group >> shift) & 15;
        if (leading && digit == 0 && shift > 0) continue;
        leading = false;
        text += kHex[digit];
      }
    }
  }
  return text;
}

int64_t UnixSeconds(const FILETIME& time) {
  const uint64_t ticks = static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000) - 11644473600LL;  // from 1601 to 1970
}

PeerCertificate Describe(PCCERT_CONTEXT certificate) {
  PeerCertificate described;
  described.present = true;
  char* common_name = const_cast<char*>(szOID_COMMON_NAME);
  char* organisation = const_cast<char*>(szOID_ORGANIZATION_NAME);
  described.subject = NameOf(certificate, CERT_NAME_ATTR_TYPE, 0, common_name);
  described.issuer = NameOf(certificate, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, common_name);
  if (described.issuer.empty()) {
    described.issuer =
        NameOf(certificate, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, organisation);
  }
  const CERT_INFO* info = certificate->pCertInfo;
  described.not_after = UnixSeconds(info->NotAfter);
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (extension != nullptr &&
      CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                          extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                          &size)) {
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
      const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
      if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
        described.names.push_back(WideToUtf8(entry.pwszDNSName));
      } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
        described.names.push_back(AddressText(entry.IPAddress));
      }
    }
    LocalFree(names);
  }
  return described;
}

CertificateProblem ProblemOf(long fault, PCCERT_CONTEXT certificate) {
  switch (fault) {
    case 0:
      return CertificateProblem::kNone;
    case CERT_E_CN_NO_MATCH:
      return CertificateProblem::kWrongName;
    case CERT_E_EXPIRED: {
      // Said of a certificate whose validity has not begun too.
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      return CompareFileTime(&now, &certificate->pCertInfo->NotBefore) < 0
                 ? CertificateProblem::kNotYetValid
                 : CertificateProblem::kExpired;
    }
    case CRYPT_E_REVOKED:
      return CertificateProblem::kRevoked;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case TRUST_E_CERT_SIGNATURE:
      return CertificateProblem::kUntrusted;
    default:
      return CertificateProblem::kOther;
  }
}

class SchannelStream : public ByteStream {
 public:
  // credentials outlive the stream.
  SchannelStream(Socket* socket, CredHandle* credentials, int wait_ms)
      : socket_(socket), credentials_(credentials), wait_ms_(wait_ms) {}
  ~SchannelStream() override {
    if (have_context_) DeleteSecurityContext(&context_);
  }
  SchannelStream(const SchannelStream&) = delete;
  SchannelStream& operator=(const SchannelStream&) = delete;

  // Resumes a session SChannel keeps for these credentials and host, when it has one.
  bool Handshake(const std::string& host, std::string* reason, TlsPeer* peer) {
    SECURITY_STATUS status;
    std::wstring target = Utf8ToWide(host);
    const ULONG wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                         ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                         ISC_REQ_USE_SUPPLIED_CREDS;
    for (bool first = true;; first = false) {
      SecBuffer in[2] = {{static_cast<ULONG>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
                         {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};
      SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out};
      ULONG granted = 0;
      status = InitializeSecurityContextW(
          credentials_, first ? nullptr : &context_, target.data(), wanted, 0, 0,
          first ? nullptr : &in_desc, 0, first ? &context_ : nullptr, &out_desc, &granted, nullptr);
      if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) have_context_ = true;
      if (out[0].pvBuffer != nullptr) {
        // Also on a failure: then it is the alert that tells the server why.
        std::string token(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
        FreeContextBuffer(out[0].pvBuffer);
        if (!token.empty() && !socket_->SendAll(token.data(), token.size(), wait_ms_, reason) &&
            !FAILED(status)) {
          return false;
        }
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        if (!FillDuringHandshake(reason)) return false;
        continue;
      }
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // no client certificate: go on
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        return Failed("a negociação TLS falhou", status, reason);
      }
      // What the server sent beyond this step stays for the next one (or for Read).
      if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
        incoming_.erase(0, incoming_.size() - in[1].cbBuffer);
      } else {
        incoming_.clear();
      }
      if (status == SEC_E_OK) break;
      if (incoming_.empty() && !FillDuringHandshake(reason)) return false;
    }

    if (!VerifyServer(target, reason, peer)) return false;
    status = QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (status != SEC_E_OK) return Failed("a negociação TLS falhou", status, reason);
    return true;
  }

  bool Write(std::string_view data, std::string* reason) override {
    while (!data.empty()) {
      size_t piece = std::min<size_t>(data.size(), sizes_.cbMaximumMessage);
      std::string record(sizes_.cbHeader + piece + sizes_.cbTrailer, '\0');
      std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(piece),
                record.begin() + sizes_.cbHeader);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<ULONG>(piece), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + piece},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
      if (status != SEC_E_OK) return Failed("o envio pela conexão TLS falhou", status, reason);
      size_t length = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
      if (!socket_->SendAll(record.data(), length, wait_ms_, reason)) return false;
      data.remove_prefix(piece);
    }
    return true;
  }

  // TLS 1.2 sends nothing of its own after the handshake, so whatever decrypts to data is input;
  // a record that has only partly arrived is nothing yet.
  StreamInput Waiting() override {
    constexpr int kMostBlocks = 4;  // a flood is input long before this many blocks
    for (int blocks = 0;; ++blocks) {
      if (plain_start_ < plain_.size()) return StreamInput::kBytes;
      if (peer_closed_ || !failure_.empty()) return StreamInput::kClosed;
      if (!incoming_.empty()) {
        std::string reason;
        int decrypted = Decrypt(&reason);
        if (decrypted < 0) {
          failure_ = reason;  // for Read
          return StreamInput::kClosed;
        }
        if (decrypted > 0) continue;
      }
      if (socket_ended_) {
        peer_closed_ = true;
        return StreamInput::kClosed;
      }
      if (blocks == kMostBlocks || !socket_->HasInput()) return StreamInput::kNone;
      char block[kBlock];
      std::string reason;
      int64_t got = socket_->Receive(block, sizeof block, 0, &reason);
      if (got > 0) {
        incoming_.append(block, static_cast<size_t>(got));
      } else if (got == 0) {
        socket_ended_ = true;
      } else {
        failure_ = reason.empty() ? "a conexão falhou" : reason;
      }
    }
  }

  int64_t Read(char* buffer, size_t n, std::string* reason) override {
    for (;;) {
      if (plain_start_ < plain_.size()) {
        size_t count = std::min(n, plain_.size() - plain_start_);
        std::copy_n(plain_.data() + plain_start_, count, buffer);
        plain_start_ += count;
        return static_cast<int64_t>(count);
      }
      if (peer_closed_) return 0;
      if (!failure_.empty()) {
        *reason = failure_;
        return -1;
      }
      if (!incoming_.empty()) {
        int decrypted = Decrypt(reason);
        if (decrypted < 0) return -1;
        if (decrypted > 0) continue;
      }
      if (socket_ended_) {
        peer_closed_ = true;
        continue;
      }
      char block[kBlock];
      int64_t got = socket_->Receive(block, sizeof block, wait_ms_, reason);
      if (got < 0) return -1;
      if (got == 0) {
        // A server that closes without a TLS close_notify has still ended its answer; the HTTP
        // framing tells a complete answer from a cut one.
        peer_closed_ = true;
        continue;
      }
      incoming_.append(block, static_cast<size_t>(got));
    }
  }

 private:
  // Decrypts the next record of incoming_: 1 when that gave data (in plain_) or the peer's close
  // (peer_closed_), 0 when the record has not wholly arrived, -1 with *reason set on failure.
  int Decrypt(std::string* reason) {
    SecBuffer buffers[4] = {
        {static_cast<ULONG>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
    if (status == SEC_E_OK) {
      plain_.clear();
      plain_start_ = 0;
      size_t extra = 0;
      for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA)
          plain_.append(static_cast<char*>(b.pvBuffer), b.cbBuffer);
        if (b.BufferType == SECBUFFER_EXTRA) extra = b.cbBuffer;
      }
      incoming_.erase(0, incoming_.size() - extra);
      // The peer's close_notify comes as SEC_I_CONTEXT_EXPIRED, or from some implementations
      // as a record that holds nothing.
      if (plain_.empty() && incoming_.empty()) peer_closed_ = true;
      return 1;
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {
      peer_closed_ = true;
      return 1;
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
    Failed("o recebimento pela conexão TLS falhou", status, reason);
    return -1;
  }

  static bool Failed(std::string_view what, long status, std::string* reason) {
    *reason = std::string(what) + ": " + SystemErrorText(static_cast<int>(status));
    return false;
  }

  bool FillDuringHandshake(std::string* reason) {
    char block[kBlock];
    int64_t got = socket_->Receive(block, sizeof block, wait_ms_, reason);
    if (got < 0) return false;
    if (got == 0) {
      *reason = "o servidor fechou a conexão durante a negociação TLS";
      return false;
    }
    incoming_.append(block, static_cast<size_t>(got));
    return true;
  }

  bool VerifyServer(const std::wstring& host, std::string* reason, TlsPeer* peer) {
    PCCERT_CONTEXT received = nullptr;
    if (QueryContextAttributesW(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received) !=
            SEC_E_OK ||
        received == nullptr) {
      *reason = std::string(kCertificateRefused) + ": o servidor não mandou nenhum";
      if (peer != nullptr) peer->problem = CertificateProblem::kOther;
      return false;
    }
    std::unique_ptr<const CERT_CONTEXT, CertificateFreer> certificate(received);
    if (peer != nullptr) peer->certificate = Describe(certificate.get());
    const long fault = Fault(host, certificate.get());
    if (peer != nullptr) peer->problem = ProblemOf(fault, certificate.get());
    if (fault != 0) return Failed(kCertificateRefused, fault, reason);
    return true;
  }

  // The first fault of the certificate's chain and its name, or 0 when there is none.
  static long Fault(const std::wstring& host, PCCERT_CONTEXT certificate) {
    LPSTR server_auth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = server_auth;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // The server's own certificate store holds the intermediates it sent.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore,
                                 &chain_para, 0, nullptr, &built)) {
      return static_cast<long>(GetLastError());
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer> chain(built);

    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    long fault = 0;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict)) {
      fault = static_cast<long>(GetLastError());
    } else {
      fault = verdict.dwError;
    }
    if (fault == 0) fault = ChainFault(chain->TrustStatus.dwErrorStatus);
    return fault;
  }

  Socket* socket_;
  CredHandle* credentials_;
  int wait_ms_;
  CtxtHandle context_{};
  bool have_context_ = false;
  SecPkgContext_StreamSizes sizes_{};
  std::string incoming_;  // received from the server, not yet taken by SChannel
  std::string plain_;     // decrypted, handed out from plain_start_ on
  size_t plain_start_ = 0;
  bool peer_closed_ = false;
  bool socket_ended_ = false;  // Waiting found the socket's end
  std::string failure_;        // Waiting found the connection failed, or its records broken
};

}  // namespace

// SChannel keeps the sessions servers offer in the credentials handle, per host: one handle for
// the client's life makes every later connection to a host resume one by itself. The trust
// store is the system's, consulted by each check; there is nothing to load.
struct TlsClient::State {
  std::mutex mutex;
  CredHandle credentials{};
  bool have_credentials = false;  // guarded by mutex until true

  // The handle, acquired on first use; null with *reason set when it cannot be, and the next
  // call tries again.
  CredHandle* Credentials(std::string* reason) {
    std::lock_guard<std::mutex> lock(mutex);
    if (have_credentials) return &credentials;
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &settings, nullptr, nullptr, &credentials, &expiry);
    if (status != SEC_E_OK) {
      *reason = "não foi possível preparar o TLS: " + SystemErrorText(static_cast<int>(status));
      return nullptr;
    }
    have_credentials = true;
    return &credentials;
  }

  ~State() {
    if (have_credentials) FreeCredentialsHandle(&credentials);
  }
};

TlsClient::TlsClient() : state_(std::make_unique<State>()) {}
TlsClient::~TlsClient() = default;

std::unique_ptr<ByteStream> TlsClient::Start(Socket* socket, const std::string& host,
                                             uint16_t /*port*/, int wait_ms, std::string* reason,
                                             TlsPeer* peer) {
  CredHandle* credentials = state_->Credentials(reason);
  if (credentials == nullptr) return nullptr;
  auto stream = std::make_unique<SchannelStream>(socket, credentials, wait_ms);
  if (peer != nullptr) *peer = TlsPeer();
  if (!stream->Handshake(host, reason, peer)) return nullptr;
  return stream;
}

}  // namespace velarix
