// The Win32 "Documentos" window on real windows: what it shows of a view and a selection (the
// tabs' counts, the cells as the list views read them), and that every action reaches the
// controller's request with the list and the view's row; what the controller decides is tested
// in its own tests. Also the tray icon's notices.
#include "app/win32/DocumentsWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/WindowLayout.h"
#include "app/win32/TrayIcon.h"
#include "platform/WideText_win32.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/win32/Win32TestSupport.h"

namespace velarix {
namespace {

using namespace std::chrono_literals;
using testing::FakeDialogs;
using testing::PumpFor;
using testing::PumpUntil;

// Short names for the three lists. The tests rely on their integer values being 0, 1 and 2: they
// index view.lists, TCM_SETCURSEL takes them as tab indexes, and they appear in expected lines
// such as "folder 0 2".
constexpr DocumentList kWaiting = DocumentList::kWaiting;
constexpr DocumentList kMalformed = DocumentList::kMalformed;
constexpr DocumentList kDelivered = DocumentList::kDelivered;

// Each request as a line: what, then the list and the row where there are.
class RecordingRequests : public DocumentsRequests {
 public:
  // Each override appends one line to calls, so a test compares the whole ordered sequence of
  // requests at once, including the case where nothing at all was asked.
  void OpenDocuments() override { calls.push_back("open"); }
  void SearchDocuments(const std::string& text) override { calls.push_back("search " + text); }
  void OpenContainingFolder(DocumentList list, std::size_t row) override {
    calls.push_back(Line("folder", list, row));
  }
  void CopyDocumentPath(DocumentList list, std::size_t row) override {
    calls.push_back(Line("path", list, row));
  }
  // The request carries only a delivered row, so the line is built with kDelivered to read like
  // the others: a resend of view row 1 is recorded as "resend 2 1".
  void ResendDocument(std::size_t delivered_row) override {
    calls.push_back(Line("resend", kDelivered, delivered_row));
  }
  // Whole-list requests record just the list's number, for example "copy list 1" for the malformed
  // list, since no row is involved.
  void CopyList(DocumentList list) override {
    calls.push_back("copy list " + std::to_string(static_cast<int>(list)));
  }
  void SaveListAsCsv(DocumentList list) override {
    calls.push_back("save csv " + std::to_string(static_cast<int>(list)));
  }
  void TestPortal() override { calls.push_back("test portal"); }

  // Builds "what list row" with the list as its integer, so Line("folder", kWaiting, 2) gives
  // "folder 0 2".
  static std::string Line(const char* what, DocumentList list, std::size_t row) {
    return std::string(what) + " " + std::to_string(static_cast<int>(list)) + " " +
           std::to_string(row);
  }

  // Kept in the order received; tests clear it between cases so each case sees only its own
  // requests.
  std::vector<std::string> calls;
};

// Two fixed keys so delivered rows can be told apart by key: even rows get kKey1 and odd rows get
// kKey2.
const char kKey1[] = "35240512345678000190550010000001231000001234";
const char kKey2[] = "35240512345678000190550010000001241000001240";

// The path joins a fixed root, the folder and the name. Rows with different folder or name
// therefore get different paths, which the rows-menu test relies on to find a row again after the
// view changes.
DocumentRow Row(const std::string& folder, const std::string& name) {
  DocumentRow row;
  row.folder = folder;
  row.name = name;
  row.path = "C:\\Notas\\" + folder + "\\" + name;
  return row;
}

// Rows of each kind, each telling itself apart from the others.
DocumentsView SampleView() {
  // The summary's three lines are checked later joined by CRLF in the summary control.
  DocumentsView view;
  view.summary.lines = {"Última entrega: 13/12/2026 14:32 — NFe123.xml", "Enviados hoje: 3",
                        "Aguardando: 3 · Inválidos: 2"};
  // Every waiting field varies with i, so a cell shows which row it came from. Row 1 reads
  // "aguardando1.xml" with 11 tries and a last try ending "14:31".
  auto& waiting = view.lists[0];
  for (int i = 0; i < 3; ++i) {
    DocumentRow row = Row("NF-e", "aguardando" + std::to_string(i) + ".xml");
    row.reason = "resposta não aceita: 500, erro interno " + std::to_string(i);
    row.since = "13/12/2026 10:0" + std::to_string(i);
    row.tries = 10 + i;
    row.last_try = "13/12/2026 14:3" + std::to_string(i);
    waiting.push_back(row);
  }
  // Malformed rows fill only reason and since, matching the four columns their list has.
  auto& malformed = view.lists[1];
  for (int i = 0; i < 2; ++i) {
    DocumentRow row = Row("CT-e", "invalido" + std::to_string(i) + ".xml");
    row.reason = "linha 12, coluna " + std::to_string(i) + ": Opening and ending tag mismatch";
    row.since = "12/12/2026 09:1" + std::to_string(i);
    malformed.push_back(row);
  }
  // Delivered rows alternate keys by i % 2, and only row 3 gets a reason, which is the text the
  // "Observação" column is checked against.
  auto& delivered = view.lists[2];
  for (int i = 0; i < 4; ++i) {
    DocumentRow row = Row("NF-e Entrada", "NFe" + std::string(i % 2 ? kKey2 : kKey1) + "-" +
                                              std::to_string(i) + ".xml");
    row.endpoint = "api/docs/nfe/upload";
    row.access_key = i % 2 ? kKey2 : kKey1;
    row.since = "11/12/2026 08:0" + std::to_string(i);
    if (i == 3) row.reason = "reenvio pedido em 13/12/2026 14:40";
    delivered.push_back(row);
  }
  return view;
}

// Names every row of every list in view order. For SampleView this is {0,1,2}, {0,1} and
// {0,1,2,3}, the full view the fixture starts from.
DocumentSelection All(const DocumentsView& view) {
  DocumentSelection selection;
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    for (std::size_t r = 0; r < view.lists[l].size(); ++r) selection.rows[l].push_back(r);
  }
  return selection;
}

// Reads at most 1023 characters plus the terminator, which is enough for the captions and summary
// checked here.
std::wstring Text(HWND control) {
  wchar_t text[1024] = {};
  GetWindowTextW(control, text, 1024);
  return text;
}

// On an owner-data list, LVM_GETITEMTEXTW makes the list view ask its parent for the cell. This
// reads what the window supplies for that item and column, not text stored in the control.
std::string Cell(HWND list, int item, int column) {
  wchar_t text[512] = {};
  LVITEMW cell{};
  cell.iSubItem = column;
  cell.pszText = text;
  cell.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&cell));
  return WideToUtf8(text);
}

int ItemCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

// Asks for column after column until LVM_GETCOLUMNW fails past the last one, so the result has one
// entry per column in order.
std::vector<std::string> Headers(HWND list) {
  std::vector<std::string> headers;
  for (int c = 0;; ++c) {
    wchar_t text[128] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = text;
    column.cchTextMax = 128;
    if (!SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(c),
                      reinterpret_cast<LPARAM>(&column))) {
      return headers;
    }
    headers.push_back(WideToUtf8(text));
  }
}

// Reads the caption of one tab, which is where each list's count is shown.
std::string TabCaption(HWND tabs, int tab) {
  wchar_t caption[128] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = caption;
  item.cchTextMax = 128;
  SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(tab), reinterpret_cast<LPARAM>(&item));
  return WideToUtf8(caption);
}

// Reads every item by position. A separator has no text and comes back as "", as the delivered
// menu's expected list shows.
std::vector<std::string> MenuItems(HMENU menu) {
  std::vector<std::string> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t caption[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), caption, 128, MF_BYPOSITION);
    items.push_back(WideToUtf8(caption));
  }
  return items;
}

// Sets both the selected and the focused state on the item, so the window finds this item
// whichever of the two it reads.
void Select(HWND list, int item) {
  LVITEMW state{};
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&state));
}

