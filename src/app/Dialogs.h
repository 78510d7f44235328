// The program's message boxes and the folder picker, as the controller asks for them. Each shell
// implements them with its own toolkit and puts them in force with ScopedDialogs for the life of
// the program; tests put in force ones that answer without a modal loop.
#pragma once

#include <functional>
#include <string>

namespace velarix {

// The application title: the caption of every message box of the program.
inline constexpr char kApplicationTitle[] = "Velarix";

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // The innermost ScopedDialogs in force. Without one (a program that forgot), a stand-in that
  // writes each text to standard error, answers No and chooses no folder.
  static Dialogs* Current();

  // A modal box captioned with the application title, a single OK button and no icon.
  virtual void ShowMessage(const std::string& text) = 0;
  // The standard error box: application title, stop icon, OK.
  virtual void ShowError(const std::string& text) = 0;
  // Beeps (the question sound), then a modal Yes/No box with the question icon, captioned with
  // the application title. True for Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
  // The folder picker: the folder-browse dialog titled title, answering its notifications with
  // PickFolderCallback, while the program's other windows take no input. path is first passed
  // through PrepareStartingPath (so that change stays, even on cancel). True when a folder was
  // chosen; path then holds it.
  virtual bool PickFolder(std::string& path, const std::string& title) = 0;
};

// Makes dialogs the Current() ones for its lifetime.
class ScopedDialogs {
 public:
  explicit ScopedDialogs(Dialogs* dialogs);
  ~ScopedDialogs();
  ScopedDialogs(const ScopedDialogs&) = delete;
  ScopedDialogs& operator=(const ScopedDialogs&) = delete;

 private:
  Dialogs* previous_;
};

// Runs a window handler. No exception may cross a toolkit's event loop, so one that escapes the
// handler is shown in the standard error box here and the program goes on.
void RunHandler(const std::function<void()>& handler);

}  // namespace velarix
