#include "config/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "config/IniFile.h"
#include "config/SettingsTemplate.h"
#include "config/WatchedFolders.h"
#include "log/AppFolders.h"
#include "platform/CodePage.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingsFilePath(path_); }
  void TearDown() override { SetSettingsFilePath(""); }

  // Thirteen distinct values, each one a trap for a careless reader or writer.
  static FolderSettings TrickyValues() {
    return {"/srv/nfe",
            "/srv/nfce/",
            "/srv/com espaço/cte",
            " /srv/leading blank",
            "/srv/trailing blank ",
            "\"/srv/in quotes\"",
            "/srv/a=b;c#d",
            "",
            "/srv/ação/ü",
            "[DATA]",
            "C:\\Temp\\",
            "\"",
            "/srv/nfe-compras"};
  }

  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir dir_;
  std::string path_ = dir_ / "velarix.ini";
};

class ExecutablePathEnv : public EnvWrapper {
 public:
  ExecutablePathEnv() : EnvWrapper(Env::Default()) {}
  std::string ExecutablePath() override { return path; }
  std::string path;
};

TEST(SettingsFilePathTest, ReplacesTheExtensionOfTheExecutable) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/velarix/velarix", "/opt/velarix/velarix.ini"},
      {"/opt/velarix/agente.exe", "/opt/velarix/agente.ini"},
      {"/opt/velarix/agente.bin.exe", "/opt/velarix/agente.bin.ini"},
      {"/opt/v1.2/agente", "/opt/v1.2/agente.ini"},
      {"/opt/velarix/agente.", "/opt/velarix/agente.ini"},
      {"/opt/com espaço/agente", "/opt/com espaço/agente.ini"},
  };
  // The same paths with the platform's separator.
  auto native = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', PathSeparator());
    return path;
  };
  ExecutablePathEnv env;
  ScopedEnv scoped(&env);
  for (const auto& [executable, expected] : cases) {
    env.path = native(executable);
    EXPECT_EQ(SettingsFilePath(), native(expected));
  }
  SetSettingsFilePath("/tmp/other.ini");
  EXPECT_EQ(SettingsFilePath(), "/tmp/other.ini");
  SetSettingsFilePath("");
  EXPECT_EQ(SettingsFilePath(), native("/opt/com espaço/agente.ini"));

  // An installed copy keeps its settings in the user's folder, under the same name.
  AppFolders installed;
  installed.installed = true;
  installed.settings_dir = native("/home/ana/.config/velarix/");
  SetAppFolders(installed);
  env.path = native("/usr/bin/velarix");
  EXPECT_EQ(SettingsFilePath(), native("/home/ana/.config/velarix/velarix.ini"));
  ClearAppFolders();
}

TEST_F(SettingsTest, WithoutAFileEverythingReadsAsTheDefault) {
  EXPECT_EQ(LoadFolderSettings(), FolderSettings{});
  EXPECT_EQ(ReadFolderSetting("nfenfce_upload_xml_1"), "");
  EXPECT_EQ(ReadBaseUrl(), kDefaultBaseUrl);
  EXPECT_FALSE(fs::exists(path_));
}

