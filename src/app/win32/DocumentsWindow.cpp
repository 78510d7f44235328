/*
 * Shows three lists of documents, one per tab, with a summary, a search box and three buttons, as
 * a plain Win32 window. The controller passes data through ShowView as a DocumentsView, which this
 * window only points to, and a DocumentSelection that maps each list item's position to a row of
 * the view. The list views are virtual, so they ask FillCell for each cell they draw. Messages
 * reach the object through WindowProcedure and Handle. User actions go to DocumentsRequests
 * through RunHandler. Row commands carry the row's path, so Resolve can find the row again if a
 * newer view has arrived in the meantime.
 */
#include "app/win32/DocumentsWindow.h"

#include <cderr.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <span>

#include "app/Dialogs.h"
#include "app/win32/Win32Window.h"
#include "platform/Error.h"
#include "platform/WideText_win32.h"

namespace velarix {
namespace {

// The window class that the constructor registers with WindowProcedure and then creates.
constexpr wchar_t kClassName[] = L"Velarix.Documents";

// The layout at 96 dpi: the window's outer size, its smallest, and the controls' sizes; the
// summary, the search box and the tabs stand one below the other, the buttons at the bottom
// right, and the tabs take what is left.
constexpr int kWidth = 1000;
constexpr int kHeight = 560;
constexpr int kMinWidth = 560;
constexpr int kMinHeight = 380;
// kMargin surrounds the whole layout. kGap separates the summary, the search row, the tabs and the
// buttons vertically, and the two right-hand buttons horizontally.
constexpr int kMargin = 10;
constexpr int kGap = 8;
// The widest the search box gets; Layout narrows it when the window leaves less room.
constexpr int kSearchWidth = 340;
// The search edit's height; the search label is centred vertically on it.
constexpr int kEditHeight = 21;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 25;

// What a column shows. CellText maps each value to a DocumentRow member, and WidestCell gives the
// time and access-key columns a minimum width.
enum class Field { kFolder, kName, kReason, kSince, kTries, kLastTry, kEndpoint, kAccessKey };

// Each list's columns fit the window's first size side by side; the names and reasons, cut
// short, are whole in their tooltips. A column of times or of access keys is at least as wide
// as one in the window's font.
struct Column {
  const char* caption;
  int width;  // at 96 dpi
  Field field;
  // Set only for the tries count, so the numbers line up on the right.
  bool right_aligned = false;
};

// At 96 dpi the widths sum to 80+190+250+100+72+100 = 792 here, 800 for the invalid list and 880
// for the delivered list.
constexpr Column kWaitingColumns[] = {
    {"Pasta", 80, Field::kFolder},           {"Arquivo", 190, Field::kName},
    {"Motivo", 250, Field::kReason},         {"Desde", 100, Field::kSince},
    {"Tentativas", 72, Field::kTries, true}, {"Última tentativa", 100, Field::kLastTry},
};
constexpr Column kMalformedColumns[] = {
    {"Pasta", 80, Field::kFolder},
    {"Arquivo", 190, Field::kName},
    {"Motivo", 430, Field::kReason},
    {"Desde", 100, Field::kSince},
};
constexpr Column kDeliveredColumns[] = {
    {"Quando", 100, Field::kSince},
    {"Pasta", 80, Field::kFolder},
    {"Arquivo", 170, Field::kName},
    {"Destino", 140, Field::kEndpoint},
    {"Chave de acesso", 280, Field::kAccessKey},
    {"Observação", 110, Field::kReason},
};

// What the widest cell of a column of field holds, if it has a known widest.
const wchar_t* WidestCell(Field field) {
  // Returns a sample text that is measured in the window's font to set the column's least width;
  // other fields have none and keep their fixed width.
  switch (field) {
    case Field::kSince:
    case Field::kLastTry:
      return L"00/00/0000 00:00";
    case Field::kAccessKey:
      return L"00000000000000000000000000000000000000000000";
    default:
      return nullptr;
  }
}

// Each array fixes its list's column order. FillCell and the constructor index columns by subitem
// through this span. The delivered case falls out of the switch, so every path returns.
std::span<const Column> ColumnsOf(DocumentList list) {
  switch (list) {
    case DocumentList::kWaiting:
      return kWaitingColumns;
    case DocumentList::kMalformed:
      return kMalformedColumns;
    case DocumentList::kDelivered:
      break;
  }
  return kDeliveredColumns;
}

// Indexed by the DocumentList value, like lists_. UpdateTabCaptions appends each count, for
// example "Aguardando (12)".
constexpr const char* kListNames[kDocumentListCount] = {"Aguardando", "Inválidos", "Enviados"};

// Maps a column to the row's text. The tries count is the only number and is formatted here.
std::string CellText(const DocumentRow& row, Field field) {
  switch (field) {
    case Field::kFolder:
      return row.folder;
    case Field::kName:
      return row.name;
    case Field::kReason:
      return row.reason;
    case Field::kSince:
      return row.since;
    case Field::kTries:
      return std::to_string(row.tries);
    case Field::kLastTry:
      return row.last_try;
    case Field::kEndpoint:
      return row.endpoint;
    case Field::kAccessKey:
      break;
  }
  return row.access_key;
}

// Copies text into a control's buffer of capacity units, cut to fit.
void CopyText(const std::wstring& text, wchar_t* buffer, int capacity) {
  // A null or zero-capacity buffer is left untouched.
  if (buffer == nullptr || capacity <= 0) return;
  // One unit is kept for the terminator, so with capacity 5, "abcdef" becomes "abcd".
  const std::size_t size = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
  std::copy_n(text.data(), size, buffer);
  buffer[size] = L'\0';
}

// Text on the Windows clipboard ends its lines with CR LF, which every program pasting it reads.
std::wstring WithWindowsLineEnds(const std::string& text) {
  std::string result;
  // Leaves room for about one added CR per 32 characters.
  result.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A \n that already follows \r is left alone, so "a\nb\r\nc" becomes "a\r\nb\r\nc" without
    // doubling any CR.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  // The conversion to wide text runs once, after the CRs have been added to the UTF-8 text.
  return Utf8ToWide(result);
}

}  // namespace

// Creates the window with this as its creation parameter, so WindowProcedure binds the object at
// WM_NCCREATE, then sets up the icon, font, controls, menus and layout. Any failure after the
// window exists releases what was made and rethrows.
Win32DocumentsWindow::Win32DocumentsWindow(DocumentsRequests& requests) : requests_(requests) {
  // The program's start registers the tab classes; the list view's are this window's own need.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  // ICC_STANDARD_CLASSES covers the static, edit and button controls created below.
  controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);
  RegisterWindowClass(kClassName, &Win32DocumentsWindow::WindowProcedure, COLOR_BTNFACE);
  const std::wstring caption = Utf8ToWide(kDocumentsCaption);
  // window_ is set by WindowProcedure during this call, not from the return value, which is why
  // the next line tests window_.
  CreateWindowExW(0, kClassName, caption.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                  CW_USEDEFAULT, CW_USEDEFAULT, kWidth, kHeight, nullptr, nullptr,
                  GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) throw Error("Não é possível criar a janela de documentos");
  // From here on the window exists, so any throw must go through Release.
  try {
    dpi_ = WindowDpi(window_);
    // One icon at the small-icon size fills both the small and the big slot.
    icon_ = LoadAppIcon(kPlainIconId, GetSystemMetrics(SM_CXSMICON));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    // The font depends on dpi_, so dpi_ is read first; WM_DPICHANGED later replaces both.
    font_ = CreateWindowFont(dpi_);
    CreateControls();
    CreateMenus();
    for (HWND control : {summary_, search_label_, search_, tabs_, lists_[0], lists_[1], lists_[2],
                         copy_list_, save_csv_, portal_check_}) {
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    // The tabs get captions with zero counts and the waiting list is shown. Layout can place
    // everything now that all controls exist.
    UpdateTabCaptions();
    ShowList(DocumentList::kWaiting);
    Layout();
  } catch (...) {
    Release();
    throw;
  }
}

Win32DocumentsWindow::~Win32DocumentsWindow() { Release(); }

// Shared by the destructor and the constructor's failure path. The menus, font and icon are tested
// for null because construction may have stopped before making them.
void Win32DocumentsWindow::Release() {
  // Messages of the window's destruction find no object any more.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  // Destroying the parent window also destroys its child controls.
  DestroyWindow(window_);
  for (HMENU menu : {row_menu_, delivered_menu_}) {
    if (menu != nullptr) DestroyMenu(menu);
  }
  if (font_ != nullptr) DeleteObject(font_);
  if (icon_ != nullptr) DestroyIcon(icon_);
}

// Controls are created at zero size and placed by Layout. Each control's id goes in the menu
// parameter, so Command can tell them apart in WM_COMMAND. Any failure throws, which the
// constructor handles by calling Release.
void Win32DocumentsWindow::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const auto make = [this, instance](DWORD extended, const wchar_t* window_class,
                                     const std::wstring& text, DWORD style, int id) {
    HWND control =
        CreateWindowExW(extended, window_class, text.c_str(), WS_CHILD | style, 0, 0, 0, 0, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (control == nullptr)
      throw Error("Não é possível criar os controles da janela de documentos");
    return control;
  };
  // The two labels send no commands, so they share id -1.
  summary_ = make(0, L"STATIC", L"", WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, -1);
  search_label_ = make(0, L"STATIC", L"Buscar:", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, -1);
  search_ =
      make(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, kSearchId);
  // A grey hint shown while the box is empty.
  SendMessageW(search_, EM_SETCUEBANNER, TRUE,
               reinterpret_cast<LPARAM>(L"Parte do nome do arquivo ou chave de acesso"));
  // The lists come before the tabs: they stand above them, so clicks reach them, and the tabs,
  // clipped around them, never paint over them.
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    const auto list = static_cast<DocumentList>(l);
    // A virtual list: the control asks for the cells it draws, whatever the rows' number.
    lists_[l] = make(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                     WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                     kFirstListId + static_cast<int>(l));
    // LVS_EX_INFOTIP makes each list send LVN_GETINFOTIPW, which Notify answers with the full
    // path. Double buffering covers the repaints that every ShowView triggers.
    SendMessageW(lists_[l], LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER);
    const std::span<const Column> columns = ColumnsOf(list);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::wstring caption = Utf8ToWide(columns[c].caption);
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
      column.fmt = columns[c].right_aligned ? LVCFMT_RIGHT : LVCFMT_LEFT;
      // The 96-dpi width is scaled to the window's dpi; for example, at 144 dpi the 190 of the
      // name column becomes 285.
      column.cx = Scaled(columns[c].width);
      // For time and access-key columns, the width is raised (never lowered) to fit the sample
      // text plus 14 scaled pixels.
      if (const wchar_t* widest = WidestCell(columns[c].field)) {
        // The cell's text and the margins the list view keeps on both sides.
        column.cx = std::max(column.cx, static_cast<int>(TextSize(widest).cx) + Scaled(14));
      }
      // caption outlives the LVM_INSERTCOLUMNW call that reads it.
      column.pszText = caption.data();
      column.iSubItem = static_cast<int>(c);
      SendMessageW(lists_[l], LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    }
  }
  tabs_ = make(0, WC_TABCONTROLW, L"", WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, kTabsId);
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    // The captions stay empty until UpdateTabCaptions sets them with counts.
    item.pszText = const_cast<wchar_t*>(L"");
    SendMessageW(tabs_, TCM_INSERTITEMW, l, reinterpret_cast<LPARAM>(&item));
  }
  constexpr DWORD kButton = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  copy_list_ = make(0, L"BUTTON", L"Copiar lista", kButton, kCopyListId);
  save_csv_ = make(0, L"BUTTON", L"Salvar CSV\u2026", kButton, kSaveCsvId);
  portal_check_ =
      make(0, L"BUTTON", Utf8ToWide(kPortalCheckButton).c_str(), kButton, kPortalCheckId);
}

