// The Qt shell's "Documentos" window: what it shows of the controller's view and where each user
// action goes. What the lists hold, the search and every answer are the controller's, tested in
// its own tests; here a recording DocumentsRequests stands in for it.
#include "app/qt/DocumentsDialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/app/DocumentsSampleRows.h"

namespace velarix {
namespace {

const char* ListName(DocumentList list) {
  switch (list) {
    case DocumentList::kWaiting:
      return "Aguardando";
    case DocumentList::kMalformed:
      return "Inválidos";
    case DocumentList::kDelivered:
      return "Enviados";
  }
  return "?";
}

// Each request as one line of text, in the order received.
class RecordingRequests : public DocumentsRequests {
 public:
  void OpenDocuments() override { calls.push_back("OpenDocuments"); }
  void SearchDocuments(const std::string& text) override {
    calls.push_back("SearchDocuments " + text);
    if (!fail_with.empty()) throw std::runtime_error(fail_with);
  }
  void OpenContainingFolder(DocumentList list, std::size_t row) override {
    Record("OpenContainingFolder", list, row);
  }
  void CopyDocumentPath(DocumentList list, std::size_t row) override {
    Record("CopyDocumentPath", list, row);
  }
  void ResendDocument(std::size_t delivered_row) override {
    calls.push_back("ResendDocument " + std::to_string(delivered_row));
  }
  void CopyList(DocumentList list) override {
    calls.push_back(std::string("CopyList ") + ListName(list));
  }
  void SaveListAsCsv(DocumentList list) override {
    calls.push_back(std::string("SaveListAsCsv ") + ListName(list));
  }
  void TestPortal() override { calls.push_back("TestPortal"); }

  std::vector<std::string> calls;
  std::string fail_with;  // SearchDocuments throws this

 private:
  void Record(const char* what, DocumentList list, std::size_t row) {
    calls.push_back(std::string(what) + " " + ListName(list) + " " + std::to_string(row));
  }
};

DocumentRow Row(const std::string& folder, const std::string& name, const std::string& reason,
                int64_t since_ms, const std::string& since) {
  DocumentRow row;
  row.folder = folder;
  row.name = name;
  row.path = "/srv/fiscal/" + folder + "/" + name;
  row.reason = reason;
  row.since_ms = since_ms;
  row.since = since;
  return row;
}

// A few rows per list whose order by name differs from the controller's.
DocumentsView SmallView() {
  DocumentsView view;
  auto& waiting = view.lists[0];
  waiting.push_back(Row("NF-e", "nota-b.xml", "portal inacessível: Connection refused", 3000,
                        "13/12/2026 10:03"));
  waiting.back().tries = 4;
  waiting.back().last_try_ms = 9000;
  waiting.back().last_try = "13/12/2026 11:30";
  waiting.push_back(Row("CT-e", "Nota-A.xml",
                        "resposta não aceita: 500, {\"msg\":\"erro interno\"}", 1000,
                        "13/12/2026 10:01"));
  waiting.back().tries = 12;
  auto& malformed = view.lists[1];
  malformed.push_back(Row("NF-e", "quebrada.xml",
                          "linha 12, coluna 5: Opening and ending tag mismatch: infNFe line 3 "
                          "and NFe",
                          2000, "13/12/2026 10:02"));
  auto& delivered = view.lists[2];
  const char* names[] = {"c.xml", "A.xml", "b.xml", "B2.xml"};
  for (int i = 0; i < 4; ++i) {
    delivered.push_back(
        Row("NFC-e", names[i], "", 9000 - i, "13/12/2026 14:3" + std::to_string(i)));
    delivered.back().endpoint = "api/docs/nfenfce/upload";
    delivered.back().access_key = std::string(43, '3') + std::to_string(i);
  }
  delivered[1].reason = "reenvio pedido em 13/12/2026 14:40";
  view.summary.lines = {"Última entrega: 13/12/2026 14:30 — c.xml",
                        "Enviados hoje: 4 · Aguardando: 2 · Inválidos: 1",
                        "Última execução: 13/12/2026 14:32: 1 enviado, 2 não aceitos, 1 inválido"};
  return view;
}

class DocumentsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  QStringList TabTitles() const {
    QStringList titles;
    for (int i = 0; i < window_.Lists->count(); ++i) titles << window_.Lists->tabText(i);
    return titles;
  }

