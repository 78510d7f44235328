// The program's message boxes and folder picker in Qt widgets.
#pragma once

#include <string>

#include "app/Dialogs.h"

namespace velarix {

class QtDialogs : public Dialogs {
 public:
  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  bool AskYesNo(const std::string& question) override;
  // FolderBrowseDialog, with no parent, while every other visible and enabled top-level window
  // is disabled; afterwards exactly those of them that still exist are enabled again.
  bool PickFolder(std::string& path, const std::string& title) override;
};

}  // namespace velarix
