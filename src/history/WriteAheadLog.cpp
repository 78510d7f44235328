/*
 * Reads SQLite's write-ahead log format: a header giving the page size, checksum byte order, salts
 * and a seed checksum, followed by frames that each hold one page behind a frame header.
 * WriteAheadLogScan takes the log as a stream of chunks of any size through Feed. It buffers until
 * a whole header or frame is there, chains each frame's checksum onto the previous one, and stops
 * for good at the first header or frame that fails. It counts valid frames, notes the count at
 * each commit frame, and passes the pages of the first frames_to_give_ frames to the sink.
 * FramesInUse instead binary-searches a file, through random reads, for the last frame whose salts
 * match the header.
 */
#include "history/WriteAheadLog.h"

#include <algorithm>
#include <optional>

namespace velarix {

namespace {

constexpr uint32_t kMagic = 0x377f0682;  // the lowest bit, when set, asks for big-endian sums
constexpr uint32_t kVersion = 3007000;

uint32_t BigEndian32(const char* p) {
  // Bytes are read as unsigned so that high bytes do not sign-extend.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | uint32_t{u[3]};
}
uint32_t LittleEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[3]} << 24 | uint32_t{u[2]} << 16 | uint32_t{u[1]} << 8 | uint32_t{u[0]};
}

// SQLite's running checksum over size bytes (a multiple of 8), continuing sum.
void AddToChecksum(uint32_t sum[2], const char* bytes, size_t size, bool big_endian) {
  // Each 8-byte step folds two words into the pair, each word added together with the other half,
  // so word order matters. A tail shorter than 8 bytes is skipped.
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint32_t first = big_endian ? BigEndian32(bytes + i) : LittleEndian32(bytes + i);
    const uint32_t second = big_endian ? BigEndian32(bytes + i + 4) : LittleEndian32(bytes + i + 4);
    sum[0] += first + sum[1];
    sum[1] += second + sum[0];
  }
}

struct LogHeader {
  uint32_t page_size = 0;
  bool big_endian_checksum = false;
  uint32_t salt[2] = {0, 0};
  uint32_t checksum[2] = {0, 0};
};

// The header of kLogHeaderSize bytes, when SQLite would take it.
std::optional<LogHeader> ParseHeader(const char* bytes) {
  const uint32_t magic = BigEndian32(bytes);
  // Both magic values, with the lowest bit clear or set, are accepted; the version must match
  // exactly.
  if ((magic & ~1u) != kMagic || BigEndian32(bytes + 4) != kVersion) return std::nullopt;
  LogHeader header;
  header.page_size = BigEndian32(bytes + 8);
  // x & (x - 1) is zero only for powers of two: 4096 & 4095 is 0, but 3000 & 2999 is not.
  if (header.page_size < 512 || header.page_size > 65536 ||
      (header.page_size & (header.page_size - 1)) != 0) {
    return std::nullopt;
  }
  header.big_endian_checksum = (magic & 1) != 0;
  // This sum, started from zero, also seeds the frame chain.
  AddToChecksum(header.checksum, bytes, 24, header.big_endian_checksum);
  if (header.checksum[0] != BigEndian32(bytes + 24) ||
      header.checksum[1] != BigEndian32(bytes + 28)) {
    return std::nullopt;
  }
  header.salt[0] = BigEndian32(bytes + 16);
  header.salt[1] = BigEndian32(bytes + 20);
  return header;
}

}  // namespace

WriteAheadLogScan::WriteAheadLogScan(PageSink sink, uint64_t frames_to_give)
    : sink_(std::move(sink)), frames_to_give_(frames_to_give) {}

void WriteAheadLogScan::Feed(std::string_view bytes) {
  while (!ended_ && !bytes.empty()) {
    // The unit is a header until a page size is known, then a frame. With 4096-byte pages and
    // 100-byte chunks, bytes gather in pending_ across calls until kFrameHeaderSize + 4096 have
    // arrived. After ended_ is set, bytes are dropped.
    const size_t whole = page_size_ == 0 ? kLogHeaderSize : kFrameHeaderSize + page_size_;
    const size_t take = std::min(whole - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (pending_.size() < whole) return;
    // ParseHeader never yields page size 0, so a valid header leaves this state for good.
    if (page_size_ == 0) {
      ReadHeader();
    } else {
      ReadFrame();
    }
    pending_.clear();
  }
}

void WriteAheadLogScan::ReadHeader() {
  std::optional<LogHeader> header = ParseHeader(pending_.data());
  if (!header) {
    ended_ = true;
    return;
  }
  page_size_ = header->page_size;
  big_endian_checksum_ = header->big_endian_checksum;
  std::copy(header->salt, header->salt + 2, salt_);
  std::copy(header->checksum, header->checksum + 2, checksum_);
}

void WriteAheadLogScan::ReadFrame() {
  const char* frame = pending_.data();
  const char* page = frame + kFrameHeaderSize;
  // The sum continues from the last valid frame's, or from the header's, and covers the frame
  // header's first 8 bytes and then the page.
  uint32_t sum[2] = {checksum_[0], checksum_[1]};
  AddToChecksum(sum, frame, 8, big_endian_checksum_);
  AddToChecksum(sum, page, page_size_, big_endian_checksum_);
  // A frame from an earlier generation fails on its salts, and a torn one fails on its sum.
  const bool valid = BigEndian32(frame) != 0 && BigEndian32(frame + 8) == salt_[0] &&
                     BigEndian32(frame + 12) == salt_[1] && sum[0] == BigEndian32(frame + 16) &&
                     sum[1] == BigEndian32(frame + 20);
  if (!valid) {
    ended_ = true;
    return;
  }
  // Only a valid frame advances the chain.
  std::copy(sum, sum + 2, checksum_);
  ++frames_;
  // A nonzero second word marks a commit frame.
  if (BigEndian32(frame + 4) != 0) committed_ = frames_;
  // Frames past frames_to_give_ are still checked and counted, but their pages are not passed on.
  if (sink_ && frames_ <= frames_to_give_) sink_(std::string_view(page, page_size_));
}

uint64_t FramesInUse(const ReadAt& read, int64_t file_size) {
  char header_bytes[kLogHeaderSize];
  // Zero for a file shorter than a header, an unreadable one, or a header that SQLite would
  // reject.
  if (file_size < static_cast<int64_t>(kLogHeaderSize) || !read(0, header_bytes, kLogHeaderSize)) {
    return 0;
  }
  std::optional<LogHeader> header = ParseHeader(header_bytes);
  if (!header) return 0;
  const int64_t frame_size = kFrameHeaderSize + header->page_size;
  // Frame n (from 1) is the present generation's when its salts are the header's; those frames
  // come first, so the answer is the last n for which that holds.
  const auto ours = [&](uint64_t n) {
    char salts[8];
    return read(kLogHeaderSize + static_cast<int64_t>(n - 1) * frame_size + 8, salts, 8) &&
           BigEndian32(salts) == header->salt[0] && BigEndian32(salts + 4) == header->salt[1];
  };
  uint64_t low = 0;  // known ours (0: none needed)
  // The number of whole frames the file could hold; a header plus 3.5 frames gives 3. Only salts
  // are compared, not checksums.
  uint64_t high = static_cast<uint64_t>((file_size - kLogHeaderSize) / frame_size);
  while (low < high) {
    // Rounding up makes low = middle always progress. With 5 matching frames of 8: 4 matches, 6
    // fails (high 5), 5 matches, which gives 5.
    const uint64_t middle = low + (high - low + 1) / 2;
    if (ours(middle)) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

}  // namespace velarix