// The file a new copy starts with changes nothing until someone writes in it: each folder key is
// there and empty, and each WEBSERVICE key is a commented line that shows the value in force
// without it, so that taking its ";" away changes nothing either.
TEST_F(SettingsTest, TheTemplateReadsAsNoFileAndItsCommentedKeysShowTheDefaults) {
  const std::string template_text(SettingsTemplate());
  ASSERT_TRUE(template_text.starts_with("\xEF\xBB\xBF"));
  EXPECT_TRUE(IsUtf8(template_text));
  for (size_t lf = template_text.find('\n'); lf != std::string::npos;
       lf = template_text.find('\n', lf + 1)) {
    ASSERT_EQ(template_text[lf - 1], '\r') << "a bare LF at " << lf;
  }

  std::string uncommented = template_text;
  for (const char* key : {"Url", "Conexoes", "ReutilizarConexoes", "Notificacoes"}) {
    const std::string line = "\r\n;" + std::string(key) + "=";
    const size_t at = uncommented.find(line);
    ASSERT_NE(at, std::string::npos) << key << " is not shown in the template";
    uncommented.erase(at + 2, 1);
  }
  for (const std::string& text : {template_text, uncommented}) {
    WriteFile(path_, text);
    EXPECT_EQ(LoadFolderSettings(), FolderSettings{});
    EXPECT_EQ(ReadBaseUrl(), kDefaultBaseUrl);
    EXPECT_EQ(ReadUploadsInFlight(), 1);
    EXPECT_TRUE(ReadConnectionReuse());
    EXPECT_EQ(ReadProxySetting(), std::nullopt);
    EXPECT_TRUE(ReadNoticesEnabled());
  }
  EXPECT_EQ(FindIniValue(uncommented, "WEBSERVICE", "Url"), kDefaultBaseUrl);

  // Every folder key in table order, so that "Gravar" fills each line under its comment.
  size_t previous = 0;
  for (const WatchedFolder& folder : WatchedFolders) {
    const size_t at = template_text.find("\r\n" + std::string(folder.key) + "=\r\n");
    ASSERT_NE(at, std::string::npos) << folder.key;
    EXPECT_GT(at, previous) << folder.key;
    previous = at;
  }
  EXPECT_EQ(FindIniValue(template_text, "DATA", WatchedFolders.back().key), "");
  EXPECT_LT(template_text.find("[DATA]"), template_text.find("[WEBSERVICE]"));
}

TEST_F(SettingsTest, ASaveIntoTheTemplateFillsItsLinesAndKeepsEveryComment) {
  WriteFile(path_, SettingsTemplate());
  FolderSettings values;
  values[0] = "C:\\Notas\\NF-e";
  values[1] =
      "C:\\Notas\\Sa\xC3\xAD"
      "da NFC-e";  // Saída
  values[12] = "/srv/compras";
  SaveFolderSettings(values);

  std::string expected(SettingsTemplate());
  for (size_t i = 0; i < WatchedFolders.size(); ++i) {
    if (values[i].empty()) continue;
    const std::string line = "\r\n" + std::string(WatchedFolders[i].key) + "=";
    expected.insert(expected.find(line) + line.size(), values[i]);
  }
  EXPECT_EQ(ReadFile(path_), expected);
  EXPECT_EQ(LoadFolderSettings(), values);
}

TEST_F(SettingsTest, BaseUrlComesOnlyFromWebServiceAndIsUsedAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"[DATA]\nnfenfce_upload_xml_1=/srv\n", kDefaultBaseUrl},
      {"[DATA]\nUrl=http://wrong/\n", kDefaultBaseUrl},
      {"[webservice]\r\n url = http://127.0.0.1:8080/ \r\n", "http://127.0.0.1:8080/"},
      {"[WEBSERVICE]\nUrl=http://portal.example/api\n", "http://portal.example/api"},
  };
  for (const auto& [text, expected] : cases) {
    WriteFile(path_, text);
    EXPECT_EQ(ReadBaseUrl(), expected) << text;
  }
}

// A hand-edited value that is not a whole number from 1 to 8 means one upload at a time, as
// before the key existed.
TEST_F(SettingsTest, UploadsInFlightAreOneUnlessConexoesSaysOneToEight) {
  const std::pair<const char*, int> cases[] = {
      {"", 1},
      {"[WEBSERVICE]\nUrl=http://127.0.0.1:8080/\n", 1},
      {"[WEBSERVICE]\nConexoes=4\n", 4},
      {"[webservice]\r\n conexoes = 8 \r\n", 8},
      {"[WEBSERVICE]\nConexoes=\"3\"\n", 3},
      {"[WEBSERVICE]\nConexoes=1\n", 1},
      {"[WEBSERVICE]\nConexoes=08\n", 8},
      {"[WEBSERVICE]\nConexoes=9\n", 1},
      {"[WEBSERVICE]\nConexoes=0\n", 1},
      {"[WEBSERVICE]\nConexoes=-2\n", 1},
      {"[WEBSERVICE]\nConexoes=+2\n", 1},
      {"[WEBSERVICE]\nConexoes=2.5\n", 1},
      {"[WEBSERVICE]\nConexoes=quatro\n", 1},
      {"[WEBSERVICE]\nConexoes=4 conexões\n", 1},
      {"[WEBSERVICE]\nConexoes=99999999999999999999\n", 1},
      {"[WEBSERVICE]\nConexoes=\n", 1},
      {"[DATA]\nConexoes=4\n", 1},
  };
  for (const auto& [text, expected] : cases) {
    WriteFile(path_, text);
    EXPECT_EQ(ReadUploadsInFlight(), expected) << text;
  }
}

