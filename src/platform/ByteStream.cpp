/*
 * Sends writes straight to the socket. Reads also come from the socket, but bytes that Waiting
 * took while looking are held in early_ and given to Read first. An end or failure that Waiting
 * found is given back by every later Read.
 */
#include "platform/ByteStream.h"

#include <algorithm>
#include <cstring>

#include "platform/Env.h"

namespace velarix {

bool SocketStream::Write(std::string_view data, std::string* reason) {
  return socket_->SendAll(data.data(), data.size(), wait_ms_, reason);
}

int64_t SocketStream::Read(char* buffer, size_t n, std::string* reason) {
  if (!early_.empty()) {
    // A Read smaller than early_ takes a part of it and leaves the rest for the next call.
    const size_t count = std::min(n, early_.size());
    std::memcpy(buffer, early_.data(), count);
    early_.erase(0, count);
    return static_cast<int64_t>(count);
  }
  if (ended_) {
    // A clean end is given as 0 again on each later Read.
    if (failure_.empty()) return 0;
    *reason = failure_;
    return -1;
  }
  return socket_->Receive(buffer, n, wait_ms_, reason);
}

StreamInput SocketStream::Waiting() {
  if (!early_.empty()) return StreamInput::kBytes;
  if (ended_) return StreamInput::kClosed;
  if (!socket_->HasInput()) return StreamInput::kNone;
  // The socket cannot tell bytes from the peer's close without reading: what it holds is kept.
  char block[4096];
  std::string reason;
  // The zero wait keeps Waiting from blocking, since HasInput already said something is there.
  const int64_t got = socket_->Receive(block, sizeof block, 0, &reason);
  if (got > 0) {
    early_.assign(block, static_cast<size_t>(got));
    return StreamInput::kBytes;
  }
  ended_ = true;
  // A failure with no text of its own still gets one, so Read can give -1 with *reason set.
  if (got < 0) failure_ = reason.empty() ? "a conexão falhou" : reason;
  return StreamInput::kClosed;
}

}  // namespace velarix
