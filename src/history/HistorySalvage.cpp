#include "history/HistorySalvage.h"

#include <algorithm>
#include <set>

#include "config/WatchedFolders.h"

namespace velarix {

namespace {

constexpr size_t kHashLength = 40;
constexpr unsigned char kHashSerialType = 13 + 2 * kHashLength;  // a text of 40 bytes
constexpr std::string_view kPathStart = "api/";

// The distinct endpoint paths.
const std::vector<std::string_view>& Paths() {
  static const std::vector<std::string_view> paths = [] {
    std::set<std::string_view> distinct(UploadEndpoints.begin(), UploadEndpoints.end());
    return std::vector<std::string_view>(distinct.begin(), distinct.end());
  }();
  return paths;
}

// The longest record that a row can be: header (up to 4 bytes), fingerprint, endpoint path.
size_t LongestRow() {
  static const size_t longest = [] {
    size_t path = 0;
    for (std::string_view p : Paths()) path = std::max(path, p.size());
    return 4 + kHashLength + path;
  }();
  return longest;
}

bool IsLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The record header before the fingerprint: the header's size, the fingerprint's serial type,
// then the path's. A table row is (fingerprint, endpoint); an index row is (fingerprint, endpoint,
// rowid), with the rowid's type (an integer or one of the constants 0 and 1) after the path's.
bool HeaderFits(std::string_view window, size_t hash_at, size_t path_length) {
  const auto byte = [&](size_t back) {
    return hash_at >= back ? static_cast<unsigned char>(window[hash_at - back]) : 0u;
  };
  const unsigned path_type = 13 + 2 * static_cast<unsigned>(path_length);
  const bool table_row = byte(3) == 3 && byte(2) == kHashSerialType && byte(1) == path_type;
  const bool index_row = byte(4) == 4 && byte(3) == kHashSerialType && byte(2) == path_type &&
                         byte(1) >= 1 && byte(1) <= 9 && byte(1) != 7;
  return table_row || index_row;
}

}  // namespace

void HistorySalvage::Feed(std::string_view bytes) {
  // The tail of the previous piece goes in front, so that a row cut between pieces is whole
  // here; rows wholly inside the tail were reported already.
  std::string window = tail_;
  const size_t from = tail_.size();
  window.append(bytes);
  Scan(window, from);
  const size_t keep = std::min(window.size(), LongestRow());
  tail_.assign(window, window.size() - keep, keep);
}

void HistorySalvage::Scan(std::string_view window, size_t from) {
  for (size_t at = window.find(kPathStart); at != std::string_view::npos;
       at = window.find(kPathStart, at + 1)) {
    if (at < kHashLength + 3) continue;  // no room for a header
    for (std::string_view path : Paths()) {
      // Reported with the piece where it ends, so a row is never reported twice by the overlap.
      if (at + path.size() <= from || window.substr(at, path.size()) != path) continue;
      const size_t hash_at = at - kHashLength;
      std::string_view fingerprint = window.substr(hash_at, kHashLength);
      if (IsLowerHex(fingerprint) && HeaderFits(window, hash_at, path.size())) {
        sink_(std::string(fingerprint), std::string(path));
      }
      break;  // no path is the start of another: at most one matches here
    }
  }
}

}  // namespace velarix
