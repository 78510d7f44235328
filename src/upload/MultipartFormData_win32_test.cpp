#include <gtest/gtest.h>

#include "platform/Error.h"
#include "platform/WideText_win32.h"
#include "platform/Windows_win32.h"
#include "testing/TempDir.h"
#include "upload/MultipartFormData.h"

namespace velarix {
namespace {

using testing::TempDir;

const std::string kB = std::string(27, '-') + "0123456780123456780123456780";

// The file name sent: the part of the path after the last backslash or the drive's colon, in
// the ANSI code page (Windows-1252 for the tests, see cmake/wine-run.sh).
TEST(WindowsMultipartTest, TheFileNameIsThePathsLastPartInTheCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
  TempDir dir;
  testing::ScopedCurrentDir cwd(dir.path());  // on drive C:, as the temporary folder is
  const std::string lodz = "\xC5\x81\xC3\xB3\x64\xC5\xBA.xml";  // Łódź.xml
  testing::WriteFile(dir / "NFe123.xml", "<NFe/>");
  testing::WriteFile(dir / "A\xC3\xA7\xC3\xA3o.xml", "<acao/>");  // Ação.xml
  testing::WriteFile(dir / lodz, "<lodz/>");
  const struct {
    std::string path;
    std::string file_name;
    std::string bytes;
  } cases[] = {
      {dir / "NFe123.xml", "NFe123.xml", "<NFe/>"},
      {"C:NFe123.xml", "NFe123.xml", "<NFe/>"},
      {dir / "A\xC3\xA7\xC3\xA3o.xml", "A\xE7\xE3o.xml", "<acao/>"},
      // Not in the code page: shown with "?", read by its real name all the same.
      {dir / lodz,
       "?\xF3"
       "d?.xml",
       "<lodz/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TMultipartFormData form(kB);
    form.AddFile("file", c.path);
    EXPECT_EQ(form.GetBody().Joined(),
              "--" + kB + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                  c.file_name + "\"\r\nContent-Type: application/xml\r\n\r\n" + c.bytes +
                  "\r\n\r\n--" + kB + "--\r\n");
  }
}

// The upload admits nobody else: a file another program has open, even only to read it, is
// not sent.
TEST(WindowsMultipartTest, AFileAnotherProgramHasOpenInAnyModeIsNotSent) {
  TempDir dir;
  const std::string path = dir / "NFe123.xml";
  testing::WriteFile(path, "<NFe/>");
  const struct {
    const char* holder;
    DWORD access;
    DWORD share;
  } cases[] = {
      {"a reader sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"a writer sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE},
      {"a writer sharing nothing", GENERIC_WRITE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    HANDLE holder = CreateFileW(Utf8ToWide(path).c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    TMultipartFormData form(kB);
    form.AddFile("file", path);
    try {
      form.GetBody().Joined();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot open file \"" + path + "\". " + SystemErrorText(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(holder);
  }
  TMultipartFormData form(kB);
  form.AddFile("file", path);
  EXPECT_NE(form.GetBody().Joined().find("<NFe/>"), std::string::npos);
}

}  // namespace
}  // namespace velarix
