/*
 * Pins the exact bytes TMultipartFormData builds and the errors GetBody throws. Each test uses the
 * fixed boundary kB so that a body can be compared whole. Tests write real files under a TempDir
 * and call GetBody. Two EnvWrapper subclasses replace file reading, so a huge size and a read that
 * fails part way can be produced without real files of that kind. Covered: the layout and its byte
 * counts, the field list rules, percent-escaping in part heads, open errors with absolute paths,
 * and the fingerprint comparison.
 */
#include "upload/MultipartFormData.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include <fstream>

#include "platform/CodePage.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "platform/Sha1.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;

// 27 hyphens and 28 digits from 0 to 8, 55 characters, the same shape NewMultipartBoundary draws.
const std::string kB = std::string(27, '-') + "0123456780123456780123456780";

TEST(MultipartFormDataTest, BoundaryIs27HyphensAnd28DigitsBelowNine) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    TMultipartFormData form;
    const std::string& b = form.Boundary();
    // 27 + 28 = 55; across 50 builders at least two distinct boundaries must appear.
    ASSERT_EQ(b.size(), 55u);
    EXPECT_EQ(b.substr(0, 27), std::string(27, '-'));
    EXPECT_EQ(b.substr(27).find_first_not_of("012345678"), std::string::npos) << b;
    seen.insert(b);
  }
  EXPECT_GT(seen.size(), 1u) << "every builder drew the same boundary";
}

TEST(MultipartFormDataTest, EmptyBuilderGivesOnlyTheClosingDelimiter) {
  TMultipartFormData form(kB);
  // With no entries the body is "--", the boundary and "--\r\n": 2 + 55 + 2 + 2 = 61 bytes, the
  // figure the other tests add for the closing delimiter.
  EXPECT_EQ(form.GetBody().Joined(), "--" + kB + "--\r\n");
  EXPECT_EQ(form.GetBody().size(), 61u);
}

TEST(MultipartFormDataTest, UploadBodyHasTheExactLayout) {
  TempDir dir;
  std::string content(100, 'x');
  testing::WriteFile(dir / "NFe123.xml", content);
  TMultipartFormData form(kB);
  form.AddFile("file", dir / "NFe123.xml");  // added first, written after the field
  form.AddField("key", "QMTRAZ");
  // The field part is 59 (delimiter line) + 46 (head) + 8 (value and CRLF) = 113 bytes. The file
  // part is 59 + 45 + 23 + 33 (head lines) + 100 + 4 = 264. With the 61-byte closing delimiter
  // that gives the 438 checked below. The file's bytes are followed by two CRLFs, not one.
  const std::string expected =
      "--" + kB + "\r\n" + "Content-Disposition: form-data; name=\"key\"\r\n\r\n" + "QMTRAZ\r\n" +
      "--" + kB + "\r\n" +
      "Content-Disposition: form-data; name=\"file\"; "
      "filename=\"NFe123.xml\"\r\n" +
      "Content-Type: application/xml\r\n\r\n" + content + "\r\n\r\n" + "--" + kB + "--\r\n";
  EXPECT_EQ(form.GetBody().Joined(), expected);
  EXPECT_EQ(form.GetBody().size(), 438u);
}

TEST(MultipartFormDataTest, FileBytesAreCopiedUnchanged) {
  TempDir dir;
  // CR, LF, bytes above 0x7F and a trailing NUL would show any line-ending or text conversion. The
  // empty file checks that a zero-length part still gets its head and both CRLFs.
  std::string content = "<a>\r\n\xC3\xA7\xE3o\n\r\0\xFF</a>";
  content.push_back('\0');
  testing::WriteFile(dir / "bytes.xml", content);
  testing::WriteFile(dir / "empty.xml", "");
  for (const char* name : {"bytes.xml", "empty.xml"}) {
    SCOPED_TRACE(name);
    // The expected bytes are read back from disk rather than taken from content, so the comparison
    // matches whatever WriteFile stored.
    std::string bytes = testing::ReadFile(dir / name);
    TMultipartFormData form(kB);
    form.AddFile("file", dir / name);
    std::string body = form.GetBody().Joined();
    std::string header = "Content-Type: application/xml\r\n\r\n";
    // start is the first byte after the part head. From there the body holds the file's bytes,
    // four bytes of CRLF CRLF and the 61-byte closing delimiter, and nothing more.
    size_t start = body.find(header) + header.size();
    EXPECT_EQ(body.substr(start, bytes.size() + 4), bytes + "\r\n\r\n");
    EXPECT_EQ(body.size(), start + bytes.size() + 4 + 61);
  }
}

