// The Win32 shell's own part of the settings window: every control and message reaches its
// handler in the controller, and what Windows does for them (layout, dpi, focus and tab order,
// the tray icon and its menu, hiding and minimising, the session's end, the installer's request,
// the messages a wait must not take). The decisions themselves are the controller's and are
// tested in controller_tests.
#include "app/win32/SettingsDialog.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>

#include "app/ProgramLifetime.h"
#include "app/StartupShortcut.h"
#include "app/WindowLayout.h"
#include "app/win32/Win32SingleInstance.h"
#include "config/Settings.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/ShellLink_win32.h"
#include "platform/WideText_win32.h"
#include "testing/SharedPaths.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/app/ControllerPorts.h"
#include "testing/win32/Win32TestSupport.h"

namespace velarix {
namespace {

using namespace std::chrono_literals;
using testing::FakeDialogs;
using testing::PumpFor;
using testing::PumpUntil;
using testing::RunControl;

std::wstring Text(HWND control) {
  wchar_t text[512] = {};
  GetWindowTextW(control, text, 512);
  return text;
}

// control's place relative to its parent's client area.
LayoutRect PlaceOf(HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

LayoutRect Scaled(const LayoutRect& rect, int dpi) {
  return {MulDiv(rect.left, dpi, 96), MulDiv(rect.top, dpi, 96), MulDiv(rect.width, dpi, 96),
          MulDiv(rect.height, dpi, 96)};
}

void Click(HWND button) {
  SendMessageW(GetParent(button), WM_COMMAND,
               MAKEWPARAM(GetWindowLongPtrW(button, GWLP_ID), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

// The message the installer sends to end the agents started from this program's folder.
UINT OwnExitRequest() {
  return RegisterWindowMessageW(
      ExitRequestName(std::string(FolderPart(Env::Current()->ExecutablePath()))).c_str());
}

class Win32SettingsDialogTest : public ::testing::Test {
 protected:
  Win32SettingsDialogTest() { Create(); }
  ~Win32SettingsDialogTest() override {
    Destroy();
    // A quit posted by an exit stays behind for the next test otherwise.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  void Create() {
    Destroy();
    window_ =
        std::make_unique<TFSettingsDialog>(L"Velarix.Test", testing::LatchWorkerFactory(control_));
    window_->SetTrayAvailable([this] { return tray_; });
  }

  void Destroy() {
    if (!window_) return;
    // No worker may outlive the window it reports to.
    control_->honour_stop = true;
    EXPECT_TRUE(window_->StopRun(10s));
    window_.reset();
    control_ = std::make_shared<RunControl>();
  }

  SettingsController& Controller() { return window_->Controller(); }

  void FinishRun() {
    control_->Release();
    ASSERT_TRUE(PumpUntil([this] { return !Controller().Running(); }));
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
  bool tray_ = true;
  std::unique_ptr<TFSettingsDialog> window_;
  testing::FakeStartAtLogin* start_at_login_ = nullptr;  // the window's, when a test gives one
};

TEST_F(Win32SettingsDialogTest, WindowIsBuiltAsDesignedAtNinetySixDpi) {
  ASSERT_EQ(window_->Dpi(), 96u);
  window_->ShowFirst();
  HWND window = window_->Window();
  EXPECT_EQ(Text(window), L"Velarix para o Tessaly");
  RECT outer{};
  GetWindowRect(window, &outer);
  EXPECT_EQ(outer.right - outer.left, 503);
  EXPECT_EQ(outer.bottom - outer.top, 466);
  // Centred on the desktop's work area.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  EXPECT_NEAR((outer.left + outer.right) / 2, (monitor.rcWork.left + monitor.rcWork.right) / 2, 1);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, (monitor.rcWork.top + monitor.rcWork.bottom) / 2, 1);

  EXPECT_EQ(Text(window_->Button1), L"Executar");
  EXPECT_EQ(Text(window_->BTGravar), L"Gravar");
  EXPECT_EQ(PlaceOf(window_->Button1), kButton1Rect);
  EXPECT_EQ(PlaceOf(window_->BTGravar), kBTGravarRect);
  EXPECT_EQ(PlaceOf(window_->PageControl1), kPageControl1Rect);

  HWND tabs = window_->PageControl1;
  ASSERT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 5);
  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
  for (std::size_t p = 0; p < kLayoutPages.size(); ++p) {
    wchar_t caption[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption;
    item.cchTextMax = 64;
    SendMessageW(tabs, TCM_GETITEMW, p, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(WideToUtf8(caption), kLayoutPages[p].caption);
    EXPECT_EQ(IsWindowVisible(window_->TabSheet(p)) != FALSE, p == 0) << p;
    for (std::size_t r = 0; r < RowCount(p); ++r) {
      const LayoutRow row = RowLayout(p, r);
      SCOPED_TRACE(WatchedFolders[row.folder_row].edit_field);
      EXPECT_EQ(GetParent(window_->FolderEdit(row.folder_row)), window_->TabSheet(p));
      EXPECT_EQ(PlaceOf(window_->FolderEdit(row.folder_row)), row.edit);
      EXPECT_EQ(PlaceOf(window_->BrowseButton(row.folder_row)), row.button);
      EXPECT_EQ(Text(window_->BrowseButton(row.folder_row)), L"...");
      const LayoutRect label = PlaceOf(window_->FolderLabel(row.folder_row));
      EXPECT_EQ(label.left, row.label_left);
      EXPECT_EQ(label.top, row.label_top);
      EXPECT_EQ(WideToUtf8(Text(window_->FolderLabel(row.folder_row))),
                WatchedFolders[row.folder_row].label);
    }
  }
  EXPECT_EQ(PlaceOf(window_->BrowseButton(6)).height, 22);  // BTCaminhoXMLsCancCTe

  // Every control answers to the name the Qt shell gives it.
  EXPECT_EQ(window_->Control("Button1"), window_->Button1);
  EXPECT_EQ(window_->Control("BTGravar"), window_->BTGravar);
  EXPECT_EQ(window_->Control("PageControl1"), tabs);
  for (std::size_t p = 0; p < kLayoutPages.size(); ++p) {
    EXPECT_EQ(window_->Control(kLayoutPages[p].name), window_->TabSheet(p)) << p;
    for (std::size_t r = 0; r < RowCount(p); ++r) {
      const LayoutRow row = RowLayout(p, r);
      EXPECT_EQ(window_->Control(WatchedFolders[row.folder_row].edit_field),
                window_->FolderEdit(row.folder_row));
      EXPECT_EQ(window_->Control(BrowseButtonName(row.folder_row)),
                window_->BrowseButton(row.folder_row));
      EXPECT_EQ(window_->Control("L" + std::to_string(row.label_number)),
                window_->FolderLabel(row.folder_row));
    }
  }
  EXPECT_EQ(window_->Control("L14"), nullptr);

  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window_->FolderEdit(0), WM_GETFONT, 0, 0)),
             sizeof(font), &font);
  EXPECT_STREQ(font.lfFaceName, L"Tahoma");
  EXPECT_EQ(font.lfHeight, -11);

  // The tab order: the two buttons, the tabs, then the shown page's rows.
  const std::vector<HWND> order = window_->TabOrder();
  const std::vector<HWND> expected = {
      window_->Button1,         window_->BTGravar,        tabs,
      window_->FolderEdit(0),   window_->BrowseButton(0), window_->FolderEdit(4),
      window_->BrowseButton(4), window_->FolderEdit(9),   window_->BrowseButton(9)};
  EXPECT_EQ(order, expected);

  // Resizing moves nothing.
  SetWindowPos(window, nullptr, 0, 0, 800, 700, SWP_NOMOVE | SWP_NOZORDER);
  PumpFor(50ms);
  EXPECT_EQ(PlaceOf(window_->BTGravar), kBTGravarRect);
  EXPECT_EQ(PlaceOf(window_->PageControl1), kPageControl1Rect);
  EXPECT_EQ(PlaceOf(window_->FolderEdit(0)), RowLayout(0, 0).edit);
}

TEST_F(Win32SettingsDialogTest, ChoosingATabShowsItsPageAndItsRowsInTheTabOrder) {
  HWND tabs = window_->PageControl1;
  SendMessageW(tabs, TCM_SETCURSEL, 2, 0);
  NMHDR change{tabs, 0, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(window_->Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
  for (std::size_t p = 0; p < 5; ++p) {
    EXPECT_EQ(IsWindowVisible(window_->TabSheet(p)) != FALSE, false)
        << "the window is not shown yet";
    EXPECT_EQ((GetWindowLongPtrW(window_->TabSheet(p), GWL_STYLE) & WS_VISIBLE) != 0, p == 2) << p;
  }
  EXPECT_EQ(window_->TabOrder().size(), 3u + 2u * 5u);  // the CT-e page has five rows
}

TEST_F(Win32SettingsDialogTest, TabMovesTheFocusAlongTheTabOrderAndAroundAgain) {
  window_->ShowFirst();
  ASSERT_TRUE(PumpUntil([this] { return GetFocus() == window_->Button1; }));
  const std::vector<HWND> order = window_->TabOrder();
  for (std::size_t step = 1; step <= order.size(); ++step) {
    MSG tab{};
    tab.hwnd = GetFocus();
    tab.message = WM_KEYDOWN;
    tab.wParam = VK_TAB;
    ASSERT_TRUE(window_->PreTranslateMessage(tab));
    EXPECT_EQ(GetFocus(), order[step % order.size()]) << step;
  }
  // Other keys, and keys for other windows, are left to the controls.
  MSG other{};
  other.hwnd = window_->FolderEdit(0);
  other.message = WM_KEYDOWN;
  other.wParam = 'A';
  EXPECT_FALSE(window_->PreTranslateMessage(other));
}

TEST_F(Win32SettingsDialogTest, ScalesTheLayoutAndTheFontWhenTheDpiChanges) {
  RECT suggested{100, 100, 100 + 755, 100 + 699};
  SendMessageW(window_->Window(), WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(window_->Dpi(), 144u);
  EXPECT_EQ(PlaceOf(window_->Button1), Scaled(kButton1Rect, 144));
  EXPECT_EQ(PlaceOf(window_->FolderEdit(2)), Scaled(RowLayout(2, 0).edit, 144));
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window_->BTGravar, WM_GETFONT, 0, 0)),
             sizeof(font), &font);
  EXPECT_EQ(font.lfHeight, -16);
  RECT outer{};
  GetWindowRect(window_->Window(), &outer);
  EXPECT_EQ(outer.right - outer.left, 755);
}

// Each control, menu item, timer and window message reaches its handler, as the effect that only
// that handler has shows: one fresh window per row, its first run under way.
TEST_F(Win32SettingsDialogTest, EachControlAndMessageReachesItsHandler) {
  const auto hidden = [this] {
    window_->ShowFirst();
    SendMessageW(window_->Window(), WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindowVisible(window_->Window()));
  };
  const auto shown = [this] { EXPECT_TRUE(IsWindowVisible(window_->Window())); };
  const auto ending = [this] {
    EXPECT_TRUE(Controller().Quitting());
    EXPECT_FALSE(Controller().Running());
  };
  const struct {
    const char* message;
    const char* handler;
    std::function<void()> send;
    std::function<void()> reached;
  } rows[] = {
      {"Button1 clicked", "Button1Click", [this] { Click(window_->Button1); },
       [this] { EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"Já está executando."}); }},
      {"BTGravar clicked", "BTGravarClick",
       [this] {
         SetWindowTextW(window_->FolderEdit(0), L"D:\\gravado");
         Click(window_->BTGravar);
       },
       [] { EXPECT_EQ(ReadFolderSetting("nfenfce_upload_xml_1"), "D:\\gravado"); }},
      {"each row's browse button clicked", "OpenDirectoryDialog of its own row",
       [this] {
         for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
           SCOPED_TRACE(WatchedFolders[row].edit_field);
           std::vector<std::wstring> before;
           for (std::size_t r = 0; r < WatchedFolders.size(); ++r) {
             before.push_back(Text(window_->FolderEdit(r)));
           }
           const std::string chosen = "D:\\escolhida " + std::to_string(row) + " ç";
           dialogs_.pick = [&chosen](std::string& path) {
             path = chosen;
             return true;
           };
           before[row] = Utf8ToWide(chosen);
           Click(window_->BrowseButton(row));
           for (std::size_t r = 0; r < WatchedFolders.size(); ++r) {
             EXPECT_EQ(Text(window_->FolderEdit(r)), before[r]) << r;
           }
         }
       },
       [this] {
         EXPECT_EQ(dialogs_.pick_starts.size(), WatchedFolders.size());
         EXPECT_EQ(dialogs_.pick_titles.back(), "Selecione uma Pasta");
       }},
      {"Timer1 ticked, no run in progress", "Timer1Timer",
       [this] {
         FinishRun();
         // Timer1 was started at creation (its first id) and again when the run ended.
         SendMessageW(window_->Window(), WM_TIMER, TFSettingsDialog::kTimer1Base + 2, 0);
       },
       [this] { EXPECT_TRUE(Controller().Running()); }},
      {"WM_CLOSE", "FormCloseQuery",
       [this] {
         window_->ShowFirst();
         SendMessageW(window_->Window(), WM_CLOSE, 0, 0);
       },
       [this] { EXPECT_FALSE(IsWindowVisible(window_->Window())); }},
      {"minimised", "ApplicationEvents1Minimize",
       [this] {
         window_->ShowFirst();
         ShowWindow(window_->Window(), SW_MINIMIZE);
       },
       [this] {
         HWND window = window_->Window();
         EXPECT_TRUE(PumpUntil([window] { return !IsWindowVisible(window); }));
       }},
      {"tray icon clicked", "TrayIcon1Click",
       [this, &hidden] {
         hidden();
         SendMessageW(window_->Window(), TFSettingsDialog::kTrayMessage, 1, WM_LBUTTONUP);
       },
       shown},
      {"tray icon double-clicked", "TrayIcon1Click",
       [this, &hidden] {
         hidden();
         SendMessageW(window_->Window(), TFSettingsDialog::kTrayMessage, 1, WM_LBUTTONDBLCLK);
       },
       shown},
      {"\"Abrir\" chosen", "TrayIcon1Click",
       [this, &hidden] {
         hidden();
         SendMessageW(window_->Window(), WM_COMMAND, TFSettingsDialog::OpenWindowItem, 0);
       },
       shown},
      {"\"Iniciar com a sessão\" chosen", "StartAtLoginItemClick",
       [this] {
         auto start_at_login = std::make_unique<testing::FakeStartAtLogin>();
         start_at_login_ = start_at_login.get();
         window_->SetStartAtLogin(std::move(start_at_login));
         SendMessageW(window_->Window(), WM_COMMAND, TFSettingsDialog::StartAtLoginItem, 0);
       },
       [this] { EXPECT_TRUE(start_at_login_->enabled); }},
      {"a second start's request", "RestoreWindow",
       [this, &hidden] {
         hidden();
         SendMessageW(window_->Window(), ActivationMessage(), 0, 0);
       },
       shown},
      {"Sair1 chosen", "Sair1Click",
       [this] { SendMessageW(window_->Window(), WM_COMMAND, TFSettingsDialog::Sair1, 0); }, ending},
      {"the session ends", "Sair1Click",
       [this] { SendMessageW(window_->Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); }, ending},
      {"the installer's request for this program's folder", "Sair1Click",
       [this] { SendMessageW(window_->Window(), OwnExitRequest(), 0, 0); }, ending},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.message) + " -> " + row.handler);
    dialogs_ = FakeDialogs();
    Create();
    row.send();
    row.reached();
  }
}

