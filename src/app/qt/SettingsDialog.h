// The settings window, the program's main window, in Qt: the thirteen watched folders on five
// tabs, "Gravar" and "Executar", the tray icon and its menu. A thin shell over
// SettingsController, which makes every decision; this class is its ports in Qt widgets.
#pragma once

#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/Autostart.h"
#include "app/SettingsController.h"
#include "app/qt/QtNotifier.h"
#include "config/WatchedFolders.h"

class QAction;
class QEventLoop;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;

namespace velarix {

class GuiThreadQueue;

class TFSettingsDialog : public QWidget, private SettingsWindow, private ShellLoop {
  Q_OBJECT

 public:
  using WorkerFactory = SettingsController::WorkerFactory;

  // Builds the window and runs the controller's creation (Timer1, then FormCreate). make_worker
  // defaults to TThreadTransmissao.
  explicit TFSettingsDialog(WorkerFactory make_worker = {}, QWidget* parent = nullptr);
  ~TFSettingsDialog() override;

  SettingsController& Controller() { return controller_; }
  const SettingsController& Controller() const { return controller_; }

  // Handlers, each also wired to its control, menu item, timer or window event; all go to the
  // controller. The Win32 shell's window has the same.
  void Button1Click() { controller_.Button1Click(); }
  void BTGravarClick() { controller_.BTGravarClick(); }
  // sender is the browse button clicked; anything else changes nothing.
  void OpenDirectoryDialog(QObject* sender);
  void Timer1Timer() { controller_.Timer1Timer(); }
  bool FormCloseQuery() { return controller_.FormCloseQuery(); }
  void ApplicationEvents1Minimize() { controller_.ApplicationEvents1Minimize(); }
  void TrayIcon1Click() { controller_.TrayIcon1Click(); }
  void StartAtLoginItemClick() { controller_.StartAtLoginItemClick(); }
  void Sair1Click() { controller_.Sair1Click(); }
  void RestoreWindow() { controller_.RestoreWindow(); }
  bool StopRun(std::chrono::milliseconds bound) { return controller_.StopRun(bound); }
  // Qt is ending the process without returning to its loop (the X server has gone): the run in
  // progress gets the exit's bound to record what the portal accepted.
  void StopRunBeforeForcedExit();

  // Shows the notification-area icon (the first showing does; tests need not).
  void ShowTrayIcon() override;
  // Whether hiding to the notification area is possible right now; by default asks the
  // desktop.
  void SetTrayAvailable(std::function<bool()> available) { tray_available_ = std::move(available); }
  // What "Iniciar com a sessão" turns on and off; by default the running user's entry for this
  // program.
  void SetStartAtLogin(std::unique_ptr<StartAtLogin> start_at_login);

  // The page of kLayoutPages[page] (TS1 to TS5).
  QWidget* TabSheet(std::size_t page) const;
  // The controls of row i of WatchedFolders.
  QLineEdit* FolderEdit(std::size_t row) const { return folder_edits_[row]; }
  QPushButton* BrowseButton(std::size_t row) const { return browse_buttons_[row]; }
  QLabel* FolderLabel(std::size_t row) const { return labels_[row]; }
  // What "Documentos" in the tray menu does: the program sets it (until then the item is
  // disabled); it runs through RunHandler.
  void SetOpenDocuments(std::function<void()> open);
  // The desktop's notifications, shown from the tray icon (or the desktop's notification
  // service where there is no tray).
  QtNotifier& Notices() { return *notices_; }

  // The tray icon's picture without and with the badge.
  const QIcon& PlainIcon() const { return plain_icon_; }
  const QIcon& BadgedIcon() const { return badged_icon_; }

  QTimer* Timer1;
  QPushButton* Button1;
  QPushButton* BTGravar;
  QTabWidget* PageControl1;
  QMenu* PopupMenu1;
  QAction* VersionItem;       // "Velarix <version>", disabled
  QAction* OpenWindowItem;    // restores the window, as a click on the tray icon does
  QAction* DocumentsItem;     // "Documentos": opens the documents' window
  QAction* StartAtLoginItem;  // checked while the desktop starts the agent at login
  QAction* Sair1;
  QSystemTrayIcon* TrayIcon1;

 signals:
  // After each run's completion handler (tests and the exit wait on it).
  void RunEnded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Timer1 as the controller's RunTimer.
  class Timer : public RunTimer {
   public:
    explicit Timer(QTimer* timer) : timer_(timer) {}
    void Start() override { timer_->start(); }
    void Stop() override { timer_->stop(); }

   private:
    QTimer* timer_;
  };

  void CreateButtons();
  void CreatePages();
  void CreateMenuAndTray();

  // SettingsWindow
  std::string FolderText(std::size_t row) const override;
  void SetFolderText(std::size_t row, const std::string& text) override;
  bool TrayAvailable() const override;
  void ShowFirst(FirstState state) override;
  void HideToTray() override;
  void Minimize() override;
  void ShowInFront() override;
  void HideForExit() override;
  void ShowStatus(const TrayStatus& status) override;
  void RunCompleted() override { emit RunEnded(); }
  // ShellLoop
  void WaitForWake(std::chrono::milliseconds bound) override;
  void Wake() override;
  void Quit() override;

  GuiThreadQueue* queue_;
  std::array<QLineEdit*, WatchedFolders.size()> folder_edits_{};
  std::array<QPushButton*, WatchedFolders.size()> browse_buttons_{};
  std::array<QLabel*, WatchedFolders.size()> labels_{};
  QIcon plain_icon_;
  QIcon badged_icon_;
  std::function<bool()> tray_available_;
  std::unique_ptr<StartAtLogin> start_at_login_;
  std::function<void()> open_documents_;
  QtNotifier* notices_ = nullptr;
  QEventLoop* wait_ = nullptr;
  Timer timer_port_;
  SettingsController controller_;
};

}  // namespace velarix
