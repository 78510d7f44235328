#include "app/win32/SettingsDialog.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <thread>

#include "app/AppTestSupport.h"
#include "app/WindowLayout.h"
#include "app/win32/SingleInstance.h"
#include "app/win32/Win32TestSupport.h"
#include "config/Settings.h"
#include "log/Diretory.h"
#include "log/Log.h"
#include "platform/CodePage.h"
#include "platform/WideText_win32.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using namespace std::chrono_literals;
using testing::FakeDialogs;
using testing::PumpFor;
using testing::PumpUntil;
using testing::RunControl;
using testing::TempDir;

constexpr char kSettings[] =
    "[DATA]\n"
    "nfenfce_upload_xml_1=C:\\notas\\nfe\n"
    "cte_upload_xml=C:\\notas\\cte com espaço\n"
    "[WEBSERVICE]\n"
    "Url=http://127.0.0.1:8080/portal/\n";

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

class Win32SettingsDialogTest : public ::testing::Test {
 protected:
  Win32SettingsDialogTest() {
    testing::WriteFile(settings_path_, ToCodePage(kSettings));
    SetSettingsFilePath(settings_path_);
    TLog::ResetForTesting(folders_.get());
    window_ =
        std::make_unique<TFSettingsDialog>(L"Velarix.Test", testing::LatchWorkerFactory(control_));
    window_->SetTrayAvailable([this] { return tray_; });
  }
  ~Win32SettingsDialogTest() override {
    // No worker may outlive the window it reports to.
    control_->honour_stop = true;
    EXPECT_TRUE(window_->StopRun(10s));
    window_.reset();
    TLog::ResetForTesting(nullptr);
    // A quit posted by an exit stays behind for the next test otherwise.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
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

  TempDir dir_;
  std::string settings_path_ = dir_ / "velarix.ini";
  std::unique_ptr<TDiretory> folders_ = std::make_unique<TDiretory>(dir_.path() + "\\");
  FakeDialogs dialogs_;
  ScopedDialogs scoped_dialogs_{&dialogs_};
  std::shared_ptr<RunControl> control_ = std::make_shared<RunControl>();
  bool tray_ = true;
  std::unique_ptr<TFSettingsDialog> window_;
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

  EXPECT_EQ(Text(window_->Executar()), L"Executar");
  EXPECT_EQ(Text(window_->Gravar()), L"Gravar");
  EXPECT_EQ(PlaceOf(window_->Executar()), kButton1Rect);
  EXPECT_EQ(PlaceOf(window_->Gravar()), kBTGravarRect);
  EXPECT_EQ(PlaceOf(window_->PageControl()), kPageControl1Rect);

  HWND tabs = window_->PageControl();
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
    EXPECT_EQ(IsWindowVisible(window_->Page(p)) != FALSE, p == 0) << p;
    for (std::size_t r = 0; r < RowCount(p); ++r) {
      const LayoutRow row = RowLayout(p, r);
      SCOPED_TRACE(WatchedFolders[row.folder_row].edit_field);
      EXPECT_EQ(GetParent(window_->FolderEdit(row.folder_row)), window_->Page(p));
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

  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window_->FolderEdit(0), WM_GETFONT, 0, 0)),
             sizeof(font), &font);
  EXPECT_STREQ(font.lfFaceName, L"Tahoma");
  EXPECT_EQ(font.lfHeight, -11);

  // The tab order: the two buttons, the tabs, then the shown page's rows.
  const std::vector<HWND> order = window_->TabOrder();
  const std::vector<HWND> expected = {
      window_->Executar(),      window_->Gravar(),        tabs,
      window_->FolderEdit(0),   window_->BrowseButton(0), window_->FolderEdit(4),
      window_->BrowseButton(4), window_->FolderEdit(9),   window_->BrowseButton(9)};
  EXPECT_EQ(order, expected);

  // Resizing moves nothing.
  SetWindowPos(window, nullptr, 0, 0, 800, 700, SWP_NOMOVE | SWP_NOZORDER);
  PumpFor(50ms);
  EXPECT_EQ(PlaceOf(window_->Gravar()), kBTGravarRect);
  EXPECT_EQ(PlaceOf(window_->PageControl()), kPageControl1Rect);
  EXPECT_EQ(PlaceOf(window_->FolderEdit(0)), RowLayout(0, 0).edit);
}

TEST_F(Win32SettingsDialogTest, ChoosingATabShowsItsPageAndItsRowsInTheTabOrder) {
  HWND tabs = window_->PageControl();
  SendMessageW(tabs, TCM_SETCURSEL, 2, 0);
  NMHDR change{tabs, 0, static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(window_->Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
  for (std::size_t p = 0; p < 5; ++p) {
    EXPECT_EQ(IsWindowVisible(window_->Page(p)) != FALSE, false) << "the window is not shown yet";
    EXPECT_EQ((GetWindowLongPtrW(window_->Page(p), GWL_STYLE) & WS_VISIBLE) != 0, p == 2) << p;
  }
  EXPECT_EQ(window_->TabOrder().size(), 3u + 2u * 5u);  // the CT-e page has five rows
}

TEST_F(Win32SettingsDialogTest, TabMovesTheFocusAlongTheTabOrderAndAroundAgain) {
  window_->ShowFirst();
  ASSERT_TRUE(PumpUntil([this] { return GetFocus() == window_->Executar(); }));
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
  EXPECT_EQ(PlaceOf(window_->Executar()), Scaled(kButton1Rect, 144));
  EXPECT_EQ(PlaceOf(window_->FolderEdit(2)), Scaled(RowLayout(2, 0).edit, 144));
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window_->Gravar(), WM_GETFONT, 0, 0)),
             sizeof(font), &font);
  EXPECT_EQ(font.lfHeight, -16);
  RECT outer{};
  GetWindowRect(window_->Window(), &outer);
  EXPECT_EQ(outer.right - outer.left, 755);
}

