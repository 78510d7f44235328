// Reading the rows of a history file that SQLite can no longer open or read through, straight
// from its bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velarix {

// Finds every history row in a stream of bytes fed in pieces: 40 lowercase hexadecimal digits
// followed at once by one of the endpoint paths, preceded by the record header that SQLite writes
// for such a row in the table or in its key index. Rows stand whole inside one database page,
// so whatever pages of a damaged file (or of its journal or write-ahead log) are left intact
// give up their rows, whatever the state of the rest: the file header, the b-tree, the other
// pages. A row found twice (in the table and in the index) is reported twice.
class HistorySalvage {
 public:
  using RowSink = std::function<void(const std::string& fingerprint, const std::string& endpoint)>;
  explicit HistorySalvage(RowSink sink) : sink_(std::move(sink)) {}

  // The next piece of the file; rows that span two pieces are found.
  void Feed(std::string_view bytes);
  // Starts a new file.
  void Restart() { tail_.clear(); }

 private:
  // Scans window for rows that end inside it and were not reported by the window before.
  void Scan(std::string_view window, size_t from);

  RowSink sink_;
  std::string tail_;  // the last bytes of the previous piece
};

}  // namespace velarix