// While a check runs, the button is disabled and its text changes. Command also tests the enabled
// state, so a click that arrives anyway starts nothing.
void Win32DocumentsWindow::ShowPortalCheckRunning(bool running) {
  EnableWindow(portal_check_, running ? FALSE : TRUE);
  SetWindowTextW(portal_check_,
                 Utf8ToWide(running ? kPortalCheckRunning : kPortalCheckButton).c_str());
}

// Builds two popup menus that both open the folder and copy the path; only the delivered list's
// menu adds a resend item. ShowRowMenu uses whichever menu RowMenu returns for the shown list.
void Win32DocumentsWindow::CreateMenus() {
  row_menu_ = CreatePopupMenu();
  delivered_menu_ = CreatePopupMenu();
  // If either creation fails this throws, and the constructor's catch destroys whichever menu was
  // made.
  if (row_menu_ == nullptr || delivered_menu_ == nullptr) {
    throw Error("Não é possível criar o menu da janela de documentos");
  }
  for (HMENU menu : {row_menu_, delivered_menu_}) {
    AppendMenuW(menu, MF_STRING, kOpenFolderItem, L"Abrir pasta");
    AppendMenuW(menu, MF_STRING, kCopyPathItem, L"Copiar caminho");
    // What a double click does.
    SetMenuDefaultItem(menu, kOpenFolderItem, FALSE);
  }
  AppendMenuW(delivered_menu_, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(delivered_menu_, MF_STRING, kResendItem, L"Reenviar\u2026");
}

// Converts a 96-dpi length to the current dpi_, which WM_DPICHANGED keeps up to date.
int Win32DocumentsWindow::Scaled(int pixels) const { return ScaledToDpi(pixels, dpi_); }

// Measures text in font_ on the window's DC, and puts the previous font back before releasing the
// DC.
SIZE Win32DocumentsWindow::TextSize(const std::wstring& text) const {
  HDC screen = GetDC(window_);
  HGDIOBJ previous = SelectObject(screen, font_);
  SIZE size{};
  GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(screen, previous);
  ReleaseDC(window_, screen);
  return size;
}

// Places every control from the client size. Top to bottom come the summary, the search row and
// the tabs, with the buttons pinned to the bottom edge and the tabs filling the space between.
// Sizes are clamped to zero when the window is too small.
void Win32DocumentsWindow::Layout() {
  // The window's creation sizes it before it has controls.
  if (save_csv_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  const int margin = Scaled(kMargin);
  const int gap = Scaled(kGap);

  // The summary is as high as its lines in the window's font.
  const SIZE label_size = TextSize(WindowText(search_label_));
  // Without a view, the summary keeps one line's height, and an empty summary also counts as one
  // line.
  const std::size_t lines =
      view_ == nullptr ? 1 : std::max<std::size_t>(1, view_->summary.lines.size());
  int top = margin;
  // For example, 3 summary lines at a 16-pixel text height make the summary 48 pixels high.
  const int summary_height = static_cast<int>(lines) * static_cast<int>(label_size.cy);
  MoveWindow(summary_, margin, top, std::max(0, width - 2 * margin), summary_height, TRUE);
  top += summary_height + gap;

  const int edit_height = Scaled(kEditHeight);
  // Centres the label vertically on the edit: a 21-pixel edit and a 15-pixel label put the label 3
  // pixels lower.
  MoveWindow(search_label_, margin, top + (edit_height - label_size.cy) / 2, label_size.cx,
             label_size.cy, TRUE);
  const int search_left = margin + label_size.cx + Scaled(6);
  // The box is kSearchWidth wide unless less room remains before the right margin.
  MoveWindow(search_, search_left, top,
             std::min(Scaled(kSearchWidth), std::max(0, width - margin - search_left)), edit_height,
             TRUE);
  top += edit_height + gap;

  const int button_width = Scaled(kButtonWidth);
  const int button_height = Scaled(kButtonHeight);
  const int button_top = height - margin - button_height;
  // With a 984-pixel client at 96 dpi, Save CSV starts at x 874 and Copy list at 874 - 100 - 8 =
  // 766, while the portal check sits at the left margin.
  MoveWindow(save_csv_, width - margin - button_width, button_top, button_width, button_height,
             TRUE);
  MoveWindow(copy_list_, width - margin - 2 * button_width - gap, button_top, button_width,
             button_height, TRUE);
  MoveWindow(portal_check_, margin, button_top, button_width, button_height, TRUE);

  // The tabs, and the lists in their display area, take the rest.
  const int tabs_height = std::max(0, button_top - gap - top);
  // The tab control runs from below the search row down to one gap above the buttons.
  MoveWindow(tabs_, margin, top, std::max(0, width - 2 * margin), tabs_height, TRUE);
  RECT display{0, 0, std::max(0, width - 2 * margin), tabs_height};
  // With FALSE, TCM_ADJUSTRECT shrinks the rectangle from the whole tab control to its display
  // area, relative to the control; hence margin and top are added below.
  SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  // All three lists get the same rectangle, and ShowList decides which one is visible.
  for (HWND list : lists_) {
    MoveWindow(list, margin + display.left, top + display.top,
               std::max(0, static_cast<int>(display.right - display.left)),
               std::max(0, static_cast<int>(display.bottom - display.top)), TRUE);
  }
}

// Focus moves to the new list only if the old list had it, so switching from the tab strip or the
// search box leaves the focus where it was.
void Win32DocumentsWindow::ShowList(DocumentList list) {
  const bool list_had_focus = GetFocus() == lists_[Index(shown_)];
  shown_ = list;
  // Keeps the tab strip in step when the switch comes from Ctrl+Tab rather than a click.
  SendMessageW(tabs_, TCM_SETCURSEL, Index(list), 0);
  ShowWindow(lists_[Index(list)], SW_SHOW);
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    if (l != Index(list)) ShowWindow(lists_[l], SW_HIDE);
  }
  if (list_had_focus) SetFocus(lists_[Index(list)]);
}

// Each count is the number of items the list shows, taken from selection_, not the size of the
// view's whole list.
void Win32DocumentsWindow::UpdateTabCaptions() {
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    std::wstring caption = Utf8ToWide(std::string(kListNames[l]) + " (" +
                                      std::to_string(selection_.rows[l].size()) + ")");
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    SendMessageW(tabs_, TCM_SETITEMW, l, reinterpret_cast<LPARAM>(&item));
  }
}

