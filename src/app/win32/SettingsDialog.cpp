#include "app/win32/SettingsDialog.h"

#include <uxtheme.h>

#include <algorithm>

#include "app/Dialogs.h"
#include "app/DocumentsView.h"
#include "app/StartupShortcut.h"
#include "app/Version.h"
#include "app/WindowLayout.h"
#include "app/win32/Win32SingleInstance.h"
#include "app/win32/Win32Window.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "platform/WideText_win32.h"

namespace velarix {
namespace {

constexpr wchar_t kPageClass[] = L"Velarix.Page";
// The fields' text until the creation sequence loads the settings. It names no real folder, so
// that should it ever be saved, the runs report it instead of delivering a shared tree.
constexpr wchar_t kDesignText[] = L"C:\\caminho\\da\\pasta";
// A minimise is handled once the state change is over (see WM_SIZE).
constexpr UINT kMinimizedMessage = WM_APP + 3;

bool IsUserInput(const MSG& message) {
  return (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) ||
         (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST) ||
         (message.message >= WM_NCMOUSEMOVE && message.message <= WM_NCXBUTTONDBLCLK);
}

}  // namespace

void TFSettingsDialog::Timer::Start() {
  HWND window = window_.window_;
  if (active_ != 0) KillTimer(window, active_);
  generation_ = generation_ % 60000 + 1;
  active_ = kTimer1Base + generation_;
  if (SetTimer(window, active_, static_cast<UINT>(kRunInterval.count()), nullptr) == 0) {
    active_ = 0;
    throw Error("Não é possível iniciar o temporizador das execuções");
  }
}

void TFSettingsDialog::Timer::Stop() {
  if (active_ != 0) KillTimer(window_.window_, active_);
  active_ = 0;
}

TFSettingsDialog::TFSettingsDialog(const std::wstring& window_class, WorkerFactory make_worker)
    : start_at_login_(std::make_unique<StartupShortcut>(Env::Current()->ExecutablePath())),
      controller_(*this, Timer1, *this, queue_, std::move(make_worker)) {
  controller_.UseStartAtLogin(start_at_login_.get());
  RegisterWindowClass(window_class.c_str(), &TFSettingsDialog::WindowProcedure, COLOR_BTNFACE);
  RegisterWindowClass(kPageClass, &TFSettingsDialog::PageProcedure, COLOR_BTNFACE);
  const std::wstring caption = Utf8ToWide(kWindowCaption);
  CreateWindowExW(0, window_class.c_str(), caption.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                  CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr,
                  GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) throw Error("Não é possível criar a janela de configurações");
  try {
    dpi_ = WindowDpi(window_);
    plain_icon_ = LoadAppIcon(kPlainIconId, GetSystemMetrics(SM_CXSMICON));
    badged_icon_ = LoadAppIcon(kBadgedIconId, GetSystemMetrics(SM_CXSMICON));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(plain_icon_));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(plain_icon_));
    CreateControls();
    CreateMenu();
    Layout();
    TrayIcon1 = std::make_unique<TrayIcon>(window_, kTrayMessage, plain_icon_, badged_icon_);
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // Before the creation, whose box (a log that cannot be set up) must not keep an installer
    // waiting.
    ListenForExitRequests(
        ExitRequestName(std::string(FolderPart(Env::Current()->ExecutablePath()))));
    controller_.Create();
  } catch (...) {
    // The error box that reports this would otherwise hand the window's messages to an object
    // that never was.
    Release();
    throw;
  }
}

TFSettingsDialog::~TFSettingsDialog() { Release(); }

void TFSettingsDialog::SetStartAtLogin(std::unique_ptr<StartAtLogin> start_at_login) {
  start_at_login_ = std::move(start_at_login);
  controller_.UseStartAtLogin(start_at_login_.get());
}

void TFSettingsDialog::Release() {
  Timer1.Stop();
  TrayIcon1.reset();
  // Messages of the window's destruction find no object any more.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
  if (PopupMenu1 != nullptr) DestroyMenu(PopupMenu1);
  if (font_ != nullptr) DeleteObject(font_);
  if (plain_icon_ != nullptr) DestroyIcon(plain_icon_);
  if (badged_icon_ != nullptr) DestroyIcon(badged_icon_);
}