// A request to end the program that comes while the window's creation shows a box (a log that
// cannot be set up) ends the program then, and the window is never shown.
TEST_F(Win32SettingsDialogTest, RequestWhileTheCreationShowsABoxEndsTheProgramUnshown) {
  Destroy();
  testing::WriteFile(dir_ / "file", "");
  settings_.UseLogFolder(dir_ / "file");
  const struct {
    const char* what;
    UINT message;
    WPARAM wparam;
  } requests[] = {
      {"the installer's", OwnExitRequest(), 0},
      {"the session's end", WM_ENDSESSION, TRUE},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.what);
    dialogs_ = FakeDialogs();
    dialogs_.while_shown = [&request] {
      SendMessageW(FindWindowW(L"Velarix.Test", nullptr), request.message, request.wparam, 0);
    };
    Create();
    ASSERT_EQ(dialogs_.errors.size(), 1u);
    EXPECT_NE(dialogs_.errors[0].find("LOG"), std::string::npos) << dialogs_.errors[0];
    EXPECT_TRUE(Controller().Quitting());
    testing::FakeProgramShell shell;
    ProgramLifetime lifetime(shell);
    EXPECT_FALSE(lifetime.WindowBuilt(Controller()));
    EXPECT_FALSE(IsWindowVisible(window_->Window()));
    EXPECT_EQ(lifetime.End(0), 0);
    EXPECT_TRUE(shell.ended_at_once.empty());
    dialogs_.while_shown = nullptr;
    Destroy();
  }
}

