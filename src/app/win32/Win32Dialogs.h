// The program's message boxes and the shell's folder-browse dialog.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/Dialogs.h"
#include "app/win32/Win32.h"

namespace velarix {

class Win32Dialogs : public Dialogs {
 public:
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;
  // SHBrowseForFolderW, owned by the active window, with the flags of StartupPickerFacts() and
  // BrowseCallback. An item that has no file-system path counts as no choice.
  bool PickFolder(std::string& path, const std::string& title) override;
};

// The folder-browse dialog's callback: the notification to PickFolderCallback, and its requests
// to the dialog window as BFFM_SETSELECTIONW and BFFM_ENABLEOK. data points to the starting path
// (a std::string, UTF-8).
int CALLBACK BrowseCallback(HWND dialog, UINT notification, LPARAM argument, LPARAM data);

// The file-system path of a shell item, or nullopt for an item that has none (a virtual folder).
std::optional<std::string> FileSystemPath(PCIDLIST_ABSOLUTE item);

// For its lifetime, the visible and enabled top-level windows of the calling thread take no
// input; afterwards those of them that still exist are enabled again.
class DisabledThreadWindows {
 public:
  DisabledThreadWindows();
  ~DisabledThreadWindows();
  DisabledThreadWindows(const DisabledThreadWindows&) = delete;
  DisabledThreadWindows& operator=(const DisabledThreadWindows&) = delete;

 private:
  std::vector<HWND> disabled_;
};

}  // namespace velarix