TEST(MultipartFormDataTest, ListRulesReplaceInPlaceAndRemoveOnEmptyValue) {
  TMultipartFormData form(kB);
  // Trace: "Key" finds "key" at the front and keeps that place with the new spelling; "GONE"
  // removes "gone"; "never" with an empty value changes nothing. So three parts remain: Key,
  // other, a=b.
  form.AddField("key", "first");
  form.AddField("other", "o");
  form.AddField("Key", "second");  // same name in another case: replaced where it stood
  form.AddField("gone", "g");
  form.AddField("GONE", "");    // removes
  form.AddField("never", "");   // adds nothing
  form.AddField("a=b", "c=d");  // "=" in names and values is kept as written
  auto part = [](const std::string& name, const std::string& value) {
    return "--" + kB + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
           "\r\n";
  };
  EXPECT_EQ(form.GetBody().Joined(),
            part("Key", "second") + part("other", "o") + part("a=b", "c=d") + "--" + kB + "--\r\n");
}

TEST(MultipartFormDataTest, QuoteCrAndLfInNamesCannotBreakThePartHeader) {
  TempDir dir;
  // Accents and spaces stay as they are, in the platform's code page.
  TMultipartFormData plain(kB);
  testing::WriteFile(dir / "Nota fiscal ç.xml", "x");
  plain.AddFile("file", dir / "Nota fiscal ç.xml");
  // Spaces and letters outside ASCII are not escaped, only converted by ToCodePage as GetBody
  // writes them.
  EXPECT_NE(plain.GetBody().Joined().find("filename=\"" + ToCodePage("Nota fiscal ç.xml") + "\""),
            std::string::npos);

  // The quote, CR and LF followed by a fake part head would open a second Content-Disposition line
  // if written raw.
  std::string name = "a\"b\r\nContent-Disposition: form-data; name=\"evil\".xml";
  if (!std::ofstream(testing::FsPath(dir / name))) {
    GTEST_SKIP() << "the file system takes no quote or line break in a name";
  }
  testing::WriteFile(dir / name, "<a/>");
  TMultipartFormData form(kB);
  form.AddFile("fi\"le", dir / name);
  std::string body = form.GetBody().Joined();
  // Quote, CR and LF become %22, %0D and %0A in both the field name and the file name.
  EXPECT_NE(body.find("name=\"fi%22le\"; filename=\"a%22b%0D%0AContent-Disposition: form-data; "
                      "name=%22evil%22.xml\"\r\n"),
            std::string::npos)
      << body;
  // Only the one part header line: nothing injected.
  EXPECT_EQ(body.find("\r\nContent-Disposition"), body.rfind("\r\nContent-Disposition"));
}

TEST(MultipartFormDataTest, FileThatCannotBeOpenedGivesCannotOpenFile) {
  TempDir dir;
  testing::WriteFile(dir / "busy.xml", "<a/>");
  testing::WriteFile(dir / "plain", "not a folder");
  // The file stays open for writing through every case, so GetBody's exclusive open of busy.xml
  // fails. It is closed only after the loop.
  int writer = open((dir / "busy.xml").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir / "missing.xml", testing::NotFoundReason()},
      {dir / "plain/child.xml", testing::ThroughAFileReason()},
      {dir / "busy.xml", ""},  // held open for writing by another writer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TMultipartFormData form(kB);
    form.AddField("key", "QMTRAZ");
    form.AddFile("file", c.path);
    try {
      form.GetBody();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      std::string prefix = "Cannot open file \"" + c.path + "\". ";
      EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
      EXPECT_GT(std::string(e.what()).size(), prefix.size()) << "no reason given";
      // The busy case's reason text depends on the platform, so only its presence is checked.
      if (!c.reason.empty()) {
        EXPECT_EQ(e.what(), prefix + c.reason);
      }
    }
  }
  close(writer);
}

TEST(MultipartFormDataTest, PathOfTheOpenErrorIsAbsoluteAndNormalised) {
  TempDir dir;
  testing::MakeDirs(dir / "sub");
  testing::ScopedCurrentDir cwd(dir.path());
  // Relative spellings resolve against the current directory, which is set to dir. Every spelling,
  // with ".", ".." or doubled separators, must name the same absolute, normalised path.
  const std::string paths[] = {"missing.xml",
                               "./missing.xml",
                               "sub/../missing.xml",
                               "sub/.//../missing.xml",
                               dir / "./sub/../missing.xml",
                               dir / "/missing.xml"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    TMultipartFormData form(kB);
    form.AddFile("file", path);
    try {
      form.GetBody();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + JoinPath(dir.path(), "missing.xml") +
                                           "\". " + testing::NotFoundReason());
    }
  }
}

