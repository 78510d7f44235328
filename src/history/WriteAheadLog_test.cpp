/*
 * Checks the write-ahead log reader against logs built byte by byte and against one that SQLite
 * wrote itself. LogWriter lays down a header and frames with a running checksum. Each case then
 * changes a few of its bytes or appends others, so that the scan must cut the log short. Scan runs
 * two WriteAheadLogScan passes: the first counts the committed frames, and the second, told that
 * count, collects the names of the pages it is given. FramesInUse is driven through a ReadAt over
 * a string that counts its reads. The last test compares the scan's count with the frames SQLite
 * takes from a copied log.
 */
#include "history/WriteAheadLog.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/TempDir.h"

namespace velarix {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Writes value as four big-endian bytes starting at at; bytes must already reach at + 4, which the
// fixed-size headers built here do.
void PutBigEndian(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}
uint32_t GetBigEndian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A write-ahead log put together frame by frame as SQLite writes one.
class LogWriter {
 public:
  // The two magics differ only in their lowest bit, which names big-endian checksums; the header's
  // checksum over its first 24 bytes starts the running sum that every frame continues.
  LogWriter(uint32_t page_size, bool big_endian, uint32_t salt1 = 0x01020304,
            uint32_t salt2 = 0xa0b0c0d0)
      : page_size_(page_size), big_endian_(big_endian), bytes_(kLogHeaderSize, '\0') {
    PutBigEndian(bytes_, 0, big_endian ? 0x377f0683 : 0x377f0682);
    PutBigEndian(bytes_, 4, 3007000);
    PutBigEndian(bytes_, 8, page_size);
    PutBigEndian(bytes_, 16, salt1);
    PutBigEndian(bytes_, 20, salt2);
    Sum(bytes_.substr(0, 24));
    PutBigEndian(bytes_, 24, sum_[0]);
    PutBigEndian(bytes_, 28, sum_[1]);
  }

  // Appends a frame of page; commit is the database's size after it, 0 for a frame that is not
  // a transaction's last. salt1 other than 0 writes that salt instead of the header's.
  void Frame(uint32_t page_number, const std::string& page, uint32_t commit, uint32_t salt1 = 0) {
    EXPECT_EQ(page.size(), page_size_);
    std::string header(kFrameHeaderSize, '\0');
    PutBigEndian(header, 0, page_number);
    PutBigEndian(header, 4, commit);
    // Only the page number and the commit field enter the checksum, so a frame with another salt1
    // still continues the running checksum: the scan has to end it on the salt alone.
    PutBigEndian(header, 8, salt1 != 0 ? salt1 : GetBigEndian(bytes_, 16));
    PutBigEndian(header, 12, GetBigEndian(bytes_, 20));
    Sum(header.substr(0, 8));
    Sum(page);
    PutBigEndian(header, 16, sum_[0]);
    PutBigEndian(header, 20, sum_[1]);
    bytes_ += header + page;
  }

  std::string& bytes() { return bytes_; }

 private:
  // Adds data to the running sum two 32-bit words at a time, in the order big_endian_ names;
  // data's size must be a multiple of 8, as 24, 8 and the page size used here are.
  void Sum(const std::string& data) {
    for (size_t i = 0; i < data.size(); i += 8) {
      uint32_t word[2];
      for (int w = 0; w < 2; ++w) {
        const auto* b = reinterpret_cast<const unsigned char*>(data.data() + i + 4 * w);
        word[w] = big_endian_
                      ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
                      : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
      }
      // Each half also takes in the other, and sum_ is never reset, so a change in any word alters
      // every checksum written after it.
      sum_[0] += word[0] + sum_[1];
      sum_[1] += word[1] + sum_[0];
    }
  }

