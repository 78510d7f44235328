#include "app/qt/DocumentsDialog.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/Dialogs.h"

// Resources of a static library must be registered by hand, and from the global namespace.
static void InitDocumentsResources() { Q_INIT_RESOURCE(velarix); }

namespace velarix {
namespace {

// What a column shows of a row.
enum class Field : uint8_t { kFolder, kName, kReason, kSince, kTries, kLastTry, kEndpoint, kKey };

struct Column {
  const char* title;
  Field field;
};

constexpr Column kWaitingColumns[] = {
    {"Pasta", Field::kFolder}, {"Arquivo", Field::kName},     {"Motivo", Field::kReason},
    {"Desde", Field::kSince},  {"Tentativas", Field::kTries}, {"Última tentativa", Field::kLastTry},
};
constexpr Column kMalformedColumns[] = {
    {"Pasta", Field::kFolder},
    {"Arquivo", Field::kName},
    {"Motivo", Field::kReason},
    {"Desde", Field::kSince},
};
constexpr Column kDeliveredColumns[] = {
    {"Quando", Field::kSince},     {"Pasta", Field::kFolder},        {"Arquivo", Field::kName},
    {"Destino", Field::kEndpoint}, {"Chave de acesso", Field::kKey}, {"Observação", Field::kReason},
};

struct ListLayout {
  const char* title;  // the tab's, before the count
  const Column* columns;
  int column_count;
  Field stretch;  // the column that takes the width left over
};

const ListLayout kLists[kDocumentListCount] = {
    {"Aguardando", kWaitingColumns, static_cast<int>(std::size(kWaitingColumns)), Field::kReason},
    {"Inválidos", kMalformedColumns, static_cast<int>(std::size(kMalformedColumns)),
     Field::kReason},
    {"Enviados", kDeliveredColumns, static_cast<int>(std::size(kDeliveredColumns)), Field::kName},
};

// A cell's text no wider than this shows whole; wider ones are elided in the middle, which keeps
// both the start and the end of a file name or a key in sight (the tooltip has all).
const char* WidthSample(Field field) {
  switch (field) {
    case Field::kFolder:
      return "NF-e Entrada";
    case Field::kName:
      // Names of 44-digit keys share their start: the end, which tells them apart, stays.
      return "352401123456780001905500…00012345-nfe.xml";
    case Field::kReason:
      return "resposta não aceita: 500, {\"msg\":\"erro interno\"}";
    case Field::kSince:
    case Field::kLastTry:
      return "00/00/0000 00:00";
    case Field::kTries:
      return "Tentativas";
    case Field::kEndpoint:
      return "api/docs/eventos/cte/upload";
    case Field::kKey:
      return "00000000000000000000000000000000000000000000";
  }
  return "";
}

const std::string& Text(const DocumentRow& row, Field field) {
  switch (field) {
    case Field::kFolder:
      return row.folder;
    case Field::kName:
      return row.name;
    case Field::kReason:
      return row.reason;
    case Field::kSince:
      return row.since;
    case Field::kLastTry:
      return row.last_try;
    case Field::kEndpoint:
      return row.endpoint;
    case Field::kKey:
      return row.access_key;
    case Field::kTries:
      break;
  }
  static const std::string none;
  return none;
}

bool IsNumber(Field field) {
  return field == Field::kSince || field == Field::kLastTry || field == Field::kTries;
}

int64_t Number(const DocumentRow& row, Field field) {
  switch (field) {
    case Field::kSince:
      return row.since_ms;
    case Field::kLastTry:
      return row.last_try_ms;
    case Field::kTries:
      return row.tries;
    default:
      return 0;
  }
}

// The text with its ASCII letters in lower case, so that order ignores their case; other bytes
// (accented letters in UTF-8) stay as they are.
std::string Folded(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// A reason starts with what went wrong and the portal's status, or the line and column: elided at
// its end, those stay in sight.
class ReasonDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideRight;
  }
};

}  // namespace