  // The text of every cell of list's table, row by row.
  std::vector<std::vector<std::string>> Cells(DocumentList list) const {
    const QAbstractItemModel* model = window_.Table(list)->model();
    std::vector<std::vector<std::string>> cells;
    for (int r = 0; r < model->rowCount(); ++r) {
      cells.emplace_back();
      for (int c = 0; c < model->columnCount(); ++c) {
        cells.back().push_back(model->index(r, c).data().toString().toStdString());
      }
    }
    return cells;
  }

  std::vector<std::string> Headers(DocumentList list) const {
    const QAbstractItemModel* model = window_.Table(list)->model();
    std::vector<std::string> headers;
    for (int c = 0; c < model->columnCount(); ++c) {
      headers.push_back(model->headerData(c, Qt::Horizontal).toString().toStdString());
    }
    return headers;
  }

  // Where table row of list is drawn, in its viewport.
  QPoint RowCentre(DocumentList list, int row, int column = 0) const {
    QTableView* table = window_.Table(list);
    return table->visualRect(table->model()->index(row, column)).center();
  }

  // The column "Arquivo" of list's table.
  int NameColumn(DocumentList list) const {
    const std::vector<std::string> headers = Headers(list);
    return static_cast<int>(std::find(headers.begin(), headers.end(), "Arquivo") - headers.begin());
  }

  void ClickHeader(DocumentList list, int column) {
    QHeaderView* header = window_.Table(list)->horizontalHeader();
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
               header->height() / 2));
  }

  testing::FakeDialogs dialogs_;
  ScopedDialogs scoped_dialogs_{&dialogs_};
  RecordingRequests requests_;
  DocumentsDialog window_{requests_};
  DocumentsView view_ = SmallView();
};

TEST_F(DocumentsDialogTest, ShowsTheSummaryTheCountsAndTheRowsOfTheView) {
  EXPECT_EQ(window_.windowTitle(), QString::fromUtf8("Velarix — Documentos"));
  EXPECT_EQ(TabTitles(),
            (QStringList{"Aguardando (0)", QString::fromUtf8("Inválidos (0)"), "Enviados (0)"}));
  window_.ShowView(view_, testing::SelectAll(view_));
  EXPECT_EQ(window_.Summary->text().toStdString(),
            "Última entrega: 13/12/2026 14:30 — c.xml\n"
            "Enviados hoje: 4 · Aguardando: 2 · Inválidos: 1\n"
            "Última execução: 13/12/2026 14:32: 1 enviado, 2 não aceitos, 1 inválido");
  EXPECT_EQ(window_.Summary->textFormat(), Qt::PlainText);
  EXPECT_EQ(TabTitles(),
            (QStringList{"Aguardando (2)", QString::fromUtf8("Inválidos (1)"), "Enviados (4)"}));

  const struct {
    DocumentList list;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> cells;
  } lists[] = {
      {DocumentList::kWaiting,
       {"Pasta", "Arquivo", "Motivo", "Desde", "Tentativas", "Última tentativa"},
       {{"NF-e", "nota-b.xml", "portal inacessível: Connection refused", "13/12/2026 10:03", "4",
         "13/12/2026 11:30"},
        {"CT-e", "Nota-A.xml", "resposta não aceita: 500, {\"msg\":\"erro interno\"}",
         "13/12/2026 10:01", "12", ""}}},
      {DocumentList::kMalformed,
       {"Pasta", "Arquivo", "Motivo", "Desde"},
       {{"NF-e", "quebrada.xml",
         "linha 12, coluna 5: Opening and ending tag mismatch: infNFe line 3 and NFe",
         "13/12/2026 10:02"}}},
      {DocumentList::kDelivered,
       {"Quando", "Pasta", "Arquivo", "Destino", "Chave de acesso", "Observação"},
       {{"13/12/2026 14:30", "NFC-e", "c.xml", "api/docs/nfenfce/upload",
         std::string(43, '3') + "0", ""},
        {"13/12/2026 14:31", "NFC-e", "A.xml", "api/docs/nfenfce/upload",
         std::string(43, '3') + "1", "reenvio pedido em 13/12/2026 14:40"},
        {"13/12/2026 14:32", "NFC-e", "b.xml", "api/docs/nfenfce/upload",
         std::string(43, '3') + "2", ""},
        {"13/12/2026 14:33", "NFC-e", "B2.xml", "api/docs/nfenfce/upload",
         std::string(43, '3') + "3", ""}}},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(ListName(l.list));
    EXPECT_EQ(Headers(l.list), l.headers);
    EXPECT_EQ(Cells(l.list), l.cells);
    // Every cell's tooltip names the file's full path; a reason's has the whole reason as well,
    // since its cell may be too narrow for it.
    const QAbstractItemModel* model = window_.Table(l.list)->model();
    const DocumentRow& first = view_.List(l.list)[0];
    for (int c = 0; c < model->columnCount(); ++c) {
      const std::string tip = model->index(0, c).data(Qt::ToolTipRole).toString().toStdString();
      const bool reason = l.headers[static_cast<std::size_t>(c)] == "Motivo";
      EXPECT_EQ(tip, reason ? first.path + "\n" + first.reason : first.path) << c;
    }
  }
  // The controller's order is the one shown first: no column is sorted.
  for (QTableView* table :
       {window_.Table(DocumentList::kWaiting), window_.Table(DocumentList::kDelivered)}) {
    EXPECT_TRUE(table->isSortingEnabled());
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), -1);
  }
}

