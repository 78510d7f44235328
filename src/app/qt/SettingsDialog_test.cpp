// The Qt shell's own part of the settings window: every control and event reaches its handler in
// the controller, and what the toolkit does for them (layout, focus, tab order, the tray icon and
// its menu, hiding and minimising, message boxes, the fields' text). The decisions themselves are
// the controller's and are tested in controller_tests.
#include "app/qt/SettingsDialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/ProgramLifetime.h"
#include "config/Settings.h"
#include "testing/SharedPaths.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/app/ControllerPorts.h"

namespace velarix {
namespace {

using testing::FakeDialogs;
using testing::RunControl;

class SettingsDialogTest : public ::testing::Test {
 protected:
  ~SettingsDialogTest() override { Destroy(); }

  TFSettingsDialog& Create() {
    Destroy();
    window_ = std::make_unique<TFSettingsDialog>(testing::LatchWorkerFactory(control_));
    window_->SetTrayAvailable([this] { return tray_available_; });
    return *window_;
  }

  void Destroy() {
    if (!window_) return;
    // A worker must not outlive the window whose queue it reports to: a window whose run does
    // not end is left as it is.
    control_->honour_stop = true;
    if (!window_->StopRun(std::chrono::seconds(30))) {
      ADD_FAILURE() << "the run did not end";
      (void)window_.release();
      return;
    }
    window_.reset();
    control_ = std::make_shared<RunControl>();
  }

  // Lets the run in progress end and waits for its completion handler.
  void FinishRun() {
    QSignalSpy ended(window_.get(), &TFSettingsDialog::RunEnded);
    control_->Release();
    ASSERT_TRUE(ended.wait(30000));
  }

  std::size_t WorkersMade() {
    std::lock_guard<std::mutex> lock(control_->mutex);
    return control_->base_urls.size();
  }

  testing::ExampleSettings settings_;
  const testing::TempDir& dir_ = settings_.dir();
  const std::string& settings_path_ = settings_.path();
  FakeDialogs dialogs_;
  ScopedDialogs scoped_dialogs_{&dialogs_};
  std::shared_ptr<RunControl> control_ = std::make_shared<RunControl>();
  bool tray_available_ = true;
  std::unique_ptr<TFSettingsDialog> window_;
};

TEST_F(SettingsDialogTest, LayoutFollowsTheDesign) {
  TFSettingsDialog& window = Create();
  EXPECT_EQ(window.windowTitle(), "Velarix para o Tessaly");
  EXPECT_EQ(window.size(), QSize(487, 427));
  EXPECT_EQ(window.geometry().center(),
            QGuiApplication::primaryScreen()->availableGeometry().center());

  const struct {
    QWidget* control;
    const char* name;
    QRect geometry;
    const char* caption;
  } top[] = {
      {window.Button1, "Button1", {39, 357, 98, 43}, "Executar"},
      {window.BTGravar, "BTGravar", {335, 357, 98, 43}, "Gravar"},
      {window.PageControl1, "PageControl1", {16, 15, 449, 322}, nullptr},
  };
  for (const auto& c : top) {
    EXPECT_EQ(c.control->objectName(), c.name);
    EXPECT_EQ(c.control->geometry(), c.geometry) << c.name;
    if (c.caption != nullptr) {
      EXPECT_EQ(qobject_cast<QPushButton*>(c.control)->text(), QString::fromUtf8(c.caption));
    }
  }
  // Tab order: the two buttons, then the pages with each row's edit box before its button.
  std::vector<std::string> tab_order;
  QWidget* w = window.Button1;
  do {
    if (qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QTabBar*>(w)) {
      tab_order.push_back(w->objectName().toStdString());
    }
    w = w->nextInFocusChain();
  } while (w != window.Button1);
  std::vector<std::string> expected_order = {"Button1", "BTGravar", "qt_tabwidget_tabbar"};

  // Page, position on it, label, edit box and browse button of every watched folder.
  const struct {
    int page, position;
    const char *label, *edit, *button;
  } rows[] = {
      {0, 0, "L1", "EBCaminhoXMLsNFe", "BTCaminhoXMLsNFe"},
      {0, 1, "L2", "EBCaminhoXMLsEventoNFe", "BTCaminhoXMLsEventoNFe"},
      {0, 2, "L3", "EBCaminhoXMLsInutNFe", "BTCaminhoXMLsInutNFe"},
      {1, 0, "L4", "EBCaminhoXMLsNFCe", "BTCaminhoXMLsNFCe"},
      {1, 1, "L5", "EBCaminhoXMLsCancNFCe", "BTCaminhoXMLsCancNFCe"},
      {1, 2, "L6", "EBCaminhoXMLsInutNFCe", "BTCaminhoXMLsInutNFCe"},
      {2, 0, "L7", "EBCaminhoXMLsCTe", "BTCaminhoXMLsCTe"},
      {2, 1, "L8", "EBCaminhoXMLsCancCTe", "BTCaminhoXMLsCancCTe"},
      {2, 2, "L9", "EBCaminhoXMLsCCeCTe", "BTCaminhoXMLsCCeCTe"},
      {2, 3, "L10", "EBCaminhoXMLsEventoCTe", "BTCaminhoXMLsEventoCTe"},
      {2, 4, "L11", "EBCaminhoXMLInutCTe", "BTCaminhoXMLInutCTe"},
      {3, 0, "L12", "EBCaminhoXMLsMDFe", "BTCaminhoXMLsMDFe"},
      {4, 0, "L13", "EBCaminhoXMLsNFeCompra", "BTCaminhoXMLsNFeCompra"},
  };
  const char* pages[][2] = {{"TS1", "NF-e"},
                            {"TS2", "NFC-e"},
                            {"TS3", "CT-e"},
                            {"TS4", "MDF-e"},
                            {"TS5", "NF-e Entrada"}};
  ASSERT_EQ(window.PageControl1->count(), 5);
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(window.PageControl1->widget(p)->objectName(), pages[p][0]);
    EXPECT_EQ(window.PageControl1->tabText(p), QString::fromUtf8(pages[p][1]));
  }
  EXPECT_EQ(window.PageControl1->currentIndex(), 0);