// One list of the view as a table: its rows are the selection's, read from the view where it keeps
// them, in the controller's order or sorted by a column.
class DocumentsTableModel : public QAbstractTableModel {
 public:
  DocumentsTableModel(const ListLayout& layout, QObject* parent)
      : QAbstractTableModel(parent), layout_(layout) {}

  // rows may be null: nothing shown.
  void Show(const std::vector<DocumentRow>* rows, const std::vector<std::size_t>& selection) {
    beginResetModel();
    rows_ = rows;
    shown_.clear();
    if (rows_ != nullptr) {
      shown_.reserve(selection.size());
      // An index past the list would be a fault of the caller; it must not bring the window down.
      for (std::size_t index : selection) {
        if (index < rows_->size()) shown_.push_back(index);
      }
      Order();
    }
    endResetModel();
  }

  std::optional<std::size_t> ViewRow(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= shown_.size()) return std::nullopt;
    return shown_[static_cast<std::size_t>(row)];
  }

  // The table row showing the view's row index, or -1.
  int TableRow(std::size_t index) const {
    const auto found = std::find(shown_.begin(), shown_.end(), index);
    return found == shown_.end() ? -1 : static_cast<int>(found - shown_.begin());
  }

  const DocumentRow* Row(int row) const {
    const std::optional<std::size_t> index = ViewRow(row);
    return index ? &(*rows_)[*index] : nullptr;
  }

  // The table row showing the document at path, or -1.
  int RowOf(const std::string& path) const {
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      if ((*rows_)[shown_[i]].path == path) return static_cast<int>(i);
    }
    return -1;
  }

  std::size_t Count() const { return shown_.size(); }
  Field FieldOf(int column) const { return layout_.columns[column].field; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : layout_.column_count;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    const DocumentRow* row = Row(index.row());
    if (row == nullptr || index.column() < 0 || index.column() >= layout_.column_count) {
      return {};
    }
    const Field field = FieldOf(index.column());
    switch (role) {
      case Qt::DisplayRole:
        if (field == Field::kTries) return row->tries;
        return QString::fromStdString(Text(*row, field));
      case Qt::ToolTipRole:
        // The full path, which no column shows; on the reason's cell the whole reason too.
        if (field == Field::kReason && !row->reason.empty()) {
          return QString::fromStdString(row->path + "\n" + row->reason);
        }
        return QString::fromStdString(row->path);
      case Qt::TextAlignmentRole:
        if (field == Field::kTries) {
          return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        }
        return {};
      default:
        return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= layout_.column_count) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(layout_.columns[section].title);
    if (role == Qt::InitialSortOrderRole) {
      // Times and tries are read from the most recent or the most tried down.
      return IsNumber(FieldOf(section)) ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
    return {};
  }

  // column -1: the controller's order again.
  void sort(int column, Qt::SortOrder order) override {
    sort_column_ = column >= 0 && column < layout_.column_count ? column : -1;
    sort_order_ = order;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<std::size_t> indexes;
    indexes.reserve(before.size());
    for (const QModelIndex& index : before) indexes.push_back(shown_[index.row()]);
    Order();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
      after.push_back(this->index(TableRow(indexes[i]), before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
  }

 private:
  void Order() {
    std::sort(shown_.begin(), shown_.end());
    if (sort_column_ < 0 || rows_ == nullptr) return;
    const Field field = FieldOf(sort_column_);
    const std::vector<DocumentRow>& rows = *rows_;
    const bool up = sort_order_ == Qt::AscendingOrder;
    // Stable, so that rows alike keep the controller's order in either direction.
    if (IsNumber(field)) {
      std::stable_sort(shown_.begin(), shown_.end(), [&](std::size_t a, std::size_t b) {
        const int64_t x = Number(rows[a], field), y = Number(rows[b], field);
        return up ? x < y : x > y;
      });
      return;
    }
    // Texts folded once: 100,000 names that share their first 30 characters then compare as
    // plain bytes.
    std::vector<std::pair<std::string, std::size_t>> keyed;
    keyed.reserve(shown_.size());
    for (std::size_t index : shown_) keyed.emplace_back(Folded(Text(rows[index], field)), index);
    std::stable_sort(keyed.begin(), keyed.end(), [up](const auto& a, const auto& b) {
      return up ? a.first < b.first : a.first > b.first;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) shown_[i] = keyed[i].second;
  }

  const ListLayout& layout_;
  const std::vector<DocumentRow>* rows_ = nullptr;
  std::vector<std::size_t> shown_;  // indexes into *rows_, in the order shown
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

DocumentsDialog::DocumentsDialog(DocumentsRequests& requests, QWidget* parent)
    : QWidget(parent), requests_(requests) {
  static const bool resources = (InitDocumentsResources(), true);
  (void)resources;
  setObjectName(QStringLiteral("DocumentsDialog"));
  setWindowTitle(QString::fromUtf8(kDocumentsCaption));
  setWindowIcon(QIcon(QStringLiteral(":/velarix.png")));

  CreateSummaryAndSearch();
  CreateLists();
  CreateButtons();
  CreateRowMenu();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Summary);
  layout->addWidget(SearchField);
  layout->addWidget(Lists, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(PortalCheckButton);
  buttons->addStretch(1);
  buttons->addWidget(CopyListButton);
  buttons->addWidget(SaveCsvButton);
  layout->addLayout(buttons);

  // Wide enough for a row's columns side by side, with room for a reason or a file name.
  resize(1100, 600);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    resize(size().boundedTo(available.size()));
    move(available.center() - rect().center());
  }
  ShowCounts();
  SearchField->setFocus();
}

DocumentsDialog::~DocumentsDialog() = default;

void DocumentsDialog::CreateSummaryAndSearch() {
  Summary = new QLabel(this);
  Summary->setObjectName(QStringLiteral("Summary"));
  // File names are shown as they are, never read as markup.
  Summary->setTextFormat(Qt::PlainText);
  Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Summary->setWordWrap(true);

  SearchField = new QLineEdit(this);
  SearchField->setObjectName(QStringLiteral("SearchField"));
  SearchField->setPlaceholderText(
      QStringLiteral("Buscar por parte do nome do arquivo ou pela chave de acesso"));
  SearchField->setClearButtonEnabled(true);
  connect(SearchField, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (clearing_) return;
    RunHandler([this, &text] { requests_.SearchDocuments(text.toStdString()); });
  });
}

void DocumentsDialog::CreateLists() {
  Lists = new QTabWidget(this);
  Lists->setObjectName(QStringLiteral("Lists"));
  const QFontMetrics metrics(font());
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    const ListLayout& list_layout = kLists[l];
    auto* model = new DocumentsTableModel(list_layout, this);
    auto* table = new QTableView(Lists);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setCornerButtonEnabled(false);
    // One height for every row, known without asking the rows: 100,000 of them cost nothing.
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(metrics.height() + 8);

    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    for (int c = 0; c < list_layout.column_count; ++c) {
      const Field field = list_layout.columns[c].field;
      if (field == Field::kReason) table->setItemDelegateForColumn(c, new ReasonDelegate(table));
      if (field == list_layout.stretch) {
        header->setSectionResizeMode(c, QHeaderView::Stretch);
      } else {
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        const int title =
            metrics.horizontalAdvance(QString::fromUtf8(list_layout.columns[c].title));
        const int sample = metrics.horizontalAdvance(QString::fromUtf8(WidthSample(field)));
        header->resizeSection(c, std::max(title, sample) + 24);
      }
    }
    // Sorting starts off: the controller's order (newest delivery first) is the one shown
    // first, and a third click on a header brings it back.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorClearable(true);
    table->setSortingEnabled(true);

    const auto list = static_cast<DocumentList>(l);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& position) { PopUpRowMenu(list, position); });
    connect(table, &QAbstractItemView::doubleClicked, this, [this, list](const QModelIndex& index) {
      const std::optional<std::size_t> row = ViewRow(list, index.row());
      if (row) RunHandler([this, list, &row] { requests_.OpenContainingFolder(list, *row); });
    });
    models_[l] = model;
    tables_[l] = table;
    Lists->addTab(table, QString());
  }
}