// Keeps a pointer to view and a copy of selection, so view must stay valid until the next ShowView
// or Close. Each list's item count is set to its selection's size and the list is repainted.
// Layout runs again only when the summary's line count changes.
void Win32DocumentsWindow::ShowView(const DocumentsView& view, const DocumentSelection& selection) {
  const std::size_t lines_before = view_ == nullptr ? 0 : view_->summary.lines.size();
  view_ = &view;
  selection_ = selection;
  std::string summary;
  for (const std::string& line : view.summary.lines) {
    // Lines are joined with CR LF for the static control.
    if (!summary.empty()) summary += "\r\n";
    summary += line;
  }
  SetWindowTextW(summary_, Utf8ToWide(summary).c_str());
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    // The rows under the old positions are others now: no selection may carry over to them.
    // Only the rows that have one are cleared, and a list's rows looked through only when one
    // is selected: with 100,000 rows either costs milliseconds each time.
    for (UINT flag : {LVNI_FOCUSED, LVNI_SELECTED}) {
      if (flag == LVNI_SELECTED && SendMessageW(lists_[l], LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
        continue;
      }
      // The lists allow a single selection, so finding the first focused or selected item finds
      // the only one.
      const auto item = static_cast<WPARAM>(
          SendMessageW(lists_[l], LVM_GETNEXTITEM, static_cast<WPARAM>(-1), flag));
      if (item == static_cast<WPARAM>(-1)) continue;
      // state is left zero, so with this mask both the selected and the focused flags are cleared.
      LVITEMW state{};
      state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(lists_[l], LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&state));
    }
    const std::size_t count = selection_.rows[l].size();
    if (static_cast<std::size_t>(SendMessageW(lists_[l], LVM_GETITEMCOUNT, 0, 0)) != count) {
      // LVSICF_NOSCROLL keeps the scroll position when the count changes.
      SendMessageW(lists_[l], LVM_SETITEMCOUNT, count, LVSICF_NOSCROLL);
    }
    // A virtual list repaints only when told, and the rows at each position may differ even when
    // the count is the same.
    InvalidateRect(lists_[l], nullptr, TRUE);
  }
  UpdateTabCaptions();
  // Runs after view_ points to the new view, because Layout reads its line count.
  if (view.summary.lines.size() != lines_before) Layout();
}