// Only a plain 0 turns reuse off; a missing key, or anything else, keeps connections as before.
TEST_F(SettingsTest, ConnectionsAreReusedUnlessReutilizarConexoesIsZero) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"[WEBSERVICE]\nUrl=http://127.0.0.1:8080/\n", true},
      {"[WEBSERVICE]\nReutilizarConexoes=0\n", false},
      {"[webservice]\r\n reutilizarconexoes = 0 \r\n", false},
      {"[WEBSERVICE]\nReutilizarConexoes=\"0\"\n", false},
      {"[WEBSERVICE]\nReutilizarConexoes=1\n", true},
      {"[WEBSERVICE]\nReutilizarConexoes=\n", true},
      {"[WEBSERVICE]\nReutilizarConexoes=não\n", true},
      {"[WEBSERVICE]\nReutilizarConexoes=00\n", true},
      {"[DATA]\nReutilizarConexoes=0\n", true},
  };
  for (const auto& [text, expected] : cases) {
    WriteFile(path_, text);
    EXPECT_EQ(ReadConnectionReuse(), expected) << text;
  }
}

// A missing Proxy leaves the choice to the environment and the system; an empty one is a choice
// of its own (no proxy at all).
TEST_F(SettingsTest, TheProxySettingIsReadAsWrittenOrNotAtAll) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"[WEBSERVICE]\nUrl=http://127.0.0.1:8080/\n", std::nullopt},
      {"[WEBSERVICE]\n;Proxy=http://10.0.0.1:3128\n", std::nullopt},
      {"[DATA]\nProxy=http://10.0.0.1:3128\n", std::nullopt},
      {"[WEBSERVICE]\nProxy=http://10.0.0.1:3128\n", "http://10.0.0.1:3128"},
      {"[webservice]\r\n proxy =  http://u:p%40@10.0.0.1:3128 \r\n", "http://u:p%40@10.0.0.1:3128"},
      {"[WEBSERVICE]\nProxy=\n", ""},
      {"[WEBSERVICE]\nProxy=nenhum\n", "nenhum"},
      {"[WEBSERVICE]\nProxy=\"  \"\n", ""},
  };
  for (const auto& [text, expected] : cases) {
    WriteFile(path_, text);
    EXPECT_EQ(ReadProxySetting(), expected) << text;
  }
}

// The notices go off only with a plain 0 in their own section.
TEST_F(SettingsTest, NoticesAreShownUnlessNotificacoesIsZero) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"[AVISOS]\nNotificacoes=0\n", false},
      {"[avisos]\r\n notificacoes = 0 \r\n", false},
      {"[AVISOS]\nNotificacoes=1\n", true},
      {"[AVISOS]\nNotificacoes=não\n", true},
      {"[WEBSERVICE]\nNotificacoes=0\n", true},
  };
  for (const auto& [text, expected] : cases) {
    WriteFile(path_, text);
    EXPECT_EQ(ReadNoticesEnabled(), expected) << text;
  }
}

TEST_F(SettingsTest, SavedValuesReadBackExactlyEachInItsRow) {
  const FolderSettings values = TrickyValues();
  SaveFolderSettings(values);
  EXPECT_EQ(LoadFolderSettings(), values);
  for (size_t i = 0; i < WatchedFolders.size(); ++i) {
    EXPECT_EQ(ReadFolderSetting(WatchedFolders[i].key), values[i]) << WatchedFolders[i].key;
  }

  // Clearing a field keeps its key, with an empty value.
  FolderSettings cleared = values;
  cleared[0] = "";
  SaveFolderSettings(cleared);
  EXPECT_EQ(LoadFolderSettings(), cleared);
  EXPECT_NE(ReadFile(path_).find("\nnfenfce_upload_xml_1=\n"), std::string::npos);
}

TEST_F(SettingsTest, AFirstSaveWritesSectionDataAloneInTableOrder) {
  FolderSettings values;
  for (size_t i = 0; i < values.size(); ++i) values[i] = "/srv/" + std::to_string(i);
  values[2] = "";
  SaveFolderSettings(values);
  SaveFolderSettings(values);
  std::string expected = "[DATA]\n";
  for (size_t i = 0; i < values.size(); ++i) {
    expected += std::string(WatchedFolders[i].key) + "=" + values[i] + "\n";
  }
  EXPECT_EQ(ReadFile(path_), expected);
  EXPECT_EQ(ReadBaseUrl(), kDefaultBaseUrl);
}

