// A byte stream over a fixed string, so that the answer reader can be tested and fuzzed without a
// connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ByteStream.h"

namespace velarix {

// Reads from input, at most max_read bytes at a time, and collects what is written.
class StringStream : public ByteStream {
 public:
  explicit StringStream(std::string input, size_t max_read = SIZE_MAX)
      : input_(std::move(input)), max_read_(max_read == 0 ? 1 : max_read) {}
  bool Write(std::string_view data, std::string* /*reason*/) override {
    written_.append(data);
    return true;
  }
  int64_t Read(char* buffer, size_t n, std::string* reason) override;
  // kBytes while input is left, then kClosed.
  StreamInput Waiting() override;
  const std::string& written() const { return written_; }

 private:
  std::string input_;
  size_t max_read_;
  size_t position_ = 0;
  std::string written_;
};

}  // namespace velarix