// The first call centres the window on its monitor's work area at the scaled first size and puts
// the focus in the search box. Later calls keep the place and size the user left. For example, a
// 1920x1040 work area at 96 dpi puts the window at left 460 and top 240.
void Win32DocumentsWindow::ShowInFront() {
  if (!placed_) {
    placed_ = true;
    const int width = Scaled(kWidth);
    const int height = Scaled(kHeight);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    // MONITOR_DEFAULTTOPRIMARY falls back to the primary monitor when the window is on none.
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    focus_ = search_;
  }
  // A maximised window stays so; a minimised one comes back as it was.
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
  // focus_ is the control that WM_ACTIVATE saved; a hidden one, such as a list no longer shown, is
  // skipped.
  if (focus_ != nullptr && IsWindowVisible(focus_)) SetFocus(focus_);
}

// Hides the window rather than destroying it, so ShowInFront can bring the same window back. The
// closed_ handler runs last, after the lists are emptied.
void Win32DocumentsWindow::Close() {
  ShowWindow(window_, SW_HIDE);
  // The view is the controller's; once closed nothing here reads it any more.
  view_ = nullptr;
  selection_ = DocumentSelection();
  // With zero items, the lists ask FillCell for nothing while there is no view.
  for (HWND list : lists_) SendMessageW(list, LVM_SETITEMCOUNT, 0, 0);
  if (closed_) RunHandler(closed_);
}

