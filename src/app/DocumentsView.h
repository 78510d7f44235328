// What the "Documentos" window shows and what it asks for, free of any toolkit: the controller
// makes a DocumentsView (the summary and the three lists) and answers the window's requests; a
// shell (Qt on Linux, Win32 on Windows) only shows the view and forwards the user's actions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velarix {

// The window's caption and its tray menu item.
inline constexpr char kDocumentsCaption[] = "Velarix — Documentos";
inline constexpr char kDocumentsMenuItem[] = "Documentos";
// The button that checks the way to the portal, and its caption while the check runs.
inline constexpr char kPortalCheckButton[] = "Testar conexão";
inline constexpr char kPortalCheckRunning[] = "Testando…";

// The three lists, in the order of the window's tabs.
enum class DocumentList : uint8_t {
  kWaiting,    // "Aguardando": valid documents the portal has not accepted yet
  kMalformed,  // "Inválidos": files that fail the XML check
  kDelivered,  // "Enviados": deliveries of the last 90 days at least, newest first
};
inline constexpr std::size_t kDocumentListCount = 3;

// One row of a list, every text UTF-8 and ready to show; times are also kept as numbers for
// sorting and for the command line's JSON.
struct DocumentRow {
  std::string folder;      // the watched folder's label, as its tab shows it ("NF-e", "CT-e", ...)
  std::string path;        // the file's full path
  std::string name;        // its file name
  std::string access_key;  // its 44-digit access key, or empty
  std::string endpoint;    // the endpoint path it goes to ("api/docs/nfenfce/upload")
  // Why it is in the list: for a waiting document the tooltip's words and, where there was an
  // answer, the portal's status and its msg or the first line of what it said, otherwise the
  // system's reason; for a malformed file the checker's reason ("linha 3, coluna 7: ...");
  // empty for a delivered one.
  std::string reason;
  int64_t since_ms = 0;  // waiting or malformed since; delivered: when (Unix time, ms)
  std::string since;     // the same, as the window shows it ("13/12/2026 14:32")
  int tries = 0;         // waiting: uploads tried
  int64_t last_try_ms = 0;
  std::string last_try;  // waiting: the last try, as shown
};

struct DocumentsSummary {
  int64_t last_delivery_ms = 0;  // 0: none yet
  std::string last_delivery;     // "13/12/2026 14:32 — NFe123.xml", or "nenhuma"
  std::size_t sent_today = 0;
  std::size_t waiting = 0;
  std::size_t malformed = 0;
  std::string last_run;  // "13/12/2026 14:32: 3 enviados, 1 não aceito, 0 inválidos, 0 erros"
  // The portal's address the agent uses (read when it started), the proxy the next run takes and
  // why, and, when the settings file names another address now, that one (it holds from the next
  // start); empty where not known.
  std::string portal;
  std::string proxy;
  std::string next_portal;
  // All of it as lines of text, as the window's top shows them.
  std::vector<std::string> lines;
};

struct DocumentsView {
  DocumentsSummary summary;
  std::vector<DocumentRow> lists[kDocumentListCount];
  const std::vector<DocumentRow>& List(DocumentList list) const {
    return lists[static_cast<std::size_t>(list)];
  }
};

// The rows of each list that a search keeps, as indexes into the view's lists, in list order.
struct DocumentSelection {
  std::vector<std::size_t> rows[kDocumentListCount];
};

// The "Documentos" window as the controller sees it. The shell owns the real window.
class DocumentsWindow {
 public:
  virtual ~DocumentsWindow() = default;
  // Shows view (replacing what was shown) with the rows of selection; the search text stays.
  virtual void ShowView(const DocumentsView& view, const DocumentSelection& selection) = 0;
  // Shows the window in its normal state, in front, and activates it.
  virtual void ShowInFront() = 0;
  // Puts text on the clipboard.
  virtual void CopyToClipboard(const std::string& text) = 0;
  // Asks where to save a file named suggested_name (the toolkit's own save dialog); empty when
  // the user cancels.
  virtual std::string AskSavePath(const std::string& suggested_name) = 0;
  // While the portal check runs, its button is disabled and says kPortalCheckRunning.
  virtual void ShowPortalCheckRunning(bool running) = 0;
};

// What the window asks of the controller; every call comes through RunHandler (Dialogs.h).
class DocumentsRequests {
 public:
  virtual ~DocumentsRequests() = default;
  // The window was opened (the tray menu's "Documentos", a click on a notice): it gets the view.
  virtual void OpenDocuments() = 0;
  // The window was closed (hidden): the lists it showed are dropped until it opens again.
  virtual void CloseDocuments() {}
  // The search field's text changed: the window gets the rows that match (any part of a file
  // name, letter case aside, or a 44-digit access key).
  virtual void SearchDocuments(const std::string& text) = 0;
  // A row's actions; list and row index the view last shown.
  virtual void OpenContainingFolder(DocumentList list, std::size_t row) = 0;
  virtual void CopyDocumentPath(DocumentList list, std::size_t row) = 0;
  // Only for a delivered row: after a Yes to the question naming the file and the endpoint, its
  // record for that endpoint goes and the next run (started at once when none runs) sends it
  // again.
  virtual void ResendDocument(std::size_t delivered_row) = 0;
  // The list shown in that tab, as its rows stand after the search: as text on the clipboard, or
  // saved as CSV where the user chooses.
  virtual void CopyList(DocumentList list) = 0;
  virtual void SaveListAsCsv(DocumentList list) = 0;
  // "Testar conexão": the way to the portal is checked off the window thread, never sending a
  // document, and each step's result is shown in a box once it ends. Nothing while one runs.
  virtual void TestPortal() = 0;
};

// The desktop's notifications (Linux: the tray's own message or the desktop's notification
// service; Windows: the notification area's balloon). A click on one goes to
// DocumentsRequests::OpenDocuments.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void ShowNotice(const std::string& title, const std::string& text) = 0;
};

}  // namespace velarix
