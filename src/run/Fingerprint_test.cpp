/*
 * Checks CalculaHash against known SHA-1 results, shows that the digest ignores the file's name,
 * and reads a file another writer holds open. ChangingEnv wraps the default Env and appends to or
 * truncates a file right after it opens successfully. ScopedEnv installs it for one scope, so
 * CalculaHash meets a change between the open and the reads. The last test also checks each error
 * message and that no file stays open after a throw.
 */
#include "run/Fingerprint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/Error.h"
#include "platform/Sha1.h"
#include "testing/FaultInjectionEnv.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;

// Changes the file right after it is opened, as another program might.
class ChangingEnv : public EnvWrapper {
 public:
  enum class Change { kAppend, kTruncate };
  ChangingEnv(Change change, std::string bytes = "", off_t length = 0)
      : EnvWrapper(Env::Default()), change_(change), bytes_(std::move(bytes)), length_(length) {}

  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    // Only a file that opened is changed, so a failed open reaches the caller untouched.
    auto file = target()->OpenForRead(path, mode, reason);
    if (file != nullptr) {
      if (change_ == Change::kAppend) {
        EXPECT_EQ(target()->AppendToFile(path, bytes_), 0);
      } else {
        // The shrink test cuts a 300000-byte file to 1000 bytes, so reading ends long before the
        // length seen at the open.
        EXPECT_EQ(truncate(path.c_str(), length_), 0);
      }
    }
    return file;
  }

 private:
  Change change_;
  std::string bytes_;
  off_t length_;
};

TEST(FingerprintTest, MatchesTheStandardDigests) {
  struct {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // Many read blocks, the last one partial.
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  TempDir dir;
  // With CalculaHash's 64 KiB buffer, the million bytes take 15 full reads and one of 16960.
  for (const auto& c : cases) {
    testing::WriteFile(dir / "f.xml", c.bytes);
    EXPECT_EQ(CalculaHash(dir / "f.xml"), c.digest) << c.bytes.size() << " bytes";
  }
}

TEST(FingerprintTest, DependsOnTheBytesAlone) {
  TempDir dir;
  // The text holds a CRLF and a two-byte UTF-8 letter, so any conversion of newlines or encoding
  // would change the digest.
  const std::string doc = "<?xml version=\"1.0\"?>\r\n<a>Jo\xc3\xa3o</a>";
  testing::WriteFile(dir / "one.xml", doc);
  // A space, parentheses and a subdirectory in the name must not touch the result.
  testing::WriteFile(dir / "sub/outro nome (2).xml", doc);
  testing::WriteFile(dir / "longer.xml", doc + "\n");
  EXPECT_EQ(CalculaHash(dir / "one.xml"), CalculaHash(dir / "sub/outro nome (2).xml"));
  EXPECT_NE(CalculaHash(dir / "one.xml"), CalculaHash(dir / "longer.xml"));
  EXPECT_EQ(CalculaHash(dir / "one.xml"), Sha1Hex(doc));
}

TEST(FingerprintTest, ReadsAFileAnotherWriterKeepsOpen) {
  TempDir dir;
  std::ofstream writer(dir / "open.xml", std::ios::binary);
  writer << "<a/>";
  // The flush puts the bytes on disk while the stream stays open, so the read must not need sole
  // access.
  writer.flush();
  EXPECT_EQ(CalculaHash(dir / "open.xml"), Sha1Hex("<a/>"));
}

TEST(FingerprintTest, TakesTheLengthAtTheOpen) {
  TempDir dir;
  const std::string doc(200000, 'x');
  testing::WriteFile(dir / "grows.xml", doc);
  ChangingEnv appending(ChangingEnv::Change::kAppend, "appended");
  ScopedEnv scoped(&appending);
  // Eight bytes are appended after the open, yet the digest stays that of the 200000 bytes present
  // at the open.
  EXPECT_EQ(CalculaHash(dir / "grows.xml"), Sha1Hex(doc));
}

TEST(FingerprintTest, FailuresNameTheFileAndCloseIt) {
  TempDir dir;
  testing::WriteFile(dir / "f.xml", std::string(300000, 'x'));
  testing::WriteFile(dir / "plain", "x");
  const std::string missing = dir / "Nota fiscal ação.xml";
  const std::string quoted = dir / "Nota \"fiscal\".xml";  // a name Linux takes, Windows refuses

  auto message = [](const std::string& path) {
    try {
      // Returns the Error's text, or "no error" when nothing is thrown.
      CalculaHash(path);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(missing), "Cannot open file \"" + missing + "\". " + testing::NotFoundReason());
  EXPECT_TRUE(message(quoted).starts_with("Cannot open file \"" + quoted + "\". "))
      << message(quoted);
  // A path that goes through the regular file "plain" as if it were a directory.
  EXPECT_EQ(message(dir / "plain/f.xml"),
            "Cannot open file \"" + (dir / "plain/f.xml") + "\". " + testing::ThroughAFileReason());

  {
    ChangingEnv shrinking(ChangingEnv::Change::kTruncate, "", 1000);
    ScopedEnv scoped(&shrinking);
    EXPECT_EQ(message(dir / "f.xml"), "Stream read error");
  }
  // The truncation left 1000 bytes, so the full file is written again before the read fault is
  // injected.
  testing::WriteFile(dir / "f.xml", std::string(300000, 'x'));
  testing::FaultInjectionEnv faults;
  ScopedEnv scoped(&faults);
  // The 300000 bytes take five 64 KiB reads, so the injected read fault falls inside the file.
  faults.FailAt(testing::Fault::kRead, 3);
  EXPECT_EQ(message(dir / "f.xml"), "Stream read error");
  EXPECT_TRUE(faults.Fired());
  // The file is closed even when the read throws.
  EXPECT_EQ(faults.OpenFiles(), 0);
}

}  // namespace
}  // namespace velarix