// Throws Error with a message for the user on each failure, and closes the clipboard on every path
// once it has been opened.
void Win32DocumentsWindow::CopyToClipboard(const std::string& text) {
  const std::wstring wide = WithWindowsLineEnds(text);
  // Another program may hold the clipboard for a moment.
  bool open = false;
  // Makes up to 10 tries, 20 ms apart (about 200 ms in all), before giving up.
  for (int attempt = 0; attempt < 10 && !open; ++attempt) {
    open = OpenClipboard(window_) != FALSE;
    if (!open) Sleep(20);
  }
  if (!open) throw Error("A área de transferência está em uso por outro programa. Tente de novo.");
  // Counts the terminator: 5 characters need (5+1)*2 = 12 bytes with Windows' 2-byte wchar_t.
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  void* data = memory == nullptr ? nullptr : GlobalLock(memory);
  if (data == nullptr) {
    if (memory != nullptr) GlobalFree(memory);
    CloseClipboard();
    throw Error("Não há memória para copiar o texto para a área de transferência.");
  }
  std::copy_n(wide.c_str(), wide.size() + 1, static_cast<wchar_t*>(data));
  GlobalUnlock(memory);
  // Emptying also makes window_ the clipboard owner, since window_ opened it.
  EmptyClipboard();
  // The clipboard owns the memory once it took it.
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    GlobalFree(memory);
    CloseClipboard();
    throw Error("Não é possível copiar o texto para a área de transferência.");
  }
  CloseClipboard();
}

// Returns the chosen path in UTF-8, or an empty string when the user cancels. The first pass
// offers suggested_name; if the dialog rejects that name, a second pass opens with an empty name
// field. Any other dialog error throws.
std::string Win32DocumentsWindow::AskSavePath(const std::string& suggested_name) {
  // Room for a long path, which the dialog may give.
  std::wstring file(32768, L'\0');
  std::wstring name = Utf8ToWide(suggested_name);
  for (bool with_name : {true, false}) {
    // Clears the name the first pass left behind.
    std::fill(file.begin(), file.end(), L'\0');
    if (with_name) CopyText(name, file.data(), static_cast<int>(file.size()));
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    // The dialog has the window as owner only while the window is visible, and no owner otherwise.
    dialog.hwndOwner = IsWindowVisible(window_) ? window_ : nullptr;
    // Description and pattern pairs, each ended by a NUL, with the whole list ended by a second
    // NUL.
    dialog.lpstrFilter = L"Arquivos CSV (*.csv)\0*.csv\0Todos os arquivos (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = L"Salvar lista como CSV";
    // A name typed without an extension gets .csv.
    dialog.lpstrDefExt = L"csv";
    dialog.Flags =
        OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetSaveFileNameW(&dialog)) return WideToUtf8(file.c_str());
    const DWORD error = CommDlgExtendedError();
    if (error == 0) return "";  // cancelled
    // A name the dialog will not take (a character Windows refuses in names) is no reason to
    // give up: the user types one.
    if (error == FNERR_INVALIDFILENAME && with_name && !name.empty()) continue;
    throw Error("Não é possível abrir a caixa \"Salvar como\" (erro " + std::to_string(error) +
                ").");
  }
  return "";
}