  uint32_t page_size_;
  bool big_endian_;
  std::string bytes_;
  uint32_t sum_[2] = {0, 0};
};

constexpr uint32_t kPage = 512;

// A page that says which it is.
std::string Page(char name) {
  std::string page(kPage, '\0');
  // Bytes 100 to 199 carry the name, so page[100] tells which page the sink was given; the rest
  // stays zero.
  std::fill(page.begin() + 100, page.begin() + 200, name);
  return page;
}

struct Scanned {
  uint64_t committed = 0;
  std::string pages;  // the name of each page given, in order
};

// Scans bytes twice, as the repair does, fed in pieces of piece bytes.
Scanned Scan(const std::string& bytes, size_t piece) {
  Scanned result;
  WriteAheadLogScan count;
  // The last piece may be shorter than piece; a piece longer than the log feeds it whole.
  for (size_t at = 0; at < bytes.size(); at += piece) count.Feed(bytes.substr(at, piece));
  result.committed = count.committed_frames();
  WriteAheadLogScan pages([&](std::string_view page) { result.pages += page[100]; },
                          result.committed);
  for (size_t at = 0; at < bytes.size(); at += piece) pages.Feed(bytes.substr(at, piece));
  return result;
}

TEST(WriteAheadLogScanTest, GivesOnlyThePagesOfCommittedFrames) {
  struct Case {
    const char* name;
    std::function<std::string()> log;
    std::string pages;  // those SQLite would replay
  } cases[] = {
      {"commits",
       [] {
         LogWriter log(kPage, false);
         log.Frame(2, Page('a'), 0);  // the first page of a transaction of two
         log.Frame(3, Page('b'), 3);
         // Page 3 is written twice; each committed frame is given, in order.
         log.Frame(3, Page('c'), 3);
         return log.bytes();
       },
       "abc"},
      {"big-endian checksums",
       [] {
         LogWriter log(kPage, true);
         log.Frame(2, Page('a'), 0);
         log.Frame(3, Page('b'), 3);
         return log.bytes();
       },
       "ab"},
      {"a transaction that never committed",
       [] {
         LogWriter log(kPage, false);
         // Only a's frame commits; p and q belong to a transaction with no commit frame, so the
         // count stops at 1.
         log.Frame(2, Page('a'), 2);
         log.Frame(2, Page('p'), 0);
         log.Frame(3, Page('q'), 0);
         return log.bytes();
       },
       "a"},
      {"torn last frame",
       [] {
         LogWriter log(kPage, false);
         log.Frame(2, Page('a'), 2);
         log.Frame(2, Page('b'), 2);
         // Cuts off the second half of b's page, which tears the frame and its commit with it.
         log.bytes().resize(log.bytes().size() - kPage / 2);
         return log.bytes();
       },
       "a"},
      {"frames of an earlier generation after a restart",
       [] {
         LogWriter log(kPage, false);
         log.Frame(2, Page('a'), 2);
         // A salt1 other than the header's, with a checksum that still continues the chain.
         log.Frame(2, Page('o'), 2, 0x01020303);
         return log.bytes();
       },
       "a"},
      {"damaged frame in the middle",
       [] {
         LogWriter log(kPage, false);
         log.Frame(2, Page('a'), 2);
         log.Frame(2, Page('b'), 2);
         log.Frame(2, Page('c'), 2);
         // 32 + 2 × (24 + 512) − 1 = 1103, the last byte of b; c after it is never reached, since
         // the chain ends at b.
         log.bytes()[kLogHeaderSize + 2 * (kFrameHeaderSize + kPage) - 1] ^= 1;  // b's last byte
         return log.bytes();
       },
       "a"},
      {"frame for page 0",
       [] {
         LogWriter log(kPage, false);
         log.Frame(2, Page('a'), 2);
         // Page number 0 ends the log even though the salts and checksum are in order.
         log.Frame(0, Page('b'), 2);
         return log.bytes();
       },
       "a"},
      {"header that fails its checksum",
       [] {
         LogWriter log(kPage, false);
         log.Frame(2, Page('a'), 2);
         // Byte 12 lies inside the 24 bytes that the header's checksum covers.
         log.bytes()[12] ^= 1;  // the checkpoint sequence
         return log.bytes();
       },
       ""},
      {"header of another version",
       [] {
         LogWriter log(kPage, false);
         log.Frame(2, Page('a'), 2);
         // Bytes 4 to 7 are also inside the checksummed 24, so the header's checksum no longer
         // matches either.
         PutBigEndian(log.bytes(), 4, 3007001);
         return log.bytes();
       },
       ""},
      {"no frames", [] { return LogWriter(kPage, false).bytes(); }, ""},
      {"short header", [] { return LogWriter(kPage, false).bytes().substr(0, 31); }, ""},
      {"not a log", [] { return std::string(5000, 'x'); }, ""},
  };
  for (const Case& c : cases) {
    const std::string log = c.log();
    // The whole log at once; pieces of 7 bytes, which split every header; and pieces of one
    // frame's size, which straddle each frame boundary after the 32-byte log header (the first
    // ends 504 bytes into the first frame).
    for (size_t piece : {log.size() + 1, size_t{7}, kPage + kFrameHeaderSize}) {
      Scanned scanned = Scan(log, piece);
      EXPECT_EQ(scanned.pages, c.pages) << c.name << ", pieces of " << piece;
      // Each name is one character, so the committed count equals the length of the expected
      // names.
      EXPECT_EQ(scanned.committed, c.pages.size()) << c.name;
    }
  }
}

TEST(FramesInUseTest, CountsTheFramesOfThePresentGeneration) {
  struct Case {
    const char* name;
    std::function<std::string()> log;
    uint64_t frames;
  } cases[] = {
      {"no file", [] { return std::string(); }, 0},
      {"header only", [] { return LogWriter(kPage, false).bytes(); }, 0},
      {"no sound header", [] { return std::string(kLogHeaderSize + 4 * (24 + kPage), 'x'); }, 0},
      {"frames, committed or not, then room allocated ahead",
       [] {
         LogWriter log(kPage, true);
         // Only c commits, yet d and e count too, being the present generation's; the zeroed
         // frames after them carry no salts.
         for (char page : std::string("abcde")) log.Frame(2, Page(page), page == 'c' ? 2 : 0);
         return log.bytes() + std::string(9 * (kFrameHeaderSize + kPage), '\0');
       },
       5},
      {"a restart's frames over an earlier generation's",
       [] {
         LogWriter earlier(kPage, false, 7, 8);
         for (int i = 0; i < 20; ++i) earlier.Frame(2, Page('o'), 2);
         LogWriter log(kPage, false, 8, 9);
         for (int i = 0; i < 3; ++i) log.Frame(2, Page('a'), 2);
         // The new log's 3 frames lie over the first 3 of the earlier 20; the 17 after them keep
         // salts 7 and 8, not the header's 8 and 9.
         return log.bytes() + earlier.bytes().substr(log.bytes().size());
       },
       3},
      {"a torn frame at the end",
       [] {
         LogWriter log(kPage, false);
         for (int i = 0; i < 6; ++i) log.Frame(2, Page('a'), 2);
         // One byte short leaves the sixth frame incomplete.
         return log.bytes().substr(0, log.bytes().size() - 1);
       },
       5},
  };
  for (const Case& c : cases) {
    const std::string log = c.log();
    int reads = 0;
    // Counts each read and fails any that reaches past the end of the log, as a read beyond a
    // file's end would.
    const ReadAt read = [&](int64_t offset, char* out, size_t size) {
      ++reads;
      if (offset < 0 || static_cast<size_t>(offset) + size > log.size()) return false;
      std::copy_n(log.data() + offset, size, out);
      return true;
    };
    EXPECT_EQ(FramesInUse(read, static_cast<int64_t>(log.size())), c.frames) << c.name;
    EXPECT_LE(reads, 6) << c.name;
  }
}

// The reader against SQLite's own log: what it counts is what SQLite replays, in either order
// of checksums, and a transaction still open when the log was copied is not part of it.
TEST(WriteAheadLogScanTest, ReadsSQLitesOwnLogAsSQLiteDoes) {
  TempDir dir;
  const std::string path = dir / "live.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto exec = [&](const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
  };
  exec("CREATE TABLE t(x TEXT)");
  // With automatic checkpoints off, every insert stays in the log and the database file keeps the
  // state read into base.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA wal_autocheckpoint=0");
  // The database before any row is written; each pass below rebuilds its rows from base and a log.
  const std::string base = testing::ReadFile(path);
  for (int i = 0; i < 30; ++i) {
    exec("INSERT INTO t VALUES ('committed " + std::to_string(i) + std::string(600, 'c') + "')");
  }
  exec("BEGIN");
  exec("INSERT INTO t VALUES ('pending" + std::string(600, 'p') + "')");
  // Writes the open transaction's dirty pages to the log as frames without a commit, so the copy
  // taken next carries an uncommitted tail.
  ASSERT_EQ(sqlite3_db_cacheflush(db), SQLITE_OK);
  const std::string log = testing::ReadFile(path + "-wal");
  exec("ROLLBACK");
  sqlite3_close(db);

