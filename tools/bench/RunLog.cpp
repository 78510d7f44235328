/*
 * Counts, from byte offset from onward, the log lines reporting a delivery, an invalid XML or an
 * early-ended folder walk, and returns the offset after the last line read so a later call can
 * resume there.
 */
#include "RunLog.h"

#include <cstring>
#include <fstream>

namespace velarix::bench {

LogCounts CountLog(const std::string& path, uint64_t from) {
  LogCounts counts;
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(from));
  counts.end = from;
  std::string line;
  auto count = [&counts](const std::string& l) {
    auto ends_with = [&l](const char* suffix) {
      size_t n = std::strlen(suffix);
      return l.size() >= n && l.compare(l.size() - n, n, suffix) == 0;
    };
    // The suffixes end in '\r' because the log's lines end in CRLF and getline strips only the
    // '\n'.
    if (ends_with(" ENVIADO.\r")) ++counts.delivered;
    if (ends_with(" XML INVÁLIDO.\r")) ++counts.invalid;
    if (l.find("-mensagem: ERRO: ") != std::string::npos) ++counts.errors;
  };
  while (std::getline(file, line)) {
    counts.end += line.size() + 1;
    count(line);
  }
  return counts;
}

}  // namespace velarix::bench