void DocumentsDialog::CreateButtons() {
  CopyListButton = new QPushButton(QStringLiteral("Copiar lista"), this);
  CopyListButton->setObjectName(QStringLiteral("CopyListButton"));
  CopyListButton->setToolTip(
      QStringLiteral("Copia as linhas da aba mostrada, como estão depois da busca"));
  connect(CopyListButton, &QPushButton::clicked, this,
          [this] { RunHandler([this] { requests_.CopyList(CurrentList()); }); });
  SaveCsvButton = new QPushButton(QString::fromUtf8("Salvar CSV…"), this);
  SaveCsvButton->setObjectName(QStringLiteral("SaveCsvButton"));
  SaveCsvButton->setToolTip(
      QStringLiteral("Salva as linhas da aba mostrada, como estão depois da busca, em um arquivo "
                     "CSV"));
  connect(SaveCsvButton, &QPushButton::clicked, this,
          [this] { RunHandler([this] { requests_.SaveListAsCsv(CurrentList()); }); });
  PortalCheckButton = new QPushButton(QString::fromUtf8(kPortalCheckButton), this);
  PortalCheckButton->setObjectName(QStringLiteral("PortalCheckButton"));
  PortalCheckButton->setToolTip(
      QString::fromUtf8("Testa o caminho até o portal, passo a passo, sem enviar documento"));
  connect(PortalCheckButton, &QPushButton::clicked, this,
          [this] { RunHandler([this] { requests_.TestPortal(); }); });
}

