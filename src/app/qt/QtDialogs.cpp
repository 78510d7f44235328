/*
 * Shows the program's message boxes and folder picker with Qt widgets. The three boxes run modally
 * under kApplicationTitle and return once the user answers. PickFolder takes its browse flags from
 * StartupPickerFacts and prepares the starting path. It then disables the other top-level windows
 * through a scoped guard while a parentless FolderBrowseDialog runs, passing each dialog
 * notification to PickFolderCallback with that path.
 */
#include "app/qt/QtDialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

#include "app/FolderPicker.h"
#include "app/qt/FolderBrowseDialog.h"

namespace velarix {
namespace {

// Disables the visible, enabled top-level windows for its lifetime, then enables again those
// of them that still exist, on every way out.
class DisabledTopLevelWindows {
 public:
  DisabledTopLevelWindows() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      // Windows that are hidden or already disabled are left out, so the destructor does not
      // enable a window that was disabled before.
      if (window->isVisible() && window->isEnabled()) {
        window->setEnabled(false);
        // QPointer turns null if the window is destroyed while the picker is open, so the
        // destructor skips it rather than touching freed memory.
        disabled_.emplace_back(window);
      }
    }
  }
  ~DisabledTopLevelWindows() {
    for (const QPointer<QWidget>& window : disabled_) {
      if (window) window->setEnabled(true);
    }
  }
  DisabledTopLevelWindows(const DisabledTopLevelWindows&) = delete;
  DisabledTopLevelWindows& operator=(const DisabledTopLevelWindows&) = delete;

 private:
  std::vector<QPointer<QWidget>> disabled_;
};

}  // namespace

void QtDialogs::ShowMessage(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, kApplicationTitle, QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

void QtDialogs::ShowError(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, kApplicationTitle, QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

bool QtDialogs::AskYesNo(const std::string& question) {
  QApplication::beep();
  QMessageBox box(QMessageBox::Question, kApplicationTitle, QString::fromStdString(question),
                  QMessageBox::Yes | QMessageBox::No);
  // Closing the box any way other than Yes counts as No.
  return box.exec() == QMessageBox::Yes;
}

bool QtDialogs::PickFolder(std::string& path, const std::string& title) {
  const unsigned flags = BrowseFlags(StartupPickerFacts());
  PrepareStartingPath(path);
  // The copy is taken after PrepareStartingPath has adjusted path; the callback captures it by
  // reference, which holds because the dialog never outlives this call.
  const std::string start = path;

  // Declared before the dialog, so the dialog is destroyed first and the windows are enabled again
  // only after it is gone.
  DisabledTopLevelWindows disabled;
  // No parent: a disabled parent would disable the dialog with it.
  FolderBrowseDialog dialog(title, flags,
                            [&start](BrowseDialogRequests& requests, unsigned notification,
                                     const std::optional<std::string>& argument) {
                              return PickFolderCallback(requests, notification, argument, start);
                            });
  // An accepted dialog with no chosen path counts as a cancel, and path keeps its prepared value.
  const bool chosen = dialog.exec() == QDialog::Accepted && dialog.ChosenPath().has_value();
  if (chosen) path = *dialog.ChosenPath();
  return chosen;
}

}  // namespace velarix