void TFSettingsDialog::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const auto make = [instance](DWORD extended, const wchar_t* window_class,
                               const std::wstring& text, DWORD style, HWND parent, int id) {
    HWND control =
        CreateWindowExW(extended, window_class, text.c_str(), WS_CHILD | style, 0, 0, 0, 0, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (control == nullptr)
      throw Error("Não é possível criar os controles da janela de configurações");
    return control;
  };
  constexpr DWORD kButton = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  Button1 = make(0, L"BUTTON", L"Executar", kButton, window_, kButton1Id);
  BTGravar = make(0, L"BUTTON", L"Gravar", kButton, window_, kBTGravarId);
  PageControl1 =
      make(0, WC_TABCONTROLW, L"", WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN, window_, 0);

  for (std::size_t p = 0; p < kLayoutPages.size(); ++p) {
    std::wstring caption = Utf8ToWide(kLayoutPages[p].caption);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    SendMessageW(PageControl1, TCM_INSERTITEMW, p, reinterpret_cast<LPARAM>(&item));
    // The page's controls tell the page; the page tells the window.
    pages_[p] =
        make(WS_EX_CONTROLPARENT, kPageClass, L"", p == 0 ? WS_VISIBLE : 0, PageControl1, 0);
    for (std::size_t r = 0; r < RowCount(p); ++r) {
      const LayoutRow layout = RowLayout(p, r);
      const std::size_t row = layout.folder_row;
      labels_[row] = make(0, L"STATIC", Utf8ToWide(WatchedFolders[row].label),
                          WS_VISIBLE | SS_LEFT | SS_NOPREFIX, pages_[p], -1);
      edits_[row] =
          make(WS_EX_CLIENTEDGE, L"EDIT", kDesignText, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
               pages_[p], kFirstEditId + static_cast<int>(row));
      browse_[row] =
          make(0, L"BUTTON", L"...", kButton, pages_[p], kFirstBrowseId + static_cast<int>(row));
    }
  }
  shown_page_ = 0;
}

