#include "app/StartupShortcut.h"

#include <algorithm>
#include <utility>

#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "platform/ShellLink_win32.h"

namespace velarix {
namespace {

// The folder a path names its file in, as a working folder takes it: no final separator, but
// for a drive's root ("C:\").
std::string WorkingFolderOf(const std::string& program) {
  std::string folder(FolderPart(program));
  if (folder.size() > 1 && folder.back() == '\\' && folder[folder.size() - 2] != ':') {
    folder.pop_back();
  }
  return folder;
}

// path absolute and normalised, its ASCII letters in capitals.
std::string Comparable(const std::string& path) {
  std::string text = AbsolutePath(path);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  });
  return text;
}

}  // namespace

bool SameProgramPath(const std::string& a, const std::string& b) {
  // The file system knows best (other letter cases, short names); a path to nothing is compared
  // as written.
  Env* env = Env::Current();
  FileStatus first;
  FileStatus second;
  if (env->Stat(a, &first) && env->Stat(b, &second)) return first.id == second.id;
  return Comparable(a) == Comparable(b);
}

StartupShortcut::StartupShortcut(std::string program, std::string folder)
    : program_(std::move(program)), folder_(std::move(folder)) {}

std::string StartupShortcut::Path() const {
  if (folder_.empty()) folder_ = StartupFolder();
  return JoinPath(folder_, kName);
}

bool StartupShortcut::Enabled() const {
  ShellLink link;
  return ReadShellLink(Path(), &link) && SameProgramPath(link.target, program_);
}

void StartupShortcut::SetEnabled(bool enabled) {
  const std::string path = Path();
  if (!enabled) {
    const int error = Env::Current()->DeleteFile(path);
    // ERROR_FILE_NOT_FOUND: off already.
    if (error != 0 && error != 2) {
      throw Error("Unable to write to " + path + ": " + SystemErrorText(error));
    }
    return;
  }
  ShellLink link;
  link.target = program_;
  link.arguments = kTrayArgument;
  link.working_folder = WorkingFolderOf(program_);
  link.icon = program_;
  link.icon_index = 0;
  WriteShellLink(path, link);
}

bool StartupShortcut::UpdateOwnEntry() {
  const std::string path = Path();
  ShellLink link;
  if (!ReadShellLink(path, &link) || !SameProgramPath(link.target, program_) ||
      !link.arguments.empty()) {
    return false;
  }
  link.arguments = kTrayArgument;
  WriteShellLink(path, link);
  return true;
}

}  // namespace velarix
