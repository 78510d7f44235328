#include "app/qt/SettingsDialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>

#include "app/Dialogs.h"
#include "app/DocumentsView.h"
#include "app/Version.h"
#include "app/WindowLayout.h"
#include "app/qt/GuiThreadQueue.h"
#include "platform/Env.h"

// Resources of a static library must be registered by hand, and from the global namespace.
static void InitAppResources() { Q_INIT_RESOURCE(velarix); }

namespace velarix {
namespace {

// The client area that a 503 x 466 window has inside a standard resizable frame at 96 dpi.
constexpr int kClientWidth = 487;
constexpr int kClientHeight = 427;
// The fields' text until the creation sequence loads the settings. It names no real folder, so
// that should it ever be saved, the runs report it instead of delivering a shared tree.
constexpr char kDesignText[] = "/caminho/da/pasta";

// Applies the controller's rule to an edited field: pasted, dropped or typed line breaks go, and
// the cursor stays where it was.
void CleanFolderField(QLineEdit* edit) {
  const QString text = edit->text();
  const QByteArray bytes = text.toUtf8();
  const CleanedText cleaned =
      DropLineBreaks(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                     static_cast<std::size_t>(text.left(edit->cursorPosition()).toUtf8().size()));
  if (!cleaned.changed) return;
  const QString kept = QString::fromStdString(cleaned.text);
  edit->setText(kept);
  edit->setCursorPosition(
      static_cast<int>(QString::fromUtf8(cleaned.text.data(), cleaned.cursor).size()));
}

// The tray icon with a badge in its lower right corner: the last run had trouble.
QIcon Badged(const QIcon& icon) {
  QPixmap picture = icon.pixmap(64, 64);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF badge(picture.width() * 0.5, picture.height() * 0.5, picture.width() * 0.48,
                     picture.height() * 0.48);
  painter.setPen(QPen(Qt::white, picture.width() / 16.0));
  painter.setBrush(QColor(0xd3, 0x2f, 0x2f));
  painter.drawEllipse(badge);
  painter.setPen(QPen(Qt::white, picture.width() / 10.0, Qt::SolidLine, Qt::RoundCap));
  const qreal x = badge.center().x();
  painter.drawLine(QPointF(x, badge.top() + badge.height() * 0.25),
                   QPointF(x, badge.top() + badge.height() * 0.55));
  painter.drawPoint(QPointF(x, badge.top() + badge.height() * 0.75));
  painter.end();
  return QIcon(picture);
}

}  // namespace

TFSettingsDialog::TFSettingsDialog(WorkerFactory make_worker, QWidget* parent)
    : QWidget(parent),
      Timer1(new QTimer(this)),
      queue_(new GuiThreadQueue(this)),
      start_at_login_(std::make_unique<Autostart>(
          UserFolders::Current(), Env::Current()->ExecutablePath(), CurrentAppFolders())),
      timer_port_(Timer1),
      controller_(*this, timer_port_, *this, *queue_, std::move(make_worker)) {
  InitAppResources();
  controller_.UseStartAtLogin(start_at_login_.get());
  setObjectName(QStringLiteral("FSettingsDialog"));
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  plain_icon_ = QIcon(QStringLiteral(":/velarix.png"));
  badged_icon_ = Badged(plain_icon_);
  setWindowIcon(plain_icon_);
  resize(kClientWidth, kClientHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }

  CreatePages();
  CreateButtons();
  CreateMenuAndTray();
  setTabOrder(Button1, BTGravar);
  setTabOrder(BTGravar, PageControl1);
  // The window opens with the focus where the tab order starts.
  Button1->setFocus();

  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(static_cast<int>(kRunInterval.count()));
  // Qt rounds a coarse timer this long to whole seconds, so a run could start half a second early.
  Timer1->setTimerType(Qt::PreciseTimer);
  connect(Timer1, &QTimer::timeout, this, [this] { RunHandler([this] { Timer1Timer(); }); });

  controller_.Create();
}

TFSettingsDialog::~TFSettingsDialog() = default;

void TFSettingsDialog::SetStartAtLogin(std::unique_ptr<StartAtLogin> start_at_login) {
  start_at_login_ = std::move(start_at_login);
  controller_.UseStartAtLogin(start_at_login_.get());
}

void TFSettingsDialog::CreatePages() {
  const auto geometry = [](QWidget* widget, const LayoutRect& rect) {
    widget->setGeometry(rect.left, rect.top, rect.width, rect.height);
  };
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  geometry(PageControl1, kPageControl1Rect);
  for (std::size_t p = 0; p < kLayoutPages.size(); ++p) {
    const LayoutPage& page = kLayoutPages[p];
    auto* sheet = new QWidget;
    sheet->setObjectName(QString::fromLatin1(page.name));
    QWidget* previous = nullptr;
    for (std::size_t r = 0; r < RowCount(p); ++r) {
      const LayoutRow layout = RowLayout(p, r);
      const std::size_t row = layout.folder_row;

      auto* label = new QLabel(QString::fromUtf8(WatchedFolders[row].label), sheet);
      label->setObjectName(QStringLiteral("L%1").arg(layout.label_number));
      label->move(layout.label_left, layout.label_top);
      label->adjustSize();

      auto* edit = new QLineEdit(QString::fromLatin1(kDesignText), sheet);
      edit->setObjectName(QString::fromLatin1(WatchedFolders[row].edit_field));
      geometry(edit, layout.edit);
      connect(edit, &QLineEdit::textEdited, edit, [edit] { CleanFolderField(edit); });

      auto* button = new QPushButton(QStringLiteral("..."), sheet);
      button->setObjectName(QString::fromLatin1(BrowseButtonName(row)));
      geometry(button, layout.button);
      connect(button, &QPushButton::clicked, this,
              [this, button] { RunHandler([this, button] { OpenDirectoryDialog(button); }); });

      if (previous != nullptr) setTabOrder(previous, edit);
      setTabOrder(edit, button);
      previous = button;
      labels_[row] = label;
      folder_edits_[row] = edit;
      browse_buttons_[row] = button;
    }
    PageControl1->addTab(sheet, QString::fromUtf8(page.caption));
  }
  PageControl1->setCurrentIndex(0);
}

void TFSettingsDialog::CreateButtons() {
  Button1 = new QPushButton(QStringLiteral("Executar"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(kButton1Rect.left, kButton1Rect.top, kButton1Rect.width,
                       kButton1Rect.height);
  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler([this] { Button1Click(); }); });

  BTGravar = new QPushButton(QStringLiteral("Gravar"), this);
  BTGravar->setObjectName(QStringLiteral("BTGravar"));
  BTGravar->setGeometry(kBTGravarRect.left, kBTGravarRect.top, kBTGravarRect.width,
                        kBTGravarRect.height);
  connect(BTGravar, &QPushButton::clicked, this,
          [this] { RunHandler([this] { BTGravarClick(); }); });
}

void TFSettingsDialog::CreateMenuAndTray() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  // Which version runs, at a glance: a title, not a command.
  VersionItem = PopupMenu1->addAction(QString::fromStdString(VersionCaption()));
  VersionItem->setObjectName(QStringLiteral("VersionItem"));
  VersionItem->setEnabled(false);
  PopupMenu1->addSeparator();
  // Tray hosts that open the menu on every click never report the click itself, so the menu
  // must offer the way back to the window too.
  OpenWindowItem = PopupMenu1->addAction(QStringLiteral("Abrir"));
  OpenWindowItem->setObjectName(QStringLiteral("OpenWindowItem"));
  connect(OpenWindowItem, &QAction::triggered, this,
          [this] { RunHandler([this] { TrayIcon1Click(); }); });
  DocumentsItem = PopupMenu1->addAction(QString::fromUtf8(kDocumentsMenuItem));
  DocumentsItem->setObjectName(QStringLiteral("DocumentsItem"));
  DocumentsItem->setEnabled(false);
  connect(DocumentsItem, &QAction::triggered, this, [this] {
    if (open_documents_) RunHandler(open_documents_);
  });
  // The start at login, as the desktop sees it each time the menu opens.
  StartAtLoginItem = PopupMenu1->addAction(QStringLiteral("Iniciar com a sessão"));
  StartAtLoginItem->setObjectName(QStringLiteral("StartAtLoginItem"));
  StartAtLoginItem->setCheckable(true);
  connect(PopupMenu1, &QMenu::aboutToShow, this,
          [this] { StartAtLoginItem->setChecked(controller_.StartAtLoginItemChecked()); });
  // Qt flips the check mark itself; the controller's answer replaces it, whatever happened.
  connect(StartAtLoginItem, &QAction::triggered, this, [this] {
    RunHandler([this] { StartAtLoginItemClick(); });
    StartAtLoginItem->setChecked(controller_.StartAtLoginItemChecked());
  });
  Sair1 = PopupMenu1->addAction(QStringLiteral("Sair"));
  Sair1->setObjectName(QStringLiteral("Sair1"));
  connect(Sair1, &QAction::triggered, this, [this] { RunHandler([this] { Sair1Click(); }); });