void TFSettingsDialog::CreateMenu() {
  PopupMenu1 = CreatePopupMenu();
  if (PopupMenu1 == nullptr) throw Error("Não é possível criar o menu do ícone");
  // Tray hosts that open the menu on every click never report the click itself, so the menu
  // must offer the way back to the window too.
  // Which version runs, at a glance: a title, not a command.
  AppendMenuW(PopupMenu1, MF_STRING | MF_GRAYED, VersionItem, Utf8ToWide(VersionCaption()).c_str());
  AppendMenuW(PopupMenu1, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(PopupMenu1, MF_STRING, OpenWindowItem, L"Abrir");
  AppendMenuW(PopupMenu1, MF_STRING | MF_GRAYED, DocumentsItem,
              Utf8ToWide(kDocumentsMenuItem).c_str());
  AppendMenuW(PopupMenu1, MF_STRING, StartAtLoginItem, L"Iniciar com a sessão");
  AppendMenuW(PopupMenu1, MF_STRING, Sair1, L"Sair");
}

int TFSettingsDialog::Scaled(int pixels) const { return ScaledToDpi(pixels, dpi_); }

void TFSettingsDialog::Layout() {
  HFONT font = CreateWindowFont(dpi_);
  const auto set_font = [font](HWND control) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  };
  const auto place = [this](HWND control, const LayoutRect& rect) {
    MoveWindow(control, Scaled(rect.left), Scaled(rect.top), Scaled(rect.width),
               Scaled(rect.height), TRUE);
  };
  for (HWND control : {Button1, BTGravar, PageControl1}) set_font(control);
  place(Button1, kButton1Rect);
  place(BTGravar, kBTGravarRect);
  place(PageControl1, kPageControl1Rect);

  // The pages fill the tab control's display area; their controls stand relative to them.
  RECT display{};
  GetClientRect(PageControl1, &display);
  SendMessageW(PageControl1, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  HDC screen = GetDC(window_);
  HGDIOBJ previous = SelectObject(screen, font);
  for (std::size_t p = 0; p < kLayoutPages.size(); ++p) {
    MoveWindow(pages_[p], display.left, display.top, display.right - display.left,
               display.bottom - display.top, TRUE);
    for (std::size_t r = 0; r < RowCount(p); ++r) {
      const LayoutRow layout = RowLayout(p, r);
      const std::size_t row = layout.folder_row;
      for (HWND control : {labels_[row], edits_[row], browse_[row]}) set_font(control);
      // A label is as large as its caption in the window's font.
      const std::wstring caption = WindowText(labels_[row]);
      SIZE size{};
      GetTextExtentPoint32W(screen, caption.c_str(), static_cast<int>(caption.size()), &size);
      MoveWindow(labels_[row], Scaled(layout.label_left), Scaled(layout.label_top), size.cx,
                 size.cy, TRUE);
      place(edits_[row], layout.edit);
      place(browse_[row], layout.button);
    }
  }
  SelectObject(screen, previous);
  ReleaseDC(window_, screen);
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
}

void TFSettingsDialog::ShowTrayIcon() { TrayIcon1->Add(); }

void TFSettingsDialog::ShowFirst(FirstState state) {
  // The outer size scales with the window's dpi; the window opens centred on the desktop.
  const int width = Scaled(kWindowWidth);
  const int height = Scaled(kWindowHeight);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  switch (state) {
    case FirstState::kNormal:
      ShowWindow(window_, SW_SHOWNORMAL);
      UpdateWindow(window_);
      // The focus starts where the tab order does.
      SetFocus(Button1);
      break;
    case FirstState::kHidden:
      // Created hidden, it stays so; a restore shows it where it was just placed.
      break;
    case FirstState::kMinimized:
      // At logon the user is busy elsewhere: the window waits on the taskbar.
      ShowWindow(window_, SW_SHOWMINNOACTIVE);
      break;
  }
}

void TFSettingsDialog::ListenForExitRequests(const std::wstring& name) {
  exit_request_ = RegisterWindowMessageW(name.c_str());
}

std::vector<HWND> TFSettingsDialog::TabOrder() const {
  std::vector<HWND> order = {Button1, BTGravar, PageControl1};
  for (std::size_t r = 0; r < RowCount(static_cast<std::size_t>(shown_page_)); ++r) {
    const std::size_t row = RowLayout(static_cast<std::size_t>(shown_page_), r).folder_row;
    order.push_back(edits_[row]);
    order.push_back(browse_[row]);
  }
  return order;
}

bool TFSettingsDialog::PreTranslateMessage(const MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != VK_TAB) return false;
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  const std::vector<HWND> order = TabOrder();
  const auto found = std::find(order.begin(), order.end(), GetFocus());
  const bool backwards = GetKeyState(VK_SHIFT) < 0;
  std::size_t next = 0;
  if (found == order.end()) {
    next = backwards ? order.size() - 1 : 0;
  } else {
    const auto at = static_cast<std::size_t>(found - order.begin());
    next = backwards ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
  }
  SetFocus(order[next]);
  // As in a dialog, an edit box entered with Tab has its text selected.
  if (GetWindowLongPtrW(order[next], GWLP_ID) >= kFirstEditId &&
      GetWindowLongPtrW(order[next], GWLP_ID) < kFirstEditId + static_cast<int>(edits_.size())) {
    SendMessageW(order[next], EM_SETSEL, 0, -1);
  }
  return true;
}

void TFSettingsDialog::ShowPage(int page) {
  if (page < 0 || page >= static_cast<int>(pages_.size())) return;
  shown_page_ = page;
  for (std::size_t p = 0; p < pages_.size(); ++p) {
    ShowWindow(pages_[p], static_cast<int>(p) == page ? SW_SHOW : SW_HIDE);
  }
}

void TFSettingsDialog::CleanFolderField(std::size_t row) {
  if (cleaning_) return;
  HWND edit = edits_[row];
  const std::wstring text = WindowText(edit);
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const std::size_t caret = std::min<std::size_t>(end, text.size());
  const CleanedText cleaned =
      DropLineBreaks(WideToUtf8(text), WideToUtf8(std::wstring_view(text).substr(0, caret)).size());
  if (!cleaned.changed) return;
  cleaning_ = true;
  SetWindowTextW(edit, Utf8ToWide(cleaned.text).c_str());
  cleaning_ = false;
  const auto at = static_cast<WPARAM>(Utf8ToWide(cleaned.text.substr(0, cleaned.cursor)).size());
  SendMessageW(edit, EM_SETSEL, at, static_cast<LPARAM>(at));
}

void TFSettingsDialog::UpdateTrayMenu() {
  bool checked = false;
  RunHandler([this, &checked] { checked = controller_.StartAtLoginItemChecked(); });
  CheckMenuItem(PopupMenu1, StartAtLoginItem,
                MF_BYCOMMAND | static_cast<UINT>(checked ? MF_CHECKED : MF_UNCHECKED));
  EnableMenuItem(PopupMenu1, DocumentsItem,
                 MF_BYCOMMAND | static_cast<UINT>(open_documents_ ? MF_ENABLED : MF_GRAYED));
}

