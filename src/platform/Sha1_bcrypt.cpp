// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <climits>

#include "platform/Error.h"
#include "platform/Sha1.h"

namespace velarix {

namespace {

// Opened once for the process: the provider is the costly part, and its hashes may be made and
// used on any thread.
BCRYPT_ALG_HANDLE Sha1Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
      opened = nullptr;
    }
    return opened;
  }();
  if (provider == nullptr) throw Error("O SHA-1 não está disponível");
  return provider;
}

constexpr ULONG kDigestLength = 20;

}  // namespace

struct Sha1::Context {
  ~Context() { Close(); }
  void Close() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha1::Sha1() : context_(std::make_unique<Context>()) { Reset(); }

Sha1::~Sha1() = default;

void Sha1::Reset() {
  context_->Close();
  if (!BCRYPT_SUCCESS(
          BCryptCreateHash(Sha1Provider(), &context_->hash, nullptr, 0, nullptr, 0, 0))) {
    context_->hash = nullptr;
    throw Error("O SHA-1 não está disponível");
  }
}

void Sha1::Update(const void* data, size_t n) {
  const UCHAR* bytes = static_cast<const UCHAR*>(data);
  while (n > 0) {
    ULONG piece = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
    if (context_->hash == nullptr ||
        !BCRYPT_SUCCESS(BCryptHashData(context_->hash, const_cast<UCHAR*>(bytes), piece, 0))) {
      throw Error("O cálculo do SHA-1 falhou");
    }
    bytes += piece;
    n -= piece;
  }
}

std::string Sha1::HexDigest() {
  UCHAR digest[kDigestLength];
  if (context_->hash == nullptr ||
      !BCRYPT_SUCCESS(BCryptFinishHash(context_->hash, digest, kDigestLength, 0))) {
    throw Error("O cálculo do SHA-1 falhou");
  }
  context_->Close();  // a finished hash takes no more data
  return LowerHex(digest, kDigestLength);
}

}  // namespace velarix
