// The "Documentos" window's decisions, free of any toolkit: what each list holds after each run,
// the summary, the search, "Reenviar", copying and saving a list, the notices, the tooltip's
// deliveries, and the same facts for the command line. A shell shows what it is given
// (DocumentsWindow, Notifier) and forwards every request through RunHandler; everything here runs
// on the window thread.
//
// Lists after a run, from its report: a document not accepted is waiting (since its first failure,
// with its tries and its last reason); a malformed file is malformed (since it was first found);
// a document delivered or found malformed leaves the waiting list, one delivered or accepted
// leaves the malformed one. A row of WatchedFolders walked to its end keeps only what its walk met;
// a row left unset loses everything; a row whose walk ended early (an error, the program ending)
// keeps what it had. The deliveries come from the journal the run writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DocumentsView.h"
#include "app/TrayStatus.h"
#include "history/DocumentJournal.h"
#include "run/RunReport.h"

namespace velarix {

class MainThreadQueue;
class TThreadTransmissao;

// Documents waiting with nothing accepted for this long make a notice.
inline constexpr int64_t kStalledNoticeMs = 60LL * 60 * 1000;

// What is kept of the documents: the lists, the last run, and which notices stand.
struct DocumentsState {
  std::map<DocumentKey, JournalWaiting> waiting;
  std::map<DocumentKey, JournalMalformed> malformed;
  int64_t last_acceptance_ms = 0;  // the last delivery's time; 0: none known
  std::string last_delivered;      // its path
  // The last run: when it ended, and its counts; ended 0 before any.
  int64_t last_run_ms = 0;
  unsigned last_sent = 0, last_not_accepted = 0, last_invalid = 0, last_errors = 0;
  bool stalled_noticed = false;      // "waiting for an hour" was shown and stands
  bool certificate_noticed = false;  // "certificate refused" was shown and stands

  // The kept values, as the journal's state table holds them, and back.
  std::map<std::string, std::string> Values() const;
  void ReadValues(const std::map<std::string, std::string>& values);
};

// A notice to show: its title and text.
struct Notice {
  std::string title;
  std::string text;
  bool operator==(const Notice&) const = default;
};

// What one run changes: the state moves on, and these notices are due (none, while notices are
// turned off, though their standing is kept all the same). changes holds what to write.
struct RunOutcome {
  std::vector<Notice> notices;
  JournalChanges changes;
};
RunOutcome ApplyRun(DocumentsState& state, const RunReport& report, int64_t now_ms);

// The facts shown, formatted: times as "13/12/2026 14:32" in local time with the user's
// separators (Env::Current()).
std::string ShownTime(int64_t unix_ms);
// The view of state with deliveries (newest first), as the window and the command line show it.
// resends_pending: fingerprint and endpoint pairs whose "Reenviar" waits for the next run.
DocumentsView MakeDocumentsView(const DocumentsState& state,
                                std::vector<JournalDelivery> deliveries, int64_t now_ms,
                                std::size_t sent_today,
                                const std::vector<ResendRequest>& resends_pending = {});
// The rows of view that text keeps: any part of the file name, letter case aside (accents as
// typed), or a 44-digit access key (blanks and dots between its digits allowed); all rows when
// text is blank.
DocumentSelection SearchDocuments(const DocumentsView& view, const std::string& text);
// The rows of list that selection keeps, with a title line: tab-separated text for the
// clipboard, or CSV for a spreadsheet (UTF-8 with a byte-order mark, ";" between fields, CR LF
// line ends, so that a spreadsheet in Brazilian Portuguese opens it in columns).
std::string ListAsText(const DocumentsView& view, const DocumentSelection& selection,
                       DocumentList list);
std::string ListAsCsv(const DocumentsView& view, const DocumentSelection& selection,
                      DocumentList list);

class DocumentsController : public DocumentsRequests {
 public:
  // With journaled, the lists and the state are kept in kJournalFileName in the current
  // directory (the program); otherwise in memory only (tests whose runs stand in for real ones).
  // start_run starts a run at once unless one is in progress.
  DocumentsController(bool journaled, std::function<void()> start_run);
  ~DocumentsController() override;
  DocumentsController(const DocumentsController&) = delete;
  DocumentsController& operator=(const DocumentsController&) = delete;

  // Either may be nullptr (none yet, or gone); both must outlive their use here.
  void SetWindow(DocumentsWindow* window) { window_ = window; }
  void SetNotifier(Notifier* notifier) { notifier_ = notifier; }
  // The portal's part of the window: base_url is the address the runs use, queue where the
  // portal check reports its end. Until then the window shows no portal and TestPortal does
  // nothing.
  void UsePortal(MainThreadQueue* queue, std::string base_url);
  // A portal check is on its way: its thread waits for the window thread to show its result, so
  // an exit must not wait for it.
  bool PortalCheckRunning() const { return checking_; }

  // Before a run starts: what the run must know (the documents known, the resends asked for).
  void PrepareRun(TThreadTransmissao& worker);
  // After a run, in its completion handler: the lists move on and are kept, the notices due are
  // shown, and an open window shows the lists as they are now. now_ms: Unix time.
  void RunEnded(const RunReport& report, int64_t now_ms);
  // The deliveries the tooltip keeps between runs.
  TrayDeliveries Deliveries(int64_t now_ms);

  // DocumentsRequests.
  void OpenDocuments() override;
  void CloseDocuments() override;
  void SearchDocuments(const std::string& text) override;
  void OpenContainingFolder(DocumentList list, std::size_t row) override;
  void CopyDocumentPath(DocumentList list, std::size_t row) override;
  void ResendDocument(std::size_t delivered_row) override;
  void CopyList(DocumentList list) override;
  void SaveListAsCsv(DocumentList list) override;
  void TestPortal() override;

  const DocumentsState& State();
  // The view shown while the window is open (empty while it is closed).
  const DocumentsView& View() const { return view_; }
  const DocumentSelection& Selection() const { return selection_; }
  const std::vector<ResendRequest>& ResendsPending() const { return resends_; }

 private:
  // Reads what the journal keeps, the first time anything is asked.
  void Load();
  // Writes changes, or everything when the journal was started afresh; a failure is logged once.
  void Write(JournalChanges changes);
  // Builds the view and shows it: everything afresh, or with only_new_deliveries, the lists and
  // the summary afresh and the deliveries shown kept, the new ones put before them (a window
  // open over 100,000 deliveries does not read them all again after each run).
  void Refresh(bool only_new_deliveries = false);
  std::size_t SentToday(int64_t now_ms);
  const DocumentRow* Row(DocumentList list, std::size_t row) const;

  const bool journaled_;
  const std::function<void()> start_run_;
  std::unique_ptr<DocumentJournal> journal_;
  DocumentsState state_;
  bool loaded_ = false;
  std::vector<ResendRequest> resends_;  // asked for, not yet carried out by a run
  // Today's deliveries: counted from the journal once a day, and added to after each run.
  int64_t today_starts_ms_ = 0;
  std::size_t sent_today_ = 0;
  bool today_counted_ = false;

  MainThreadQueue* queue_ = nullptr;
  std::string base_url_;
  bool checking_ = false;

  DocumentsWindow* window_ = nullptr;
  Notifier* notifier_ = nullptr;
  bool open_ = false;
  std::string search_;
  DocumentsView view_;  // while open
  DocumentSelection selection_;
  // Beside view_'s "Enviados", row by row: the journal's id of each delivery, where a resend
  // finds what a row does not show (8 bytes a row, not its fingerprint's 40 and more).
  std::vector<int64_t> delivered_;
};

}  // namespace velarix
