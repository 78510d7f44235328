// The "Documentos" window in Qt: the summary, the search field, one tab per list with a table over
// the controller's rows, each row's menu and the list's buttons. It shows the view the controller
// hands it and forwards every action to DocumentsRequests; the lists, the search, the texts and
// every answer are the controller's.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/DocumentsView.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableView;

namespace velarix {

class DocumentsTableModel;

class DocumentsDialog : public QWidget, public DocumentsWindow {
  Q_OBJECT

 public:
  // Every action of the window goes to requests, which must outlive it.
  explicit DocumentsDialog(DocumentsRequests& requests, QWidget* parent = nullptr);
  ~DocumentsDialog() override;

  // The tables read the rows where the view keeps them, so that 100,000 of them cost no copy:
  // view must stay alive and unchanged until the next ShowView or until the window is closed
  // (the closed handler runs after the window has let go of it). The selection is copied.
  void ShowView(const DocumentsView& view, const DocumentSelection& selection) override;
  void ShowInFront() override;
  void CopyToClipboard(const std::string& text) override;
  // The toolkit's save dialog, starting in the folder of the last save (at first the user's
  // documents folder); a name typed without an extension gets ".csv".
  std::string AskSavePath(const std::string& suggested_name) override;
  void ShowPortalCheckRunning(bool running) override;

  // Runs through RunHandler when the user closes the window, once it has let go of the view and
  // cleared its search field: the controller may drop its lists then, and the next opening
  // starts afresh.
  void SetClosedHandler(std::function<void()> closed) { closed_ = std::move(closed); }

  // The list of the tab shown.
  DocumentList CurrentList() const;
  QTableView* Table(DocumentList list) const { return tables_[Index(list)]; }
  // The index into the view's list of the row a table shows at table_row (sorted or not);
  // nothing when no such row is shown.
  std::optional<std::size_t> ViewRow(DocumentList list, int table_row) const;

  QLabel* Summary;
  QLineEdit* SearchField;
  QTabWidget* Lists;
  QPushButton* CopyListButton;  // "Copiar lista"
  QPushButton* SaveCsvButton;   // "Salvar CSV…"
  QPushButton* PortalCheckButton;  // "Testar conexão"
  QMenu* RowMenu;
  QAction* OpenFolderItem;  // "Abrir pasta"
  QAction* CopyPathItem;    // "Copiar caminho"
  QAction* ResendItem;      // "Reenviar…", on "Enviados" only

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  static constexpr std::size_t Index(DocumentList list) { return static_cast<std::size_t>(list); }

  void CreateSummaryAndSearch();
  void CreateLists();
  void CreateButtons();
  void CreateRowMenu();
  // The row menu for the row at position of list's table, when there is one.
  void PopUpRowMenu(DocumentList list, const QPoint& position);
  // The view's index of the current row of the tab shown, where there is one.
  std::optional<std::size_t> CurrentViewRow() const;
  // Runs action on the current row of the tab shown.
  void ForCurrentRow(const std::function<void(DocumentList, std::size_t)>& action);
  void ShowCounts();
  // Lets go of the view: the tables empty.
  void Release();

  DocumentsRequests& requests_;
  std::function<void()> closed_;
  std::array<DocumentsTableModel*, kDocumentListCount> models_{};
  std::array<QTableView*, kDocumentListCount> tables_{};
  QString save_folder_;
  bool clearing_ = false;  // the window empties the search field: no search to ask for
};

}  // namespace velarix
