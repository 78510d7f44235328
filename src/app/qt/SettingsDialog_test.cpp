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

#include "app/AppTestSupport.h"
#include "config/Settings.h"
#include "log/Diretory.h"
#include "log/Log.h"
#include "testing/LoopbackPortal.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::FakeDialogs;
using testing::kExampleSettings;
using testing::RunControl;
using testing::TempDir;

class SettingsDialogTest : public ::testing::Test {
 protected:
  SettingsDialogTest() {
    testing::WriteFile(settings_path_, kExampleSettings);
    SetSettingsFilePath(settings_path_);
    TLog::ResetForTesting(folders_.get());
  }
  ~SettingsDialogTest() override {
    if (window_) {
      // A worker must not outlive the window whose queue it reports to.
      control_->honour_stop = true;
      window_->StopRun(std::chrono::seconds(30));
      window_.reset();
    }
    TLog::ResetForTesting(nullptr);
    SetSettingsFilePath("");
  }

  TFSettingsDialog& Create() {
    window_ = std::make_unique<TFSettingsDialog>(testing::LatchWorkerFactory(control_));
    window_->SetTrayAvailable([this] { return tray_available_; });
    return *window_;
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

  std::string LogText() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "/LOG")) {
      text += testing::ReadFile(entry.path().string());
    }
    return text;
  }

  TempDir dir_;
  std::string settings_path_ = dir_ / "velarix.ini";
  std::unique_ptr<TDiretory> folders_ = std::make_unique<TDiretory>(dir_.path() + "/");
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

TEST_F(SettingsDialogTest, CreationLogsTheStartLineFirstLoadsTheFieldsAndStartsARun) {
  TFSettingsDialog& window = Create();
  const std::string log = LogText();
  const std::string first_line = log.substr(0, log.find("\r\n"));
  EXPECT_TRUE(first_line.ends_with("-INFO-Class: TForm1.FormCreate-mensagem: INICIANDO APLICAÇÃO"))
      << log;
  const FolderSettings expected = LoadFolderSettings();
  for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
    EXPECT_EQ(window.FolderEdit(row)->text().toStdString(), expected[row]) << row;
  }
  EXPECT_EQ(window.FolderEdit(2)->text(), QString::fromUtf8("/srv/notas/cte com espaço"));
  EXPECT_EQ(window.FolderEdit(1)->text(), "");  // a key the file lacks
  EXPECT_EQ(window.Controller().BaseUrl(), "http://127.0.0.1:8080/portal/");
  // The first run is under way before the window is shown.
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.Controller().Running());
  EXPECT_FALSE(window.Timer1->isActive());
  EXPECT_EQ(control_->base_urls, std::vector<std::string>{"http://127.0.0.1:8080/portal/"});
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(SettingsDialogTest, ExecutarDuringARunTellsTheUserAndLeavesTheRunAlone) {
  TFSettingsDialog& window = Create();
  window.Button1->click();
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"Já está executando."});
  EXPECT_EQ(WorkersMade(), 1u);
  EXPECT_TRUE(window.Controller().Running());
  EXPECT_FALSE(window.Timer1->isActive());
  FinishRun();
  EXPECT_FALSE(window.Controller().Running());
  EXPECT_TRUE(window.Timer1->isActive());
}

