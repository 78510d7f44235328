#include <gtest/gtest.h>

#include "testing/LoopbackTls.h"

namespace velarix::testing {

std::unique_ptr<ServerTlsContext> ServerTlsContext::Load(const std::string&, const std::string&) {
  ADD_FAILURE() << "LoopbackPortal serves no TLS on Windows";
  return nullptr;
}

}  // namespace velarix::testing