TEST_F(Win32SettingsDialogTest, CreationLoadsTheFieldsAndExecutarDuringTheRunOnlyTellsSo) {
  EXPECT_EQ(Text(window_->FolderEdit(0)), L"C:\\notas\\nfe");
  EXPECT_EQ(Text(window_->FolderEdit(2)), L"C:\\notas\\cte com espaço");
  EXPECT_EQ(Text(window_->FolderEdit(1)), L"");
  EXPECT_TRUE(Controller().Running());
  Click(window_->Executar());
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"Já está executando."});
  EXPECT_EQ(WorkersMade(), 1u);
  FinishRun();
  Click(window_->Executar());
  EXPECT_TRUE(Controller().Running());
  EXPECT_EQ(WorkersMade(), 2u);
  EXPECT_EQ(dialogs_.messages.size(), 1u);
}

TEST_F(Win32SettingsDialogTest, GravarWritesTheFieldsAndEachBrowseButtonFillsItsOwnRow) {
  for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
    SCOPED_TRACE(row);
    dialogs_.pick = [row](std::string& path) {
      path = "D:\\escolhida " + std::to_string(row) + " ç";
      return true;
    };
    Click(window_->BrowseButton(row));
    EXPECT_EQ(WideToUtf8(Text(window_->FolderEdit(row))),
              "D:\\escolhida " + std::to_string(row) + " ç");
  }
  dialogs_.pick = nullptr;  // a cancel leaves the field as it was
  Click(window_->BrowseButton(3));
  EXPECT_EQ(WideToUtf8(Text(window_->FolderEdit(3))), "D:\\escolhida 3 ç");
  EXPECT_EQ(dialogs_.pick_titles.size(), 14u);
  EXPECT_EQ(dialogs_.pick_titles.back(), "Selecione uma Pasta");

  Click(window_->Gravar());
  const FolderSettings saved = LoadFolderSettings();
  EXPECT_EQ(saved[2], "D:\\escolhida 2 ç");
  EXPECT_EQ(saved[3], "D:\\escolhida 3 ç");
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
  // The tray menu: which version runs (not clickable), then "Abrir" above "Sair".
  HMENU menu = window_->PopupMenu();
  ASSERT_EQ(GetMenuItemCount(menu), 4);
  wchar_t caption[64] = {};
  GetMenuStringW(menu, 0, caption, 64, MF_BYPOSITION);
  EXPECT_EQ(WideToUtf8(caption), std::string("Velarix ") + VELARIX_VERSION);
  EXPECT_TRUE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(GetMenuItemID(menu, 2), static_cast<UINT>(TFSettingsDialog::kAbrirId));
  EXPECT_EQ(GetMenuItemID(menu, 3), static_cast<UINT>(TFSettingsDialog::kSairId));
  // Its "Abrir" brings the window back in its normal state, as a click does.
  SendMessageW(window, WM_COMMAND, TFSettingsDialog::kAbrirId, 0);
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

TEST_F(Win32SettingsDialogTest, SairStopsTheRunTakesNoInputMeanwhileAndEndsTheLoop) {
  window_->ShowFirst();
  // Clicks waiting in the queue while the exit waits for the run must not start anything.
  PostMessageW(window_->Executar(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  PostMessageW(window_->Executar(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  SendMessageW(window_->Window(), WM_COMMAND, TFSettingsDialog::kSairId, 0);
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
  Click(window_->Gravar());
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_NE(dialogs_.errors[0].find("Unable to write to"), std::string::npos) << dialogs_.errors[0];
}

TEST(SingleInstanceTest, OneAgentPerSettingsFileAndASecondStartBringsTheFirstToTheFront) {
  TempDir dir;
  const std::string path = dir / "velarix.ini";
  SingleInstance first(path);
  ASSERT_TRUE(first.First());
  std::string other_spelling = path;
  for (char& c : other_spelling) {
    if (c == '\\') c = '/';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  EXPECT_FALSE(SingleInstance(other_spelling).First());
  EXPECT_FALSE(SingleInstance(dir / "sub\\..\\velarix.ini").First());
  EXPECT_TRUE(SingleInstance(dir / "outro.ini").First());
  // Without the first one's window nobody answers.
  EXPECT_FALSE(SingleInstance(path).ActivateFirst(100ms));

  testing::WriteFile(path, "");
  SetSettingsFilePath(path);
  TDiretory folders(dir.path() + "\\");
  TLog::ResetForTesting(&folders);
  FakeDialogs dialogs;
  ScopedDialogs scoped(&dialogs);
  auto control = std::make_shared<RunControl>();
  TFSettingsDialog window(first.WindowClass(), testing::LatchWorkerFactory(control));
  window.SetTrayAvailable([] { return true; });
  window.ShowFirst();
  SendMessageW(window.Window(), WM_CLOSE, 0, 0);
  ASSERT_FALSE(IsWindowVisible(window.Window()));
  // The second start's request is a sent message: it is handled while this thread waits in it.
  bool answered = false;
  std::thread second([&] { answered = SingleInstance(path).ActivateFirst(5s); });
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(window.Window()) != FALSE; }));
  second.join();
  EXPECT_TRUE(answered);
  control->Release();
  EXPECT_TRUE(window.StopRun(10s));
  TLog::ResetForTesting(nullptr);
}

}  // namespace
}  // namespace velarix
