// The content fingerprint: the lowercase hexadecimal SHA-1 of a file's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velarix {

// A fingerprint as its 20 bytes: how the knowledge of the files keeps it, at half the size.
struct FingerprintBytes {
  std::array<uint8_t, 20> bytes{};

  // From CalculaHash's 40 lowercase hexadecimal digits; false for anything else.
  static bool FromHex(std::string_view hex, FingerprintBytes* fingerprint);
  // CalculaHash's form.
  std::string Hex() const;
  bool operator==(const FingerprintBytes&) const = default;
};

// 40 lowercase hexadecimal digits. Throws CannotOpenFile's Error when the file cannot be opened
// and "Stream read error" when it shrinks or a read fails.
std::string CalculaHash(const std::string& path);

}  // namespace velarix
