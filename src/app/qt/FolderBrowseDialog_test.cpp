// The Qt shell's folder-browse dialog with the controller's callback, and the Qt picker around it.
#include "app/qt/FolderBrowseDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "app/FolderPicker.h"
#include "app/qt/QtDialogs.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"

namespace velarix {
namespace {

using testing::FakeDialogs;
using testing::TempDir;

// The dialog with the program's callback, as PickFolder builds it, shown without a modal loop.
class BrowseDialogTest : public ::testing::Test {
 protected:
  // Each call replaces dialog_ and destroys the previous dialog, so the loops in these tests start
  // every case fresh.
  void Open(const std::string& start) {
    dialog_ = std::make_unique<FolderBrowseDialog>(
        "Selecione uma Pasta", BrowseFlags(StartupPickerFacts()),
        [start](BrowseDialogRequests& requests, unsigned notification,
                const std::optional<std::string>& argument) {
          return PickFolderCallback(requests, notification, argument, start);
        });
    // show() instead of exec() triggers showEvent's kBffmInitialized, so the callback's first
    // selection is made here, and the test can then inspect the dialog with no modal loop blocking
    // it.
    dialog_->show();
  }

  TempDir dir_;
  FakeDialogs dialogs_;
  ScopedDialogs scoped_{&dialogs_};
  // Declared last, so it is destroyed first, before scoped_ removes the fake dialogs the callback
  // may use.
  std::unique_ptr<FolderBrowseDialog> dialog_;
};

TEST_F(BrowseDialogTest, OpensOnTheStartingFolderWithOkEnabled) {
  Open(dir_.path());
  EXPECT_EQ(dialog_->windowTitle(), "Selecione uma Pasta");
  EXPECT_EQ(dialog_->SelectedPath(), dir_.path());
  // SelectionChanged copied the start folder into the edit box, so a plain OK takes the selection
  // rather than a typed name.
  EXPECT_EQ(dialog_->NameEdit()->text().toStdString(), dir_.path());
  EXPECT_TRUE(dialog_->OkButton()->isEnabled());
}

TEST_F(BrowseDialogTest, RootStartSelectsTheRoot) {
  Open("/");
  EXPECT_EQ(dialog_->SelectedPath(), "/");
}

TEST_F(BrowseDialogTest, StartThatCannotBeShownSelectsNothingAndLeavesOkDisabled) {
  // A folder that does not exist has no model index, so the callback's SetSelection selects
  // nothing and accept returns at its guard without closing.
  Open(dir_ / "missing");
  EXPECT_EQ(dialog_->SelectedPath(), std::nullopt);
  EXPECT_FALSE(dialog_->OkButton()->isEnabled());
  dialog_->accept();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(dialog_->ChosenPath(), std::nullopt);
}

TEST_F(BrowseDialogTest, OkChoosesTheSelectedFolder) {
  testing::MakeDirs(dir_ / "notas fiscais");
  Open(dir_.path());
  dialog_->SetSelection(dir_ / "notas fiscais");
  // click() emits accepted, which reaches FolderBrowseDialog::accept.
  dialog_->OkButton()->click();
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(dialog_->ChosenPath(), dir_ / "notas fiscais");
}

TEST_F(BrowseDialogTest, TypedFolderIsTakenAbsoluteOrInsideTheSelection) {
  testing::MakeDirs(dir_ / "a/b");
  const struct {
    std::string typed, chosen;
  } cases[] = {{dir_ / "a/b", dir_ / "a/b"}, {"a/b", dir_ / "a/b"}, {dir_ / "a/b/", dir_ / "a/b"}};
  for (const auto& c : cases) {
    Open(dir_.path());
    dialog_->NameEdit()->setText(QString::fromStdString(c.typed));
    dialog_->OkButton()->click();
    EXPECT_EQ(dialog_->ChosenPath(), c.chosen) << c.typed;
    EXPECT_TRUE(dialogs_.questions.empty());
  }
}

TEST_F(BrowseDialogTest, TypedNameThatIsNoFolderAsksYesKeepsItOpenNoClosesWithoutAChoice) {
  for (bool yes : {true, false}) {
    dialogs_.questions.clear();
    dialogs_.answer_yes = yes;
    Open(dir_.path());
    // The name resolves to a folder under dir_ that does not exist, so accept reports the raw text
    // to the callback, which asks the recorded question.
    dialog_->NameEdit()->setText("não existe");
    dialog_->OkButton()->click();
    ASSERT_EQ(dialogs_.questions.size(), 1u);
    EXPECT_EQ(dialogs_.questions[0], "Pasta \"não existe\" não existe. Deseja prosseguir ?");
    EXPECT_EQ(dialog_->ChosenPath(), std::nullopt);
    if (yes) {
      EXPECT_TRUE(dialog_->isVisible());
      // After a yes, OK stays disabled and the dialog stays open, so only a new selection can
      // confirm.
      EXPECT_FALSE(dialog_->OkButton()->isEnabled());
      // A new selection enables OK again.
      dialog_->SetSelection("/");
      EXPECT_TRUE(dialog_->OkButton()->isEnabled());
    } else {
      EXPECT_FALSE(dialog_->isVisible());
      EXPECT_EQ(dialog_->result(), QDialog::Rejected);
    }
  }
}

// The Qt picker itself, with the modal dialog driven from inside its own loop.
class PickFolderTest : public ::testing::Test {
 protected:
  // Runs act on the open dialog once its loop runs.
  void WhenOpen(std::function<void(FolderBrowseDialog*)> act) {
    // A zero-delay timer fires only once PickFolder's modal loop is running, and by then the
    // active modal widget is the dialog.
    QTimer::singleShot(0, [act] {
      auto* dialog = qobject_cast<FolderBrowseDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      act(dialog);
      // Closes a dialog that act left open, so the modal loop always returns and the test cannot
      // hang.
      if (dialog->isVisible()) dialog->reject();
    });
  }