// A new selection (a search's answer) shows only its rows, and the counts follow; the search
// field's text stays as typed.
TEST_F(DocumentsDialogTest, ANewSelectionShowsOnlyItsRows) {
  window_.ShowView(view_, testing::SelectAll(view_));
  QTest::keyClicks(window_.SearchField, "b");
  DocumentSelection selection;
  selection.rows[0] = {0};
  selection.rows[2] = {2, 3, 99};  // an index past the list is not shown
  window_.ShowView(view_, selection);
  EXPECT_EQ(TabTitles(),
            (QStringList{"Aguardando (1)", QString::fromUtf8("Inválidos (0)"), "Enviados (2)"}));
  EXPECT_EQ(Cells(DocumentList::kWaiting)[0][1], "nota-b.xml");
  ASSERT_EQ(Cells(DocumentList::kDelivered).size(), 2u);
  EXPECT_EQ(Cells(DocumentList::kDelivered)[0][2], "b.xml");
  EXPECT_EQ(Cells(DocumentList::kDelivered)[1][2], "B2.xml");
  EXPECT_EQ(window_.ViewRow(DocumentList::kDelivered, 1), 3u);
  EXPECT_EQ(window_.ViewRow(DocumentList::kDelivered, 2), std::nullopt);
  EXPECT_EQ(window_.SearchField->text(), "b");

  // The row the user is on stays current while its document is still shown.
  QTableView* delivered = window_.Table(DocumentList::kDelivered);
  delivered->setCurrentIndex(delivered->model()->index(1, 2));
  window_.ShowView(view_, testing::SelectAll(view_));
  EXPECT_EQ(delivered->currentIndex().row(), 3);
  EXPECT_EQ(delivered->currentIndex().column(), 2);
  selection.rows[2] = {0};
  window_.ShowView(view_, selection);
  EXPECT_FALSE(delivered->currentIndex().isValid());
}

// A click on a title sorts by that column, times and tries from the most down, names from A; the
// second click reverses, the third brings back the controller's order. A new selection is shown
// in the order chosen.
TEST_F(DocumentsDialogTest, SortingByAColumnFollowsItsKindAndOutlivesANewSelection) {
  window_.ShowView(view_, testing::SelectAll(view_));
  const auto order = [this](DocumentList list) {
    std::vector<std::size_t> rows;
    for (int r = 0; r < window_.Table(list)->model()->rowCount(); ++r) {
      rows.push_back(*window_.ViewRow(list, r));
    }
    return rows;
  };
  const struct {
    DocumentList list;
    const char* column;
    std::vector<std::size_t> first, second;  // after one click, after two
  } cases[] = {
      {DocumentList::kWaiting, "Tentativas", {1, 0}, {0, 1}},
      {DocumentList::kWaiting, "Arquivo", {1, 0}, {0, 1}},  // letter case aside
      {DocumentList::kDelivered, "Quando", {0, 1, 2, 3}, {3, 2, 1, 0}},
      {DocumentList::kDelivered, "Arquivo", {1, 2, 3, 0}, {0, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ListName(c.list)) + ", " + c.column);
    const std::vector<std::string> headers = Headers(c.list);
    const int column =
        static_cast<int>(std::find(headers.begin(), headers.end(), c.column) - headers.begin());
    std::vector<std::size_t> list_order(view_.List(c.list).size());
    for (std::size_t i = 0; i < list_order.size(); ++i) list_order[i] = i;
    ClickHeader(c.list, column);
    EXPECT_EQ(order(c.list), c.first);
    window_.ShowView(view_, testing::SelectAll(view_));
    EXPECT_EQ(order(c.list), c.first);
    ClickHeader(c.list, column);
    EXPECT_EQ(order(c.list), c.second);
    ClickHeader(c.list, column);
    EXPECT_EQ(order(c.list), list_order);
  }
}