// The middle of item's first cell, in the list's client coordinates.
POINT ItemPoint(HWND list, int item) {
  RECT rect{};
  rect.left = LVIR_LABEL;
  SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&rect));
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// Sends the BN_CLICKED notification a click would send to the parent, using the button's control
// ID. This reaches the window even when the button is disabled, so the portal test checks that the
// window itself refuses a second start.
void Click(HWND button) {
  SendMessageW(GetParent(button), WM_COMMAND,
               MAKEWPARAM(GetWindowLongPtrW(button, GWLP_ID), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

// Treats the RECT as two POINTs (its corners) and maps both from screen coordinates into the
// parent's client coordinates.
RECT PlaceOf(HWND control) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

class Win32DocumentsWindowTest : public ::testing::Test {
 protected:
  // Every test starts with the sample view shown in full while the window is still hidden. view_
  // is declared before window_, so it is already built when this body runs.
  Win32DocumentsWindowTest() { window_.ShowView(view_, All(view_)); }

  // TCM_SETCURSEL changes the tab without notifying anyone. The TCN_SELCHANGE that a user's click
  // would produce is therefore sent by hand, so the window switches which list it shows.
  void ChooseTab(DocumentList list) {
    SendMessageW(window_.Tabs(), TCM_SETCURSEL, static_cast<WPARAM>(list), 0);
    // The NMHDR fields are hwndFrom, idFrom and code; the window identifies the sender by kTabsId.
    NMHDR change{window_.Tabs(), Win32DocumentsWindow::kTabsId, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(window_.Window(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&change));
  }

  // Members are built in declaration order and destroyed in reverse. dialogs_ exists before
  // scoped_dialogs_ takes its address, requests_ exists before window_ keeps a reference to it,
  // and window_ goes first at teardown.
  FakeDialogs dialogs_;
  ScopedDialogs scoped_dialogs_{&dialogs_};
  RecordingRequests requests_;
  DocumentsView view_ = SampleView();
  Win32DocumentsWindow window_{requests_};
};

TEST_F(Win32DocumentsWindowTest, ShowsTheSummaryTheCountsInTheTabsAndTheCellsOfEachList) {
  EXPECT_EQ(WideToUtf8(Text(window_.Window())), "Velarix — Documentos");
  EXPECT_FALSE(IsWindowVisible(window_.Window())) << "built hidden";
  // The summary's lines are expected joined by CRLF, the line end a multi-line edit control shows
  // as a break.
  EXPECT_EQ(WideToUtf8(Text(window_.Summary())),
            "Última entrega: 13/12/2026 14:32 — NFe123.xml\r\nEnviados hoje: 3\r\n"
            "Aguardando: 3 · Inválidos: 2");
  // Each tab caption is the list's name followed by its row count in parentheses.
  ASSERT_EQ(SendMessageW(window_.Tabs(), TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(TabCaption(window_.Tabs(), 0), "Aguardando (3)");
  EXPECT_EQ(TabCaption(window_.Tabs(), 1), "Inválidos (2)");
  EXPECT_EQ(TabCaption(window_.Tabs(), 2), "Enviados (4)");

  // One case per list: its headers, row count, the item read and that item's expected cells in
  // column order. Delivered puts "Quando" (the row's since) first and uses item 3, the only row
  // with a reason.
  const struct {
    DocumentList list;
    std::vector<std::string> headers;
    int items;
    int item;
    std::vector<std::string> cells;
  } cases[] = {
      {kWaiting,
       {"Pasta", "Arquivo", "Motivo", "Desde", "Tentativas", "Última tentativa"},
       3,
       1,
       {"NF-e", "aguardando1.xml", "resposta não aceita: 500, erro interno 1", "13/12/2026 10:01",
        "11", "13/12/2026 14:31"}},
      {kMalformed,
       {"Pasta", "Arquivo", "Motivo", "Desde"},
       2,
       0,
       {"CT-e", "invalido0.xml", "linha 12, coluna 0: Opening and ending tag mismatch",
        "12/12/2026 09:10"}},
      {kDelivered,
       {"Quando", "Pasta", "Arquivo", "Destino", "Chave de acesso", "Observação"},
       4,
       3,
       {"11/12/2026 08:03", "NF-e Entrada", std::string("NFe") + kKey2 + "-3.xml",
        "api/docs/nfe/upload", kKey2, "reenvio pedido em 13/12/2026 14:40"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.list));
    HWND list = window_.ListView(c.list);
    // The style bit proves the list is virtual, so the cells read below come from the window on
    // demand.
    EXPECT_TRUE(GetWindowLongPtrW(list, GWL_STYLE) & LVS_OWNERDATA) << "a virtual list";
    EXPECT_EQ(Headers(list), c.headers);
    EXPECT_EQ(ItemCount(list), c.items);
    for (std::size_t column = 0; column < c.cells.size(); ++column) {
      EXPECT_EQ(Cell(list, c.item, static_cast<int>(column)), c.cells[column]) << column;
    }
    // Reading an item equal to the count, one past the last, must give empty text rather than
    // another row's cells.
    EXPECT_EQ(Cell(list, c.items, 0), "") << "past the last row";
  }
  // The first tab is the one shown.
  EXPECT_EQ(window_.ShownList(), kWaiting);
  // The style bit is read instead of calling IsWindowVisible, because the top window is hidden and
  // IsWindowVisible would report every list as hidden.
  EXPECT_TRUE(GetWindowLongPtrW(window_.ListView(kWaiting), GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(GetWindowLongPtrW(window_.ListView(kDelivered), GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(Text(window_.CopyListButton()), L"Copiar lista");
  EXPECT_EQ(WideToUtf8(Text(window_.SaveCsvButton())), "Salvar CSV…");
}

// A selection shows the view's rows it names, in its order, and the tabs count them; the row an
// action names is the view's, not the row's place in the list.
TEST_F(Win32DocumentsWindowTest, ANewSelectionFiltersTheRowsAndActionsNameTheViewsRow) {
  // The waiting list keeps only row 2, malformed keeps none (so its tab reads 0), and delivered
  // lists row 3 before row 1 to show that the selection's order, not the view's order, is kept.
  DocumentSelection selection;
  selection.rows[0] = {2};
  selection.rows[2] = {3, 1};
  window_.ShowView(view_, selection);
  EXPECT_EQ(TabCaption(window_.Tabs(), 0), "Aguardando (1)");
  EXPECT_EQ(TabCaption(window_.Tabs(), 1), "Inválidos (0)");
  EXPECT_EQ(TabCaption(window_.Tabs(), 2), "Enviados (2)");
  EXPECT_EQ(ItemCount(window_.ListView(kWaiting)), 1);
  EXPECT_EQ(Cell(window_.ListView(kWaiting), 0, 1), "aguardando2.xml");
  EXPECT_EQ(ItemCount(window_.ListView(kMalformed)), 0);
  EXPECT_EQ(Cell(window_.ListView(kDelivered), 0, 2), std::string("NFe") + kKey2 + "-3.xml");
  EXPECT_EQ(Cell(window_.ListView(kDelivered), 1, 2), std::string("NFe") + kKey2 + "-1.xml");

  ChooseTab(kDelivered);
  // List item 1 holds view row 1 because the selection is {3, 1}, so Resend must report "resend 2
  // 1".
  Select(window_.ListView(kDelivered), 1);
  SendMessageW(window_.Window(), WM_COMMAND, Win32DocumentsWindow::kResendItem, 0);
  EXPECT_EQ(requests_.calls, std::vector<std::string>{"resend 2 1"});

  // An empty search gives every row back; the row selected stood elsewhere, so no row is.
  window_.ShowView(view_, All(view_));
  EXPECT_EQ(TabCaption(window_.Tabs(), 2), "Enviados (4)");
  EXPECT_EQ(SendMessageW(window_.ListView(kDelivered), LVM_GETSELECTEDCOUNT, 0, 0), 0);
  // With -1 and LVNI_FOCUSED, LVM_GETNEXTITEM returns -1 when no item has focus, so neither
  // selection nor focus survives the new selection.
  EXPECT_EQ(SendMessageW(window_.ListView(kDelivered), LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                         LVNI_FOCUSED),
            -1);
  // Back in view order, item 0 is row 0 again, the kKey1 file with suffix 0.
  EXPECT_EQ(Cell(window_.ListView(kDelivered), 0, 2), std::string("NFe") + kKey1 + "-0.xml");
}

TEST_F(Win32DocumentsWindowTest, TypingInTheSearchBoxAsksForEachTextAndTheTextStays) {
  window_.ShowInFront();
  // The text includes a character outside ASCII, so each request text is checked after conversion
  // to UTF-8.
  for (wchar_t typed : std::wstring(L"NFç")) {
    SendMessageW(window_.SearchBox(), WM_CHAR, typed, 0);
  }
  // A backspace sent as WM_CHAR removes the last character, and the shorter text is asked for as a
  // new search.
  SendMessageW(window_.SearchBox(), WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(requests_.calls,
            (std::vector<std::string>{"search N", "search NF", "search NFç", "search NF"}));
  // Showing a view must neither rewrite the box's text nor trigger another search.
  window_.ShowView(view_, All(view_));
  EXPECT_EQ(Text(window_.SearchBox()), L"NF");
  EXPECT_EQ(requests_.calls.size(), 4u) << "showing a view asks for nothing";
}

// Every way to act on a row, on a list whose selection puts the rows elsewhere than in the view.
TEST_F(Win32DocumentsWindowTest, EachRowActionReachesItsRequestWithTheListAndTheViewsRow) {
  window_.ShowInFront();
  DocumentSelection selection;
  selection.rows[0] = {2, 0};
  selection.rows[1] = {1, 0};
  selection.rows[2] = {3, 2, 1};
  window_.ShowView(view_, selection);
  // Builds an action that sends the command ID as WM_COMMAND with no control handle, in the same
  // form as a choice from the rows' menu.
  const auto menu_item = [this](int id) {
    return [this, id] { SendMessageW(window_.Window(), WM_COMMAND, static_cast<WPARAM>(id), 0); };
  };
  // Double-clicks the middle of the selected item's label, in the list's client coordinates.
  const auto double_click = [this] {
    HWND list = window_.ListView(window_.ShownList());
    const int item = static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    const POINT at = ItemPoint(list, item);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
  };
  const auto enter = [this] {
    SendMessageW(window_.ListView(window_.ShownList()), WM_KEYDOWN, VK_RETURN, 0);
  };
  // WM_KEYDOWN carries no modifier state, so Ctrl is written into this thread's keyboard state for
  // the message. It is then cleared so later steps do not see Ctrl held.
  const auto control_c = [this] {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(window_.ListView(window_.ShownList()), WM_KEYDOWN, 'C', 0);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
  };
  const struct {
    const char* action;
    DocumentList list;
    int item;
    std::function<void()> act;
    std::vector<std::string> calls;
  } cases[] = {
      {"Abrir pasta",
       kWaiting,
       0,
       menu_item(Win32DocumentsWindow::kOpenFolderItem),
       {"folder 0 2"}},
      {"Copiar caminho",
       kMalformed,
       1,
       menu_item(Win32DocumentsWindow::kCopyPathItem),
       {"path 1 0"}},
      {"Reenviar…", kDelivered, 1, menu_item(Win32DocumentsWindow::kResendItem), {"resend 2 2"}},
      {"Reenviar… on a list that has none",
       kWaiting,
       0,
       menu_item(Win32DocumentsWindow::kResendItem),
       {}},
      {"double click", kDelivered, 2, double_click, {"folder 2 1"}},
      {"Enter", kMalformed, 0, enter, {"folder 1 1"}},
      {"Ctrl+C", kWaiting, 1, control_c, {"path 0 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    requests_.calls.clear();
    ChooseTab(c.list);
    Select(window_.ListView(c.list), c.item);
    c.act();
    EXPECT_EQ(requests_.calls, c.calls);
  }
  // With no row selected there is no row to act on.
  window_.ShowView(view_, selection);
  requests_.calls.clear();
  menu_item(Win32DocumentsWindow::kOpenFolderItem)();
  EXPECT_TRUE(requests_.calls.empty());
  // Having no row must be silent: no request and no error dialog.
  EXPECT_TRUE(dialogs_.errors.empty());

  // Waiting and malformed share a two-item menu. The delivered menu adds a separator and Resend.
  EXPECT_EQ(MenuItems(window_.RowMenu(kWaiting)),
            (std::vector<std::string>{"Abrir pasta", "Copiar caminho"}));
  EXPECT_EQ(MenuItems(window_.RowMenu(kMalformed)), MenuItems(window_.RowMenu(kWaiting)));
  EXPECT_EQ(MenuItems(window_.RowMenu(kDelivered)),
            (std::vector<std::string>{"Abrir pasta", "Copiar caminho", "", "Reenviar…"}));
}

// A helper window that shows another view when it gets a posted message, as the end of a run
// does while the rows' menu is open.
class ViewChanger {
 public:
  // The window is message-only (HWND_MESSAGE), so it is never shown. A second registration of the
  // class in the same process fails, and the class already registered serves for the new window.
  explicit ViewChanger(std::function<void()> change) : change_(std::move(change)) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Velarix.TestViewChanger";
    RegisterClassExW(&window_class);
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, window_class.hInstance, nullptr);
    // The pointer is stored only after creation. Messages arriving before that find nullptr and go
    // to DefWindowProcW, which is why the procedure checks for null.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~ViewChanger() { DestroyWindow(window_); }
  ViewChanger(const ViewChanger&) = delete;
  ViewChanger& operator=(const ViewChanger&) = delete;

  // Posted rather than sent, so the change waits in the queue until some message loop, such as the
  // open menu's, takes it.
  void PostChange() { PostMessageW(window_, WM_APP, 0, 0); }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<ViewChanger*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == WM_APP) {
      self->change_();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  std::function<void()> change_;
  HWND window_ = nullptr;
};

// The rows' menu opened with the mouse or the keyboard: its choice names the row it was opened
// on, found again by its path when a run brought another view while it was open, and nothing
// when that row is gone.
TEST_F(Win32DocumentsWindowTest, TheRowsMenuActsOnItsRowEvenIfTheViewChangedMeanwhile) {
  window_.ShowInFront();
  // The window must actually be visible before a menu is opened over its list.
  ASSERT_TRUE(PumpUntil([this] { return IsWindowVisible(window_.Window()) != FALSE; }));
  ChooseTab(kDelivered);
  HWND list = window_.ListView(kDelivered);
  // The same rows, the first one gone and the others one place up; then all gone.
  DocumentsView moved = view_;
  // Removing row 0 moves old row 2 to row 1, so an action on the same file must report "path 2 1".
  moved.lists[2].erase(moved.lists[2].begin());
  // With no rows at all, the file the menu was opened on cannot be found, and no request may be
  // made.
  const DocumentsView emptied;
  const DocumentsView* next = nullptr;
  // next is captured by reference, so each case decides which view the changer shows.
  ViewChanger changer([this, &next] { window_.ShowView(*next, All(*next)); });

  const struct {
    const char* what;
    const DocumentsView* next;  // shown while the menu is open; none: the view stays
    bool from_keyboard;
    std::vector<WPARAM> keys;  // pressed in the menu
    std::vector<std::string> calls;
  } cases[] = {
      {"Abrir pasta, with the mouse", nullptr, false, {VK_DOWN, VK_RETURN}, {"folder 2 2"}},
      {"Reenviar…, from the keyboard", nullptr, true, {VK_UP, VK_RETURN}, {"resend 2 2"}},
      {"Copiar caminho on a row that moved",
       &moved,
       false,
       {VK_DOWN, VK_DOWN, VK_RETURN},
       {"path 2 1"}},
      {"Copiar caminho on a row that is gone", &emptied, false, {VK_DOWN, VK_DOWN, VK_RETURN}, {}},
      {"Escape", nullptr, false, {VK_ESCAPE}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    window_.ShowView(view_, All(view_));
    requests_.calls.clear();
    // Item 2 is view row 2 in the full view, which is the row every case expects.
    Select(list, 2);
    next = c.next;
    // Queued now, handled by the menu's own loop once it is open.
    if (next != nullptr) changer.PostChange();
    // Posted before the menu opens, these keys wait in the thread's queue and are read by the
    // menu's loop. The SendMessageW below returns only after the menu is closed.
    for (WPARAM key : c.keys) PostMessageW(list, WM_KEYDOWN, key, 0);
    POINT at = ItemPoint(list, 2);
    ClientToScreen(list, &at);
    SendMessageW(window_.Window(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list),
                 c.from_keyboard ? -1 : MAKELPARAM(at.x, at.y));
    EXPECT_EQ(requests_.calls, c.calls);
  }
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(Win32DocumentsWindowTest, TheButtonsActOnTheListOfTheTabShown) {
  // Malformed comes first, so the first ChooseTab is a real change away from the initial waiting
  // tab.
  for (DocumentList list : {kMalformed, kDelivered, kWaiting}) {
    SCOPED_TRACE(static_cast<int>(list));
    requests_.calls.clear();
    ChooseTab(list);
    EXPECT_EQ(window_.ShownList(), list);
    // Exactly one list view carries WS_VISIBLE: the one for the tab just chosen.
    for (std::size_t l = 0; l < kDocumentListCount; ++l) {
      EXPECT_EQ((GetWindowLongPtrW(window_.ListView(static_cast<DocumentList>(l)), GWL_STYLE) &
                 WS_VISIBLE) != 0,
                static_cast<DocumentList>(l) == list);
    }
    Click(window_.CopyListButton());
    Click(window_.SaveCsvButton());
    const std::string n = std::to_string(static_cast<int>(list));
    EXPECT_EQ(requests_.calls, (std::vector<std::string>{"copy list " + n, "save csv " + n}));
  }
  // While a check runs its button cannot start another.
  requests_.calls.clear();
  // The first click starts the check. The second click happens while the check is shown as
  // running, and must add nothing to the recorded calls.
  Click(window_.PortalCheckButton());
  window_.ShowPortalCheckRunning(true);
  EXPECT_FALSE(IsWindowEnabled(window_.PortalCheckButton()));
  EXPECT_EQ(WideToUtf8(Text(window_.PortalCheckButton())), "Testando…");
  Click(window_.PortalCheckButton());
  window_.ShowPortalCheckRunning(false);
  EXPECT_TRUE(IsWindowEnabled(window_.PortalCheckButton()));
  EXPECT_EQ(WideToUtf8(Text(window_.PortalCheckButton())), "Testar conexão");
  EXPECT_EQ(requests_.calls, std::vector<std::string>{"test portal"});
}

TEST_F(Win32DocumentsWindowTest, ClosingOnlyHidesItAndLetsGoOfTheViewAndReopeningBringsItBack) {
  int closed = 0;
  // Counts calls to the closed callback, which both WM_CLOSE and Escape must trigger.
  window_.SetClosed([&closed] { ++closed; });
  HWND window = window_.Window();
  window_.ShowInFront();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetForegroundWindow(), window);
  // Opening puts the keyboard focus in the search box.
  EXPECT_EQ(GetFocus(), window_.SearchBox());
  // Centred on the desktop's work area, the first time.
  RECT first{};
  GetWindowRect(window, &first);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  EXPECT_NEAR((first.left + first.right) / 2, (monitor.rcWork.left + monitor.rcWork.right) / 2, 1);
  // At 96 dpi the window opens 1000 pixels wide.
  EXPECT_EQ(first.right - first.left, 1000);

  // Moves and resizes the window to a known place and size, so reopening can be checked against
  // left 20 and width 700.
  SetWindowPos(window, nullptr, 20, 30, 700, 500, SWP_NOZORDER);
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(window));
  // The handle is still valid, so closing only hides the window.
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(closed, 1);
  for (DocumentList list : {kWaiting, kMalformed, kDelivered}) {
    EXPECT_EQ(ItemCount(window_.ListView(list)), 0) << "nothing reads the view once closed";
  }

  // Escape closes it too; minimised, it comes back as it was.
  window_.ShowView(view_, All(view_));
  window_.ShowInFront();
  MSG escape{};
  escape.hwnd = window_.ListView(kWaiting);
  escape.message = WM_KEYDOWN;
  escape.wParam = VK_ESCAPE;
  // Escape reaches the window through PreTranslateMessage, as a message loop would pass it, and a
  // true result means the key was consumed.
  EXPECT_TRUE(window_.PreTranslateMessage(escape));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(closed, 2);
  window_.ShowView(view_, All(view_));
  window_.ShowInFront();
  // Minimising and then reopening must restore the window to its remembered place, not open it as
  // an icon.
  ShowWindow(window, SW_MINIMIZE);
  window_.ShowInFront();
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsIconic(window));
  RECT again{};
  GetWindowRect(window, &again);
  EXPECT_EQ(again.left, 20) << "where the user left it";
  EXPECT_EQ(again.right - again.left, 700);
  EXPECT_EQ(ItemCount(window_.ListView(kWaiting)), 3);
  EXPECT_TRUE(requests_.calls.empty());
}

TEST_F(Win32DocumentsWindowTest, TabCtrlTabAndCtrlFMoveAsInADialog) {
  window_.ShowInFront();
  ASSERT_TRUE(PumpUntil([this] { return GetFocus() == window_.SearchBox(); }));
  // Builds a WM_KEYDOWN for the focused control with the modifiers in the keyboard state and
  // passes it to PreTranslateMessage as the loop would. It then clears the modifiers and returns
  // whether the window consumed the key.
  const auto press = [this](WPARAM key, bool control, bool shift) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = control ? 0x80 : 0;
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    MSG message{};
    message.hwnd = GetFocus();
    message.message = WM_KEYDOWN;
    message.wParam = key;
    const bool handled = window_.PreTranslateMessage(message);
    keys[VK_CONTROL] = keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    return handled;
  };
  // The expected Tab order. Step 6 wraps: 6 % 6 is 0, back to the search box.
  const std::vector<HWND> order = {window_.SearchBox(),        window_.Tabs(),
                                   window_.ListView(kWaiting), window_.PortalCheckButton(),
                                   window_.CopyListButton(),   window_.SaveCsvButton()};
  for (std::size_t step = 1; step <= order.size(); ++step) {
    ASSERT_TRUE(press(VK_TAB, false, false));
    EXPECT_EQ(GetFocus(), order[step % order.size()]) << step;
  }
  // Shift+Tab from the search box goes back to the last control, the CSV button.
  ASSERT_TRUE(press(VK_TAB, false, true));
  EXPECT_EQ(GetFocus(), window_.SaveCsvButton());
  // Ctrl+Tab goes through the tabs, round again; Ctrl+Shift+Tab back.
  EXPECT_TRUE(press(VK_TAB, true, false));
  EXPECT_EQ(window_.ShownList(), kMalformed);
  EXPECT_TRUE(press(VK_TAB, true, false));
  EXPECT_TRUE(press(VK_TAB, true, false));
  EXPECT_EQ(window_.ShownList(), kWaiting);
  EXPECT_TRUE(press(VK_TAB, true, true));
  EXPECT_EQ(window_.ShownList(), kDelivered);
  // The tab control's own selection follows the list shown.
  EXPECT_EQ(SendMessageW(window_.Tabs(), TCM_GETCURSEL, 0, 0), 2);
  EXPECT_TRUE(press('F', true, false));
  EXPECT_EQ(GetFocus(), window_.SearchBox());
  EXPECT_FALSE(press('F', false, false)) << "a plain F is typed";
}

// Laid out for 96 dpi; the lists fill the tabs and grow with the window, the buttons keep to
// the bottom right; another dpi scales the font, the controls and the columns.
TEST_F(Win32DocumentsWindowTest, TheListGrowsWithTheWindowAndEverythingScalesWithTheDpi) {
  // The window starts at 96 dpi, the base all the sizes below are given for.
  ASSERT_EQ(window_.Dpi(), 96u);
  window_.ShowInFront();
  HWND window = window_.Window();
  const auto size_of = [](HWND control) {
    const RECT rect = PlaceOf(control);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
  };
  // Base sizes at 96 dpi: the copy button is 100 pixels wide and the CSV button 25 tall.
  EXPECT_EQ(size_of(window_.CopyListButton()).cx, 100);
  EXPECT_EQ(size_of(window_.SaveCsvButton()).cy, 25);
  EXPECT_EQ(SendMessageW(window_.ListView(kDelivered), LVM_GETCOLUMNWIDTH, 2, 0), 170);
  // An access key and a time show whole, whatever the font's digits are like.
  const auto fits = [](HWND view, int column, const wchar_t* text) {
    // A column fits when it is wider than the text measured in the list's font plus 10 pixels of
    // margin.
    return SendMessageW(view, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0) >
           SendMessageW(view, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text)) + 10;
  };
  EXPECT_TRUE(fits(window_.ListView(kDelivered), 4, Utf8ToWide(kKey1).c_str()));
  EXPECT_TRUE(fits(window_.ListView(kDelivered), 0, L"28/12/2026 08:08"));
  EXPECT_TRUE(fits(window_.ListView(kWaiting), 5, L"28/12/2026 08:08"));
  const SIZE list = size_of(window_.ListView(kWaiting));
  // Every list's columns fit side by side, beside the scroll bar, at the first size.
  for (DocumentList shown : {kWaiting, kMalformed, kDelivered}) {
    HWND view = window_.ListView(shown);
    int total = 0;
    for (int c = 0; c < static_cast<int>(Headers(view).size()); ++c) {
      total += static_cast<int>(SendMessageW(view, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
    }
    RECT inside{};
    GetClientRect(view, &inside);
    // The column widths, summed, leave room for a vertical scroll bar inside the list's client
    // area.
    EXPECT_LE(total, inside.right - GetSystemMetrics(SM_CXVSCROLL)) << static_cast<int>(shown);
  }
  RECT client{};
  GetClientRect(window, &client);
  // The CSV button sits 10 pixels from the client's right and bottom edges.
  EXPECT_EQ(PlaceOf(window_.SaveCsvButton()).right, client.right - 10);
  EXPECT_EQ(PlaceOf(window_.SaveCsvButton()).bottom, client.bottom - 10);
  // The summary's three lines stand above the search box.
  EXPECT_GT(PlaceOf(window_.SearchBox()).top, PlaceOf(window_.Summary()).bottom);
  EXPECT_GE(size_of(window_.Summary()).cy, 3 * 11);

  RECT outer{};
  GetWindowRect(window, &outer);
  // Wider by no more than the test's 1,024-pixel screen leaves.
  SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + 20, outer.bottom - outer.top + 80,
               SWP_NOMOVE | SWP_NOZORDER);
  const SIZE grown = size_of(window_.ListView(kWaiting));
  EXPECT_EQ(grown.cx, list.cx + 20);
  EXPECT_EQ(grown.cy, list.cy + 80);
  GetClientRect(window, &client);
  // The buttons stay anchored to the new bottom edge.
  EXPECT_EQ(PlaceOf(window_.SaveCsvButton()).bottom, client.bottom - 10);

  RECT suggested{100, 100, 100 + 1350, 100 + 870};
  // WM_DPICHANGED carries the new dpi in both words of wParam and the suggested window rectangle
  // in lParam.
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(window_.Dpi(), 144u);
  // Scaling by 144/96 turns the 100-pixel button into 150 and the 170-pixel column into 255.
  EXPECT_EQ(size_of(window_.CopyListButton()).cx, 150);
  EXPECT_EQ(SendMessageW(window_.ListView(kDelivered), LVM_GETCOLUMNWIDTH, 2, 0), 255);
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window_.ListView(kWaiting), WM_GETFONT, 0, 0)),
             sizeof(font), &font);
  EXPECT_STREQ(font.lfFaceName, L"Tahoma");
  // A negative lfHeight sizes the font by character height rather than cell height.
  EXPECT_EQ(font.lfHeight, -16);
}

TEST_F(Win32DocumentsWindowTest, CopiesUnicodeTextWithTheLineEndsWindowsProgramsRead) {
  window_.ShowInFront();
  // The input mixes bare \n with \r\n. The clipboard must end up with every line ending in \r\n,
  // and none doubled.
  window_.CopyToClipboard("Pasta\tArquivo\nNF-e\tnota ção.xml\r\nCT-e\tü\n");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  // The text is copied into the wstring before GlobalUnlock, because the locked pointer is valid
  // only until then.
  const std::wstring text = static_cast<const wchar_t*>(GlobalLock(data));
  GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(text, L"Pasta\tArquivo\r\nNF-e\tnota ção.xml\r\nCT-e\tü\r\n");
}

// The dialog is Windows' own; what is tried here is what the window asks of it and what it
// gives back: the suggested name, a typed path with ".csv" added, a cancel. (A suggested name
// Windows will not take makes its dialog fail, and the window asks again without it; Wine's
// dialog takes any name, so that is not seen here.)
struct SaveDialogScript {
  std::wstring shown_name;  // what the name box showed
  std::wstring typed;       // typed in its place, then OK; empty: Cancel
  bool found = false;
};
// A timer with no window gets no user data, so the script reaches the callback through this
// global, set only while a case runs.
SaveDialogScript* script = nullptr;

// Runs from the dialog's modal loop while AskSavePath is blocked. found makes the driver act once,
// and KillTimer stops further calls.
void CALLBACK DriveSaveDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dialog = FindWindowW(L"#32770", L"Salvar lista como CSV");
  // Until the dialog exists the callback simply returns and waits for the next tick.
  if (dialog == nullptr || script == nullptr || script->found) return;
  script->found = true;
  KillTimer(nullptr, timer);
  constexpr int kNameBox = 0x47c;  // cmb13, the "File name" box of the Explorer-style dialog
  wchar_t shown[512] = {};
  GetDlgItemTextW(dialog, kNameBox, shown, 512);
  script->shown_name = shown;
  if (script->typed.empty()) {
    // Posted so the dialog handles Cancel or OK from its own loop after this callback returns.
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    return;
  }
  SetDlgItemTextW(dialog, kNameBox, script->typed.c_str());
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

TEST_F(Win32DocumentsWindowTest, AskSavePathOffersTheNameAndGivesTheChosenPath) {
  testing::TempDir dir;
  window_.ShowInFront();
  const std::wstring folder = Utf8ToWide(dir.path());
  const struct {
    std::string suggested;
    std::wstring typed;
    std::wstring shown;
    // The typed name has no ".csv", but the expected path ends in "lista ção.csv". An empty typed
    // text means Cancel, which must give an empty path.
    std::string expected;
  } cases[] = {
      {"enviados.csv", folder + L"\\lista ção", L"enviados.csv", dir / "lista ção.csv"},
      {"aguardando.csv", L"", L"aguardando.csv", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    SaveDialogScript drive;
    drive.typed = c.typed;
    script = &drive;
    // With no window, the system picks the timer's ID, and any message loop on this thread can run
    // the callback every 100 ms, including the dialog's own loop.
    SetTimer(nullptr, 0, 100, &DriveSaveDialog);
    const std::string chosen = window_.AskSavePath(c.suggested);
    script = nullptr;
    EXPECT_TRUE(drive.found);
    EXPECT_EQ(drive.shown_name, c.shown);
    // The dialog may give the folder with either separator; the name is what counts.
    EXPECT_EQ(chosen.empty(), c.expected.empty());
    if (!c.expected.empty()) {
      // Only the part after the last separator is compared, since the folder may come back with
      // either kind of slash.
      EXPECT_EQ(chosen.substr(chosen.find_last_of("\\/") + 1),
                c.expected.substr(c.expected.find_last_of("\\/") + 1));
    }
  }
}

// 100,000 deliveries, as kept for 90 days: shown at once and filtered at once, whatever the
// number, since the list view asks only for the cells it draws. The figures are printed; the
// bound is loose, for a loaded machine.
TEST_F(Win32DocumentsWindowTest, AHundredThousandRowsShowAndFilterAtOnce) {
  DocumentsView big;
  big.summary.lines = {"Enviados hoje: 100000"};
  big.lists[2].reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    std::string number = std::to_string(i);
    // Pads the number to ten digits, so 42 becomes "0000000042" and every name is unique and the
    // same length.
    number.insert(0, 10 - number.size(), '0');
    DocumentRow row = Row("NF-e", "NFe" + std::string(kKey1).substr(0, 34) + number + ".xml");
    row.endpoint = "api/docs/nfenfce/upload";
    row.access_key = kKey1;
    row.since = "11/12/2026 08:00";
    big.lists[2].push_back(std::move(row));
  }
  const DocumentSelection all = All(big);
  DocumentSelection half;
  // Every second row, 50000 in all. List item k is view row 2k.
  for (std::size_t r = 0; r < 100000; r += 2) half.rows[2].push_back(r);

  // Delivered is made the shown tab first, so the forced redraw actually paints its cells inside
  // the timed steps.
  ChooseTab(kDelivered);
  window_.ShowInFront();
  const auto time = [](const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  HWND window = window_.Window();
  const double shown = time([&] {
    window_.ShowView(big, all);
    // RDW_UPDATENOW paints before returning, so the time includes the cells drawn, not just
    // storing the view.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  });
  const double filtered = time([&] {
    window_.ShowView(big, half);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  });
  std::cout << "[ figures  ] 100000 rows shown in " << shown << " ms; a selection of 50000 in "
            << filtered << " ms\n";
  EXPECT_EQ(ItemCount(window_.ListView(kDelivered)), 50000);
  EXPECT_EQ(TabCaption(window_.Tabs(), 2), "Enviados (50000)");
  // Item 49999 of the half selection is view row 2 × 49999 = 99998.
  EXPECT_EQ(Cell(window_.ListView(kDelivered), 49999, 2), big.lists[2][99998].name);
  EXPECT_LT(shown, 5000.0);
  EXPECT_LT(filtered, 5000.0);
}

// The room is counted in UTF-16 units. 64 'a's exceed 63, so 62 are kept and an ellipsis fills the
// last place.
TEST(NoticeTextTest, FitsTheBalloonsRoomAndSaysWhenItWasCut) {
  const struct {
    std::string text;
    std::size_t room;
    std::wstring expected;
  } cases[] = {
      {"NFe123.xml inválido", 63, L"NFe123.xml inválido"},
      {std::string(63, 'a'), 63, std::wstring(63, L'a')},
      {std::string(64, 'a'), 63, std::wstring(62, L'a') + L"…"},
      // A character beyond the basic plane goes whole or not at all.
      {std::string(61, 'a') + "\xF0\x9F\x98\x80" + "b", 63, std::wstring(61, L'a') + L"…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitNoticeText(c.text, c.room), c.expected) << c.text;
  }
}

// The balloon Wine's notification area shows: a tooltip of its own process, which tells its
// text (its title it keeps to itself). Wine shows it two seconds after it was asked for.
HWND FindBalloon() {
  // Carries the process to skip and the window found through EnumWindows' LPARAM, since the
  // callback can capture nothing.
  struct Search {
    DWORD own_process = GetCurrentProcessId();
    HWND found = nullptr;
  } search;
  EnumWindows(
      [](HWND window, LPARAM argument) -> BOOL {
        auto* search = reinterpret_cast<Search*>(argument);
        wchar_t class_name[64] = {};
        GetClassNameW(window, class_name, 64);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // A match is a visible tooltip of another process with the balloon style, because the
        // notification area draws the balloon, not this process.
        if (std::wstring(class_name) == TOOLTIPS_CLASSW && process != search->own_process &&
            IsWindowVisible(window) && (GetWindowLongPtrW(window, GWL_STYLE) & TTS_BALLOON)) {
          search->found = window;
          // Returning FALSE stops the enumeration at the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(TrayNoticeTest, ANoticeIsTheIconsBalloon) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"Velarix.TestTrayOwner";
  RegisterClassExW(&window_class);
  // A plain hidden window that owns the icon and would receive its WM_APP + 20 callbacks.
  HWND owner = CreateWindowExW(0, window_class.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10,
                               nullptr, nullptr, window_class.hInstance, nullptr);
  HICON icon_image = LoadIconW(nullptr, IDI_APPLICATION);
  {
    // The icon lives in this block, so it is removed while its owner still exists, before
    // DestroyWindow.
    TrayIcon icon(owner, WM_APP + 20, icon_image, icon_image);
    // Without the icon in the notification area the notice goes nowhere, and nothing fails.
    icon.ShowNotice("Velarix", "não mostrado");
    // Add failing means there is no notification area. The test is skipped rather than failed.
    if (!icon.Add()) GTEST_SKIP() << "no notification area on this desktop";
    icon.ShowNotice("Arquivo inválido", "NFe123.xml: linha 3, coluna 7: tag não fechada");
    HWND balloon = nullptr;
    // Eight seconds leaves room beyond the delay before the balloon appears.
    EXPECT_TRUE(PumpUntil([&balloon] { return (balloon = FindBalloon()) != nullptr; }, 8s));
    if (balloon != nullptr) {
      wchar_t text[256] = {};
      DWORD_PTR copied = 0;
      // The balloon belongs to another process, so its text is read with a timeout.
      // SMTO_ABORTIFHUNG and 2000 ms keep a hung owner from blocking the test.
      SendMessageTimeoutW(balloon, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text),
                          SMTO_ABORTIFHUNG, 2000, &copied);
      EXPECT_EQ(WideToUtf8(text), "NFe123.xml: linha 3, coluna 7: tag não fechada");
    }
  }
  DestroyWindow(owner);
}

}  // namespace
}  // namespace velarix
