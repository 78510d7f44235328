#include <gtest/gtest.h>

#include "config/Settings.h"
#include "config/WatchedFolders.h"
#include "platform/Error.h"
#include "platform/Windows_win32.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// The settings file on disk is in the ANSI code page (Windows-1252 for the tests, see
// cmake/wine-run.sh), as earlier Windows versions of Velarix wrote it.
class AnsiSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
    SetSettingsFilePath(path_);
  }
  void TearDown() override { SetSettingsFilePath(""); }

  testing::TempDir dir_;
  std::string path_ = dir_ / "velarix.ini";
};

const std::string kAcao = "C:\\Notas Fiscais\\A\xC3\xA7\xC3\xA3o";  // Ação, in UTF-8
const std::string kAcaoAnsi = "C:\\Notas Fiscais\\A\xE7\xE3o";      // the same in 1252

TEST_F(AnsiSettingsTest, AccentedFoldersAreWrittenInTheCodePageAndReadBackAsThemselves) {
  FolderSettings values;
  values[0] = kAcao;
  values[12] = "D:\\Compras\\Jos\xC3\xA9";  // José
  SaveFolderSettings(values);
  std::string text = ReadFile(path_);
  EXPECT_NE(text.find("nfenfce_upload_xml_1=" + kAcaoAnsi + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("nfe_upload_xml_1=D:\\Compras\\Jos\xE9\n"), std::string::npos) << text;
  EXPECT_EQ(LoadFolderSettings(), values);
}

TEST_F(AnsiSettingsTest, AFileAnEarlierVersionWroteIsReadAndKeptByteForByte) {
  const std::string before =
      "; Configura\xE7\xE3o do agente\r\n"
      "[DATA]\r\n"
      "nfenfce_upload_xml_1=" +
      kAcaoAnsi +
      "\r\n"
      "cte_upload_xml=C:\\CT-e\\Emiss\xE3o\r\n"
      "[WEBSERVICE]\r\n"
      "Url=http://127.0.0.1:9/\r\n";
  WriteFile(path_, before);
  FolderSettings values = LoadFolderSettings();
  EXPECT_EQ(values[0], kAcao);
  EXPECT_EQ(values[2], "C:\\CT-e\\Emiss\xC3\xA3o");
  EXPECT_EQ(ReadBaseUrl(), "http://127.0.0.1:9/");

  SaveFolderSettings(values);
  std::string added;
  for (size_t i = 0; i < WatchedFolders.size(); ++i) {
    if (i != 0 && i != 2) added += std::string(WatchedFolders[i].key) + "=\r\n";
  }
  EXPECT_EQ(ReadFile(path_),
            "; Configura\xE7\xE3o do agente\r\n"
            "[DATA]\r\n"
            "nfenfce_upload_xml_1=" +
                kAcaoAnsi +
                "\r\n"
                "cte_upload_xml=C:\\CT-e\\Emiss\xE3o\r\n" +
                added +
                "[WEBSERVICE]\r\n"
                "Url=http://127.0.0.1:9/\r\n");
}

TEST_F(AnsiSettingsTest, AFolderTheCodePageCannotHoldIsRefusedNotMangled) {
  WriteFile(path_, "[DATA]\r\nnfenfce_upload_xml_1=C:\\old\r\n");
  FolderSettings values;
  values[0] =
      "C:\\\xC5\x81\xC3\xB3\x64\xC5\xBA";  // Łódź: saved as "?" it would name another folder
  try {
    SaveFolderSettings(values);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path_);
  }
  EXPECT_EQ(ReadFile(path_), "[DATA]\r\nnfenfce_upload_xml_1=C:\\old\r\n");
}

TEST_F(AnsiSettingsTest, AFileThatBeginsWithAUtf8MarkStaysUtf8) {
  WriteFile(path_, "\xEF\xBB\xBF[DATA]\r\nnfenfce_upload_xml_1=" + kAcao + "\r\n");
  EXPECT_EQ(ReadFolderSetting("nfenfce_upload_xml_1"), kAcao);
  FolderSettings values = LoadFolderSettings();
  values[1] = "C:\\\xE6\x97\xA5\xE6\x9C\xAC";  // 日本: UTF-8 holds it
  SaveFolderSettings(values);
  EXPECT_EQ(LoadFolderSettings(), values);
  EXPECT_EQ(ReadFile(path_).substr(0, 3), "\xEF\xBB\xBF");
}

}  // namespace
}  // namespace velarix
