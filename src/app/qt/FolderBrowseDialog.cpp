/*
 * Shows a tree of folders only, from "/" down, with an optional edit box and OK/Cancel, and
 * reports to the callback when the dialog is first shown and each time the current folder changes.
 * The callback steers the dialog through the BrowseDialogRequests methods SetSelection and
 * EnableOk. accept turns the typed name, or else the current folder, into chosen_, which stays
 * nullopt unless the dialog is accepted.
 */
#include "app/qt/FolderBrowseDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/Env.h"

namespace velarix {

FolderBrowseDialog::FolderBrowseDialog(const std::string& title, unsigned flags, Callback callback,
                                       QWidget* parent)
    : QDialog(parent), flags_(flags), callback_(std::move(callback)) {
  setWindowTitle(QString::fromStdString(title));
  resize(380, 440);

  model_ = new QFileSystemModel(this);
  // AllDirs without a file filter keeps files out of the tree, so any selectable index is a
  // folder; NoDotAndDotDot hides "." and "..".
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setReadOnly(true);
  // Starts the model loading from "/", which SetSelection's model_->index(path) lookups depend on.
  model_->setRootPath(QStringLiteral("/"));

  tree_ = new QTreeView(this);
  tree_->setModel(model_);
  tree_->setHeaderHidden(true);
  // Only column 0, the name, stays visible.
  for (int column = 1; column < model_->columnCount(); ++column) tree_->hideColumn(column);
  // Every change of the current index, from a click or from SetSelection, goes through
  // SelectionChanged to the callback.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { SelectionChanged(current); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_);
  // name_edit_ stays null without this flag, and every later use checks for that.
  if ((flags_ & kBifEditBox) != 0) {
    name_edit_ = new QLineEdit(this);
    layout->addWidget(name_edit_);
  }
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons_, &QDialogButtonBox::accepted, this, &FolderBrowseDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &FolderBrowseDialog::reject);
  layout->addWidget(buttons_);
  // Nothing is selected yet, so nothing may be confirmed.
  OkButton()->setEnabled(false);
}

FolderBrowseDialog::~FolderBrowseDialog() = default;

QPushButton* FolderBrowseDialog::OkButton() const { return buttons_->button(QDialogButtonBox::Ok); }

void FolderBrowseDialog::SetSelection(const std::string& path) {
  const QModelIndex index = model_->index(QString::fromStdString(path));
  // An unknown or missing path gives an invalid index; the current selection and OK are then left
  // as they were.
  if (!index.isValid()) return;
  // The currentChanged signal is connected directly, so SelectionChanged and the callback run
  // before this returns.
  tree_->setCurrentIndex(index);
  tree_->scrollTo(index);
}

void FolderBrowseDialog::EnableOk(bool enable) { OkButton()->setEnabled(enable); }

std::optional<std::string> FolderBrowseDialog::SelectedPath() const {
  const QModelIndex index = tree_->currentIndex();
  if (!index.isValid()) return std::nullopt;
  return model_->filePath(index).toStdString();
}

void FolderBrowseDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // showEvent comes on every show, but kBffmInitialized is sent only the first time, after the
  // base class has shown the window.
  if (initialized_) return;
  initialized_ = true;
  callback_(*this, kBffmInitialized, std::nullopt);
}

void FolderBrowseDialog::SelectionChanged(const QModelIndex& current) {
  std::optional<std::string> path;
  if (current.isValid()) path = model_->filePath(current).toStdString();
  // A cleared selection empties the edit box.
  if (name_edit_ != nullptr) name_edit_->setText(QString::fromStdString(path.value_or("")));
  callback_(*this, kBffmSelChanged, path);
}

void FolderBrowseDialog::accept() {
  const std::optional<std::string> selected = SelectedPath();
  if (name_edit_ != nullptr) {
    const std::string typed = name_edit_->text().toStdString();
    // When the box still holds the path SelectionChanged put there, this branch is skipped and the
    // selection is used; a non-empty name with no selection always counts as different.
    if (!typed.empty() && typed != selected) {
      // A relative name is taken inside the selected folder, as the edit box shows that
      // folder's path.
      QString resolved = QString::fromStdString(typed);
      // With "/tmp/x" selected and "a/b/" typed, this gives "/tmp/x/a/b/", and cleanPath then
      // makes it "/tmp/x/a/b"; a relative name with no selection stays relative and fails the
      // check below.
      if (!resolved.startsWith('/') && selected) {
        resolved = QString::fromStdString(*selected) + '/' + resolved;
      }
      resolved = QDir::cleanPath(resolved);
      if (resolved.startsWith('/') && Env::Current()->DirectoryExists(resolved.toStdString())) {
        chosen_ = resolved.toStdString();
        QDialog::accept();
        return;
      }
      // Without kBifValidate a bad name does nothing: the dialog stays open and nothing is chosen.
      if ((flags_ & kBifValidate) == 0) return;
      // The callback gets the text as typed, not the resolved path; a nonzero answer keeps the
      // dialog open.
      if (callback_(*this, kBffmValidateFailedA, typed) != 0) return;
      // Closing after a refused name chooses nothing: the name names no folder.
      QDialog::reject();
      return;
    }
  }
  // This guard also stops Enter or a direct accept() call while OK is disabled.
  if (!selected || !OkButton()->isEnabled()) return;
  chosen_ = selected;
  QDialog::accept();
}

}  // namespace velarix