  std::size_t seen = 0;
  for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
    const WatchedFolder& folder = WatchedFolders[row];
    QLineEdit* edit = window.FolderEdit(row);
    QPushButton* button = window.BrowseButton(row);
    QLabel* label = window.FolderLabel(row);
    for (const auto& r : rows) {
      if (edit->objectName() != r.edit) continue;
      ++seen;
      SCOPED_TRACE(r.edit);
      QWidget* page = window.PageControl1->widget(r.page);
      EXPECT_EQ(folder.tab, window.PageControl1->tabText(r.page).toStdString());
      for (QWidget* w : {static_cast<QWidget*>(edit), static_cast<QWidget*>(button),
                         static_cast<QWidget*>(label)}) {
        EXPECT_EQ(w->parentWidget(), page);
      }
      EXPECT_EQ(label->objectName(), r.label);
      EXPECT_EQ(label->text(), QString::fromUtf8(folder.label));
      EXPECT_EQ(label->pos(), QPoint(8, 13 + 48 * r.position));
      EXPECT_EQ(edit->geometry(), QRect(8, 32 + 48 * r.position, 337, 21));
      EXPECT_EQ(button->objectName(), r.button);
      EXPECT_EQ(button->text(), "...");
      const int height = std::string(r.button) == "BTCaminhoXMLsCancCTe" ? 22 : 21;
      EXPECT_EQ(button->geometry(), QRect(351, 32 + 48 * r.position, 50, height));
    }
  }
  EXPECT_EQ(seen, WatchedFolders.size());
  for (const auto& r : rows) {
    expected_order.push_back(r.edit);
    expected_order.push_back(r.button);
  }
  EXPECT_EQ(tab_order, expected_order);

  // Controls keep their place when the window is resized.
  const QRect gravar = window.BTGravar->geometry();
  const QRect last_edit = window.FolderEdit(12)->geometry();
  window.resize(900, 700);
  EXPECT_EQ(window.BTGravar->geometry(), gravar);
  EXPECT_EQ(window.FolderEdit(12)->geometry(), last_edit);
}

