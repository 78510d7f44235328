#include "platform/Console.h"

#include <cstdio>

namespace velarix {

void WriteToConsole(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

}  // namespace velarix