TEST(MultipartFormDataTest, FileGoesOutOnlyWithTheBytesOfItsFingerprint) {
  TempDir dir;
  const std::string checked = "<NFe>checked</NFe>";
  const std::string in_use =
      "Cannot open file \"" + (dir / "n.xml") +
      "\". O arquivo está em uso por outro programa, que o alterou depois de verificado";
  struct Case {
    const char* name;
    std::string now;          // the file's bytes when the body is built
    std::string fingerprint;  // given with the file
    std::string error;        // empty: the body carries `now`
  } cases[] = {
      {"unchanged", checked, Sha1Hex(checked), ""},
      {"rewritten", "<NFe>another</NFe>", Sha1Hex(checked), in_use},
      {"grown", checked + "\n<!-- more -->", Sha1Hex(checked), in_use},
      {"cut short", checked.substr(0, 5), Sha1Hex(checked), in_use},
      {"emptied", "", Sha1Hex(checked), in_use},
      {"no fingerprint given", "<NFe>as it stands</NFe>", "", ""},
  };
  // Each case rewrites the same n.xml before building. A fingerprint of checked rejects every
  // changed content, including an emptied file; an empty fingerprint sends whatever is there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(dir / "n.xml", c.now);
    TMultipartFormData form(kB);
    form.AddFile("file", dir / "n.xml", c.fingerprint);
    try {
      const MultipartBody& body = form.GetBody();
      EXPECT_EQ(c.error, "") << "no error";
      // "\r\n\r\n" ends the part head, so the file's current bytes must sit exactly between the
      // head and the closing delimiter.
      EXPECT_NE(body.Joined().find("\r\n\r\n" + c.now + "\r\n\r\n--" + kB + "--\r\n"),
                std::string::npos);
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

// A file larger than this machine can hold: its size is made up, so nothing that large is read.
class HugeFileEnv : public EnvWrapper {
 public:
  HugeFileEnv() : EnvWrapper(Env::Default()) {}
  std::unique_ptr<ReadableFile> OpenForRead(const std::string&, OpenMode, std::string*) override {
    struct Huge : ReadableFile {
      // 2^50 = 1125899906842624, the count the error must quote. The size alone must stop GetBody,
      // as Read only fails.
      uint64_t Size() const override { return uint64_t{1} << 50; }
      int64_t Read(char*, size_t, std::string* reason) override {
        *reason = "not to be read";
        return -1;
      }
    };
    return std::make_unique<Huge>();
  }
};

TEST(MultipartFormDataTest, FileTooLargeToHoldIsAnOpenErrorNamingIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process on an allocation larger than memory";
#endif
  TempDir dir;
  HugeFileEnv env;
  ScopedEnv scoped(&env);
  TMultipartFormData form(kB);
  form.AddFile("file", dir / "huge.xml");
  try {
    form.GetBody();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + (dir / "huge.xml") +
                  "\". Não há memória suficiente para ler o arquivo (1125899906842624 bytes)");
  }
}

// A file that fails or comes up short while it is copied must not go out truncated.
class FailingReadEnv : public EnvWrapper {
 public:
  enum class Fault { kReadFails, kShrinks };
  explicit FailingReadEnv(Fault fault) : EnvWrapper(Env::Default()), fault_(fault) {}

  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    // The real open runs first, so open failures come back unchanged and only reading is
    // disturbed.
    auto file = target()->OpenForRead(path, mode, reason);
    if (file == nullptr) return nullptr;
    return std::make_unique<Faulty>(std::move(file), fault_);
  }

 private:
  class Faulty : public ReadableFile {
   public:
    Faulty(std::unique_ptr<ReadableFile> file, Fault fault)
        : file_(std::move(file)), fault_(fault) {}
    uint64_t Size() const override { return file_->Size(); }
    int64_t Read(char* buffer, size_t n, std::string* reason) override {
      // Only the first call reaches the real file, and for at most 10 of its 1000 bytes. Every
      // later call fails or reports end of file, so the copy always falls short of Size().
      if (reads_++ == 0) return file_->Read(buffer, std::min<size_t>(n, 10), reason);
      if (fault_ == Fault::kShrinks) return 0;
      *reason = "Input/output error";
      return -1;
    }

   private:
    std::unique_ptr<ReadableFile> file_;
    Fault fault_;
    int reads_ = 0;
  };
  Fault fault_;
};

TEST(MultipartFormDataTest, ReadFailurePartWayGivesStreamReadError) {
  TempDir dir;
  testing::WriteFile(dir / "a.xml", std::string(1000, 'a'));
  // A failed read and an early end must both give "Stream read error", never a body with the file
  // cut off.
  for (auto fault : {FailingReadEnv::Fault::kReadFails, FailingReadEnv::Fault::kShrinks}) {
    FailingReadEnv env(fault);
    ScopedEnv scoped(&env);
    TMultipartFormData form(kB);
    form.AddFile("file", dir / "a.xml");
    try {
      form.GetBody();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    }
  }
}

}  // namespace
}  // namespace velarix