  // The same log with big-endian checksums, as a machine of that order writes it.
  std::string big_endian = log;
  {
    // Keeps SQLite's page size, salts, page numbers and commit fields; only the checksums are
    // recomputed in big-endian order.
    LogWriter rewritten(GetBigEndian(log, 8), true, GetBigEndian(log, 16), GetBigEndian(log, 20));
    const size_t frame = kFrameHeaderSize + GetBigEndian(log, 8);
    // Only whole frames are copied; a partial tail is dropped.
    for (size_t at = kLogHeaderSize; at + frame <= log.size(); at += frame) {
      rewritten.Frame(GetBigEndian(log, at),
                      log.substr(at + kFrameHeaderSize, frame - kFrameHeaderSize),
                      GetBigEndian(log, at + 4));
    }
    big_endian = rewritten.bytes();
  }

  for (const std::string& bytes : {log, big_endian}) {
    WriteAheadLogScan scan;
    scan.Feed(bytes);
    const std::string copy = dir / "copy.db";
    std::error_code ignored;
    // A shared-memory index left by the previous pass would describe the other log; without it
    // SQLite builds one from the log under test.
    fs::remove(copy + "-shm", ignored);
    testing::WriteFile(copy, base);
    testing::WriteFile(copy + "-wal", bytes);
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &reader), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*), sum(x LIKE 'pending%') FROM t", -1,
                                 &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    // All 30 committed rows and none of the pending one.
    EXPECT_EQ(sqlite3_column_int(count, 0), 30);
    EXPECT_EQ(sqlite3_column_int(count, 1), 0);
    sqlite3_finalize(count);
    // SQLite's own count of the frames it took from the log.
    int log_frames = -1, checkpointed = -1;
    // A passive checkpoint reports in log_frames the size of the log in frames as SQLite counts
    // it.
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(reader, "main", SQLITE_CHECKPOINT_PASSIVE, &log_frames,
                                        &checkpointed),
              SQLITE_OK);
    EXPECT_EQ(scan.committed_frames(), static_cast<uint64_t>(log_frames));
    // The file is longer than the committed frames, so the pending frames really were there for
    // the scan to leave out.
    EXPECT_GT(bytes.size(), kLogHeaderSize + log_frames * (kFrameHeaderSize + scan.page_size()))
        << "the pending transaction's frames are in the log";
    sqlite3_close(reader);
  }
}

}  // namespace
}  // namespace velarix
