// What the runs of the benchmark wrote to the log, so that a figure is only reported for a run
// that did its whole job.
#pragma once

#include <cstdint>
#include <string>

namespace velarix::bench {

struct LogCounts {
  uint64_t delivered = 0;  // "... ENVIADO."
  uint64_t invalid = 0;    // "... XML INVÁLIDO."
  uint64_t errors = 0;     // "ERRO: ..." from a folder walk that ended early
  uint64_t end = 0;        // the offset after the last line
};

// The lines of the log file at path from byte offset from on, read in blocks so that a log of a
// hundred thousand lines costs no memory.
LogCounts CountLog(const std::string& path, uint64_t from);

}  // namespace velarix::bench
