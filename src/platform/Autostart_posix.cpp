/*
 * Reads and writes the desktop's autostart entry for the agent. The constructor fixes which user's
 * entry applies: the shared name for an installed copy, or a name derived from the program's path
 * for a portable one. Enabled reads that entry, or falls back to the system entries, and
 * SetEnabled either deletes the user's entry or writes a new one through Env::ReplaceFile. SaysOff
 * looks only inside the [Desktop Entry] group for the two keys that turn the start off.
 * DesktopExecArgument and DesktopStringValue escape the program path and folder written into the
 * entry, and every file access goes through Env::Current().
 */
#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/Autostart.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Sha1.h"

namespace velarix {
namespace {

// Strips blanks from both ends and a trailing CR, so lines ended by CR LF compare as well; "
// Hidden = true\r" splits into "Hidden" and "true".
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Whether the entry's main group turns the start off.
bool SaysOff(std::string_view entry) {
  bool in_main_group = false;
  while (!entry.empty()) {
    size_t end = entry.find('\n');
    std::string_view line = Trim(entry.substr(0, end));
    // A last line with no newline is still read; find returned npos there, so entry becomes empty
    // and the loop ends.
    entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
    if (!line.empty() && line.front() == '[') {
      // Each header switches the group, so keys under any other group, such as an action group,
      // are ignored.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    size_t equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    // Values are compared exactly: "True" or "0" do not turn the start off.
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return true;
    }
  }
  return false;
}

}  // namespace

Autostart::Autostart(UserFolders user, std::string program, const AppFolders& folders)
    : user_(std::move(user)), program_(std::move(program)), portable_(!folders.installed) {}

std::string Autostart::UserEntryPath() const {
  const std::string folder = user_.config_home + "/autostart/";
  if (!portable_) return folder + kEntryName;
  // The 12 hexadecimal digits come from the program's full path, so copies kept in different
  // folders get entries of their own.
  return folder + "velarix-" + Sha1Hex(program_).substr(0, 12) + ".desktop";
}

bool Autostart::SystemEntryExists() const {
  FileStatus status;
  // The first of config_dirs holding a regular file of that name is enough; a directory of that
  // name does not count.
  for (const std::string& dir : user_.config_dirs) {
    if (Env::Current()->Stat(dir + "/autostart/" + kEntryName, &status) &&
        status.kind == EntryKind::kFile) {
      return true;
    }
  }
  return false;
}

bool Autostart::Enabled() const {
  std::string entry;
  std::string reason;
  FileStatus status;
  // A user's entry that is a regular file decides alone, even when a system entry exists.
  if (Env::Current()->Stat(UserEntryPath(), &status) && status.kind == EntryKind::kFile) {
    // An entry that cannot be read still stands in for the system's: the desktop skips both.
    return ReadWholeFile(UserEntryPath(), &entry, &reason) && !SaysOff(entry);
  }
  // With no entry of its own, a portable copy is off, since system entries never start it.
  return !portable_ && SystemEntryExists();
}

void Autostart::SetEnabled(bool enabled) {
  const std::string path = UserEntryPath();
  Env* env = Env::Current();
  // Installed and turning on with a system entry, or portable and turning off: the user's entry is
  // deleted. Installed and turning off writes Hidden=true, installed and turning on with no system
  // entry writes a starting entry, and portable and turning on writes one too.
  if (portable_ ? !enabled : enabled && SystemEntryExists()) {
    int error = env->DeleteFile(path);
    // An entry that is already absent gives the state wanted, so ENOENT counts as success.
    if (error != 0 && error != ENOENT) {
      throw Error("Unable to write to " + path + ": " + SystemErrorText(error));
    }
    return;
  }
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Velarix\n"
      "Comment=Entrega os XMLs fiscais ao portal Tessaly\n";
  // Exec gets the quoted, escaped form; TryExec gets only the string-value escapes.
  entry += "Exec=" + DesktopExecArgument(program_) + "\n";
  entry += "TryExec=" + DesktopStringValue(program_) + "\n";
  if (portable_) {
    std::error_code error;
    // The folder is taken when the start is turned on, so it is where this copy runs and keeps its
    // history now.
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) throw Error("Unable to write to " + path + ": " + error.message());
    entry += "Path=" + DesktopStringValue(here.string()) + "\n";
  }
  entry +=
      "Icon=velarix\n"
      "Terminal=false\n"
      "NoDisplay=true\n";
  entry += enabled ? "X-GNOME-Autostart-enabled=true\n" : "Hidden=true\n";
  // A new user may have no autostart folder yet; when creating it fails, the write is skipped and
  // that error is reported.
  int error = MakeFolders(user_.config_home + "/autostart", false);
  if (error == 0) error = env->ReplaceFile(path, entry);
  if (error != 0) throw Error("Unable to write to " + path + ": " + SystemErrorText(error));
}

std::string DesktopExecArgument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    // Characters special inside Exec's double quotes get a backslash, which DesktopStringValue
    // then doubles: /a$b becomes "/a\$b", stored as "/a\\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // Exec gives "%" a meaning of its own, so 50%off is written as 50%%off.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return DesktopStringValue(quoted);
}

// Only the backslash, newline, tab and CR change; every other byte, non-ASCII ones included,
// passes through.
std::string DesktopStringValue(std::string_view text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

}  // namespace velarix