TEST_F(SettingsDialogTest, CompletionRearmsTheTimerForAFreshPeriodAndTicksStartRuns) {
  TFSettingsDialog& window = Create();
  FinishRun();
  EXPECT_FALSE(window.Controller().Running());
  EXPECT_TRUE(window.Timer1->isActive());
  EXPECT_EQ(window.Timer1->interval(), 30000);
  // To the millisecond: not rounded to whole seconds, which could start a run early.
  EXPECT_EQ(window.Timer1->timerType(), Qt::PreciseTimer);
  EXPECT_GT(window.Timer1->remainingTime(), 29000);
  EXPECT_LE(window.Timer1->remainingTime(), 30000);

  window.Timer1Timer();  // a tick while waiting starts a run
  EXPECT_TRUE(window.Controller().Running());
  EXPECT_FALSE(window.Timer1->isActive());
  window.Timer1Timer();  // a tick during a run does nothing and shows nothing
  EXPECT_EQ(WorkersMade(), 2u);
  EXPECT_TRUE(dialogs_.messages.empty());
  FinishRun();

  window.Button1->click();  // "Executar" while waiting starts one at once
  EXPECT_TRUE(window.Controller().Running());
  EXPECT_EQ(WorkersMade(), 3u);
  FinishRun();
  EXPECT_TRUE(window.Timer1->isActive());
  EXPECT_GT(window.Timer1->remainingTime(), 29000);
}

TEST_F(SettingsDialogTest, RunEndingWithAnErrorStillRearmsAndIsLogged) {
  control_->fail_with = "falha no meio da execução";
  TFSettingsDialog& window = Create();
  FinishRun();
  EXPECT_FALSE(window.Controller().Running());
  EXPECT_TRUE(window.Timer1->isActive());
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_NE(LogText().find("ERRO: falha no meio da execução"), std::string::npos);
}

TEST_F(SettingsDialogTest, WorkerThatCannotBeMadeIsReportedAndTheNextTickTriesAgain) {
  TFSettingsDialog& window = Create();
  FinishRun();
  control_->refuse_with = "Unable to create a thread";
  window.Button1->click();
  EXPECT_EQ(dialogs_.errors, std::vector<std::string>{"Unable to create a thread"});
  EXPECT_FALSE(window.Controller().Running());
  EXPECT_TRUE(window.Timer1->isActive());
  control_->refuse_with.clear();
  window.Timer1Timer();
  EXPECT_TRUE(window.Controller().Running());
  FinishRun();
}

TEST_F(SettingsDialogTest, LogThatCannotBeMadeIsShownAndTheWindowStillShowsTheSettings) {
  testing::WriteFile(dir_ / "file", "");
  folders_ = std::make_unique<TDiretory>(dir_ / "file/");
  TLog::ResetForTesting(folders_.get());
  TFSettingsDialog& window = Create();
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_NE(dialogs_.errors[0].find("LOG"), std::string::npos) << dialogs_.errors[0];
  const FolderSettings expected = LoadFolderSettings();
  for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
    EXPECT_EQ(window.FolderEdit(row)->text().toStdString(), expected[row]) << row;
  }
  EXPECT_EQ(window.Controller().BaseUrl(), "http://127.0.0.1:8080/portal/");
  EXPECT_FALSE(window.Controller().Running());
  EXPECT_EQ(WorkersMade(), 0u);
  EXPECT_TRUE(window.Timer1->isActive());  // the first run comes with the first tick
}