TEST_F(SettingsDialogTest, OpensWithTheFocusOnExecutarAndKeepsItAcrossARestore) {
  TFSettingsDialog& window = Create();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(QApplication::focusWidget(), window.Button1);
  window.close();
  QWidget other_program;  // where the user goes meanwhile
  other_program.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other_program));
  window.RestoreWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(QApplication::focusWidget(), window.Button1);
}

// Each control, menu item, timer and window event reaches its handler, as the effect that only
// that handler has shows: one fresh window per row, its first run under way.
TEST_F(SettingsDialogTest, EachControlAndEventReachesItsHandler) {
  const struct {
    const char* event;
    const char* handler;
    std::function<void(TFSettingsDialog&)> fire;
    std::function<void(TFSettingsDialog&)> reached;
  } rows[] = {
      {"Button1 clicked", "Button1Click", [](TFSettingsDialog& window) { window.Button1->click(); },
       [this](TFSettingsDialog&) {
         EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"Já está executando."});
       }},
      {"BTGravar clicked", "BTGravarClick",
       [](TFSettingsDialog& window) {
         window.FolderEdit(0)->setText("/gravado");
         window.BTGravar->click();
       },
       [](TFSettingsDialog&) { EXPECT_EQ(ReadFolderSetting("nfenfce_upload_xml_1"), "/gravado"); }},
      {"each row's browse button clicked", "OpenDirectoryDialog of its own row",
       [this](TFSettingsDialog& window) {
         for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
           SCOPED_TRACE(WatchedFolders[row].edit_field);
           std::vector<QString> before;
           for (std::size_t r = 0; r < WatchedFolders.size(); ++r) {
             before.push_back(window.FolderEdit(r)->text());
           }
           const std::string chosen = "/escolhida/" + std::to_string(row);
           dialogs_.pick = [&chosen](std::string& path) {
             path = chosen;
             return true;
           };
           before[row] = QString::fromStdString(chosen);
           window.BrowseButton(row)->click();
           for (std::size_t r = 0; r < WatchedFolders.size(); ++r) {
             EXPECT_EQ(window.FolderEdit(r)->text(), before[r]) << r;
           }
         }
       },
       [this](TFSettingsDialog&) {
         EXPECT_EQ(dialogs_.pick_starts.size(), WatchedFolders.size());
         EXPECT_EQ(dialogs_.pick_titles.back(), "Selecione uma Pasta");
       }},
      {"Timer1 timed out, no run in progress", "Timer1Timer",
       [this](TFSettingsDialog& window) {
         FinishRun();
         window.Timer1->start(1);
       },
       [this](TFSettingsDialog& window) {
         EXPECT_TRUE(QTest::qWaitFor([&window] { return window.Controller().Running(); }));
         EXPECT_EQ(WorkersMade(), 2u);
       }},
      {"close asked for", "FormCloseQuery",
       [](TFSettingsDialog& window) {
         window.show();
         EXPECT_FALSE(window.close());
       },
       [](TFSettingsDialog& window) { EXPECT_TRUE(window.isHidden()); }},
      {"minimised", "ApplicationEvents1Minimize",
       [](TFSettingsDialog& window) {
         window.show();
         window.showMinimized();
       },
       [](TFSettingsDialog& window) {
         EXPECT_TRUE(QTest::qWaitFor([&window] { return window.isHidden(); }));
       }},
      {"tray icon clicked", "TrayIcon1Click",
       [](TFSettingsDialog& window) { emit window.TrayIcon1->activated(QSystemTrayIcon::Trigger); },
       [](TFSettingsDialog& window) { EXPECT_TRUE(window.isVisible()); }},
      {"tray icon double-clicked", "TrayIcon1Click",
       [](TFSettingsDialog& window) {
         emit window.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
       },
       [](TFSettingsDialog& window) { EXPECT_TRUE(window.isVisible()); }},
      {"tray icon's menu asked for", "none: the menu opens",
       [](TFSettingsDialog& window) { emit window.TrayIcon1->activated(QSystemTrayIcon::Context); },
       [](TFSettingsDialog& window) { EXPECT_FALSE(window.isVisible()); }},
      {"\"Abrir\" chosen", "TrayIcon1Click",
       [](TFSettingsDialog& window) { window.OpenWindowItem->trigger(); },
       [](TFSettingsDialog& window) { EXPECT_TRUE(window.isVisible()); }},
      {"Sair1 chosen", "Sair1Click", [](TFSettingsDialog& window) { window.Sair1->trigger(); },
       [](TFSettingsDialog& window) {
         EXPECT_TRUE(window.Controller().Quitting());
         EXPECT_FALSE(window.Controller().Running());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.event) + " -> " + row.handler);
    dialogs_ = FakeDialogs();
    TFSettingsDialog& window = Create();
    row.fire(window);
    row.reached(window);
  }
}

