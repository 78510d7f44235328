/*
 * Writes the text to the standard output or error descriptor, calling write again after partial
 * writes and interrupted calls.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/Console.h"

namespace velarix {

bool WriteToConsole(ConsoleStream stream, std::string_view text) {
  const int fd = stream == ConsoleStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing or any other error gives false; what was written before stays written.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace velarix
