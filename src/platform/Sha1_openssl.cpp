/*
 * Computes a SHA-1 digest over data fed in pieces through OpenSSL's EVP interface. The constructor
 * makes a digest context and initialises it. Update adds bytes, and HexDigest finishes the digest
 * and returns it as lowercase hex. Reset starts a fresh digest on the same context.
 */
#include <openssl/evp.h>

#include <memory>

#include "platform/Error.h"
#include "platform/Sha1.h"

namespace velarix {

namespace {

// Fetched once: naming the algorithm at every initialisation makes OpenSSL look it up again.
const EVP_MD* Sha1Algorithm() {
  static const EVP_MD* algorithm = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    // When the fetch finds no SHA-1 from a provider, the built-in EVP_sha1 table is used instead.
    return fetched != nullptr ? fetched : EVP_sha1();
  }();
  return algorithm;
}

}  // namespace

struct Sha1::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha1::Sha1() : context_(std::make_unique<Context>()) {
  if (context_->md == nullptr) throw Error("O SHA-1 não está disponível");
  Reset();
}

Sha1::~Sha1() = default;

void Sha1::Reset() {
  if (EVP_DigestInit_ex(context_->md.get(), Sha1Algorithm(), nullptr) != 1) {
    throw Error("O SHA-1 não está disponível");
  }
}

void Sha1::Update(const void* data, size_t n) {
  // A zero-length update is skipped, so data may be null when n is 0.
  if (n != 0 && EVP_DigestUpdate(context_->md.get(), data, n) != 1) {
    throw Error("O cálculo do SHA-1 falhou");
  }
}

std::string Sha1::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Finalising ends the digest, so further Update calls need Reset first.
  if (EVP_DigestFinal_ex(context_->md.get(), digest, &length) != 1) {
    throw Error("O cálculo do SHA-1 falhou");
  }
  return LowerHex(digest, length);
}

}  // namespace velarix
