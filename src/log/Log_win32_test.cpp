/*
 * Windows-only checks: GetLogDir failures carry Windows error codes with SystemErrorText as the
 * reason, and lines reach the disk converted to the ANSI code page.
 */
#include <gtest/gtest.h>

#include "log/Diretory.h"
#include "log/Log.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Windows_win32.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(WindowsLogTest, LogFolderThatCannotBeCreatedRaisesTheSystemsReason) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string application_dir;
    int code;
  };
  WriteFile(dir / "with-file/LOG", "not a folder");
  WriteFile(dir / "plain-file", "x");
  // Windows gives ERROR_PATH_NOT_FOUND both for a missing application folder and for one that is a
  // file, two cases that have different codes on POSIX.
  const Case cases[] = {
      {"a file named LOG", dir / "with-file/", ERROR_ALREADY_EXISTS},
      {"an application folder that is gone", dir / "gone/", ERROR_PATH_NOT_FOUND},
      {"an application folder that is a file", dir / "plain-file/", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    TDiretory folders(c.application_dir);
    try {
      folders.GetLogDir();
      ADD_FAILURE() << c.what;
    } catch (const IoError& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
      EXPECT_EQ(std::string(e.what()), "Não é possível criar a pasta " + c.application_dir +
                                           "/LOG/: " + SystemErrorText(c.code));
    }
  }
}

// The log on disk is in the ANSI code page (Windows-1252 for the tests, see
// cmake/wine-run.sh), as earlier Windows versions of Velarix wrote it.
TEST(WindowsLogTest, LinesAreWrittenInTheCodePage) {
  // Skipped rather than failed, because the expected bytes hold only for code page 1252.
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
  TempDir dir;
  struct FixedClock : EnvWrapper {
    FixedClock() : EnvWrapper(Env::Default()) {}
    LocalTime Now() override { return {2024, 12, 9, 14, 5, 7}; }
    char DateSeparator() override { return '/'; }
    char TimeSeparator() override { return ':'; }
  } clock;
  ScopedEnv scoped(&clock);
  TDiretory folders(dir.path() + "\\");
  TLog log(&folders);
  // The message is given in UTF-8 and the expected text holds the converted bytes. A character the
  // code page cannot hold comes out as "?".
  log.Info("TForm1.FormCreate", "INICIANDO APLICA\xC3\x87\xC3\x83O");
  // A file whose name the code page cannot hold: found and sent all the same, shown with "?".
  log.Info("TThreadTransmissao.TransmiteXMLs",
           "ARQUIVO: C:\\\xC5\x81\xC3\xB3\x64\xC5\xBA\\a.xml ENVIADO.");
  EXPECT_EQ(testing::ReadFile(dir.path() + "\\/LOG/" + log.FileName()),
            "09/12/2024 14:05:07-INFO-Class: TForm1.FormCreate-mensagem: INICIANDO "
            "APLICA\xC7\xC3O\r\n"
            "09/12/2024 14:05:07-INFO-Class: TThreadTransmissao.TransmiteXMLs-mensagem: ARQUIVO: "
            "C:\\?\xF3"
            "d?\\a.xml ENVIADO.\r\n");
}

}  // namespace
}  // namespace velarix