// What the window shows of its creation: the settings in the fields, the first run under way
// (Timer1 stopped) before the window is shown; a log that cannot be set up, in the error box.
TEST_F(SettingsDialogTest, CreationShowsTheSettingsInTheFieldsBeforeTheWindowShows) {
  for (bool log_set_up : {true, false}) {
    SCOPED_TRACE(log_set_up ? "the log set up" : "a log that cannot be set up");
    dialogs_ = FakeDialogs();
    if (!log_set_up) {
      testing::WriteFile(dir_ / "file", "");
      settings_.UseLogFolder(dir_ / "file");
    }
    TFSettingsDialog& window = Create();
    const FolderSettings expected = LoadFolderSettings();
    for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
      EXPECT_EQ(window.FolderEdit(row)->text().toStdString(), expected[row]) << row;
    }
    EXPECT_EQ(window.FolderEdit(2)->text(), QString::fromUtf8("/srv/notas/cte com espaço"));
    EXPECT_EQ(window.FolderEdit(1)->text(), "");  // a key the file lacks
    EXPECT_FALSE(window.isVisible());
    if (log_set_up) {
      EXPECT_TRUE(dialogs_.errors.empty());
      EXPECT_FALSE(window.Timer1->isActive());
    } else {
      ASSERT_EQ(dialogs_.errors.size(), 1u);
      EXPECT_NE(dialogs_.errors[0].find("LOG"), std::string::npos) << dialogs_.errors[0];
      EXPECT_TRUE(window.Timer1->isActive());  // the first run comes with the first tick
    }
  }
}

// Timer1 is the controller's timer: thirty seconds to the millisecond, each period started afresh.
TEST_F(SettingsDialogTest, Timer1IsAPreciseThirtySecondTimerStartedAfreshAtEachRunsEnd) {
  TFSettingsDialog& window = Create();
  EXPECT_FALSE(window.Timer1->isActive());  // stopped by the first run
  FinishRun();
  EXPECT_TRUE(window.Timer1->isActive());
  EXPECT_EQ(window.Timer1->interval(), 30000);
  // To the millisecond: not rounded to whole seconds, which could start a run early.
  EXPECT_EQ(window.Timer1->timerType(), Qt::PreciseTimer);
  EXPECT_GT(window.Timer1->remainingTime(), 29000);
  EXPECT_LE(window.Timer1->remainingTime(), 30000);

  window.Button1->click();  // "Executar" while waiting starts one at once
  EXPECT_FALSE(window.Timer1->isActive());
  FinishRun();
  EXPECT_TRUE(window.Timer1->isActive());
  EXPECT_GT(window.Timer1->remainingTime(), 29000);
}

// The tray icon shows the controller's status: its text as the tooltip, the badge as the icon.
TEST_F(SettingsDialogTest, TrayIconShowsTheStatusTextAndItsBadge) {
  RunReport troubled;
  troubled.sent = 1;
  troubled.not_accepted = 1;
  troubled.last_failure = UploadFailure::kUnreachable;
  control_->report = troubled;
  TFSettingsDialog& window = Create();
  EXPECT_EQ(window.TrayIcon1->toolTip(), QString::fromUtf8("Velarix — executando…"));
  EXPECT_EQ(window.TrayIcon1->icon().cacheKey(), window.PlainIcon().cacheKey());
  for (bool badge : {true, false}) {
    SCOPED_TRACE(badge ? "a run with trouble" : "a clean run");
    FinishRun();
    ASSERT_EQ(window.Controller().Status().badge, badge);
    EXPECT_EQ(window.TrayIcon1->toolTip().toStdString(), window.Controller().Status().text);
    EXPECT_EQ(window.TrayIcon1->icon().cacheKey(),
              (badge ? window.BadgedIcon() : window.PlainIcon()).cacheKey());
    control_->report = RunReport();
    window.Button1->click();
  }
}