TEST_F(DocumentsDialogTest, EachChangeOfTheSearchFieldReachesTheRequests) {
  QTest::keyClicks(window_.SearchField, "352");
  window_.SearchField->setText(QString::fromUtf8("NOTA-Ã"));  // pasted
  QTest::keyClick(window_.SearchField, Qt::Key_Backspace);
  window_.SearchField->clear();  // the field's clear button
  EXPECT_EQ(requests_.calls,
            (std::vector<std::string>{"SearchDocuments 3", "SearchDocuments 35",
                                      "SearchDocuments 352", "SearchDocuments NOTA-Ã",
                                      "SearchDocuments NOTA-", "SearchDocuments "}));
  // An error from the controller is shown, and the window goes on.
  requests_.fail_with = "busca falhou";
  QTest::keyClicks(window_.SearchField, "x");
  EXPECT_EQ(dialogs_.errors, std::vector<std::string>{"busca falhou"});
  EXPECT_TRUE(window_.isVisible());
}

// Each row action reaches its request with the list and the view's row, also when the table is
// sorted by a column (the table's row is then another); the buttons act on the tab shown.
TEST_F(DocumentsDialogTest, EachRowActionAndButtonReachesItsRequest) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  enum class Act { kOpenFolderItem, kCopyPathItem, kResendItem, kDoubleClick, kCopyKeys, kMenuKey };
  const struct {
    const char* what;
    DocumentList list;
    int sort_clicks;  // clicks on the "Arquivo" header: 1 ascending, 2 descending
    int table_row;
    Act act;
    const char* expected;
  } cases[] = {
      {"Abrir pasta", DocumentList::kWaiting, 0, 1, Act::kOpenFolderItem,
       "OpenContainingFolder Aguardando 1"},
      {"Copiar caminho", DocumentList::kMalformed, 0, 0, Act::kCopyPathItem,
       "CopyDocumentPath Inválidos 0"},
      {"Reenviar", DocumentList::kDelivered, 0, 2, Act::kResendItem, "ResendDocument 2"},
      {"double click", DocumentList::kDelivered, 0, 3, Act::kDoubleClick,
       "OpenContainingFolder Enviados 3"},
      {"Ctrl+C", DocumentList::kWaiting, 0, 0, Act::kCopyKeys, "CopyDocumentPath Aguardando 0"},
      {"the menu key, then Abrir pasta", DocumentList::kMalformed, 0, 0, Act::kMenuKey,
       "OpenContainingFolder Inválidos 0"},
      // Sorted by name, A.xml (the view's row 1) comes first and c.xml (row 0) last.
      {"Reenviar, sorted", DocumentList::kDelivered, 1, 0, Act::kResendItem, "ResendDocument 1"},
      {"Abrir pasta, sorted", DocumentList::kDelivered, 1, 3, Act::kOpenFolderItem,
       "OpenContainingFolder Enviados 0"},
      {"double click, sorted", DocumentList::kDelivered, 1, 1, Act::kDoubleClick,
       "OpenContainingFolder Enviados 2"},
      // Sorted down: c.xml, B2.xml, b.xml, A.xml.
      {"Copiar caminho, sorted down", DocumentList::kDelivered, 2, 1, Act::kCopyPathItem,
       "CopyDocumentPath Enviados 3"},
      {"Ctrl+C, sorted", DocumentList::kWaiting, 1, 0, Act::kCopyKeys,
       "CopyDocumentPath Aguardando 1"},
      {"the menu key, sorted", DocumentList::kDelivered, 1, 2, Act::kMenuKey,
       "OpenContainingFolder Enviados 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window_.ShowView(view_, testing::SelectAll(view_));
    window_.Lists->setCurrentIndex(static_cast<int>(c.list));
    QTableView* table = window_.Table(c.list);
    for (int i = 0; i < c.sort_clicks; ++i) ClickHeader(c.list, NameColumn(c.list));
    requests_.calls.clear();
    switch (c.act) {
      case Act::kOpenFolderItem:
      case Act::kCopyPathItem:
      case Act::kResendItem: {
        emit table->customContextMenuRequested(RowCentre(c.list, c.table_row));
        ASSERT_TRUE(window_.RowMenu->isVisible());
        EXPECT_EQ(window_.ResendItem->isVisible(), c.list == DocumentList::kDelivered);
        QAction* item = c.act == Act::kOpenFolderItem ? window_.OpenFolderItem
                        : c.act == Act::kCopyPathItem ? window_.CopyPathItem
                                                      : window_.ResendItem;
        item->trigger();
        window_.RowMenu->hide();
        break;
      }
      case Act::kDoubleClick:
        // As the window system delivers one: a click, then the double click.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, RowCentre(c.list, c.table_row));
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, RowCentre(c.list, c.table_row));
        break;
      case Act::kCopyKeys:
        table->setFocus();
        table->setCurrentIndex(table->model()->index(c.table_row, 0));
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        break;
      case Act::kMenuKey: {
        // As the window system sends it for the menu key: to the table, at its current cell.
        table->setFocus();
        table->setCurrentIndex(table->model()->index(c.table_row, 0));
        const QPoint at = table->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, table->mapToGlobal(at));
        QApplication::sendEvent(table, &event);
        ASSERT_TRUE(window_.RowMenu->isVisible());
        window_.OpenFolderItem->trigger();
        window_.RowMenu->hide();
        break;
      }
    }
    EXPECT_EQ(requests_.calls, std::vector<std::string>{c.expected});
    // Back to the controller's order for the next case: the third click clears the sorting.
    for (int i = c.sort_clicks; i > 0 && i < 3; ++i) ClickHeader(c.list, NameColumn(c.list));
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), -1);
    EXPECT_EQ(window_.ViewRow(c.list, 0), 0u);
  }

  // A click off the rows opens no menu.
  window_.RowMenu->hide();
  QTableView* waiting = window_.Table(DocumentList::kWaiting);
  emit waiting->customContextMenuRequested(QPoint(5, waiting->viewport()->height() - 2));
  EXPECT_FALSE(window_.RowMenu->isVisible());

  requests_.calls.clear();
  for (int tab = 0; tab < 3; ++tab) {
    window_.Lists->setCurrentIndex(tab);
    window_.CopyListButton->click();
    window_.SaveCsvButton->click();
  }
  EXPECT_EQ(requests_.calls,
            (std::vector<std::string>{"CopyList Aguardando", "SaveListAsCsv Aguardando",
                                      "CopyList Inválidos", "SaveListAsCsv Inválidos",
                                      "CopyList Enviados", "SaveListAsCsv Enviados"}));
  EXPECT_EQ(window_.CopyListButton->text(), "Copiar lista");
  EXPECT_EQ(window_.SaveCsvButton->text(), QString::fromUtf8("Salvar CSV…"));
  EXPECT_EQ(window_.OpenFolderItem->text(), "Abrir pasta");
  EXPECT_EQ(window_.CopyPathItem->text(), "Copiar caminho");
  EXPECT_EQ(window_.ResendItem->text(), QString::fromUtf8("Reenviar…"));

  // While a check runs its button cannot start another.
  requests_.calls.clear();
  window_.PortalCheckButton->click();
  window_.ShowPortalCheckRunning(true);
  EXPECT_FALSE(window_.PortalCheckButton->isEnabled());
  EXPECT_EQ(window_.PortalCheckButton->text(), QString::fromUtf8("Testando…"));
  window_.PortalCheckButton->click();
  window_.ShowPortalCheckRunning(false);
  EXPECT_TRUE(window_.PortalCheckButton->isEnabled());
  EXPECT_EQ(window_.PortalCheckButton->text(), QString::fromUtf8("Testar conexão"));
  EXPECT_EQ(requests_.calls, std::vector<std::string>{"TestPortal"});
}