TEST_F(SettingsTest, AHandEditedFileIsUnderstoodAndKeptByASave) {
  const std::string before =
      "\xEF\xBB\xBF; Velarix settings, edited by hand\r\n"
      "[WEBSERVICE]\r\n"
      "Url = http://127.0.0.1:9/\r\n"
      "\r\n"
      "[data]\r\n"
      "# the NF-e folder\r\n"
      "  NFENFCE_UPLOAD_XML_1 = /srv/nfe \r\n"
      "cte_upload_xml=\"/srv/with blank \"\r\n"
      "unknown_key=kept\r\n"
      "\r\n"
      "[EXTRA]\r\n"
      "nfe_upload_xml_1=not this one\r\n";
  WriteFile(path_, before);

  FolderSettings loaded = LoadFolderSettings();
  FolderSettings expected_loaded;
  expected_loaded[0] = "/srv/nfe";
  expected_loaded[2] = "/srv/with blank ";
  EXPECT_EQ(loaded, expected_loaded);
  EXPECT_EQ(ReadBaseUrl(), "http://127.0.0.1:9/");

  FolderSettings values = loaded;
  values[0] = "/srv/nfe2";
  SaveFolderSettings(values);

  std::string added;
  for (size_t i = 0; i < WatchedFolders.size(); ++i) {
    if (i == 0 || i == 2) continue;
    added += std::string(WatchedFolders[i].key) + "=\r\n";
  }
  const std::string after =
      "\xEF\xBB\xBF; Velarix settings, edited by hand\r\n"
      "[WEBSERVICE]\r\n"
      "Url = http://127.0.0.1:9/\r\n"
      "\r\n"
      "[data]\r\n"
      "# the NF-e folder\r\n"
      "nfenfce_upload_xml_1=/srv/nfe2\r\n"
      "cte_upload_xml=\"/srv/with blank \"\r\n"
      "unknown_key=kept\r\n" +
      added +
      "\r\n"
      "[EXTRA]\r\n"
      "nfe_upload_xml_1=not this one\r\n";
  EXPECT_EQ(ReadFile(path_), after);
  EXPECT_EQ(LoadFolderSettings(), values);
}

TEST_F(SettingsTest, LongValuesReadBackCutTo2047Characters) {
  FolderSettings values;
  values[4] = "/" + std::string(2999, 'x');
  SaveFolderSettings(values);
  EXPECT_EQ(LoadFolderSettings()[4], values[4].substr(0, 2047));
}

TEST_F(SettingsTest, ASaveThatCannotWriteReportsThePathAndChangesNothing) {
  // A folder path whose parent is a regular file, and a read-only settings file.
  WriteFile(dir_ / "plain-file", "x");
  const std::string under_a_file = dir_ / "plain-file/velarix.ini";
  const std::string read_only = dir_ / "velarix.ini";
  const std::string old_text = "[DATA]\r\nnfenfce_upload_xml_1=/old\r\n";
  WriteFile(read_only, old_text);
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);

  for (const std::string& path : {under_a_file, read_only}) {
    SetSettingsFilePath(path);
    try {
      SaveFolderSettings(TrickyValues());
      ADD_FAILURE() << "no error for " << path;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), ("Unable to write to " + path).c_str());
    }
  }
  EXPECT_EQ(ReadFile(read_only), old_text);
  EXPECT_EQ(ReadFile(dir_ / "plain-file"), "x");
  std::vector<std::string> files = FilesInDir();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"plain-file", "velarix.ini"}));  // no temporaries
}

// Counts the replaces of the settings file and refuses them when told to.
class CountingReplaceEnv : public EnvWrapper {
 public:
  explicit CountingReplaceEnv(bool fail) : EnvWrapper(Env::Default()), fail_(fail) {}
  int ReplaceFile(const std::string& path, std::string_view data) override {
    ++calls;
    return fail_ ? ENOSPC : target()->ReplaceFile(path, data);
  }
  int calls = 0;

 private:
  bool fail_;
};

