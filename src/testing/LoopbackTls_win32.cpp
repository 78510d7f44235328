/*
 * Windows has no TLS server here: Load always throws, so a PortalServer given certificate files
 * fails at construction.
 */
#include <stdexcept>

#include "testing/LoopbackTls.h"

namespace velarix::testing {

std::unique_ptr<ServerTlsContext> ServerTlsContext::Load(const std::string&, const std::string&,
                                                         bool) {
  throw std::runtime_error("no TLS server for the tests on Windows");
}

}  // namespace velarix::testing
