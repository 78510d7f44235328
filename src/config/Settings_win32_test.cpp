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
// cmake/wine-run.sh), as earlier Windows versions of Velarix wrote it, or in UTF-8, as Notepad
// saves it.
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

const std::string kAcao = "C:\\Notas Fiscais\\A\xC3\xA7\xC3\xA3o";             // Ação, in UTF-8
const std::string kAcaoAnsi = "C:\\Notas Fiscais\\A\xE7\xE3o";                 // the same in 1252
const std::string kSaida = std::string("C:\\Notas\\Sa\xC3\xAD") + "da NFC-e";  // Saída, in UTF-8
const std::string kSaidaAnsi = std::string("C:\\Notas\\Sa\xED") + "da NFC-e";  // the same in 1252
const std::string kJose = "D:\\Compras\\Jos\xC3\xA9";                          // José, in UTF-8
const std::string kLodz = "C:\\\xC5\x81\xC3\xB3\x64\xC5\xBA";  // Łódź: not in 1252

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

// Each kind of file a user may have: read right, and written back by "Gravar" in its own encoding,
// its other lines byte for byte.
TEST_F(AnsiSettingsTest, EachKindOfFileIsReadRightAndWrittenBackInItsOwnEncoding) {
  const struct {
    const char* what;
    std::string file;
    bool utf8;
  } cases[] = {
      {"Notepad's UTF-8, no byte-order mark",
       "; Configura\xC3\xA7\xC3\xA3o\r\n[DATA]\r\nnfenfce_upload_xml_2=" + kSaida + "\r\n", true},
      {"UTF-8 with a byte-order mark",
       "\xEF\xBB\xBF[DATA]\r\nnfenfce_upload_xml_2=" + kSaida + "\r\n", true},
      {"Windows-1252, as earlier versions wrote it",
       "; Configura\xE7\xE3o\r\n[DATA]\r\nnfenfce_upload_xml_2=" + kSaidaAnsi + "\r\n", false},
      {"UTF-8 comments, then a folder typed in Windows-1252 by another editor",
       "; Configura\xC3\xA7\xC3\xA3o\r\n[DATA]\r\nnfenfce_upload_xml_2=" + kSaidaAnsi + "\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path_, c.file);
    FolderSettings values = LoadFolderSettings();
    EXPECT_EQ(values[1], kSaida);
    EXPECT_EQ(ReadFolderSetting("nfenfce_upload_xml_2"), kSaida);

    values[12] = kJose;
    SaveFolderSettings(values);
    std::string added;
    for (size_t i = 0; i < WatchedFolders.size(); ++i) {
      if (i != 1 && i != 12) added += std::string(WatchedFolders[i].key) + "=\r\n";
    }
    added += "nfe_upload_xml_1=" + (c.utf8 ? kJose : "D:\\Compras\\Jos\xE9") + "\r\n";
    EXPECT_EQ(ReadFile(path_), c.file + added);
    EXPECT_EQ(LoadFolderSettings(), values);

    // UTF-8 holds any folder; the code page does not, and then nothing is written.
    values[0] = kLodz;
    const std::string before = ReadFile(path_);
    if (c.utf8) {
      SaveFolderSettings(values);
      EXPECT_EQ(LoadFolderSettings(), values);
    } else {
      EXPECT_THROW(SaveFolderSettings(values), Error);
      EXPECT_EQ(ReadFile(path_), before);
    }
  }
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

TEST_F(AnsiSettingsTest, AFolderWhoseCodePageBytesWouldReadAsUtf8IsRefused) {
  WriteFile(path_, "[DATA]\r\nnfenfce_upload_xml_1=C:\\old\r\n");
  FolderSettings values;
  values[0] = "C:\\Notas \xC3\x82\xC2\xA9";  // "Â©": C2 A9 in 1252, which UTF-8 reads as "©"
  EXPECT_THROW(SaveFolderSettings(values), Error);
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
