#include "net/StringStream.h"

#include <algorithm>
#include <cstring>

namespace velarix {

int64_t StringStream::Read(char* buffer, size_t n, std::string* /*reason*/) {
  size_t count = std::min({n, max_read_, input_.size() - position_});
  std::memcpy(buffer, input_.data() + position_, count);
  position_ += count;
  return static_cast<int64_t>(count);
}

StreamInput StringStream::Waiting() {
  return position_ < input_.size() ? StreamInput::kBytes : StreamInput::kClosed;
}

}  // namespace velarix