  // The window's background offers "Sair" too, so the program can be ended where the desktop
  // has no notification area.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { PopupMenu1->popup(mapToGlobal(position)); });

  TrayIcon1 = new QSystemTrayIcon(plain_icon_, this);
  TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
  TrayIcon1->setContextMenu(PopupMenu1);
  notices_ = new QtNotifier(
      TrayIcon1, [this] { return TrayAvailable(); }, this);
  connect(TrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
              RunHandler([this] { TrayIcon1Click(); });
            }
          });
}

void TFSettingsDialog::ShowTrayIcon() { TrayIcon1->show(); }

void TFSettingsDialog::SetOpenDocuments(std::function<void()> open) {
  open_documents_ = std::move(open);
  DocumentsItem->setEnabled(static_cast<bool>(open_documents_));
}

QWidget* TFSettingsDialog::TabSheet(std::size_t page) const {
  return PageControl1->widget(static_cast<int>(page));
}

void TFSettingsDialog::StopRunBeforeForcedExit() {
  queue_->Close();
  controller_.StopRunWithoutLoop();
}

void TFSettingsDialog::OpenDirectoryDialog(QObject* sender) {
  for (std::size_t row = 0; row < browse_buttons_.size(); ++row) {
    if (sender == browse_buttons_[row]) {
      controller_.OpenDirectoryDialog(row);
      return;
    }
  }
}

