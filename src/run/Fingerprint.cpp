#include "run/Fingerprint.h"

#include "platform/Error.h"
#include "platform/Sha1.h"
#include "run/ContentReader.h"

namespace velarix {

std::string CalculaHash(const std::string& path) {
  Sha1 digest;
  ContentReader reader(path, &digest);
  if (!reader.Open()) throw CannotOpenFile(path, reader.reason());
  char buffer[64 * 1024];
  for (;;) {
    int64_t n = reader.Read(buffer, sizeof buffer);
    if (n < 0) throw Error("Stream read error");
    if (n == 0) return digest.HexDigest();
  }
}

}  // namespace velarix
