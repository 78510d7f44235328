/*
 * Tests HistorySalvage by building the exact bytes SQLite writes for a history row, as a table
 * record or an index record. It checks which byte patterns are reported as rows, and that a row
 * cut between two fed pieces, at any point, is found exactly once.
 */
#include "history/HistorySalvage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velarix {
namespace {

using Row = std::pair<std::string, std::string>;

constexpr char kHash[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr char kPath[] = "api/docs/nfenfce/upload";  // 23 bytes: serial type 13 + 2 * 23 = 59

std::vector<Row> Salvage(const std::vector<std::string>& pieces) {
  std::vector<Row> rows;
  HistorySalvage salvage(
      [&](const std::string& h, const std::string& p) { rows.emplace_back(h, p); });
  for (const std::string& piece : pieces) salvage.Feed(piece);
  return rows;
}

// What SQLite writes for the row: a table record (header size, then the two serial types) or an
// index record (with the rowid's type after them and the rowid after the text).
std::string TableRecord(const std::string& fingerprint, const std::string& path) {
  // 93 is 13 + 2 * 40, the serial type of the 40-byte fingerprint; for kPath the third byte is 59.
  return std::string{3, 93, static_cast<char>(13 + 2 * path.size())} + fingerprint + path;
}
std::string IndexRecord(const std::string& fingerprint, const std::string& path) {
  // Rowid serial type 1 is a one-byte integer, here 0x2a, which follows the path.
  return std::string{4, 93, static_cast<char>(13 + 2 * path.size()), 1} + fingerprint + path +
         "\x2a";
}

TEST(HistorySalvageTest, FindsRowsByTheirRecordsAndNothingElse) {
  const std::string noise(100, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Row> rows;
  } cases[] = {
      {"table record", noise + TableRecord(kHash, kPath) + noise, {{kHash, kPath}}},
      {"index record", noise + IndexRecord(kHash, kPath) + noise, {{kHash, kPath}}},
      {"the shorter path",
       noise + TableRecord(kHash, "api/docs/nfe/upload"),
       {{kHash, "api/docs/nfe/upload"}}},
      {"at the very start", TableRecord(kHash, kPath).substr(1), {}},
      {"no record header", noise + kHash + kPath, {}},
      {"header of another length", noise + std::string{3, 93, 13 + 2 * 22} + kHash + kPath, {}},
      {"upper-case digits",
       noise + TableRecord("A9993E364706816ABA3E25717850C26C9CD0D89D", kPath),
       {}},
      {"not an endpoint", noise + TableRecord(kHash, "api/docs/outra/upload"), {}},
  };
  // Each case is fed whole, in one piece, and must yield exactly its expected rows.
  for (const Case& c : cases) {
    EXPECT_EQ(Salvage({c.bytes}), c.rows) << c.name;
  }
}

TEST(HistorySalvageTest, ARowCutBetweenPiecesIsFoundOnce) {
  const std::string bytes =
      std::string(50, 'x') + TableRecord(kHash, kPath) + IndexRecord(kHash, kPath) + "tail";
  // Every cut from 0 to the full length, empty pieces included; the table and index records must
  // give two rows, none of them repeated through the kept overlap.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    EXPECT_EQ(Salvage({bytes.substr(0, cut), bytes.substr(cut)}).size(), 2u) << cut;
  }
  // Fed a byte at a time.
  std::vector<std::string> bytewise;
  for (char c : bytes) bytewise.emplace_back(1, c);
  EXPECT_EQ(Salvage(bytewise).size(), 2u);
}

}  // namespace
}  // namespace velarix