// Sees key presses for this window and its controls. It returns true when it has handled one:
// Escape closes, Ctrl+F goes to the search box, Ctrl+Tab switches lists, and Tab moves through a
// fixed order of six controls.
bool Win32DocumentsWindow::PreTranslateMessage(MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  // GetKeyState's value is negative while the key is held down.
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  switch (message.wParam) {
    case VK_ESCAPE:
      Close();
      return true;
    case 'F':
      if (!control) return false;
      SetFocus(search_);
      // Selects the whole search text, so typing replaces it.
      SendMessageW(search_, EM_SETSEL, 0, -1);
      return true;
    case VK_TAB: {
      if (control) {
        // The next tab, or the one before, as tabbed windows do.
        const std::size_t step = shift ? kDocumentListCount - 1 : 1;
        ShowList(static_cast<DocumentList>((Index(shown_) + step) % kDocumentListCount));
        return true;
      }
      // The order includes only the shown list; the hidden lists are skipped.
      const HWND order[] = {search_,       tabs_,      lists_[Index(shown_)],
                            portal_check_, copy_list_, save_csv_};
      const std::size_t count = std::size(order);
      const auto found = std::find(std::begin(order), std::end(order), GetFocus());
      std::size_t next = 0;
      // When the focus is outside the order, or on nothing, Tab starts at the first control and
      // Shift+Tab at the last.
      if (found == std::end(order)) {
        next = shift ? count - 1 : 0;
      } else {
        const auto at = static_cast<std::size_t>(found - std::begin(order));
        // Wraps around, so Shift+Tab from the search box (0) goes to save_csv_ at (0+6-1)%6 = 5.
        next = shift ? (at + count - 1) % count : (at + 1) % count;
      }
      SetFocus(order[next]);
      if (order[next] == search_) SendMessageW(search_, EM_SETSEL, 0, -1);
      return true;
    }
    default:
      return false;
  }
}

// Turns a list item's position into a row of the view's list through selection_. Returns nullopt
// when there is no view, when the position is negative or past the selection, or when the
// selection points past the view's list.
std::optional<std::size_t> Win32DocumentsWindow::ViewRow(DocumentList list, int item) const {
  if (view_ == nullptr || item < 0) return std::nullopt;
  const std::vector<std::size_t>& rows = selection_.rows[Index(list)];
  if (static_cast<std::size_t>(item) >= rows.size()) return std::nullopt;
  const std::size_t row = rows[static_cast<std::size_t>(item)];
  if (row >= view_->List(list).size()) return std::nullopt;
  return row;
}

// Reads the shown list's selected item; the -1 returned when none is selected becomes nullopt in
// ViewRow.
std::optional<Win32DocumentsWindow::RowTarget> Win32DocumentsWindow::SelectedRow() const {
  const int item = static_cast<int>(
      SendMessageW(lists_[Index(shown_)], LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  const std::optional<std::size_t> row = ViewRow(shown_, item);
  if (!row) return std::nullopt;
  // Keeps the path so Resolve can find the row again if the view changes before the command runs.
  return RowTarget{shown_, *row, view_->List(shown_)[*row].path};
}

// Tries the remembered position first, which costs one comparison when the view is unchanged.
// Otherwise it searches the list by path, for example after the document moved from row 4 to row
// 2. The first row with that path wins, and the result is nullopt if none has it.
std::optional<std::size_t> Win32DocumentsWindow::Resolve(const RowTarget& target) const {
  if (view_ == nullptr) return std::nullopt;
  const std::vector<DocumentRow>& rows = view_->List(target.list);
  if (target.row < rows.size() && rows[target.row].path == target.path) return target.row;
  const auto found = std::find_if(rows.begin(), rows.end(), [&target](const DocumentRow& row) {
    return row.path == target.path;
  });
  if (found == rows.end()) return std::nullopt;
  return static_cast<std::size_t>(found - rows.begin());
}

// Sends each request through RunHandler with the resolved row; an unknown id, or a row that can no
// longer be found, does nothing.
void Win32DocumentsWindow::RowCommand(int id, const RowTarget& target) {
  const std::optional<std::size_t> found = Resolve(target);
  if (!found) return;
  const std::size_t row = *found;
  const DocumentList list = target.list;
  switch (id) {
    case kOpenFolderItem:
      RunHandler([this, list, row] { requests_.OpenContainingFolder(list, row); });
      break;
    case kCopyPathItem:
      RunHandler([this, list, row] { requests_.CopyDocumentPath(list, row); });
      break;
    case kResendItem:
      // Command can pass this id for any list, so resending is limited here to the delivered list.
      if (list == DocumentList::kDelivered) {
        RunHandler([this, row] { requests_.ResendDocument(row); });
      }
      break;
    default:
      break;
  }
}

// From the keyboard, the menu opens under the selected row, 16 scaled pixels in from its left.
// From the mouse, it opens at the click and selects the clicked row first. A click on no row, or a
// keyboard request with nothing selected, opens nothing.
void Win32DocumentsWindow::ShowRowMenu(HWND list, POINT where, bool from_keyboard) {
  int item = -1;
  if (from_keyboard) {
    item = static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    RECT rect{};
    // Setting LVIR_BOUNDS in rect.left tells LVM_GETITEMRECT which rectangle to return.
    rect.left = LVIR_BOUNDS;
    if (item < 0 || !SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(item),
                                  reinterpret_cast<LPARAM>(&rect))) {
      return;
    }
    where = {rect.left + Scaled(16), rect.bottom};
    ClientToScreen(list, &where);
  } else {
    LVHITTESTINFO hit{};
    hit.pt = where;
    ScreenToClient(list, &hit.pt);
    item = static_cast<int>(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (item < 0) return;
    // The row the menu is for is the one the user sees selected.
    LVITEMW state{};
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item),
                 reinterpret_cast<LPARAM>(&state));
  }
  // shown_ is the list this menu is for, because Handle only passes on requests from the shown
  // list.
  const std::optional<std::size_t> row = ViewRow(shown_, item);
  if (!row) return;
  // A run may end while the menu is open and bring another view: the row is found again by its
  // path then.
  const RowTarget target{shown_, *row, view_->List(shown_)[*row].path};
  // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, and returns 0 when the menu
  // is dismissed.
  const int chosen = static_cast<int>(TrackPopupMenu(
      RowMenu(shown_), TPM_RETURNCMD | TPM_RIGHTBUTTON, where.x, where.y, 0, window_, nullptr));
  if (chosen != 0) RowCommand(chosen, target);
}