  TempDir dir_;
  FakeDialogs dialogs_;
  ScopedDialogs scoped_{&dialogs_};
};

TEST_F(PickFolderTest, CancelFromTheEmptyPathLeavesASlash) {
  std::optional<std::string> opened_on;
  WhenOpen([&](FolderBrowseDialog* dialog) {
    opened_on = dialog->SelectedPath();
    dialog->reject();
  });
  std::string path;
  // An empty path opens the dialog on "/", and the cancelled call leaves "/" in the path.
  EXPECT_FALSE(QtDialogs().PickFolder(path, "Selecione uma Pasta"));
  EXPECT_EQ(path, "/");
  EXPECT_EQ(opened_on, "/");
}

TEST_F(PickFolderTest, StartingPathGetsASlashOnlyWhenItIsItsOwnFolder) {
  const struct {
    std::string start, after_cancel;
  } cases[] = {{"/", "//"}, {dir_.path(), dir_.path()}, {dir_.path() + "/", dir_.path() + "/"}};
  for (const auto& c : cases) {
    WhenOpen([](FolderBrowseDialog* dialog) { dialog->reject(); });
    std::string path = c.start;
    EXPECT_FALSE(QtDialogs().PickFolder(path, "Selecione uma Pasta"));
    EXPECT_EQ(path, c.after_cancel);
  }
}

TEST_F(PickFolderTest, ConfirmingReplacesThePathWithTheChosenFolder) {
  testing::MakeDirs(dir_ / "ação");
  WhenOpen([&](FolderBrowseDialog* dialog) {
    dialog->SetSelection(dir_ / "ação");
    dialog->OkButton()->click();
  });
  std::string path = "/";
  EXPECT_TRUE(QtDialogs().PickFolder(path, "Selecione uma Pasta"));
  EXPECT_EQ(path, dir_ / "ação");
}

TEST_F(PickFolderTest, OtherWindowsTakeNoInputWhileOpenAndExactlyTheEnabledOnesComeBack) {
  // hidden is never shown, and disabled is disabled before the picker opens.
  QWidget enabled, disabled, hidden;
  auto* closed = new QWidget;
  closed->setAttribute(Qt::WA_DeleteOnClose);
  enabled.show();
  disabled.show();
  disabled.setEnabled(false);
  closed->show();
  QPointer<QWidget> closed_watch(closed);
  bool enabled_during = true, hidden_during = false;
  WhenOpen([&](FolderBrowseDialog* dialog) {
    enabled_during = enabled.isEnabled();
    hidden_during = hidden.isEnabled();
    EXPECT_TRUE(dialog->isEnabled());
    // Closing marks closed for deferred deletion while the picker is open; the check below shows
    // that the picker does not keep or revive it.
    closed->close();
    dialog->reject();
  });
  std::string path;
  QtDialogs().PickFolder(path, "Selecione uma Pasta");
  EXPECT_FALSE(enabled_during);
  EXPECT_TRUE(hidden_during);  // only visible windows are disabled
  EXPECT_TRUE(enabled.isEnabled());
  // A window that was disabled before the picker opened is not enabled again afterwards.
  EXPECT_FALSE(disabled.isEnabled());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed_watch.isNull());
}

}  // namespace
}  // namespace velarix