// Closing hides the window and lets go of the view; the controller hears of it, and the next
// opening starts with an empty search field and comes to the front.
TEST_F(DocumentsDialogTest, CloseHidesLetsGoOfTheViewAndReopeningComesToTheFront) {
  int closed = 0;
  window_.SetClosedHandler([&closed] { ++closed; });
  window_.ShowView(view_, testing::SelectAll(view_));
  QTest::keyClicks(window_.SearchField, "nota");
  requests_.calls.clear();
  EXPECT_FALSE(window_.close());
  EXPECT_TRUE(window_.isHidden());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(window_.SearchField->text(), "");
  EXPECT_TRUE(requests_.calls.empty());  // the cleared field asks for no search
  for (DocumentList list :
       {DocumentList::kWaiting, DocumentList::kMalformed, DocumentList::kDelivered}) {
    EXPECT_EQ(window_.Table(list)->model()->rowCount(), 0);
  }
  view_ = DocumentsView();  // what the controller may do now

  QWidget other_program;
  other_program.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other_program));
  DocumentsView reopened = SmallView();
  window_.ShowView(reopened, testing::SelectAll(reopened));
  window_.ShowInFront();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(window_.Table(DocumentList::kDelivered)->model()->rowCount(), 4);

  // Escape closes it too; a minimised window comes back normal.
  QTest::keyClick(&window_, Qt::Key_Escape);
  EXPECT_TRUE(window_.isHidden());
  EXPECT_EQ(closed, 2);
  window_.showMinimized();
  window_.ShowInFront();
  EXPECT_FALSE(window_.isMinimized());
  EXPECT_TRUE(window_.isVisible());
}