// What the window shows of its creation: the settings in the fields, the first run under way.
TEST_F(Win32SettingsDialogTest, CreationShowsTheSettingsInTheFields) {
  EXPECT_EQ(Text(window_->FolderEdit(0)), L"/srv/notas/nfe");
  EXPECT_EQ(WideToUtf8(Text(window_->FolderEdit(2))), "/srv/notas/cte com espaço");
  EXPECT_EQ(Text(window_->FolderEdit(1)), L"");
  EXPECT_FALSE(IsWindowVisible(window_->Window()));
  EXPECT_FALSE(window_->Timer1.Active());  // stopped by the first run
  FinishRun();
  EXPECT_TRUE(window_->Timer1.Active());
}

// The fields' text reaches the controller as UTF-8, whatever it holds.
TEST_F(Win32SettingsDialogTest, WhatTheFieldsHoldIsWhatGravarWrites) {
  FolderSettings values;
  for (std::size_t row = 0; row < values.size(); ++row) {
    values[row] = "D:\\pasta " + std::to_string(row) + " ç";
    SetWindowTextW(window_->FolderEdit(row), Utf8ToWide(values[row]).c_str());
  }
  values[5].clear();
  SetWindowTextW(window_->FolderEdit(5), L"");
  Click(window_->BTGravar);
  EXPECT_EQ(LoadFolderSettings(), values);
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(Win32SettingsDialogTest, LineBreaksNeverStayInAFolderField) {
  HWND edit = window_->FolderEdit(0);
  SetWindowTextW(edit, L"C:\\no\r\ntas\n");
  EXPECT_EQ(Text(edit), L"C:\\notas");
}

TEST_F(Win32SettingsDialogTest, OnlyTheRunningTimersTicksStartARun) {
  FinishRun();
  // Timer1 was started at creation (its first id) and again when the run ended: a tick of the
  // first, already queued when it was stopped, must not start a run.
  SendMessageW(window_->Window(), WM_TIMER, TFSettingsDialog::kTimer1Base + 1, 0);
  EXPECT_FALSE(Controller().Running());
  SendMessageW(window_->Window(), WM_TIMER, TFSettingsDialog::kTimer1Base + 2, 0);
  EXPECT_TRUE(Controller().Running());
  EXPECT_EQ(WorkersMade(), 2u);
}

TEST_F(Win32SettingsDialogTest, CloseAndMinimiseHideAndTheTrayBringsTheWindowBack) {
  window_->ShowFirst();
  HWND window = window_->Window();
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(window));
  SendMessageW(window, TFSettingsDialog::kTrayMessage, 1, WM_LBUTTONUP);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsIconic(window));

  ShowWindow(window, SW_MINIMIZE);
  EXPECT_TRUE(PumpUntil([window] { return !IsWindowVisible(window); }));
  // The tray menu: which version runs (not clickable), then "Abrir", "Documentos", "Iniciar com
  // a sessão" and "Sair".
  HMENU menu = window_->PopupMenu1;
  ASSERT_EQ(GetMenuItemCount(menu), 6);
  wchar_t caption[64] = {};
  GetMenuStringW(menu, 0, caption, 64, MF_BYPOSITION);
  EXPECT_EQ(WideToUtf8(caption), std::string("Velarix ") + VELARIX_VERSION);
  EXPECT_TRUE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(GetMenuItemID(menu, 2), static_cast<UINT>(TFSettingsDialog::OpenWindowItem));
  EXPECT_EQ(GetMenuItemID(menu, 3), static_cast<UINT>(TFSettingsDialog::DocumentsItem));
  GetMenuStringW(menu, 3, caption, 64, MF_BYPOSITION);
  EXPECT_EQ(WideToUtf8(caption), "Documentos");
  EXPECT_EQ(GetMenuItemID(menu, 4), static_cast<UINT>(TFSettingsDialog::StartAtLoginItem));
  GetMenuStringW(menu, 4, caption, 64, MF_BYPOSITION);
  EXPECT_EQ(WideToUtf8(caption), "Iniciar com a sessão");
  EXPECT_EQ(GetMenuItemID(menu, 5), static_cast<UINT>(TFSettingsDialog::Sair1));
  // Its "Abrir" brings the window back in its normal state, as a click does.
  SendMessageW(window, WM_COMMAND, TFSettingsDialog::OpenWindowItem, 0);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsIconic(window));

  // With no tray to come back from, closing only minimises.
  tray_ = false;
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(IsIconic(window));
  PumpFor(100ms);
  EXPECT_TRUE(IsWindowVisible(window));
}

