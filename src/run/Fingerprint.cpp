/*
 * Converts fingerprints between 40 lowercase hexadecimal digits and their 20 bytes. It also
 * computes a file's fingerprint by draining a ContentReader, which feeds what it reads into the
 * SHA-1 digest, so the loop only discards its buffer.
 */
#include "run/Fingerprint.h"

#include "platform/Error.h"
#include "platform/Sha1.h"
#include "run/ContentReader.h"

namespace velarix {

namespace {

// Only lowercase digits count, so an uppercase 'A' gives -1 and FromHex refuses uppercase text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool FingerprintBytes::FromHex(std::string_view hex, FingerprintBytes* fingerprint) {
  if (hex.size() != 2 * fingerprint->bytes.size()) return false;
  for (size_t i = 0; i < fingerprint->bytes.size(); ++i) {
    const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Two digits make one byte, high digit first: "a9" gives 10 << 4 | 9 = 169.
    fingerprint->bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

std::string FingerprintBytes::Hex() const { return LowerHex(bytes.data(), bytes.size()); }

std::string CalculaHash(const std::string& path) {
  Sha1 digest;
  ContentReader reader(path, &digest);
  if (!reader.Open()) throw CannotOpenFile(path, reader.reason());
  char buffer[64 * 1024];
  for (;;) {
    // A negative count is a failed read and zero is the end of the content.
    int64_t n = reader.Read(buffer, sizeof buffer);
    if (n < 0) throw Error("Stream read error");
    if (n == 0) return digest.HexDigest();
  }
}

}  // namespace velarix