TEST_F(SettingsDialogTest, CloseAndMinimiseHideTheWindowAndRestoreShowsIt) {
  TFSettingsDialog& window = Create();
  window.show();
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isHidden());
  EXPECT_TRUE(window.isMinimized());
  EXPECT_TRUE(window.Controller().Running());  // scheduling goes on

  window.RestoreWindow();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());

  window.showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(window.isHidden());

  window.TrayIcon1Click();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());

  // The tray menu's "Abrir", above "Sair", does the same.
  EXPECT_FALSE(window.close());
  ASSERT_EQ(window.TrayIcon1->contextMenu(), window.PopupMenu1);
  const QList<QAction*> items = window.PopupMenu1->actions();
  ASSERT_EQ(items.size(), 6);
  EXPECT_EQ(items[0], window.VersionItem);
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items.mid(2), (QList<QAction*>{window.OpenWindowItem, window.DocumentsItem,
                                           window.StartAtLoginItem, window.Sair1}));
  // Which version runs, shown and not clickable.
  EXPECT_EQ(window.VersionItem->text().toStdString(), std::string("Velarix ") + VELARIX_VERSION);
  EXPECT_FALSE(window.VersionItem->isEnabled());
  EXPECT_EQ(window.OpenWindowItem->text(), "Abrir");
  window.OpenWindowItem->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

// "Documentos" runs what the program sets, through RunHandler; until then there is nothing to
// open and the item says so.
TEST_F(SettingsDialogTest, DocumentsItemRunsTheHandlerTheProgramSets) {
  TFSettingsDialog& window = Create();
  EXPECT_EQ(window.DocumentsItem->text(), "Documentos");
  EXPECT_FALSE(window.DocumentsItem->isEnabled());
  int opened = 0;
  window.SetOpenDocuments([&opened] {
    if (++opened == 2) throw std::runtime_error("janela indisponível");
  });
  EXPECT_TRUE(window.DocumentsItem->isEnabled());
  window.DocumentsItem->trigger();
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(window.isVisible());  // the settings window stays as it was
  window.DocumentsItem->trigger();
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(dialogs_.errors, std::vector<std::string>{"janela indisponível"});
  window.SetOpenDocuments({});
  EXPECT_FALSE(window.DocumentsItem->isEnabled());
}