void DocumentsDialog::ShowPortalCheckRunning(bool running) {
  PortalCheckButton->setEnabled(!running);
  PortalCheckButton->setText(QString::fromUtf8(running ? kPortalCheckRunning : kPortalCheckButton));
}

void DocumentsDialog::CreateRowMenu() {
  RowMenu = new QMenu(this);
  RowMenu->setObjectName(QStringLiteral("RowMenu"));
  OpenFolderItem = RowMenu->addAction(QStringLiteral("Abrir pasta"));
  OpenFolderItem->setObjectName(QStringLiteral("OpenFolderItem"));
  connect(OpenFolderItem, &QAction::triggered, this, [this] {
    ForCurrentRow(
        [this](DocumentList list, std::size_t row) { requests_.OpenContainingFolder(list, row); });
  });
  CopyPathItem = RowMenu->addAction(QStringLiteral("Copiar caminho"));
  CopyPathItem->setObjectName(QStringLiteral("CopyPathItem"));
  // Ctrl+C on a table copies the row's path, as the menu says.
  CopyPathItem->setShortcut(QKeySequence::Copy);
  CopyPathItem->setShortcutContext(Qt::WidgetShortcut);
  for (QTableView* table : tables_) table->addAction(CopyPathItem);
  connect(CopyPathItem, &QAction::triggered, this, [this] {
    ForCurrentRow(
        [this](DocumentList list, std::size_t row) { requests_.CopyDocumentPath(list, row); });
  });
  ResendItem = RowMenu->addAction(QString::fromUtf8("Reenviar…"));
  ResendItem->setObjectName(QStringLiteral("ResendItem"));
  connect(ResendItem, &QAction::triggered, this, [this] {
    ForCurrentRow([this](DocumentList list, std::size_t row) {
      if (list == DocumentList::kDelivered) requests_.ResendDocument(row);
    });
  });
}

