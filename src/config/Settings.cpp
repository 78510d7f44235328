#include "config/Settings.h"

#include <mutex>

#include "config/IniFile.h"
#include "config/SettingsTemplate.h"
#include "config/WatchedFolders.h"
#include "log/AppFolders.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"

namespace velarix {

namespace {

constexpr char kDataSection[] = "DATA";
constexpr char kWebServiceSection[] = "WEBSERVICE";
constexpr char kUrlKey[] = "Url";
constexpr char kUploadsInFlightKey[] = "Conexoes";
constexpr char kConnectionReuseKey[] = "ReutilizarConexoes";
constexpr char kProxyKey[] = "Proxy";
constexpr char kNoticesSection[] = "AVISOS";
constexpr char kNoticesKey[] = "Notificacoes";

std::mutex path_mutex;
std::string path_override;  // guarded by path_mutex

// The program's file name with its extension replaced by ".ini", in the folder the program
// keeps its settings in.
std::string DefaultSettingsFilePath() {
  const std::string program = Env::Current()->ExecutablePath();
  std::string name(FileNamePart(program));
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return CurrentAppFolders().settings_dir + name + ".ini";
}

}  // namespace

std::string SettingsFilePath() {
  {
    std::lock_guard<std::mutex> lock(path_mutex);
    if (!path_override.empty()) return path_override;
  }
  return DefaultSettingsFilePath();
}

void SetSettingsFilePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(path_mutex);
  path_override = path;
}

std::string ReadFolderSetting(const std::string& key) {
  return IniFile(SettingsFilePath()).ReadString(kDataSection, key, "");
}

FolderSettings LoadFolderSettings() {
  FolderSettings values;
  for (size_t i = 0; i < WatchedFolders.size(); ++i) {
    values[i] = ReadFolderSetting(WatchedFolders[i].key);
  }
  return values;
}

std::string ReadBaseUrl() {
  return IniFile(SettingsFilePath()).ReadString(kWebServiceSection, kUrlKey, kDefaultBaseUrl);
}

int ReadUploadsInFlight() {
  const std::string value =
      IniFile(SettingsFilePath()).ReadString(kWebServiceSection, kUploadsInFlightKey, "");
  // Digits only: a sign, a fraction or a word written by hand means the user's wish is unclear,
  // and one at a time is what the agent did before the key existed.
  if (value.empty() || value.size() > 2 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return 1;
  }
  const int n = std::stoi(value);
  return n >= 1 && n <= kMaxUploadsInFlight ? n : 1;
}

bool ReadConnectionReuse() {
  // Only a plain 0 turns reuse off: anything else keeps what the agent did before the key existed.
  return IniFile(SettingsFilePath()).ReadString(kWebServiceSection, kConnectionReuseKey, "") != "0";
}

std::optional<std::string> ReadProxySetting() {
  // No value holds a line break: this one stands for a missing key.
  constexpr char kMissing[] = "\n";
  std::string value =
      IniFile(SettingsFilePath()).ReadString(kWebServiceSection, kProxyKey, kMissing);
  if (value == kMissing) return std::nullopt;
  const size_t first = value.find_first_not_of(" \t");
  const size_t last = value.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

bool ReadNoticesEnabled() {
  return IniFile(SettingsFilePath()).ReadString(kNoticesSection, kNoticesKey, "") != "0";
}

std::string SeedSettingsFile(const std::vector<std::string>& config_dirs) {
  Env* env = Env::Current();
  const std::string path = SettingsFilePath();
  FileStatus status;
  if (env->Stat(path, &status)) return {};
  for (const std::string& dir : config_dirs) {
    const std::string seed = dir + "/velarix/" + std::string(FileNamePart(path));
    if (!env->Stat(seed, &status) || status.kind != EntryKind::kFile) continue;
    std::string text;
    std::string reason;
    if (!ReadWholeFile(seed, &text, &reason)) {
      throw Error("Não é possível ler " + seed + ": " + reason);
    }
    if (int error = env->ReplaceFile(path, text); error != 0) {
      throw Error("Unable to write to " + path + ": " + SystemErrorText(error));
    }
    return seed;
  }
  if (int error = env->ReplaceFile(path, SettingsTemplate()); error != 0) {
    throw Error("Unable to write to " + path + ": " + SystemErrorText(error));
  }
  return {};
}

void SaveFolderSettings(const FolderSettings& values) {
  IniFile file(SettingsFilePath());
  std::array<IniFile::KeyValue, std::tuple_size_v<FolderSettings>> entries;
  for (size_t i = 0; i < WatchedFolders.size(); ++i) {
    entries[i] = {WatchedFolders[i].key, values[i]};
  }
  // One replace for all thirteen: a save that fails part way would leave the folders of one
  // save mixed with those of the one before.
  if (file.WriteStrings(kDataSection, entries) != 0) {
    throw Error("Unable to write to " + file.path());
  }
}

}  // namespace velarix