TEST_F(SettingsDialogTest, WithoutATrayCloseAndMinimiseLeaveTheWindowMinimisedButThere) {
  tray_available_ = false;
  TFSettingsDialog& window = Create();
  window.show();
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
  window.RestoreWindow();
  window.showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  // "Sair" stays within reach on the window itself.
  EXPECT_EQ(window.contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_TRUE(window.PopupMenu1->actions().contains(window.Sair1));
  EXPECT_EQ(window.Sair1->text(), "Sair");
}

// The menu item shows the controller's answer each time the menu opens, and a click on it goes
// to the controller, which turns the user's own entry off and on for a program whose path nobody
// else can change; a change that cannot be written is shown and the item keeps the truth.
TEST_F(SettingsDialogTest, IniciarComASessaoTurnsTheStartAtLoginOffAndOnForTheUser) {
  UserFolders user;
  user.config_home = dir_ / "config";
  user.config_dirs = {dir_ / "xdg"};
  testing::WriteFile(dir_ / "xdg/autostart/velarix.desktop", "[Desktop Entry]\nExec=velarix\n");
  const std::string entry = dir_ / "config/autostart/velarix.desktop";
  AppFolders installed;
  installed.installed = true;
  TFSettingsDialog& window = Create();
  window.SetStartAtLogin(std::make_unique<Autostart>(user, testing::SafeProgram(), installed));
  EXPECT_EQ(window.StartAtLoginItem->text(), "Iniciar com a sessão");
  ASSERT_TRUE(window.StartAtLoginItem->isCheckable());

  emit window.PopupMenu1->aboutToShow();
  EXPECT_TRUE(window.StartAtLoginItem->isChecked());
  window.StartAtLoginItem->trigger();
  EXPECT_FALSE(window.StartAtLoginItem->isChecked());
  EXPECT_NE(testing::ReadFile(entry).find("Hidden=true"), std::string::npos);
  window.StartAtLoginItem->trigger();
  EXPECT_TRUE(window.StartAtLoginItem->isChecked());
  EXPECT_NE(testing::ReadFile(entry).find("X-GNOME-Autostart-enabled=true"), std::string::npos);

  // Turned off behind the program's back (the desktop's own settings).
  testing::WriteFile(entry, "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
  emit window.PopupMenu1->aboutToShow();
  EXPECT_FALSE(window.StartAtLoginItem->isChecked());

  std::filesystem::remove(entry);
  testing::WriteFile(dir_ / "config/autostart/velarix.desktop/x", "");  // a folder in the way
  emit window.PopupMenu1->aboutToShow();
  EXPECT_TRUE(window.StartAtLoginItem->isChecked());
  window.StartAtLoginItem->trigger();
  EXPECT_TRUE(window.StartAtLoginItem->isChecked());
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].rfind("Unable to write to " + entry, 0), 0u) << dialogs_.errors[0];
  EXPECT_TRUE(dialogs_.messages.empty());

  // A copy in a folder everyone may write is refused, with the controller's box.
  std::filesystem::remove_all(dir_ / "config/autostart");
  std::filesystem::remove_all(dir_ / "xdg");
  testing::WriteFile(dir_ / "shared/velarix", "");
  std::filesystem::permissions(dir_ / "shared", std::filesystem::perms::all);
  window.SetStartAtLogin(std::make_unique<Autostart>(user, dir_ / "shared/velarix", installed));
  window.StartAtLoginItem->trigger();
  EXPECT_FALSE(window.StartAtLoginItem->isChecked());
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{
                                   StartAtLoginRefusal(dir_ / "shared/velarix", dir_ / "shared")});
  EXPECT_FALSE(std::filesystem::exists(entry));
}

// Started in the tray (at login, after an upgrade) the window is built, its first run under way,
// but not shown: it waits behind the tray icon, or minimised where there is no tray; started by
// the user it shows. Either way the tray icon brings it back normal.
TEST_F(SettingsDialogTest, FirstShowingFollowsHowTheProgramWasStarted) {
  const struct {
    std::vector<std::string> arguments;
    bool tray;
    bool visible, minimised;
  } cases[] = {
      {{}, true, true, false},
      {{"--bandeja"}, true, false, true},
      {{"--bandeja"}, false, true, true},
      {{"--desconhecido"}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments[0]);
    SCOPED_TRACE(c.tray ? "with a tray" : "without a tray");
    tray_available_ = c.tray;
    TFSettingsDialog& window = Create();
    testing::FakeProgramShell shell;
    ProgramLifetime lifetime(shell, c.arguments);
    ASSERT_TRUE(lifetime.WindowBuilt(window.Controller()));
    QApplication::processEvents();
    EXPECT_TRUE(window.TrayIcon1->isVisible());
    EXPECT_EQ(window.isVisible(), c.visible);
    EXPECT_EQ(window.isMinimized(), c.minimised);
    EXPECT_TRUE(window.Controller().Running()) << "the first run starts all the same";
    window.TrayIcon1Click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    FinishRun();
  }
}

// The fields' text reaches the controller as UTF-8, whatever it holds.
TEST_F(SettingsDialogTest, WhatTheFieldsHoldIsWhatGravarWrites) {
  TFSettingsDialog& window = Create();
  FolderSettings values;
  for (std::size_t row = 0; row < values.size(); ++row) {
    values[row] = "/dados/pasta " + std::to_string(row) + " ção";
    window.FolderEdit(row)->setText(QString::fromStdString(values[row]));
  }
  values[5].clear();
  window.FolderEdit(5)->clear();
  window.BTGravar->click();
  EXPECT_EQ(LoadFolderSettings(), values);
  EXPECT_TRUE(dialogs_.errors.empty());
}

