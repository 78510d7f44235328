// SQLite's write-ahead log read straight from its bytes: which pages SQLite would replay from it
// after a crash, and how far the frames of the log's present generation reach.
//
// The log is a 32-byte header (magic, version, page size, checkpoint sequence, two salts, a
// checksum of the first 24 bytes) and then frames, each a 24-byte header (page number, the
// database's size in pages after a commit or 0, the two salts, the running checksum) and one
// page. Every number is big-endian; the checksum adds up 32-bit words in the order the magic's
// lowest bit names (set: big-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velarix {

inline constexpr size_t kLogHeaderSize = 32;
inline constexpr size_t kFrameHeaderSize = 24;

// Reads a write-ahead log fed from its start in pieces of any size, as SQLite replays it when it
// finds the log after a crash: nothing unless the header is sound and passes its checksum; then
// frames for as long as each carries the header's salts and continues the running checksum, the
// first that does not ending the log (a torn frame, a damaged one, one left by an earlier
// generation of the log); and of those, only the frames up to the last commit frame count. A
// frame written by a transaction that never committed (or was rolled back) is never counted.
// Holds one frame at most, whatever the log's size.
class WriteAheadLogScan {
 public:
  using PageSink = std::function<void(std::string_view page)>;

  // With a sink, gives it the page of each valid frame among the first frames_to_give, in order:
  // a second scan told what a first one counted gives exactly the committed pages.
  explicit WriteAheadLogScan(PageSink sink = {}, uint64_t frames_to_give = 0);

  void Feed(std::string_view bytes);
  // The frames, from the first, that SQLite would replay: up to and including the last valid
  // commit frame fed so far.
  uint64_t committed_frames() const { return committed_; }
  // The page size of a sound header; 0 while none was read, or when it failed.
  uint32_t page_size() const { return page_size_; }

 private:
  void ReadHeader();
  void ReadFrame();

  PageSink sink_;
  uint64_t frames_to_give_;
  std::string pending_;  // the part of the header or frame read so far
  bool ended_ = false;   // the header failed, or a frame did
  uint32_t page_size_ = 0;
  bool big_endian_checksum_ = false;
  uint32_t salt_[2] = {0, 0};
  uint32_t checksum_[2] = {0, 0};  // running, over the header and each valid frame
  uint64_t frames_ = 0;            // valid frames so far
  uint64_t committed_ = 0;
};

// Reads size bytes at offset into out; false when it cannot.
using ReadAt = std::function<bool(int64_t offset, char* out, size_t size)>;

// The frames, from the first, that carry the salts of the log's header, in a log of file_size
// bytes: what the log's present generation has written, committed or not. SQLite writes each
// generation's frames from the first on, over whatever an earlier one left, so they lie together
// at the start, and bytes after them (an earlier generation's frames, a rolled-back tail, room
// allocated ahead) are never taken for the log's. 0 for a log with no sound header yet. Reads
// the header and one frame header for each halving of the search.
uint64_t FramesInUse(const ReadAt& read, int64_t file_size);

}  // namespace velarix
