/*
 * Reads and writes the desktop autostart entries that decide whether the session starts the agent
 * at login. ReadEntry turns an entry into a verdict, plus the main group's Exec value and where
 * that line sits in the text. Enabled, OwnEntryStarts and EnableForNewUser combine the user's
 * entry with the first system entry found by SystemVerdict. SetEnabled writes a whole new entry,
 * while UpdateOwnEntry rewrites only the Exec line. DesktopExecArgument and DesktopStringValue
 * escape what is written, and DesktopExecArguments undoes that escaping so a written Exec can be
 * compared with program_.
 */
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/Autostart.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Sha1.h"

namespace velarix {
namespace {

// Both ends lose spaces and tabs, and only the end loses a CR, so a CRLF line compares like an LF
// one.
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
    // A backslash as the last byte is kept as it is. Otherwise the next byte is consumed: s, n, t
    // and r give space, LF, tab and CR, and any other byte stands for itself, so "\\\\" gives one
    // backslash.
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

// An entry as the desktop reads it.
struct Entry {
  EntryVerdict verdict = EntryVerdict::kNone;
  std::string text;
  // The main group's Exec value, and where its line (its end excluded) stands in text.
  std::string exec;
  size_t exec_line = std::string::npos;
  size_t exec_line_end = std::string::npos;
};

// What the desktop makes of the entry at path: none when there is no such file; off when its
// main group says Hidden=true or X-GNOME-Autostart-enabled=false, or its TryExec names a program
// (by its full path) that is not there.
Entry ReadEntry(const std::string& path) {
  Entry read;
  Env* env = Env::Current();
  FileStatus status;
  // A folder or other non-file at path counts as no entry, so the next folder in the search
  // decides.
  if (!env->Stat(path, &status) || status.kind != EntryKind::kFile) return read;
  std::string reason;
  // An entry that cannot be read still stands in for the others: the desktop skips it.
  if (!ReadWholeFile(path, &read.text, &reason)) {
    read.verdict = EntryVerdict::kOff;
    return read;
  }
  read.verdict = EntryVerdict::kStarts;
  bool in_main_group = false;
  // Only keys inside [Desktop Entry] count. Lines before any header, such as "# Hidden=true", and
  // keys in action groups are skipped.
  for (size_t begin = 0; begin < read.text.size();) {
    size_t end = read.text.find('\n', begin);
    if (end == std::string::npos) end = read.text.size();
    std::string_view line = Trim(std::string_view(read.text).substr(begin, end - begin));
    // The untrimmed start is recorded so the later replace covers the whole line, including blanks
    // around the key and "=".
    const size_t line_begin = begin;
    begin = end + 1;
    if (!line.empty() && line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    size_t equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view value = Trim(line.substr(equals + 1));
    // Nothing sets the verdict back to kStarts, so Hidden=false changes nothing and any off key
    // anywhere in the group wins.
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      read.verdict = EntryVerdict::kOff;
    }
    if (key == "TryExec") {
      const std::string program = Unescaped(value);
      // Only an absolute TryExec is checked, and a missing file turns the entry off. A bare name
      // is not searched for and leaves the verdict unchanged.
      if (!program.empty() && program.front() == '/' && !env->Stat(program, &status)) {
        read.verdict = EntryVerdict::kOff;
      }
    }
    // If the group holds several Exec keys, the last one is the one kept.
    if (key == "Exec") {
      read.exec = std::string(value);
      read.exec_line = line_begin;
      read.exec_line_end = end;
      // A line that ends in CR keeps it.
      if (end > line_begin && read.text[end - 1] == '\r') --read.exec_line_end;
    }
  }
  return read;
}

EntryVerdict VerdictOf(const std::string& path) { return ReadEntry(path).verdict; }

// The first of the system's entries decides, as the desktop reads them.
EntryVerdict SystemVerdict(const UserFolders& user) {
  // Folders are tried in config_dirs order. The first that holds a file decides, even an
  // unreadable one, which counts as off.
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
  // An installed copy shares the system entries' name, so its user's entry overrides them. A
  // portable copy's name comes from its path, so each path gets an entry of its own.
  if (!portable_) return folder + kEntryName;
  return folder + "velarix-" + Sha1Hex(program_).substr(0, 12) + ".desktop";
}

bool Autostart::Enabled() const {
  EntryVerdict verdict = VerdictOf(UserEntryPath());
  // A portable copy never falls back to the system entries.
  if (verdict == EntryVerdict::kNone && !portable_) verdict = SystemVerdict(user_);
  return verdict == EntryVerdict::kStarts;
}

bool Autostart::OwnEntryStarts() const {
  const Entry entry = ReadEntry(UserEntryPath());
  if (entry.verdict != EntryVerdict::kStarts) return false;
  const std::vector<std::string> arguments = DesktopExecArguments(entry.exec);
  return !arguments.empty() && arguments.front() == program_;
}

bool Autostart::UpdateOwnEntry() {
  const std::string path = UserEntryPath();
  Entry entry = ReadEntry(path);
  if (entry.verdict != EntryVerdict::kStarts) return false;
  // Only an Exec that reads back as exactly program_ is changed, e.g. "/p" or "\"/p\"". An Exec
  // that already holds --bandeja or the user's own arguments reads as two arguments and is left
  // alone.
  if (DesktopExecArguments(entry.exec) != std::vector<std::string>{program_}) return false;
  // The value keeps its own quoting, the key is rewritten as "Exec=", and a CR stays outside the
  // replaced range. For example, "Exec = /p  \r" becomes "Exec=/p --bandeja\r".
  entry.text.replace(entry.exec_line, entry.exec_line_end - entry.exec_line,
                     "Exec=" + entry.exec + " " + kTrayArgument);
  if (int error = Env::Current()->ReplaceFile(path, entry.text); error != 0) {
    throw Error("Unable to write to " + path + ": " + SystemErrorText(error));
  }
  return true;
}

bool Autostart::EnableForNewUser() {
  // Any user entry, even a hidden one, means the user has already chosen. A system kOff is the
  // administrator's off.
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
    // ENOENT means the entry is already gone, which is the wanted state.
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
  entry += "Exec=" + DesktopExecArgument(program_) + " " + kTrayArgument + "\n";
  // TryExec is read back through Unescaped alone, so it gets only the string-value escapes, with
  // no quoting.
  entry += "TryExec=" + DesktopStringValue(program_) + "\n";
  if (portable_) {
    std::error_code error;
    // The current directory at the moment the copy is turned on becomes Path, the folder the
    // session starts the portable copy in.
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) throw Error("Unable to write to " + path + ": " + error.message());
    entry += "Path=" + DesktopStringValue(here.string()) + "\n";
  }
  entry +=
      "Icon=velarix\n"
      "Terminal=false\n"
      "NoDisplay=true\n";
  // Off writes Hidden=true rather than deleting the file, because with no user entry the system
  // entry would decide again.
  entry += enabled ? "X-GNOME-Autostart-enabled=true\n" : "Hidden=true\n";
  int error = MakeFolders(user_.config_home + "/autostart", false);
  if (error == 0) error = env->ReplaceFile(path, entry);
  if (error != 0) throw Error("Unable to write to " + path + ": " + SystemErrorText(error));
}

std::string DesktopExecArgument(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    // Inside the quotes these four bytes get a backslash and "%" is doubled. The whole result then
    // gets the string-value escapes, so "/a\b" ends as four backslashes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return DesktopStringValue(quoted);
}

std::vector<std::string> DesktopExecArguments(std::string_view exec) {
  const std::string line = Unescaped(exec);
  std::vector<std::string> arguments;
  std::string argument;
  bool in_argument = false;
  bool quoted = false;
  // Inside quotes, a backslash takes the next byte literally and "%%" gives "%". Outside quotes
  // only a space separates arguments, and runs of spaces make no empty argument.
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < line.size()) {
        argument += line[++i];
      } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
        argument += line[++i];
      } else {
        argument += c;
      }
      continue;
    }
    if (c == ' ') {
      if (in_argument) arguments.push_back(std::move(argument));
      argument.clear();
      in_argument = false;
      continue;
    }
    in_argument = true;
    // A quote can open partway through an argument, so a"b c" reads as one argument, ab c.
    if (c == '"') {
      quoted = true;
    } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
      argument += line[++i];
    } else {
      argument += c;
    }
  }
  // For an unclosed quote the result is empty, so comparisons with program_ fail.
  if (quoted) return {};
  if (in_argument) arguments.push_back(std::move(argument));
  return arguments;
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
