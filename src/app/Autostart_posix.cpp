#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "app/Autostart.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Sha1.h"

namespace velarix {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// A string value of a desktop entry with its escapes undone.
std::string Unescaped(std::string_view value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        text += ' ';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      default:
        text += value[i];
    }
  }
  return text;
}

// Whether an entry, when there is one, starts the agent.
enum class EntryVerdict : uint8_t { kNone, kStarts, kOff };

// What the desktop makes of the entry at path: none when there is no such file; off when its
// main group says Hidden=true or X-GNOME-Autostart-enabled=false, or its TryExec names a program
// (by its full path) that is not there.
EntryVerdict VerdictOf(const std::string& path) {
  Env* env = Env::Current();
  FileStatus status;
  if (!env->Stat(path, &status) || status.kind != EntryKind::kFile) return EntryVerdict::kNone;
  std::string entry;
  std::string reason;
  // An entry that cannot be read still stands in for the others: the desktop skips it.
  if (!ReadWholeFile(path, &entry, &reason)) return EntryVerdict::kOff;
  bool in_main_group = false;
  std::string_view rest = entry;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    size_t equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return EntryVerdict::kOff;
    }
    if (key == "TryExec") {
      const std::string program = Unescaped(value);
      if (!program.empty() && program.front() == '/' && !env->Stat(program, &status)) {
        return EntryVerdict::kOff;
      }
    }
  }
  return EntryVerdict::kStarts;
}

// The first of the system's entries decides, as the desktop reads them.
EntryVerdict SystemVerdict(const UserFolders& user) {
  for (const std::string& dir : user.config_dirs) {
    EntryVerdict verdict = VerdictOf(dir + "/autostart/" + Autostart::kEntryName);
    if (verdict != EntryVerdict::kNone) return verdict;
  }
  return EntryVerdict::kNone;
}

}  // namespace

Autostart::Autostart(UserFolders user, std::string program, const AppFolders& folders)
    : user_(std::move(user)), program_(std::move(program)), portable_(!folders.installed) {}

std::string Autostart::UserEntryPath() const {
  const std::string folder = user_.config_home + "/autostart/";
  if (!portable_) return folder + kEntryName;
  return folder + "velarix-" + Sha1Hex(program_).substr(0, 12) + ".desktop";
}

bool Autostart::Enabled() const {
  EntryVerdict verdict = VerdictOf(UserEntryPath());
  if (verdict == EntryVerdict::kNone && !portable_) verdict = SystemVerdict(user_);
  return verdict == EntryVerdict::kStarts;
}

bool Autostart::EnableForNewUser() {
  if (portable_ || VerdictOf(UserEntryPath()) != EntryVerdict::kNone ||
      SystemVerdict(user_) == EntryVerdict::kOff) {
    return false;
  }
  SetEnabled(true);
  return true;
}

void Autostart::SetEnabled(bool enabled) {
  const std::string path = UserEntryPath();
  Env* env = Env::Current();
  if (portable_ && !enabled) {
    int error = env->DeleteFile(path);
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
  entry += "Exec=" + DesktopExecArgument(program_) + "\n";
  entry += "TryExec=" + DesktopStringValue(program_) + "\n";
  if (portable_) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) throw Error("Unable to write to " + path + ": " + error.message());
    entry += "Path=" + DesktopStringValue(here.string()) + "\n";
  }
  entry +=
      "Icon=velarix\n"
      "Terminal=false\n"
      "NoDisplay=true\n";
  entry += enabled ? "X-GNOME-Autostart-enabled=true\n" : "Hidden=true\n";
  int error = MakeFolders(user_.config_home + "/autostart", false);
  if (error == 0) error = env->ReplaceFile(path, entry);
  if (error != 0) throw Error("Unable to write to " + path + ": " + SystemErrorText(error));
}

std::string DesktopExecArgument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return DesktopStringValue(quoted);
}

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
