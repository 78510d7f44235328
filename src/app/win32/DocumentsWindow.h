// The "Documentos" window in Win32: the summary, the search box, a tab per list and a virtual
// list view per tab, the rows' menu and the two buttons. It only shows the controller's view and
// hands every action to DocumentsRequests; what a list holds, what a search keeps and what an
// action does are the controller's.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/DocumentsView.h"
#include "app/win32/Win32.h"

namespace velarix {

class Win32DocumentsWindow : public DocumentsWindow {
 public:
  // Builds the window, hidden. Every user action goes to requests, through RunHandler. Throws
  // Error when the window cannot be made.
  explicit Win32DocumentsWindow(DocumentsRequests& requests);
  ~Win32DocumentsWindow() override;
  Win32DocumentsWindow(const Win32DocumentsWindow&) = delete;
  Win32DocumentsWindow& operator=(const Win32DocumentsWindow&) = delete;

  // DocumentsWindow. The list views read view's rows as they are drawn, never a copy: view must
  // stay as it is until the next ShowView or until the window is closed.
  void ShowView(const DocumentsView& view, const DocumentSelection& selection) override;
  // Where it was last, or centred on the desktop the first time.
  void ShowInFront() override;
  void CopyToClipboard(const std::string& text) override;
  std::string AskSavePath(const std::string& suggested_name) override;
  void ShowPortalCheckRunning(bool running) override;

  // What closing the window does besides hiding it; the window lets go of the view first, so
  // the controller may drop its lists then.
  void SetClosed(std::function<void()> closed) { closed_ = std::move(closed); }
  // Keyboard navigation as in a dialog (Tab, Escape closes). The message loop offers it every
  // message first; true when it was handled.
  bool PreTranslateMessage(MSG& message);

  HWND Window() const { return window_; }
  HWND Summary() const { return summary_; }
  HWND SearchBox() const { return search_; }
  HWND Tabs() const { return tabs_; }
  HWND ListView(DocumentList list) const { return lists_[Index(list)]; }
  HWND CopyListButton() const { return copy_list_; }
  HWND SaveCsvButton() const { return save_csv_; }
  HWND PortalCheckButton() const { return portal_check_; }
  // The list whose tab is shown.
  DocumentList ShownList() const { return shown_; }
  // A row's menu as it opens on list (Enviados adds "Reenviar…").
  HMENU RowMenu(DocumentList list) const {
    return list == DocumentList::kDelivered ? delivered_menu_ : row_menu_;
  }
  unsigned Dpi() const { return dpi_; }

  // Command identifiers of the buttons and of the rows' menu items, which act on the shown
  // list's selected row.
  static constexpr int kSearchId = 100;
  static constexpr int kTabsId = 101;
  static constexpr int kCopyListId = 102;
  static constexpr int kSaveCsvId = 103;
  static constexpr int kPortalCheckId = 104;
  static constexpr int kFirstListId = 110;
  static constexpr int kOpenFolderItem = 200;  // "Abrir pasta"
  static constexpr int kCopyPathItem = 201;    // "Copiar caminho"
  static constexpr int kResendItem = 202;      // "Reenviar…"

 private:
  // A row as the user pointed at it: its list, its index in the view's list, and its path, by
  // which it is found again if the view changed meanwhile (a run ended while its menu was open).
  struct RowTarget {
    DocumentList list;
    std::size_t row;
    std::string path;
  };

  static std::size_t Index(DocumentList list) { return static_cast<std::size_t>(list); }
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Notify(const NMHDR& header, LPARAM lparam);
  void Command(int id, int code);

  void Release();
  void CreateControls();
  void CreateMenus();
  void Layout();
  int Scaled(int pixels) const;
  // text's size in the window's font.
  SIZE TextSize(const std::wstring& text) const;
  void ShowList(DocumentList list);
  void UpdateTabCaptions();
  void Close();

  // The row shown at position item of list, as an index into the view's list; none past the
  // end.
  std::optional<std::size_t> ViewRow(DocumentList list, int item) const;
  std::optional<RowTarget> SelectedRow() const;
  // target's row in the view now, if it is still there.
  std::optional<std::size_t> Resolve(const RowTarget& target) const;
  void RowCommand(int id, const RowTarget& target);
  // The rows' menu at screen point where (or under the selected row, from the keyboard).
  void ShowRowMenu(HWND list, POINT where, bool from_keyboard);
  void FillCell(DocumentList list, NMLVDISPINFOW& info) const;

  DocumentsRequests& requests_;
  std::function<void()> closed_;
  HWND window_ = nullptr;
  HWND summary_ = nullptr;
  HWND search_label_ = nullptr;
  HWND search_ = nullptr;
  HWND tabs_ = nullptr;
  std::array<HWND, kDocumentListCount> lists_{};
  HWND copy_list_ = nullptr;
  HWND save_csv_ = nullptr;
  HWND portal_check_ = nullptr;
  HMENU row_menu_ = nullptr;
  HMENU delivered_menu_ = nullptr;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr;
  unsigned dpi_ = 96;
  bool placed_ = false;   // shown once already: it comes back where the user left it
  HWND focus_ = nullptr;  // the control that had the focus when the window was deactivated
  DocumentList shown_ = DocumentList::kWaiting;
  const DocumentsView* view_ = nullptr;
  DocumentSelection selection_;
};

}  // namespace velarix