// "Documentos" and a click on a notice open what the program set, the "Documentos" window; the
// item is greyed until then. The click comes in either form of the icon's callback.
TEST_F(Win32SettingsDialogTest, DocumentosAndANoticesClickCallWhatTheProgramSet) {
  HWND window = window_->Window();
  HMENU menu = window_->PopupMenu1;
  const auto greyed = [window, menu] {
    SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    return (GetMenuState(menu, TFSettingsDialog::DocumentsItem, MF_BYCOMMAND) & MF_GRAYED) != 0;
  };
  EXPECT_TRUE(greyed());
  SendMessageW(window, WM_COMMAND, TFSettingsDialog::DocumentsItem, 0);
  SendMessageW(window, TFSettingsDialog::kTrayMessage, 1, NIN_BALLOONUSERCLICK);
  std::vector<std::string> calls;
  window_->SetOpenDocuments([&calls] { calls.push_back("Documentos"); });
  window_->SetNoticeClicked([&calls] { calls.push_back("aviso"); });
  EXPECT_FALSE(greyed());
  SendMessageW(window, WM_COMMAND, TFSettingsDialog::DocumentsItem, 0);
  SendMessageW(window, TFSettingsDialog::kTrayMessage, 1, NIN_BALLOONUSERCLICK);
  SendMessageW(window, TFSettingsDialog::kTrayMessage, MAKEWPARAM(300, 400),
               MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
  EXPECT_EQ(calls, (std::vector<std::string>{"Documentos", "aviso", "aviso"}));
  // The settings window stays as it was.
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(dialogs_.errors.empty());
}

// "Iniciar com a sessão" is checked each time the menu opens as the Startup shortcut stands, and
// makes and deletes the shortcut the installer makes; it makes none for a program in a folder
// everyone may write, and the box says why.
TEST_F(Win32SettingsDialogTest, IniciarComASessaoMakesAndDeletesTheStartupShortcut) {
  HWND window = window_->Window();
  HMENU menu = window_->PopupMenu1;
  const auto checked = [window, menu] {
    SendMessageW(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    return (GetMenuState(menu, TFSettingsDialog::StartAtLoginItem, MF_BYCOMMAND) & MF_CHECKED) != 0;
  };
  const auto choose = [window] {
    SendMessageW(window, WM_COMMAND, TFSettingsDialog::StartAtLoginItem, 0);
  };
  const std::string program = testing::SafeProgram();
  const std::string shortcut = dir_ / "Startup/Velarix.lnk";
  testing::MakeDirs(dir_ / "Startup");
  window_->SetStartAtLogin(std::make_unique<StartupShortcut>(program, dir_ / "Startup"));
  EXPECT_FALSE(checked());
  choose();
  EXPECT_TRUE(checked());
  ShellLink link;
  ASSERT_TRUE(ReadShellLink(shortcut, &link));
  EXPECT_EQ(link.target, program);
  EXPECT_EQ(link.arguments, "--bandeja");
  EXPECT_EQ(link.working_folder,
            std::string(FolderPart(program)).substr(0, FolderPart(program).size() - 1));
  // Deleted behind the program's back (the user, in Explorer).
  std::filesystem::remove(testing::FsPath(shortcut));
  EXPECT_FALSE(checked());
  choose();
  EXPECT_TRUE(checked());
  choose();
  EXPECT_FALSE(checked());
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(shortcut)));
  EXPECT_TRUE(dialogs_.messages.empty());

  const std::string copy = dir_ / "compartilhada/velarix.exe";
  testing::WriteFile(copy, "");
  testing::LetEveryoneWrite(dir_ / "compartilhada");
  window_->SetStartAtLogin(std::make_unique<StartupShortcut>(copy, dir_ / "Startup"));
  choose();
  EXPECT_FALSE(checked());
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(shortcut)));
  EXPECT_EQ(dialogs_.messages,
            std::vector<std::string>{StartAtLoginRefusal(copy, dir_ / "compartilhada")});
}