// A real run over real folders and a loopback portal: what the tray icon says afterwards.
TEST_F(SettingsDialogTest, TrayIconTellsHowTheLastRunWent) {
  testing::WriteFile(dir_ / "nfe/NFe1.xml", "<?xml version=\"1.0\"?><NFe><infNFe Id=\"1\"/></NFe>");
  testing::WriteFile(dir_ / "nfe/NFe2.xml", "<NFe><quebrado></NFe>");
  testing::ScopedCurrentDir in_dir(dir_.path());  // the history
  const struct {
    const char* name;
    bool portal_up;
    bool missing_folder;  // a configured folder that does not exist: an error
    const char* counts;
    const char* failure;  // the end of the last line, or null for none
    bool badge;
  } cases[] = {
      {"one sent, one invalid, one erroring folder", true, true,
       "Enviados 1, não aceitos 0, inválidos 1, erros 1", nullptr, true},
      {"the portal is gone", false, false, "Enviados 0, não aceitos 1, inválidos 1, erros 0",
       ": portal inacessível", true},
      {"an invalid file alone", true, false, "Enviados 1, não aceitos 0, inválidos 1, erros 0",
       nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "historico_transmissao.db");
    auto portal = std::make_unique<testing::LoopbackPortal>();
    const std::string base_url = portal->BaseUrl();
    if (!c.portal_up) portal.reset();
    testing::WriteFile(settings_path_, "[DATA]\nnfenfce_upload_xml_1=" + dir_ / "nfe" +
                                           "\ncte_upload_xml=" +
                                           (c.missing_folder ? dir_ / "sumiu" : std::string()) +
                                           "\n[WEBSERVICE]\nUrl=" + base_url + "\n");
    TFSettingsDialog window;  // the real worker
    EXPECT_EQ(window.TrayIcon1->toolTip(), QString::fromUtf8("Velarix — executando…"));
    QSignalSpy ended(&window, &TFSettingsDialog::RunEnded);
    ASSERT_TRUE(ended.wait(30000));
    const std::string tip = window.TrayIcon1->toolTip().toStdString();
    EXPECT_TRUE(tip.starts_with("Velarix — última execução ")) << tip;
    EXPECT_NE(tip.find(std::string("\n") + c.counts), std::string::npos) << tip;
    if (c.failure != nullptr) {
      EXPECT_TRUE(tip.ends_with(c.failure)) << tip;
      EXPECT_NE(tip.find("\nFalha às "), std::string::npos) << tip;
    } else {
      EXPECT_EQ(tip.find("Falha"), std::string::npos) << tip;
    }
    EXPECT_EQ(window.TrayIcon1->icon().cacheKey(),
              (c.badge ? window.BadgedIcon() : window.PlainIcon()).cacheKey());
    ASSERT_TRUE(window.StopRun(std::chrono::seconds(30)));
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
  ASSERT_EQ(items.size(), 5);
  EXPECT_EQ(items[0], window.VersionItem);
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items.mid(2), (QList<QAction*>{window.Abrir1, window.IniciarComSessao1, window.Sair1}));
  // Which version runs, shown and not clickable.
  EXPECT_EQ(window.VersionItem->text().toStdString(), std::string("Velarix ") + VELARIX_VERSION);
  EXPECT_FALSE(window.VersionItem->isEnabled());
  EXPECT_EQ(window.Abrir1->text(), "Abrir");
  window.Abrir1->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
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

// The menu item shows the desktop's choice each time the menu opens and changes only the user's
// own entry; a change that cannot be written is shown and the item keeps the truth.
TEST_F(SettingsDialogTest, IniciarComASessaoTurnsTheStartAtLoginOffAndOnForTheUser) {
  UserFolders user;
  user.config_home = dir_ / "config";
  user.config_dirs = {dir_ / "xdg"};
  testing::WriteFile(dir_ / "xdg/autostart/velarix.desktop", "[Desktop Entry]\nExec=velarix\n");
  const std::string entry = dir_ / "config/autostart/velarix.desktop";
  AppFolders installed;
  installed.installed = true;
  testing::WriteFile(dir_ / "bin/velarix", "");
  TFSettingsDialog& window = Create();
  window.SetAutostart(std::make_unique<Autostart>(user, dir_ / "bin/velarix", installed));
  EXPECT_EQ(window.IniciarComSessao1->text(), "Iniciar com a sessão");
  ASSERT_TRUE(window.IniciarComSessao1->isCheckable());

  emit window.PopupMenu1->aboutToShow();
  EXPECT_TRUE(window.IniciarComSessao1->isChecked());
  window.IniciarComSessao1->trigger();
  EXPECT_FALSE(window.IniciarComSessao1->isChecked());
  EXPECT_NE(testing::ReadFile(entry).find("Hidden=true"), std::string::npos);
  window.IniciarComSessao1->trigger();
  EXPECT_TRUE(window.IniciarComSessao1->isChecked());
  EXPECT_NE(testing::ReadFile(entry).find("X-GNOME-Autostart-enabled=true"), std::string::npos);

  // Turned off behind the program's back (the desktop's own settings).
  testing::WriteFile(entry, "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
  emit window.PopupMenu1->aboutToShow();
  EXPECT_FALSE(window.IniciarComSessao1->isChecked());

  std::filesystem::remove(entry);
  testing::WriteFile(dir_ / "config/autostart/velarix.desktop/x", "");  // a folder in the way
  emit window.PopupMenu1->aboutToShow();
  EXPECT_TRUE(window.IniciarComSessao1->isChecked());
  window.IniciarComSessao1->trigger();
  EXPECT_TRUE(window.IniciarComSessao1->isChecked());
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_EQ(dialogs_.errors[0].rfind("Unable to write to " + entry, 0), 0u) << dialogs_.errors[0];
}

TEST_F(SettingsDialogTest, GravarWritesTheThirteenFieldsAndShowsNothing) {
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
  EXPECT_EQ(ReadBaseUrl(), "http://127.0.0.1:8080/portal/");
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_TRUE(dialogs_.errors.empty());
  window.BTGravar->click();  // unchanged fields rewrite the same values
  EXPECT_EQ(LoadFolderSettings(), values);
  EXPECT_EQ(WorkersMade(), 1u);  // saving starts no run
}

TEST_F(SettingsDialogTest, GravarThatCannotWriteShowsTheErrorAndKeepsTheFields) {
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

TEST_F(SettingsDialogTest, EachBrowseButtonFillsOnlyItsOwnRow) {
  TFSettingsDialog& window = Create();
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
    window.FolderEdit(row)->setText("texto digitado");
    before[row] = QString::fromStdString(chosen);
    window.BrowseButton(row)->click();
    for (std::size_t r = 0; r < WatchedFolders.size(); ++r) {
      EXPECT_EQ(window.FolderEdit(r)->text(), before[r]) << r;
    }
    // The field's text is not offered to the picker.
    EXPECT_EQ(dialogs_.pick_starts.back(), "");
    EXPECT_EQ(dialogs_.pick_titles.back(), "Selecione uma Pasta");
  }
  EXPECT_EQ(dialogs_.pick_starts.size(), WatchedFolders.size());
}

// A cancel must not erase the user's folder: a later "Gravar" would stop its documents.
TEST_F(SettingsDialogTest, CancelledPickLeavesTheFieldAndGravarKeepsTheFolder) {
  TFSettingsDialog& window = Create();
  const std::string file_before = testing::ReadFile(settings_path_);
  window.BrowseButton(0)->click();  // the fake picker cancels
  EXPECT_EQ(window.FolderEdit(0)->text(), "/srv/notas/nfe");
  EXPECT_EQ(testing::ReadFile(settings_path_), file_before);
  window.BTGravar->click();
  EXPECT_EQ(ReadFolderSetting("nfenfce_upload_xml_1"), "/srv/notas/nfe");
}

TEST_F(SettingsDialogTest, SenderThatIsNoBrowseButtonChangesNothing) {
  TFSettingsDialog& window = Create();
  window.OpenDirectoryDialog(window.Button1);
  window.OpenDirectoryDialog(nullptr);
  EXPECT_TRUE(dialogs_.pick_starts.empty());
  EXPECT_EQ(window.FolderEdit(0)->text(), "/srv/notas/nfe");
}

TEST_F(SettingsDialogTest, ExitAsksTheRunToStopAndWaitsForItsCompletion) {
  TFSettingsDialog& window = Create();
  QSignalSpy ended(&window, &TFSettingsDialog::RunEnded);
  window.Sair1Click();  // the latch worker stops at the request, as between two files
  EXPECT_EQ(ended.count(), 1);
  EXPECT_FALSE(window.Controller().Running());
  EXPECT_FALSE(window.Timer1->isActive());
  EXPECT_TRUE(window.Controller().Quitting());
  window.Button1->click();  // nothing new starts once the program is ending
  EXPECT_EQ(WorkersMade(), 1u);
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
  QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });  // a hang fails, not blocks
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(window.Controller().Running());
}

}  // namespace
}  // namespace velarix
