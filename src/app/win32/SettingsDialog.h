// The settings window, the program's main window, in Win32: the thirteen watched folders on five
// tabs, "Gravar" and "Executar", Timer1, the tray icon and its menu. A thin shell over
// SettingsController, which makes every decision; this class is its ports in Win32 controls and
// hands every message to the controller's handler of the same name.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/SettingsController.h"
#include "app/win32/TrayIcon.h"
#include "app/win32/Win32.h"
#include "app/win32/WindowQueue.h"
#include "config/WatchedFolders.h"

namespace velarix {

class TFSettingsDialog : private SettingsWindow, private ShellLoop {
 public:
  using WorkerFactory = SettingsController::WorkerFactory;

  // Builds the window, hidden, with its class named window_class (one agent per settings file
  // finds it by that name), and runs the controller's creation (Timer1, then FormCreate).
  // make_worker defaults to TThreadTransmissao.
  explicit TFSettingsDialog(const std::wstring& window_class = L"Velarix.Settings",
                            WorkerFactory make_worker = {});
  ~TFSettingsDialog() override;
  TFSettingsDialog(const TFSettingsDialog&) = delete;
  TFSettingsDialog& operator=(const TFSettingsDialog&) = delete;

  SettingsController& Controller() { return controller_; }

  // The first show: the tray icon, then the window centred on the desktop in its normal state.
  void ShowFirst();
  // Keyboard navigation the window does itself (Tab and Shift+Tab through the tab order). The
  // message loop offers it every message first; true when it was handled.
  bool PreTranslateMessage(const MSG& message);

  bool StopRun(std::chrono::milliseconds bound) { return controller_.StopRun(bound); }

  HWND Window() const { return window_; }
  HWND PageControl() const { return page_control_; }
  HWND Page(std::size_t page) const { return pages_[page]; }
  HWND Executar() const { return button1_; }
  HWND Gravar() const { return gravar_; }
  HWND FolderEdit(std::size_t row) const { return edits_[row]; }
  HWND BrowseButton(std::size_t row) const { return browse_[row]; }
  HWND FolderLabel(std::size_t row) const { return labels_[row]; }
  // The controls in their tab order: Button1, BTGravar, PageControl1, then the shown page's
  // edit boxes and browse buttons, row by row.
  std::vector<HWND> TabOrder() const;
  // The window's pixels per inch, by which the layout is scaled.
  unsigned Dpi() const { return dpi_; }
  // From now on the message registered as name (ExitRequestName) ends the program as "Sair" does.
  void ListenForExitRequests(const std::wstring& name);
  // Whether hiding to the notification area is possible right now; by default whether the
  // tray icon is there.
  void SetTrayAvailable(std::function<bool()> available) { tray_available_ = std::move(available); }

  // The tray icon's menu (also shown on a right click on the window).
  HMENU PopupMenu() const { return popup_menu_; }

  // The messages that reach the window from the notification area.
  static constexpr UINT kTrayMessage = WM_APP + 2;
  // Command identifiers of the buttons and of the tray menu's items.
  static constexpr int kButton1Id = 100;
  static constexpr int kBTGravarId = 101;
  static constexpr int kFirstEditId = 200;
  static constexpr int kFirstBrowseId = 300;
  static constexpr int kVersionId = 399;
  static constexpr int kAbrirId = 400;
  static constexpr int kSairId = 401;
  static constexpr UINT_PTR kTimer1Base = 1000;

 private:
  // Timer1: each Start takes a new timer id, so a tick already posted by the timer stopped
  // before it is told from a tick of the running one, and dropped.
  class Timer : public RunTimer {
   public:
    explicit Timer(TFSettingsDialog& window) : window_(window) {}
    void Start() override;
    void Stop() override;
    bool Accepts(UINT_PTR id) const { return id != 0 && id == active_; }

   private:
    TFSettingsDialog& window_;
    UINT_PTR active_ = 0;
    UINT_PTR generation_ = 0;
  };

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PageProcedure(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Command(int id, int code, HWND control);

  // Gives back the window, its menu, font and icons.
  void Release();
  void CreateControls();
  void CreateMenu();
  // Places and sizes every control and sets the font, for the window's dpi.
  void Layout();
  int Scaled(int pixels) const;
  void ShowPage(int page);
  void CleanFolderField(std::size_t row);
  void ShowTrayMenu();

  // SettingsWindow
  std::string FolderText(std::size_t row) const override;
  void SetFolderText(std::size_t row, const std::string& text) override;
  bool TrayAvailable() const override;
  void HideToTray() override;
  void Minimize() override;
  void ShowInFront() override;
  void HideForExit() override;
  void ShowStatus(const TrayStatus& status) override;
  // ShellLoop
  void WaitForWake(std::chrono::milliseconds bound) override;
  void Wake() override;
  void Quit() override;

  HWND window_ = nullptr;
  HWND page_control_ = nullptr;
  HWND button1_ = nullptr;
  HWND gravar_ = nullptr;
  std::array<HWND, 5> pages_{};
  std::array<HWND, WatchedFolders.size()> edits_{};
  std::array<HWND, WatchedFolders.size()> browse_{};
  std::array<HWND, WatchedFolders.size()> labels_{};
  HMENU popup_menu_ = nullptr;
  HFONT font_ = nullptr;
  HICON plain_icon_ = nullptr;
  HICON badged_icon_ = nullptr;
  unsigned dpi_ = 96;
  int shown_page_ = 0;
  bool cleaning_ = false;  // inside CleanFolderField, whose own change must not come back to it
  bool woken_ = false;
  UINT taskbar_created_ = 0;
  UINT exit_request_ = 0;
  std::function<bool()> tray_available_;
  std::unique_ptr<TrayIcon> tray_;
  WindowQueue queue_;
  Timer timer_port_{*this};
  SettingsController controller_;
};

}  // namespace velarix