void TFSettingsDialog::SetOpenDocuments(std::function<void()> open) {
  open_documents_ = std::move(open);
  UpdateTrayMenu();
}

void TFSettingsDialog::DocumentsItemClick() {
  if (open_documents_) open_documents_();
}

void TFSettingsDialog::NoticeClick() {
  if (notice_clicked_) notice_clicked_();
}

void TFSettingsDialog::ShowTrayMenu() {
  // The shortcut may have been removed or made by someone else since the menu last opened.
  UpdateTrayMenu();
  POINT where{};
  GetCursorPos(&where);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window_);
  const int chosen =
      static_cast<int>(TrackPopupMenu(PopupMenu1, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                      where.x, where.y, 0, window_, nullptr));
  PostMessageW(window_, WM_NULL, 0, 0);
  if (chosen != 0) Command(chosen, 0, nullptr);
}

void TFSettingsDialog::Command(int id, int code, HWND control) {
  if (id >= kFirstEditId && id < kFirstEditId + static_cast<int>(edits_.size())) {
    if (code == EN_CHANGE) CleanFolderField(static_cast<std::size_t>(id - kFirstEditId));
    return;
  }
  if (code != BN_CLICKED) return;  // menu items come as 0, which BN_CLICKED is too
  if (id >= kFirstBrowseId && id < kFirstBrowseId + static_cast<int>(browse_.size())) {
    RunHandler([this, control] { OpenDirectoryDialog(control); });
    return;
  }
  switch (id) {
    case kButton1Id:
      RunHandler([this] { Button1Click(); });
      break;
    case kBTGravarId:
      RunHandler([this] { BTGravarClick(); });
      break;
    case OpenWindowItem:
      RunHandler([this] { TrayIcon1Click(); });
      break;
    case StartAtLoginItem:
      RunHandler([this] { StartAtLoginItemClick(); });
      break;
    case DocumentsItem:
      RunHandler([this] { DocumentsItemClick(); });
      break;
    case Sair1:
      RunHandler([this] { Sair1Click(); });
      break;
    default:
      break;
  }
}

void TFSettingsDialog::OpenDirectoryDialog(HWND sender) {
  for (std::size_t row = 0; row < browse_.size(); ++row) {
    if (sender == browse_[row]) {
      controller_.OpenDirectoryDialog(row);
      return;
    }
  }
}

HWND TFSettingsDialog::Control(std::string_view name) const {
  if (name == "Button1") return Button1;
  if (name == "BTGravar") return BTGravar;
  if (name == "PageControl1") return PageControl1;
  for (std::size_t p = 0; p < kLayoutPages.size(); ++p) {
    if (name == kLayoutPages[p].name) return pages_[p];
    for (std::size_t r = 0; r < RowCount(p); ++r) {
      const LayoutRow layout = RowLayout(p, r);
      const std::size_t row = layout.folder_row;
      if (name == WatchedFolders[row].edit_field) return edits_[row];
      if (name == BrowseButtonName(row)) return browse_[row];
      if (name == "L" + std::to_string(layout.label_number)) return labels_[row];
    }
  }
  return nullptr;
}

LRESULT CALLBACK TFSettingsDialog::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                                   LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TFSettingsDialog*>(
        reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TFSettingsDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT CALLBACK TFSettingsDialog::PageProcedure(HWND page, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      return SendMessageW(GetAncestor(page, GA_ROOT), message, wparam, lparam);
    case WM_ERASEBKGND: {
      // The page shows the tab control's own background, themed or not.
      auto* device = reinterpret_cast<HDC>(wparam);
      if (FAILED(DrawThemeParentBackground(page, device, nullptr))) {
        RECT area{};
        GetClientRect(page, &area);
        FillRect(device, &area, GetSysColorBrush(COLOR_BTNFACE));
      }
      return 1;
    }
    case WM_CTLCOLORSTATIC:
      // Labels are drawn over the page's background.
      SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    default:
      return DefWindowProcW(page, message, wparam, lparam);
  }
}

