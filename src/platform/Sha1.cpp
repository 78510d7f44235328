/*
 * One-shot SHA-1 of a buffer, and the lowercase hex encoding the digests are given in.
 */
#include "platform/Sha1.h"

namespace velarix {

std::string Sha1Hex(std::string_view bytes) {
  Sha1 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

std::string LowerHex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0x3a gives '3' then 'a'.
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return hex;
}

}  // namespace velarix