TEST_F(SettingsTest, ASaveWritesAllThirteenKeysInOneReplaceOrNone) {
  FolderSettings old_values;
  for (size_t i = 0; i < old_values.size(); ++i) old_values[i] = "/old/" + std::to_string(i);
  SaveFolderSettings(old_values);
  const std::string old_text = ReadFile(path_);

  {
    CountingReplaceEnv env(/*fail=*/true);
    ScopedEnv scoped(&env);
    EXPECT_THROW(SaveFolderSettings(TrickyValues()), Error);
  }
  EXPECT_EQ(ReadFile(path_), old_text);

  CountingReplaceEnv env(/*fail=*/false);
  ScopedEnv scoped(&env);
  SaveFolderSettings(TrickyValues());
  EXPECT_EQ(env.calls, 1);
  EXPECT_EQ(LoadFolderSettings(), TrickyValues());
}

TEST_F(SettingsTest, AValueWithALineBreakRefusesTheWholeSaveAndCannotInjectKeys) {
  FolderSettings old_values;
  old_values[3] = "/old";
  SaveFolderSettings(old_values);
  const std::string old_text = ReadFile(path_);

  // The line break in the last row, in the first row and in a middle row: nothing is written.
  for (size_t row : {size_t{12}, size_t{0}, size_t{3}}) {
    for (const char* broken : {"/srv/a\n[WEBSERVICE]\nUrl=http://evil/", "/srv/a\r", "\n"}) {
      SCOPED_TRACE("row " + std::to_string(row) + ": " + broken);
      FolderSettings values = TrickyValues();
      values[row] = broken;
      try {
        SaveFolderSettings(values);
        ADD_FAILURE() << "a line break was written";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + path_).c_str());
      }
      EXPECT_EQ(ReadFile(path_), old_text);
    }
  }
  EXPECT_EQ(LoadFolderSettings(), old_values);
  EXPECT_EQ(ReadBaseUrl(), kDefaultBaseUrl);
}

// An administrator's default settings file gives a new user the business's folders and portal;
// a user who has a settings file keeps it.
TEST_F(SettingsTest, ANewUsersSettingsFileIsSeededFromTheFirstSystemDefault) {
  const std::vector<std::string> dirs = {dir_ / "etc1", dir_ / "etc2"};
  const struct {
    const char* what;
    const char* user_file;  // null: none yet
    const char* first;      // null: none
    const char* second;
    const char* expected;  // the settings file afterwards; "template": SettingsTemplate()
    bool seeded_from_first;
  } cases[] = {
      {"a new user, a default in the second folder", nullptr, nullptr, "[DATA]\nb=2\n",
       "[DATA]\nb=2\n", false},
      {"the first folder wins", nullptr, "[DATA]\na=1\n", "[DATA]\nb=2\n", "[DATA]\na=1\n", true},
      {"no default: the commented template", nullptr, nullptr, nullptr, "template", false},
      {"the user's own file stays", "[DATA]\nmeu=1\n", "[DATA]\na=1\n", nullptr, "[DATA]\nmeu=1\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "etc1");
    fs::remove_all(dir_ / "etc2");
    fs::remove(path_);
    if (c.user_file != nullptr) WriteFile(path_, c.user_file);
    if (c.first != nullptr) WriteFile(dir_ / "etc1/velarix/velarix.ini", c.first);
    if (c.second != nullptr) WriteFile(dir_ / "etc2/velarix/velarix.ini", c.second);
    const std::string seeded = SeedSettingsFile(dirs);
    EXPECT_EQ(ReadFile(path_), c.expected == std::string("template")
                                   ? std::string(SettingsTemplate())
                                   : std::string(c.expected));
    const bool copied = c.user_file == nullptr && c.expected != std::string("template");
    // The configuration folders are joined as the conventions write them, with "/".
    EXPECT_EQ(seeded, !copied ? "" : dirs[c.seeded_from_first ? 0 : 1] + "/velarix/velarix.ini");
  }
  // A default that is a folder is no default.
  fs::remove_all(dir_ / "etc1");
  fs::remove_all(dir_ / "etc2");
  fs::remove(path_);
  testing::MakeDirs(dir_ / "etc1/velarix/velarix.ini");
  EXPECT_EQ(SeedSettingsFile(dirs), "");
  EXPECT_EQ(ReadFile(path_), SettingsTemplate());
}

}  // namespace
}  // namespace velarix