// Started in the tray (at logon, after an upgrade) the window is built and its first run starts,
// but it is not shown: it waits behind the tray icon, or minimised on the taskbar where there is
// no tray; started by the user it shows. Either way the tray icon brings it back normal.
TEST_F(Win32SettingsDialogTest, FirstShowingFollowsHowTheProgramWasStarted) {
  const struct {
    std::vector<std::string> arguments;
    bool tray;
    bool visible, minimised;
  } cases[] = {
      {{}, true, true, false},
      {{"--bandeja"}, true, false, false},
      {{"--bandeja"}, false, true, true},
      {{"--desconhecido"}, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments[0]);
    SCOPED_TRACE(c.tray ? "with a tray" : "without a tray");
    tray_ = c.tray;
    Create();
    HWND window = window_->Window();
    testing::FakeProgramShell shell;
    ProgramLifetime lifetime(shell, c.arguments);
    ASSERT_TRUE(lifetime.WindowBuilt(Controller()));
    PumpFor(100ms);
    EXPECT_EQ(IsWindowVisible(window) != FALSE, c.visible);
    EXPECT_EQ(IsIconic(window) != FALSE, c.minimised);
    EXPECT_TRUE(Controller().Running()) << "the first run starts all the same";
    SendMessageW(window, TFSettingsDialog::kTrayMessage, 1, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
    // Where the first showing would have put it: centred on the desktop.
    RECT place{};
    GetWindowRect(window, &place);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    EXPECT_NEAR((place.left + place.right) / 2, (monitor.rcWork.left + monitor.rcWork.right) / 2,
                1);
    FinishRun();
  }
}

TEST_F(Win32SettingsDialogTest, SairStopsTheRunTakesNoInputMeanwhileAndEndsTheLoop) {
  window_->ShowFirst();
  // Clicks waiting in the queue while the exit waits for the run must not start anything.
  PostMessageW(window_->Button1, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(window_->Button1, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  SendMessageW(window_->Window(), WM_COMMAND, TFSettingsDialog::Sair1, 0);
  EXPECT_TRUE(Controller().Quitting());
  EXPECT_FALSE(Controller().Running());  // the run stopped at its next file
  EXPECT_FALSE(IsWindowVisible(window_->Window()));
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_EQ(WorkersMade(), 1u);
  MSG quit;
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

TEST_F(Win32SettingsDialogTest, LogOffIsNeverVetoedAndEndsTheProgramAtASafePoint) {
  EXPECT_EQ(SendMessageW(window_->Window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_FALSE(Controller().Quitting());
  SendMessageW(window_->Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_TRUE(Controller().Quitting());
  EXPECT_FALSE(Controller().Running());
}

TEST_F(Win32SettingsDialogTest, TheInstallersRequestEndsOnlyTheAgentsOfItsFolder) {
  window_->ListenForExitRequests(ExitRequestName("C:\\Programas\\Velarix\\"));
  const auto request = [this](const wchar_t* name) {
    return SendMessageW(window_->Window(), RegisterWindowMessageW(name), 0, 0);
  };
  request(L"Velarix.Exit:C:\\Programas\\Outro");
  EXPECT_FALSE(Controller().Quitting());
  // As the installer spells its folder.
  EXPECT_EQ(request(L"Velarix.Exit:c:\\programas\\velarix"), TRUE);
  EXPECT_TRUE(Controller().Quitting());
  EXPECT_FALSE(Controller().Running());
}

TEST_F(Win32SettingsDialogTest, ErrorEscapingAHandlerReachesTheErrorBox) {
  ASSERT_TRUE(DeleteFileW(Utf8ToWide(settings_path_).c_str()));
  ASSERT_TRUE(CreateDirectoryW(Utf8ToWide(settings_path_).c_str(), nullptr));  // cannot be written
  Click(window_->BTGravar);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_NE(dialogs_.errors[0].find("Unable to write to"), std::string::npos) << dialogs_.errors[0];
}

}  // namespace
}  // namespace velarix