void DocumentsDialog::PopUpRowMenu(DocumentList list, const QPoint& position) {
  QTableView* table = Table(list);
  const QModelIndex index = table->indexAt(position);
  if (!index.isValid()) return;
  // The menu acts on the current row: the one clicked, and after a new view the same document.
  table->setCurrentIndex(index);
  ResendItem->setVisible(list == DocumentList::kDelivered);
  RowMenu->popup(table->viewport()->mapToGlobal(position));
}

std::optional<std::size_t> DocumentsDialog::CurrentViewRow() const {
  const QTableView* table = Table(CurrentList());
  const QModelIndex current = table->currentIndex();
  if (!current.isValid()) return std::nullopt;
  return ViewRow(CurrentList(), current.row());
}

void DocumentsDialog::ForCurrentRow(const std::function<void(DocumentList, std::size_t)>& action) {
  const std::optional<std::size_t> row = CurrentViewRow();
  if (!row) return;
  const DocumentList list = CurrentList();
  RunHandler([&action, list, &row] { action(list, *row); });
}

DocumentList DocumentsDialog::CurrentList() const {
  const int index = Lists->currentIndex();
  return static_cast<DocumentList>(index < 0 ? 0 : index);
}

std::optional<std::size_t> DocumentsDialog::ViewRow(DocumentList list, int table_row) const {
  return models_[Index(list)]->ViewRow(table_row);
}

void DocumentsDialog::ShowView(const DocumentsView& view, const DocumentSelection& selection) {
  QStringList lines;
  for (const std::string& line : view.summary.lines) lines.push_back(QString::fromStdString(line));
  Summary->setText(lines.join(QLatin1Char('\n')));
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    // The row the user was on stays current while its document is still shown.
    QTableView* table = tables_[l];
    const QModelIndex current = table->currentIndex();
    const DocumentRow* was = current.isValid() ? models_[l]->Row(current.row()) : nullptr;
    const std::string path = was != nullptr ? was->path : std::string();
    const int column = current.isValid() ? current.column() : 0;
    models_[l]->Show(&view.lists[l], selection.rows[l]);
    if (!path.empty()) {
      const int row = models_[l]->RowOf(path);
      if (row >= 0) table->setCurrentIndex(models_[l]->index(row, column));
    }
  }
  ShowCounts();
}

void DocumentsDialog::ShowCounts() {
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    Lists->setTabText(
        static_cast<int>(l),
        QStringLiteral("%1 (%2)").arg(QString::fromUtf8(kLists[l].title)).arg(models_[l]->Count()));
  }
}

void DocumentsDialog::Release() {
  for (DocumentsTableModel* model : models_) model->Show(nullptr, {});
  Summary->clear();
  ShowCounts();
}

void DocumentsDialog::ShowInFront() {
  showNormal();
  raise();
  activateWindow();
}

void DocumentsDialog::CopyToClipboard(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string DocumentsDialog::AskSavePath(const std::string& suggested_name) {
  if (save_folder_.isEmpty()) {
    save_folder_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (save_folder_.isEmpty() || !QFileInfo(save_folder_).isDir()) save_folder_ = QDir::homePath();
  }
  QFileDialog dialog(this, QStringLiteral("Salvar lista em CSV"), save_folder_,
                     QStringLiteral("Planilhas CSV (*.csv);;Todos os arquivos (*)"));
  dialog.setObjectName(QStringLiteral("SaveListDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.selectFile(QString::fromStdString(suggested_name));
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.front().isEmpty()) return {};
  save_folder_ = QFileInfo(chosen.front()).absolutePath();
  return chosen.front().toStdString();
}

void DocumentsDialog::closeEvent(QCloseEvent* event) {
  // The window is one of the agent's, opened again from its tray menu: closing only hides it.
  event->ignore();
  hide();
  // The next opening starts with everything shown, as the controller's view will be then.
  // Not with the field's signals blocked: its clear button would stay.
  clearing_ = true;
  SearchField->clear();
  clearing_ = false;
  Release();
  if (closed_) RunHandler(closed_);
}

void DocumentsDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace velarix