// Answers a virtual list's request for a cell. Only text requests are filled, and unknown rows or
// columns get an empty text.
void Win32DocumentsWindow::FillCell(DocumentList list, NMLVDISPINFOW& info) const {
  if ((info.item.mask & LVIF_TEXT) == 0) return;
  const std::optional<std::size_t> row = ViewRow(list, info.item.iItem);
  const std::span<const Column> columns = ColumnsOf(list);
  if (!row || info.item.iSubItem < 0 ||
      static_cast<std::size_t>(info.item.iSubItem) >= columns.size()) {
    CopyText(L"", info.item.pszText, info.item.cchTextMax);
    return;
  }
  const DocumentRow& document = view_->List(list)[*row];
  CopyText(
      Utf8ToWide(CellText(document, columns[static_cast<std::size_t>(info.item.iSubItem)].field)),
      info.item.pszText, info.item.cchTextMax);
}

// Dispatches WM_COMMAND by control or menu id: buttons act only on BN_CLICKED, and the search box
// only on EN_CHANGE.
void Win32DocumentsWindow::Command(int id, int code) {
  switch (id) {
    case kSearchId:
      if (code == EN_CHANGE) {
        const std::string text = WideToUtf8(WindowText(search_));
        // Every change in the box sends the whole current text, an empty text included.
        RunHandler([this, &text] { requests_.SearchDocuments(text); });
      }
      break;
    case kCopyListId:
      if (code == BN_CLICKED) RunHandler([this] { requests_.CopyList(shown_); });
      break;
    case kSaveCsvId:
      if (code == BN_CLICKED) RunHandler([this] { requests_.SaveListAsCsv(shown_); });
      break;
    case kPortalCheckId:
      // A click sent to the disabled button (BM_CLICK, an accessibility tool) starts nothing.
      if (code == BN_CLICKED && IsWindowEnabled(portal_check_)) {
        RunHandler([this] { requests_.TestPortal(); });
      }
      break;
    case kOpenFolderItem:
    case kCopyPathItem:
    case kResendItem:
      // These ids arrive both from the menus' accelerator-free path and from Ctrl+C in a list, and
      // act on the shown list's selected row.
      if (const std::optional<RowTarget> target = SelectedRow()) RowCommand(id, *target);
      break;
    // IDCANCEL closes the window, as Escape does.
    case IDCANCEL:
      Close();
      break;
    default:
      break;
  }
}

