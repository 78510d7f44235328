// The settings window, the program's main window, in Win32: the thirteen watched folders on five
// tabs, "Gravar" and "Executar", Timer1, the tray icon and its menu. A thin shell over
// SettingsController, which makes every decision; this class is its ports in Win32 controls and
// hands every message to the handler of the same name. Its controls and handlers have the names
// the Qt shell's window gives its own.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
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

  // Timer1, the controller's RunTimer: each Start takes a new timer id, so a tick already posted
  // by the timer stopped before it is told from a tick of the running one, and dropped.
  class Timer : public RunTimer {
   public:
    explicit Timer(TFSettingsDialog& window) : window_(window) {}
    void Start() override;
    void Stop() override;
    // Whether a WM_TIMER with this id is a tick of the running timer.
    bool Accepts(UINT_PTR id) const { return id != 0 && id == active_; }
    bool Active() const { return active_ != 0; }

   private:
    TFSettingsDialog& window_;
    UINT_PTR active_ = 0;
    UINT_PTR generation_ = 0;
  };

  // Builds the window, hidden, with its class named window_class (one agent per settings file
  // finds it by that name), and runs the controller's creation (Timer1, then FormCreate).
  // make_worker defaults to TThreadTransmissao. From its creation on the window takes the
  // installer's request to end the agents started from this program's folder (ExitRequestName),
  // also while the creation shows a box. Throws Error when the window cannot be made.
  explicit TFSettingsDialog(const std::wstring& window_class = L"Velarix.Settings",
                            WorkerFactory make_worker = {});
  ~TFSettingsDialog() override;
  TFSettingsDialog(const TFSettingsDialog&) = delete;
  TFSettingsDialog& operator=(const TFSettingsDialog&) = delete;

  SettingsController& Controller() { return controller_; }
  const SettingsController& Controller() const { return controller_; }

  // Handlers, each also wired to its control, menu item, timer or window message; all go to the
  // controller.
  void Button1Click() { controller_.Button1Click(); }
  void BTGravarClick() { controller_.BTGravarClick(); }
  // sender is the browse button clicked; anything else changes nothing.
  void OpenDirectoryDialog(HWND sender);
  void Timer1Timer() { controller_.Timer1Timer(); }
  bool FormCloseQuery() { return controller_.FormCloseQuery(); }
  void ApplicationEvents1Minimize() { controller_.ApplicationEvents1Minimize(); }
  void TrayIcon1Click() { controller_.TrayIcon1Click(); }
  void StartAtLoginItemClick() { controller_.StartAtLoginItemClick(); }
  void Sair1Click() { controller_.Sair1Click(); }
  // The tray menu's "Documentos" and a click on a notice: each calls what the program set (the
  // "Documentos" window is the documents' controller's, not this window's); nothing before.
  void DocumentsItemClick();
  void NoticeClick();
  void RestoreWindow() { controller_.RestoreWindow(); }
  bool StopRun(std::chrono::milliseconds bound) { return controller_.StopRun(bound); }

  // The first showing, which the program leaves to SettingsController::ShowFirst: the tray
  // icon, then the window centred on the desktop in state. ShowFirst() shows both, the window
  // normal, as a start by hand does.
  void ShowTrayIcon() override;
  void ShowFirst(FirstState state) override;
  void ShowFirst() {
    ShowTrayIcon();
    ShowFirst(FirstState::kNormal);
  }
  // Keyboard navigation the window does itself (Tab and Shift+Tab through the tab order). The
  // message loop offers it every message first; true when it was handled.
  bool PreTranslateMessage(const MSG& message);
  // From now on the message registered as name (ExitRequestName) ends the program as "Sair" does,
  // in place of the one of this program's folder.
  void ListenForExitRequests(const std::wstring& name);
  // What "Documentos" in the tray menu opens; until it is set the item is greyed.
  void SetOpenDocuments(std::function<void()> open);
  // What a click on a notice (TrayIcon1's balloon, TrayIcon1 being the Notifier) does.
  void SetNoticeClicked(std::function<void()> clicked) { notice_clicked_ = std::move(clicked); }
  // Whether hiding to the notification area is possible right now; by default whether the
  // tray icon is there.
  void SetTrayAvailable(std::function<bool()> available) { tray_available_ = std::move(available); }
  // What "Iniciar com a sessão" turns on and off; by default the user's Startup shortcut for
  // this program (StartupShortcut).
  void SetStartAtLogin(std::unique_ptr<StartAtLogin> start_at_login);

  HWND Window() const { return window_; }
  // The page of kLayoutPages[page] (TS1 to TS5).
  HWND TabSheet(std::size_t page) const { return pages_[page]; }
  // The controls of row i of WatchedFolders.
  HWND FolderEdit(std::size_t row) const { return edits_[row]; }
  HWND BrowseButton(std::size_t row) const { return browse_[row]; }
  HWND FolderLabel(std::size_t row) const { return labels_[row]; }
  // The control the Qt shell names name (Button1, BTGravar, PageControl1, TS1 to TS5, L1 to L13,
  // an edit box's EB... or a browse button's BT... name); nullptr for none.
  HWND Control(std::string_view name) const;
  // The controls in their tab order: Button1, BTGravar, PageControl1, then the shown page's
  // edit boxes and browse buttons, row by row.
  std::vector<HWND> TabOrder() const;
  // The window's pixels per inch, by which the layout is scaled.
  unsigned Dpi() const { return dpi_; }

  // The messages that reach the window from the notification area.
  static constexpr UINT kTrayMessage = WM_APP + 2;
  // Command identifiers of the buttons, and of the rows' edit boxes and browse buttons.
  static constexpr int kButton1Id = 100;
  static constexpr int kBTGravarId = 101;
  static constexpr int kFirstEditId = 200;
  static constexpr int kFirstBrowseId = 300;
  // The tray menu's items, by their command identifiers.
  static constexpr int VersionItem = 399;  // "Velarix <version>", disabled
  static constexpr int OpenWindowItem =
      400;  // restores the window, as a click on the tray icon does
  static constexpr int Sair1 = 401;
  static constexpr int StartAtLoginItem = 402;  // checked while the Startup shortcut starts it
  static constexpr int DocumentsItem = 403;     // "Documentos", below "Abrir"
  // Timer1's ids start above this one.
  static constexpr UINT_PTR kTimer1Base = 1000;

  // Set once the window exists, as the Qt shell's members are.
  HWND Button1 = nullptr;       // "Executar"
  HWND BTGravar = nullptr;      // "Gravar"
  HWND PageControl1 = nullptr;  // the tabs
  HMENU PopupMenu1 = nullptr;   // the tray icon's menu, also on a right click on the window
  std::unique_ptr<TrayIcon> TrayIcon1;
  Timer Timer1{*this};

 private:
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
  // The menu as it is to open: "Iniciar com a sessão" checked or not, "Documentos" greyed while
  // nothing opens it.
  void UpdateTrayMenu();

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
  std::array<HWND, 5> pages_{};
  std::array<HWND, WatchedFolders.size()> edits_{};
  std::array<HWND, WatchedFolders.size()> browse_{};
  std::array<HWND, WatchedFolders.size()> labels_{};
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
  std::function<void()> open_documents_;
  std::function<void()> notice_clicked_;
  std::unique_ptr<StartAtLogin> start_at_login_;
  WindowQueue queue_;
  SettingsController controller_;
};

}  // namespace velarix
