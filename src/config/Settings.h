// The settings file: thirteen folder paths in section DATA, and the portal's base URL, the
// number of uploads in flight and whether connections are reused in section WEBSERVICE. Every
// call reads or writes the file on disk; nothing is cached.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace velarix {

using FolderSettings = std::array<std::string, 13>;  // in WatchedFolders order

// The base URL used when the file gives none.
inline constexpr char kDefaultBaseUrl[] = "http://portal.tessaly.com.br/";
// The most uploads a run keeps in flight at once, whatever the settings file asks.
inline constexpr int kMaxUploadsInFlight = 8;

// The settings file's full path: the executable's file name with its extension replaced by
// ".ini", in the settings folder of CurrentAppFolders() (beside the executable, for a portable
// copy), unless SetSettingsFilePath chose another file.
std::string SettingsFilePath();
// Points every settings operation at path instead (tests); an empty path restores the default.
void SetSettingsFilePath(const std::string& path);

// The value of key in section DATA, or the empty text. Never fails.
std::string ReadFolderSetting(const std::string& key);
// ReadFolderSetting for every row of WatchedFolders.
FolderSettings LoadFolderSettings();
// The value of Url in section WEBSERVICE, or kDefaultBaseUrl. Never fails.
std::string ReadBaseUrl();
// How many uploads of one watched folder a run may keep in flight: the value of Conexoes in
// section WEBSERVICE, a whole number from 1 to kMaxUploadsInFlight. 1 (one at a time) when the
// key is missing or holds anything else. Never fails.
int ReadUploadsInFlight();
// Whether a run keeps the portal's connections for its next uploads: false only when the value
// of ReutilizarConexoes in section WEBSERVICE is 0, for a portal (or a proxy in front of it) that
// sends answers nobody asked for. Never fails.
bool ReadConnectionReuse();
// The value of Proxy in section WEBSERVICE, blanks around it removed; nullopt when the key is
// missing (or the file cannot be read), so that the environment's proxy or the system's holds.
// Empty or "nenhum" turns every proxy off (net/Proxy.h says how the rest is read). Never fails.
std::optional<std::string> ReadProxySetting();
// Whether the agent shows its notices (a malformed file, documents waiting for an hour, the
// portal's certificate refused): false only when the value of Notificacoes in section AVISOS is
// 0. Never fails.
bool ReadNoticesEnabled();
// For an installed copy's start: when the settings file does not exist yet, a copy of an
// administrator's default, the first "velarix/<the settings file's name>" found in config_dirs
// (such as /etc/xdg/velarix/velarix.ini), becomes it, so that every new user of the machine
// starts with the business's folders and portal; with no default, the commented template
// (SettingsTemplate()) becomes it, so that the user finds every setting explained where the
// guide says it is. Returns the default's path when one was copied, otherwise the empty text.
// Throws Error "Unable to write to <path>" when the file cannot be written, or the default
// cannot be read.
std::string SeedSettingsFile(const std::vector<std::string>& config_dirs);
// Writes the thirteen values under their keys in section DATA, in table order, each exactly as
// given, all in one replace of the file. Throws Error "Unable to write to <path>" when the file
// cannot be replaced or a value holds a line break; then no key has changed.
void SaveFolderSettings(const FolderSettings& values);

}  // namespace velarix