LRESULT TFSettingsDialog::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      Command(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->hwndFrom == PageControl1 && header->code == TCN_SELCHANGE) {
        ShowPage(static_cast<int>(SendMessageW(PageControl1, TCM_GETCURSEL, 0, 0)));
      }
      return 0;
    }
    case WM_INITMENUPOPUP:
      if (reinterpret_cast<HMENU>(wparam) == PopupMenu1) UpdateTrayMenu();
      return 0;
    case WM_TIMER:
      // A tick of a timer stopped meanwhile may still be in the queue.
      if (Timer1.Accepts(wparam)) RunHandler([this] { Timer1Timer(); });
      return 0;
    case WM_CLOSE: {
      bool may_close = false;
      RunHandler([this, &may_close] { may_close = FormCloseQuery(); });
      // Only the ending program lets the window close, and its main loop is ending already.
      if (may_close) ShowWindow(window_, SW_HIDE);
      return 0;
    }
    case WM_SIZE:
      // Hiding the window while it is being minimised would leave the minimise half done.
      if (wparam == SIZE_MINIMIZED) PostMessageW(window_, kMinimizedMessage, 0, 0);
      break;
    case kMinimizedMessage:
      if (IsIconic(window_) && IsWindowVisible(window_)) {
        RunHandler([this] { ApplicationEvents1Minimize(); });
      }
      return 0;
    case kTrayMessage:
      // The icon keeps the callback's first form (it never asks NIM_SETVERSION): lparam is the
      // event itself. Version 4 would put the event in its low word, so both read the same.
      switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
          RunHandler([this] { TrayIcon1Click(); });
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          ShowTrayMenu();
          break;
        case NIN_BALLOONUSERCLICK:
          RunHandler([this] { NoticeClick(); });
          break;
        default:
          break;
      }
      return 0;
    case WM_CONTEXTMENU:
      // The window's background offers the menu too, for a desktop without a notification area.
      if (reinterpret_cast<HWND>(wparam) == window_) ShowTrayMenu();
      return 0;
    case WM_QUERYENDSESSION:
      // Log-off and shut-down are never vetoed: the program ends at a safe point instead.
      return TRUE;
    case WM_ENDSESSION:
      if (wparam != FALSE) RunHandler([this] { Sair1Click(); });
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      Layout();
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      if (taskbar_created_ != 0 && message == taskbar_created_) {
        // Explorer restarted and took the icon with it.
        if (TrayIcon1) TrayIcon1->Add();
        return 0;
      }
      if (exit_request_ != 0 && message == exit_request_) {
        RunHandler([this] { Sair1Click(); });
        return TRUE;
      }
      if (message == ActivationMessage()) {
        RunHandler([this] { RestoreWindow(); });
        return 0;
      }
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

std::string TFSettingsDialog::FolderText(std::size_t row) const {
  return WideToUtf8(WindowText(edits_[row]));
}

void TFSettingsDialog::SetFolderText(std::size_t row, const std::string& text) {
  SetWindowTextW(edits_[row], Utf8ToWide(text).c_str());
}

bool TFSettingsDialog::TrayAvailable() const {
  return tray_available_ ? tray_available_() : TrayIcon1 != nullptr && TrayIcon1->Added();
}

void TFSettingsDialog::HideToTray() { ShowWindow(window_, SW_HIDE); }

void TFSettingsDialog::Minimize() { ShowWindow(window_, SW_MINIMIZE); }

void TFSettingsDialog::ShowInFront() {
  // Normal also when the window was minimised before it was hidden.
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
}

void TFSettingsDialog::HideForExit() {
  if (TrayIcon1) TrayIcon1->Delete();
  ShowWindow(window_, SW_HIDE);
}

void TFSettingsDialog::ShowStatus(const TrayStatus& status) {
  if (TrayIcon1) TrayIcon1->Show(status);
}

void TFSettingsDialog::WaitForWake(std::chrono::milliseconds bound) {
  woken_ = false;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
  bool quit = false;
  WPARAM quit_code = 0;
  while (!woken_) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    // Wakes for posted and sent messages alike: the worker's completion is a sent one.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG message;
    while (!woken_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
        quit_code = message.wParam;
        continue;
      }
      if (IsUserInput(message)) continue;  // nothing may start while the program waits
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // The main loop still has to see a quit that arrived meanwhile.
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
}

void TFSettingsDialog::Wake() { woken_ = true; }

void TFSettingsDialog::Quit() { PostQuitMessage(0); }

}  // namespace velarix