TEST_F(DocumentsDialogTest, CopiesToTheClipboardAndAsksWhereToSave) {
  window_.CopyToClipboard("Pasta\tArquivo\nNF-e\tação.xml\n");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Pasta\tArquivo\nNF-e\tação.xml\n");

  testing::TempDir dir;
  const struct {
    const char* what;
    const char* typed;  // nullptr: cancel
    std::string expected;
  } answers[] = {
      {"the name suggested", "", dir / "aguardando.csv"},
      {"a name without extension", "lista", dir / "lista.csv"},
      {"cancelled", nullptr, ""},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.what);
    QString seen_title, seen_name;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      seen_title = dialog->windowTitle();
      seen_name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
      if (a.typed == nullptr) {
        dialog->reject();
        return;
      }
      dialog->setDirectory(QString::fromStdString(dir.path()));
      dialog->selectFile(*a.typed ? QString::fromUtf8(a.typed) : seen_name);
      static_cast<QDialog*>(dialog)->accept();  // as the "Salvar" button does
    });
    EXPECT_EQ(window_.AskSavePath("aguardando.csv"), a.expected);
    EXPECT_EQ(seen_title, "Salvar lista em CSV");
    EXPECT_EQ(seen_name, "aguardando.csv");
  }
}

// 100,000 deliveries: shown within a second, a new selection of them within 100 ms. The figures
// are printed; the bounds here are loose, for a loaded machine.
TEST_F(DocumentsDialogTest, AHundredThousandDeliveriesShowQuickly) {
  const DocumentsView big = testing::SampleDocumentsView(0, 0, 100000, 1797170000000);
  const DocumentSelection all = testing::SelectAll(big);
  DocumentSelection half;
  for (std::size_t i = 0; i < 100000; i += 2) half.rows[2].push_back(i);
  window_.Lists->setCurrentIndex(2);

  QElapsedTimer clock;
  clock.start();
  window_.ShowView(big, all);
  window_.repaint();
  QApplication::processEvents();
  const qint64 shown_ms = clock.elapsed();
  clock.restart();
  window_.ShowView(big, half);
  window_.repaint();
  QApplication::processEvents();
  const qint64 selected_ms = clock.elapsed();
  clock.restart();
  ClickHeader(DocumentList::kDelivered, NameColumn(DocumentList::kDelivered));
  window_.repaint();
  const qint64 sorted_ms = clock.elapsed();
  std::printf(
      "100000 deliveries: shown in %lld ms, a selection of half in %lld ms, sorted by name "
      "in %lld ms\n",
      static_cast<long long>(shown_ms), static_cast<long long>(selected_ms),
      static_cast<long long>(sorted_ms));
  RecordProperty("shown_ms", static_cast<int>(shown_ms));
  RecordProperty("selected_ms", static_cast<int>(selected_ms));
  EXPECT_EQ(window_.Lists->tabText(2), "Enviados (50000)");
  EXPECT_LT(shown_ms, 10000);
  EXPECT_LT(selected_ms, 5000);
}

}  // namespace
}  // namespace velarix