// A tab change switches the shown list. Notifications from the lists are told apart by their
// window handle, whose position in lists_ is the DocumentList value.
LRESULT Win32DocumentsWindow::Notify(const NMHDR& header, LPARAM lparam) {
  if (header.hwndFrom == tabs_) {
    if (header.code == TCN_SELCHANGE) {
      // The tab's index equals the DocumentList value, because the tabs were inserted in that
      // order.
      ShowList(static_cast<DocumentList>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)));
    }
    return 0;
  }
  const auto from = std::find(lists_.begin(), lists_.end(), header.hwndFrom);
  if (from == lists_.end()) return 0;
  const auto list = static_cast<DocumentList>(from - lists_.begin());
  switch (header.code) {
    case LVN_GETDISPINFOW:
      FillCell(list, *reinterpret_cast<NMLVDISPINFOW*>(lparam));
      return 0;
    case LVN_GETINFOTIPW: {
      // The whole path, which the columns show only in part.
      auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(lparam);
      // If the row is unknown, the tip text is left as the list provided it.
      if (const std::optional<std::size_t> row = ViewRow(list, tip->iItem)) {
        CopyText(Utf8ToWide(view_->List(list)[*row].path), tip->pszText, tip->cchTextMax);
      }
      return 0;
    }
    case LVN_ITEMACTIVATE: {
      // A double click, or Enter: the folder that holds the file.
      const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(lparam);
      if (const std::optional<std::size_t> row = ViewRow(list, activate->iItem)) {
        // Builds the target directly, since the row is current, so Resolve finds it at its
        // position.
        RowCommand(kOpenFolderItem, {list, *row, view_->List(list)[*row].path});
      }
      return 0;
    }
    case LVN_ODFINDITEMW:
      // Typing in a list finds nothing: its first column is no name to find a row by, and the
      // search box finds them all.
      return -1;
    case LVN_KEYDOWN: {
      const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(lparam);
      // Ctrl+C in a list copies the selected row's path; the code 0 does not matter to Command for
      // menu ids.
      if (key->wVKey == 'C' && GetKeyState(VK_CONTROL) < 0) Command(kCopyPathItem, 0);
      return 0;
    }
    default:
      return 0;
  }
}

// WM_NCCREATE carries the creation parameter, so the object pointer is stored and window_ is set
// then. Messages before it, and those after Release has cleared the pointer, go to DefWindowProcW.
LRESULT CALLBACK Win32DocumentsWindow::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                                       LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32DocumentsWindow*>(
        reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32DocumentsWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT Win32DocumentsWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      Command(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_NOTIFY:
      return Notify(*reinterpret_cast<const NMHDR*>(lparam), lparam);
    case WM_CONTEXTMENU: {
      auto* list = reinterpret_cast<HWND>(wparam);
      // Only the shown list has a row menu; context menus from anywhere else get default handling.
      if (list != lists_[Index(shown_)]) break;
      // From the keyboard (Shift+F10, the menu key) the point is (-1, -1).
      const bool from_keyboard = lparam == -1;
      // GET_X_LPARAM and GET_Y_LPARAM keep the sign, which monitors left of or above the primary
      // one need.
      ShowRowMenu(list, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, from_keyboard);
      return 0;
    }
    case WM_CLOSE:
      Close();
      return 0;
    case WM_ACTIVATE:
      // The focus comes back where the user left it.
      if (LOWORD(wparam) == WA_INACTIVE) {
        // Remembers the focused control only if it belongs to this window.
        if (HWND focus = GetFocus(); focus != nullptr && IsChild(window_, focus)) focus_ = focus;
      } else if (focus_ != nullptr && IsWindowVisible(focus_)) {
        SetFocus(focus_);
        // Returning 0 after SetFocus keeps DefWindowProcW from moving the focus itself.
        return 0;
      }
      break;
    case WM_SIZE:
      // A minimised window has no client area, and laying it out would shrink every control to
      // zero.
      if (wparam != SIZE_MINIMIZED) Layout();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      // At 96 dpi, the user can shrink the window's outer size to 560 by 380 pixels.
      limits->ptMinTrackSize = {Scaled(kMinWidth), Scaled(kMinHeight)};
      return 0;
    }
    case WM_DPICHANGED: {
      const unsigned before = dpi_;
      // The new dpi is in the high word of wparam; before is kept to rescale the columns.
      dpi_ = HIWORD(wparam);
      HFONT font = CreateWindowFont(dpi_);
      for (HWND control : {summary_, search_label_, search_, tabs_, lists_[0], lists_[1], lists_[2],
                           copy_list_, save_csv_, portal_check_}) {
        // TRUE repaints each control in the new font, and the old font is deleted only after no
        // control uses it.
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      }
      if (font_ != nullptr) DeleteObject(font_);
      font_ = font;
      // The columns keep the widths the user gave them, in the new dpi.
      for (std::size_t l = 0; l < kDocumentListCount; ++l) {
        for (std::size_t c = 0; c < ColumnsOf(static_cast<DocumentList>(l)).size(); ++c) {
          const int width = static_cast<int>(SendMessageW(lists_[l], LVM_GETCOLUMNWIDTH, c, 0));
          // For example, a 190-pixel column at 96 dpi becomes 285 when the window moves to 144
          // dpi, so widths the user set are scaled, not reset.
          SendMessageW(lists_[l], LVM_SETCOLUMNWIDTH, c,
                       MulDiv(width, static_cast<int>(dpi_), static_cast<int>(before)));
        }
      }
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // lparam holds the rectangle Windows suggests for the new dpi.
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    default:
      break;
  }
  // Everything not handled above, including WM_ACTIVATE when no focus is restored, gets default
  // handling.
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace velarix
