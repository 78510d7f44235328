// SHA-1 (FIPS 180-4): a file's fingerprint is the lowercase hexadecimal SHA-1 of its bytes.
// OpenSSL's EVP interface on Linux, BCrypt on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velarix {

// An incremental SHA-1. Throws Error when the system's implementation fails.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  // Starts a new digest, forgetting everything fed so far.
  void Reset();
  void Update(const void* data, size_t n);
  // The digest of everything fed since the last Reset, as 40 lowercase hexadecimal digits. Ends
  // the digest: Reset before feeding again.
  std::string HexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of bytes, as 40 lowercase hexadecimal digits.
std::string Sha1Hex(std::string_view bytes);

// Bytes as lowercase hexadecimal digits, the high half of each byte first.
std::string LowerHex(const unsigned char* bytes, size_t n);

}  // namespace velarix