std::string TFSettingsDialog::FolderText(std::size_t row) const {
  return folder_edits_[row]->text().toStdString();
}

void TFSettingsDialog::SetFolderText(std::size_t row, const std::string& text) {
  folder_edits_[row]->setText(QString::fromStdString(text));
}

bool TFSettingsDialog::TrayAvailable() const {
  return tray_available_ ? tray_available_() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TFSettingsDialog::HideToTray() {
  hide();
  // Minimised for the program only. Told to the window system, the state would stay on the
  // withdrawn window below Qt until the window manager next reports on it, which it does just
  // after the window is shown again: the restore would be taken for a minimise and undone.
  overrideWindowState(windowState() | Qt::WindowMinimized);
}

void TFSettingsDialog::Minimize() { showMinimized(); }

void TFSettingsDialog::ShowFirst(FirstState state) {
  // The window was centred when it was built.
  switch (state) {
    case FirstState::kNormal:
      show();
      break;
    case FirstState::kHidden:
      HideToTray();
      break;
    case FirstState::kMinimized:
      // At login the user is busy elsewhere: the window waits in the taskbar.
      setAttribute(Qt::WA_ShowWithoutActivating);
      showMinimized();
      setAttribute(Qt::WA_ShowWithoutActivating, false);
      break;
  }
}

void TFSettingsDialog::ShowInFront() {
  // Normal before it is mapped: a window mapped minimised is iconified by the window manager,
  // whose notice of it would make changeEvent hide the window again.
  showNormal();
  raise();
  activateWindow();
}

void TFSettingsDialog::HideForExit() {
  TrayIcon1->hide();
  hide();
}

void TFSettingsDialog::ShowStatus(const TrayStatus& status) {
  TrayIcon1->setToolTip(QString::fromStdString(status.text));
  TrayIcon1->setIcon(status.badge ? badged_icon_ : plain_icon_);
}

void TFSettingsDialog::WaitForWake(std::chrono::milliseconds bound) {
  QEventLoop wait;
  QTimer deadline;
  deadline.setSingleShot(true);
  connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
  deadline.start(bound);
  wait_ = &wait;
  // The completion handler arrives as a queued call; user input must not start anything now.
  wait.exec(QEventLoop::ExcludeUserInputEvents);
  wait_ = nullptr;
}

void TFSettingsDialog::Wake() {
  if (wait_ != nullptr) wait_->quit();
}

void TFSettingsDialog::Quit() {
  // With no loop running there is none to end; QCoreApplication would keep the quit for the next
  // loop instead, which would then end at once, a wait for a run among them.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::quit();
}

void TFSettingsDialog::closeEvent(QCloseEvent* event) {
  bool may_close = false;
  RunHandler([this, &may_close] { may_close = FormCloseQuery(); });
  if (may_close) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TFSettingsDialog::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (!isMinimized() || !isVisible()) return;
  // Hiding inside the state change confuses some window managers; a restore may come first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (isMinimized() && isVisible()) {
          RunHandler([this] { ApplicationEvents1Minimize(); });
        }
      },
      Qt::QueuedConnection);
}

}  // namespace velarix