// No exception crosses Qt's event loop: one that escapes a handler reaches the error box.
TEST_F(SettingsDialogTest, ErrorEscapingAHandlerReachesTheErrorBox) {
  TFSettingsDialog& window = Create();
  testing::WriteFile(dir_ / "plain", "");
  const std::string unwritable = dir_ / "plain/velarix.ini";
  SetSettingsFilePath(unwritable);
  window.FolderEdit(0)->setText("/nova/pasta");
  window.BTGravar->click();
  EXPECT_EQ(dialogs_.errors, std::vector<std::string>{"Unable to write to " + unwritable});
  EXPECT_EQ(window.FolderEdit(0)->text(), "/nova/pasta");
}

TEST_F(SettingsDialogTest, LineBreaksPastedOrTypedIntoAFolderFieldAreDropped) {
  TFSettingsDialog& window = Create();
  QLineEdit* edit = window.FolderEdit(0);
  const struct {
    const char* before;
    int cursor;
    const char* inserted;
    int cursor_after;
  } cases[] = {
      {"", 0, "/srv/notas/nfe\n", 14},
      {"", 0, "\r\n/srv/notas\r\n/nfe\r", 14},
      {"/srv//nfe", 5, "no\ntas", 10},
  };
  const std::function<void(const char*)> ways[] = {
      [edit](const char* text) {
        QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
        edit->paste();
      },
      [edit](const char* text) {  // typed through an input method
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromLatin1(text));
        QCoreApplication::sendEvent(edit, &commit);
      },
  };
  for (const auto& insert : ways) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.inserted);
      edit->setText(QString::fromLatin1(c.before));
      edit->setCursorPosition(c.cursor);
      insert(c.inserted);
      EXPECT_EQ(edit->text(), "/srv/notas/nfe");
      EXPECT_EQ(edit->cursorPosition(), c.cursor_after);
    }
  }
  window.BTGravar->click();
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_EQ(ReadFolderSetting("nfenfce_upload_xml_1"), "/srv/notas/nfe");
}

TEST_F(SettingsDialogTest, SenderThatIsNoBrowseButtonChangesNothing) {
  TFSettingsDialog& window = Create();
  window.OpenDirectoryDialog(window.Button1);
  window.OpenDirectoryDialog(nullptr);
  EXPECT_TRUE(dialogs_.pick_starts.empty());
  EXPECT_EQ(window.FolderEdit(0)->text(), "/srv/notas/nfe");
}

TEST_F(SettingsDialogTest, SairHidesEverythingAtOnceAndWaitsForTheRunOutOfSight) {
  control_->honour_stop = false;  // the run takes its time to reach its next file
  TFSettingsDialog& window = Create();
  window.ShowTrayIcon();
  window.show();
  bool window_visible = true, tray_visible = true;
  QTimer::singleShot(0, &window, [&] {
    window_visible = window.isVisible();
    tray_visible = window.TrayIcon1->isVisible();
    window.RestoreWindow();  // a second start while the program ends brings nothing back
    control_->Release();
  });
  window.Sair1Click();
  EXPECT_FALSE(window_visible);
  EXPECT_FALSE(tray_visible);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.Controller().Running());  // the exit waited for the run
}

TEST_F(SettingsDialogTest, StopWaitIsBoundedForARunThatDoesNotStop) {
  control_->honour_stop = false;
  TFSettingsDialog& window = Create();
  EXPECT_FALSE(window.StopRun(std::chrono::milliseconds(20)));
  EXPECT_TRUE(window.Controller().Running());
  FinishRun();
  EXPECT_TRUE(window.StopRun(std::chrono::milliseconds(20)));
}

TEST_F(SettingsDialogTest, SairEndsTheEventLoopEvenThoughCloseRequestsAreRefused) {
  TFSettingsDialog& window = Create();
  window.show();
  QTimer::singleShot(0, &window, [&window] { window.Sair1Click(); });
  // A hang fails, not blocks; the window takes the timer with it, so that it cannot end a later
  // test's loops.
  QTimer::singleShot(20000, &window, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(window.Controller().Running());
}

}  // namespace
}  // namespace velarix
