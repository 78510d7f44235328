/*
 * Keeps what the documents window shows: the documents waiting for the portal, the malformed ones
 * and the last run's counts, loaded once from the journal and written back after each run.
 * ApplyRun folds a worker's RunReport into that state and returns journal changes and once-only
 * notices. MakeDocumentsView turns the state and the journal's deliveries into display rows, which
 * SearchDocuments filters and ListAsText and ListAsCsv export. DocumentsController ties these
 * together: PrepareRun hands the known documents and pending resends to the worker, and RunEnded
 * applies the report. Refresh rebuilds the view while the window is open, and the portal test runs
 * on its own thread.
 */
#include "app/DocumentsController.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "app/Dialogs.h"
#include "config/Settings.h"
#include "config/WatchedFolders.h"
#include "log/Log.h"
#include "platform/Desktop.h"
#include "platform/Error.h"
#include "platform/Memory.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "run/ThreadTransmissao.h"
#include "run/XmlCheck.h"
#include "upload/PortalCheck.h"
#include "upload/PortalProxy.h"

namespace velarix {
namespace {

// Origin tag for the journal failures and log lines written from this file.
constexpr char kOrigin[] = "TFSettingsDialog.RunTerminated";

// Env's wall clock is in nanoseconds, so dividing by 1,000,000 gives Unix milliseconds, the unit
// of the *_ms values here.
int64_t NowMs() { return Env::Current()->WallClockNs() / 1000000; }

// "Testar conexão" off the window thread: the check blocks for as long as the network takes.
class PortalCheckThread : public Thread {
 public:
  // Holds its own copy of the URL, because the check runs after the caller may have changed
  // base_url_.
  PortalCheckThread(MainThreadQueue* queue, std::string base_url)
      : Thread(queue), base_url_(std::move(base_url)) {}
  const PortalCheckResult& Result() const { return result_; }

 protected:
  // Runs on the thread. result_ is written here and read only through Result() in the terminate
  // callback that TestPortal installs.
  void Execute() override { result_ = CheckPortal(base_url_, ReadProxyConfig()); }

 private:
  const std::string base_url_;
  PortalCheckResult result_;
};

// When the local day of now_ms began, as Unix time.
int64_t LocalDayStart(int64_t now_ms) {
  // Example: 14:30:05 local with now_ms ending in 250 gives into_day = ((14*60+30)*60+5)*1000 +
  // 250 = 52,205,250 ms, which is subtracted to reach local midnight.
  const LocalTime t = Env::Current()->LocalTimeAt(now_ms);
  // The ((x % 1000) + 1000) % 1000 form keeps the millisecond part in 0..999 when now_ms is
  // negative, where x % 1000 alone would be negative (-1 gives 999).
  const int64_t into_day = ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 +
                           ((now_ms % 1000) + 1000) % 1000;
  return now_ms - into_day;
}

std::string FolderLabel(int row) {
  // A row outside WatchedFolders, negative or past its end, gets an empty label instead of an
  // out-of-bounds index.
  return row >= 0 && static_cast<std::size_t>(row) < WatchedFolders.size()
             ? WatchedFolders[static_cast<std::size_t>(row)].tab
             : "";
}

std::string NameOf(const std::string& path) { return std::string(FileNamePart(path)); }

// The file at path lies in the folder a walk started from: the walk joins names to it.
bool InFolder(const std::string& path, const std::string& folder) {
  // The prefix is what the walk puts before each name. Requiring path to be strictly longer means
  // the folder itself never counts as lying inside it.
  const std::string prefix = JoinPath(folder, "");
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::string Counted(std::size_t n, const char* one, const char* many) {
  // Examples: Counted(1, "enviado", "enviados") gives "1 enviado"; a count of 0 takes the plural,
  // "0 enviados".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string LastRunText(const DocumentsState& state) {
  // last_run_ms stays 0 until a run is applied, or until a stored last_run with five fields is
  // read back.
  if (state.last_run_ms == 0) return "nenhuma ainda";
  return ShownTime(state.last_run_ms) + ": " + Counted(state.last_sent, "enviado", "enviados") +
         ", " + Counted(state.last_not_accepted, "não aceito", "não aceitos") + ", " +
         Counted(state.last_invalid, "inválido", "inválidos") + ", " +
         Counted(state.last_errors, "erro", "erros");
}

// Letter case aside for ASCII and the Latin-1 letters (À to Þ, × aside), as UTF-8: what
// Portuguese names hold. Accents stay as typed.
std::string Folded(const std::string& text) {
  std::string folded = text;
  // Besides ASCII capitals, only a 0xC3 lead byte and the byte after it change: 0x89 becomes 0xA9.
  // ++i steps over that second byte so it is never examined as a lead byte itself. Every other
  // byte is left unchanged.
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto c = static_cast<unsigned char>(folded[i]);
    if (c >= 'A' && c <= 'Z') {
      folded[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < folded.size()) {
      const auto next = static_cast<unsigned char>(folded[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97)
        folded[i + 1] = static_cast<char>(next + 32);
      ++i;
    }
  }
  return folded;
}

// The 44 digits of text when it is an access key, written with blanks or dots between groups as
// a printed document shows it; empty otherwise.
std::string KeyDigits(const std::string& text) {
  // Any character other than a digit, blank, dot or tab rules the text out at once, so a name with
  // letters or dashes is never a key. Empty text gives 0 digits and fails the length test.
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != ' ' && c != '.' && c != '\t') {
      return {};
    }
  }
  return digits.size() == 44 ? digits : std::string();
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // All-blank text trims to empty, which SearchDocuments takes as "show every row".
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One export column: a header title plus a captureless lambda, which converts to the plain
// function pointer in value.
struct Column {
  const char* title;
  std::string (*value)(const DocumentRow&);
  bool key = false;  // digits a spreadsheet must keep as text
};

// The vector's order is the column order of both the text and the CSV export. In the delivered
// list, since holds the delivery time and reason holds the resend remark that MakeDocumentsView
// writes.
std::vector<Column> Columns(DocumentList list) {
  const Column folder{"Pasta", [](const DocumentRow& r) { return r.folder; }};
  const Column name{"Arquivo", [](const DocumentRow& r) { return r.name; }};
  const Column reason{"Motivo", [](const DocumentRow& r) { return r.reason; }};
  const Column since{"Desde", [](const DocumentRow& r) { return r.since; }};
  const Column key{"Chave de acesso", [](const DocumentRow& r) { return r.access_key; }, true};
  const Column endpoint{"Destino", [](const DocumentRow& r) { return r.endpoint; }};
  const Column path{"Caminho", [](const DocumentRow& r) { return r.path; }};
  switch (list) {
    case DocumentList::kWaiting:
      return {folder,
              name,
              reason,
              since,
              {"Tentativas", [](const DocumentRow& r) { return std::to_string(r.tries); }},
              {"Última tentativa", [](const DocumentRow& r) { return r.last_try; }},
              key,
              endpoint,
              path};
    case DocumentList::kMalformed:
      return {folder, name, reason, since, path};
    case DocumentList::kDelivered:
      return {{"Enviado em", [](const DocumentRow& r) { return r.since; }},
              folder,
              name,
              key,
              endpoint,
              path,
              {"Observação", [](const DocumentRow& r) { return r.reason; }}};
  }
  // Reached only for a value outside the enum. The export then has no columns: an empty header and
  // empty rows.
  return {};
}

// A value as one field of a line: no tab or line break inside it.
std::string OneLine(std::string value) {
  for (char& c : value) {
    // Each character is replaced by a blank instead of removed, so the length stays the same. A
    // tab would split the field in the text export, and a line break would split the row.
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

std::string CsvField(const std::string& value, bool key) {
  // A spreadsheet would show 44 digits as a rounded number; this keeps them as they are.
  if (key && !value.empty()) return "=\"" + value + "\"";
  std::string field = OneLine(value);
  // A field a spreadsheet would take for a formula is shown as text.
  if (!field.empty() &&
      (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@')) {
    // Example: "-5" becomes "'-5".
    field.insert(0, "'");
  }
  // Semicolon is the separator ListAsCsv writes. A field holding one, holding a quote, or starting
  // or ending with a blank is wrapped in quotes with each inner quote doubled: ab"c becomes
  // "ab""c".
  if (field.find_first_of(";\"") != std::string::npos || field.starts_with(' ') ||
      field.ends_with(' ')) {
    std::string quoted = "\"";
    for (char c : field) {
      quoted += c;
      if (c == '"') quoted += '"';
    }
    return quoted + "\"";
  }
  return field;
}

// Goes into the file name SaveListAsCsv suggests. The fallback word is only for a value outside
// the enum.
const char* ListFileWord(DocumentList list) {
  switch (list) {
    case DocumentList::kWaiting:
      return "aguardando";
    case DocumentList::kMalformed:
      return "invalidos";
    case DocumentList::kDelivered:
      return "enviados";
  }
  return "documentos";
}

}  // namespace

std::map<std::string, std::string> DocumentsState::Values() const {
  // last_run packs five numbers as ms;sent;not_accepted;invalid;errors, the order ReadValues
  // expects, for example "5000;3;0;1;0".
  return {
      {"last_acceptance_ms", std::to_string(last_acceptance_ms)},
      {"last_delivered", last_delivered},
      {"last_run", std::to_string(last_run_ms) + ";" + std::to_string(last_sent) + ";" +
                       std::to_string(last_not_accepted) + ";" + std::to_string(last_invalid) +
                       ";" + std::to_string(last_errors)},
      {"stalled_noticed", stalled_noticed ? "1" : "0"},
      {"certificate_noticed", certificate_noticed ? "1" : "0"},
  };
}

void DocumentsState::ReadValues(const std::map<std::string, std::string>& values) {
  // A missing key reads as empty, so it leaves 0, an empty path or false below.
  const auto get = [&values](const char* key) {
    auto it = values.find(key);
    return it != values.end() ? it->second : std::string();
  };
  // std::stoll throws on text with no leading number and on values out of range; both become 0.
  // Leading digits followed by other text still parse, so "12x" gives 12.
  const auto number = [](const std::string& text) -> int64_t {
    try {
      return text.empty() ? 0 : std::stoll(text);
    } catch (const std::exception&) {
      return 0;  // a value someone changed by hand is no reason to stop
    }
  };
  last_acceptance_ms = number(get("last_acceptance_ms"));
  last_delivered = get("last_delivered");
  const std::string run = get("last_run");
  std::vector<int64_t> fields;
  // The <= bound also counts the field after a trailing ';'. Empty text yields one field, and
  // "5000;3;0;1;0" yields five.
  for (std::size_t start = 0; start <= run.size();) {
    std::size_t end = run.find(';', start);
    if (end == std::string::npos) end = run.size();
    fields.push_back(number(run.substr(start, end - start)));
    start = end + 1;
  }
  // Any other field count leaves the last_run_* values as they were.
  if (fields.size() == 5) {
    last_run_ms = fields[0];
    last_sent = static_cast<unsigned>(fields[1]);
    last_not_accepted = static_cast<unsigned>(fields[2]);
    last_invalid = static_cast<unsigned>(fields[3]);
    last_errors = static_cast<unsigned>(fields[4]);
  }
  stalled_noticed = get("stalled_noticed") == "1";
  certificate_noticed = get("certificate_noticed") == "1";
}

// Works in passes: events for each document, then pruning for each walked row, then the entries
// met this run are copied into the changes, and then the counters and notices are updated. Entries
// leave state only through drop_waiting and drop_malformed, so each removal is also recorded as
// gone.
RunOutcome ApplyRun(DocumentsState& state, const RunReport& report, int64_t now_ms) {
  RunOutcome outcome;
  JournalChanges& changes = outcome.changes;
  // met_* hold the keys seen in each list during this run. new_malformed holds only those first
  // added this run, which feed the invalid-file notice.
  std::set<DocumentKey> met_waiting, met_malformed, new_malformed;
  bool certificate_refused = false;
  const auto drop_waiting = [&](const DocumentKey& key) {
    // A key is recorded as gone only when something was actually erased, so dropping it twice
    // records it once.
    if (state.waiting.erase(key) > 0) changes.waiting_gone.push_back(key);
  };
  const auto drop_malformed = [&](const DocumentKey& key) {
    if (state.malformed.erase(key) > 0) changes.malformed_gone.push_back(key);
  };
  for (const DocumentEvent& event : report.documents) {
    const DocumentKey key{event.row, event.path};
    switch (event.kind) {
      case DocumentEvent::Kind::kNotAccepted: {
        // try_emplace keeps an existing entry: since_ms stays at the first refusal while tries
        // keeps counting. A document refused in three runs has tries 3 and the since_ms of the
        // first.
        auto [it, added] = state.waiting.try_emplace(key);
        JournalWaiting& waiting = it->second;
        if (added) {
          waiting.row = event.row;
          waiting.path = event.path;
          waiting.since_ms = event.at_ms;
        }
        waiting.endpoint = event.endpoint;
        waiting.fingerprint = event.fingerprint;
        waiting.access_key = event.access_key;
        waiting.failure = static_cast<int>(event.failure);
        waiting.status = event.detail.status;
        waiting.detail = event.detail.text;
        waiting.reason = event.reason;
        ++waiting.tries;
        waiting.last_try_ms = event.at_ms;
        met_waiting.insert(key);
        certificate_refused =
            certificate_refused || event.failure == UploadFailure::kCertificateRefused;
        // A document sits in at most one list, so entering waiting removes it from malformed, and
        // the case below does the reverse.
        drop_malformed(key);
        break;
      }
      case DocumentEvent::Kind::kMalformed: {
        auto [it, added] = state.malformed.try_emplace(key);
        if (added) {
          it->second.row = event.row;
          it->second.path = event.path;
          it->second.since_ms = event.at_ms;
          new_malformed.insert(key);
        }
        it->second.reason = event.reason;
        met_malformed.insert(key);
        drop_waiting(key);
        break;
      }
      case DocumentEvent::Kind::kDelivered:
        drop_waiting(key);
        drop_malformed(key);
        // Also removed from the waiting keys met this run, so it is not written back as a waiting
        // change.
        met_waiting.erase(key);
        break;
    }
  }
  // What a whole walk did not meet is gone; an unset row has nothing; a row whose folder changed
  // has nothing of the old one.
  for (std::size_t row = 0; row < report.rows.size(); ++row) {
    const RowWalk& walk = report.rows[row];
    // Rows the run did not reach keep all their entries.
    if (!walk.reached) continue;
    const auto gone = [&](const DocumentKey& key, const std::set<DocumentKey>& met) {
      return key.first == static_cast<int>(row) &&
             (walk.path.empty() || (walk.complete && met.count(key) == 0) ||
              !InFolder(key.second, walk.path));
    };
    // Keys are collected first and erased afterwards, because erasing from the map inside the
    // range-for would invalidate its iterator.
    std::vector<DocumentKey> drop;
    for (const auto& [key, waiting] : state.waiting) {
      if (gone(key, met_waiting)) drop.push_back(key);
    }
    for (const DocumentKey& key : drop) drop_waiting(key);
    drop.clear();
    for (const auto& [key, malformed] : state.malformed) {
      if (gone(key, met_malformed)) drop.push_back(key);
    }
    for (const DocumentKey& key : drop) drop_malformed(key);
  }
  // Only entries met this run that are still present become changes. Entries this run did not
  // touch are not rewritten.
  for (const DocumentKey& key : met_waiting) {
    if (auto it = state.waiting.find(key); it != state.waiting.end()) {
      changes.waiting.push_back(it->second);
    }
  }
  for (const DocumentKey& key : met_malformed) {
    if (auto it = state.malformed.find(key); it != state.malformed.end()) {
      changes.malformed.push_back(it->second);
    }
  }

  if (report.sent > 0) {
    // The acceptance time moves only when something was sent. It uses the report's own delivery
    // time when it has one, otherwise now.
    state.last_acceptance_ms = report.last_delivered_ms > 0 ? report.last_delivered_ms : now_ms;
    state.last_delivered = report.last_delivered;
  }
  state.last_run_ms = report.ended_ms > 0 ? report.ended_ms : now_ms;
  state.last_sent = report.sent;
  state.last_not_accepted = report.not_accepted;
  state.last_invalid = report.invalid;
  state.last_errors = report.errors;

  // Notices: each once, for as long as what it tells stands.
  std::vector<DocumentKey> found;
  // A key added as malformed may have been pruned or delivered later in the same report, so only
  // those still present count.
  for (const DocumentKey& key : new_malformed) {
    if (state.malformed.count(key) > 0) found.push_back(key);
  }
  if (!found.empty()) {
    // found follows the set's order, so first is the lowest row and, within it, the lowest path.
    const JournalMalformed& first = state.malformed.at(found.front());
    if (found.size() == 1) {
      outcome.notices.push_back({"Arquivo XML inválido", NameOf(first.path) + ": " + first.reason});
    } else {
      outcome.notices.push_back({std::to_string(found.size()) + " arquivos XML inválidos",
                                 "Entre eles " + NameOf(first.path) + ": " + first.reason});
    }
  }
  // stalled_since is the later of the oldest waiting since_ms and the last acceptance. With the
  // oldest waiting since 0 and an acceptance at 1,200,000, the wait is counted from 1,200,000.
  if (!state.waiting.empty()) {
    int64_t oldest = INT64_MAX;
    const JournalWaiting* latest = nullptr;
    for (const auto& [key, waiting] : state.waiting) {
      oldest = std::min(oldest, waiting.since_ms);
      // The strict > keeps the first entry in map order when try times are equal.
      if (latest == nullptr || waiting.last_try_ms > latest->last_try_ms) latest = &waiting;
    }
    const int64_t stalled_since = std::max(oldest, state.last_acceptance_ms);
    if (!state.stalled_noticed && now_ms - stalled_since >= kStalledNoticeMs) {
      state.stalled_noticed = true;
      outcome.notices.push_back(
          {"Documentos aguardando o portal",
           Counted(state.waiting.size(), "documento aguarda", "documentos aguardam") +
               " há mais de uma hora, sem nenhum envio aceito desde " + ShownTime(stalled_since) +
               ". Último motivo: " + latest->reason + "."});
    }
  }
  // The stalled mark clears with a "resumed" notice when this run sent something, and silently
  // once nothing waits.
  if (state.stalled_noticed && report.sent > 0) {
    state.stalled_noticed = false;
    outcome.notices.push_back({"Envios retomados", "O portal voltou a aceitar documentos: " +
                                                       Counted(report.sent, "enviado", "enviados") +
                                                       " às " + ShownTime(now_ms) + "."});
  } else if (state.stalled_noticed && state.waiting.empty()) {
    state.stalled_noticed = false;
  }
  // The reason shown is from the last waiting entry in map order with that failure. The mark
  // clears once no waiting entry has it, so a later refusal notifies again.
  if (certificate_refused && !state.certificate_noticed) {
    state.certificate_noticed = true;
    std::string reason;
    for (const auto& [key, waiting] : state.waiting) {
      if (waiting.failure == static_cast<int>(UploadFailure::kCertificateRefused)) {
        reason = waiting.reason;
      }
    }
    outcome.notices.push_back({"Certificado do portal recusado",
                               reason + ". Os documentos aguardam até que o certificado do "
                                        "portal seja aceito."});
  } else if (state.certificate_noticed &&
             std::none_of(state.waiting.begin(), state.waiting.end(), [](const auto& entry) {
               return entry.second.failure == static_cast<int>(UploadFailure::kCertificateRefused);
             })) {
    state.certificate_noticed = false;
  }
  // changes.state always carries all five stored values, whether or not they changed.
  changes.state = state.Values();
  return outcome;
}

std::string ShownTime(int64_t unix_ms) {
  Env* env = Env::Current();
  const LocalTime t = env->LocalTimeAt(unix_ms);
  const char d = env->DateSeparator();
  const char h = env->TimeSeparator();
  char text[32];
  // Each % keeps a field within its printed width, so the 32-byte buffer is enough. Example: day
  // 5, month 3 and 14:07 with '/' and ':' give "05/03/" followed by the four-digit year, then "
  // 14:07".
  std::snprintf(text, sizeof text, "%02d%c%02d%c%04d %02d%c%02d", t.day % 100, d, t.month % 100, d,
                t.year % 10000, t.hour % 100, h, t.minute % 100);
  return text;
}

// deliveries.front() is taken as the most recent delivery.
DocumentsView MakeDocumentsView(const DocumentsState& state,
                                std::vector<JournalDelivery> deliveries, int64_t now_ms,
                                std::size_t sent_today,
                                const std::vector<ResendRequest>& resends_pending) {
  (void)now_ms;
  DocumentsView view;
  DocumentsSummary& summary = view.summary;
  summary.last_delivery_ms = state.last_acceptance_ms;
  std::string last_path = state.last_delivered;
  // It replaces the stored last delivery when at least as new; on equal times the journal's path
  // wins.
  if (!deliveries.empty() && deliveries.front().at_ms >= summary.last_delivery_ms) {
    summary.last_delivery_ms = deliveries.front().at_ms;
    last_path = deliveries.front().path;
  }
  summary.last_delivery = summary.last_delivery_ms == 0
                              ? "nenhuma"
                              : ShownTime(summary.last_delivery_ms) +
                                    (last_path.empty() ? "" : " — " + NameOf(last_path));
  summary.sent_today = sent_today;
  summary.waiting = state.waiting.size();
  summary.malformed = state.malformed.size();
  summary.last_run = LastRunText(state);
  summary.lines = {"Último envio: " + summary.last_delivery,
                   "Enviados hoje: " + std::to_string(summary.sent_today),
                   "Aguardando: " + std::to_string(summary.waiting),
                   "Inválidos: " + std::to_string(summary.malformed),
                   "Última execução: " + summary.last_run};

  std::vector<const JournalWaiting*> waiting;
  for (const auto& [key, entry] : state.waiting) waiting.push_back(&entry);
  // The sort is stable, so entries with equal since_ms keep map order: row, then path.
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const auto* a, const auto* b) { return a->since_ms < b->since_ms; });
  auto& waiting_rows = view.lists[static_cast<std::size_t>(DocumentList::kWaiting)];
  for (const JournalWaiting* w : waiting) {
    DocumentRow row;
    row.folder = FolderLabel(w->row);
    row.path = w->path;
    row.name = NameOf(w->path);
    row.access_key = w->access_key;
    row.endpoint = w->endpoint;
    row.reason = w->reason;
    row.since_ms = w->since_ms;
    row.since = ShownTime(w->since_ms);
    row.tries = w->tries;
    row.last_try_ms = w->last_try_ms;
    row.last_try = ShownTime(w->last_try_ms);
    waiting_rows.push_back(std::move(row));
  }
  std::vector<const JournalMalformed*> malformed;
  for (const auto& [key, entry] : state.malformed) malformed.push_back(&entry);
  std::stable_sort(malformed.begin(), malformed.end(),
                   [](const auto* a, const auto* b) { return a->since_ms < b->since_ms; });
  auto& malformed_rows = view.lists[static_cast<std::size_t>(DocumentList::kMalformed)];
  for (const JournalMalformed* m : malformed) {
    DocumentRow row;
    row.folder = FolderLabel(m->row);
    row.path = m->path;
    row.name = NameOf(m->path);
    // Malformed entries store no access key, so it is taken from the file name.
    row.access_key = AccessKeyInName(row.name);
    row.reason = m->reason;
    row.since_ms = m->since_ms;
    row.since = ShownTime(m->since_ms);
    malformed_rows.push_back(std::move(row));
  }
  auto& delivered_rows = view.lists[static_cast<std::size_t>(DocumentList::kDelivered)];
  delivered_rows.reserve(deliveries.size());
  for (JournalDelivery& d : deliveries) {
    DocumentRow row;
    row.folder = FolderLabel(d.row);
    // The name is taken before d.path is moved out, since the move leaves d.path unspecified.
    row.name = NameOf(d.path);
    row.path = std::move(d.path);
    row.access_key = std::move(d.access_key);
    row.endpoint = std::move(d.endpoint);
    row.since_ms = d.at_ms;
    row.since = ShownTime(d.at_ms);
    // A recorded resend shows its time. Otherwise a pending request is matched by fingerprint and
    // endpoint, not by path.
    if (d.resent_ms != 0) {
      row.reason = "reenvio pedido em " + ShownTime(d.resent_ms);
    } else if (std::any_of(resends_pending.begin(), resends_pending.end(),
                           [&](const ResendRequest& r) {
                             return r.fingerprint == d.fingerprint && r.endpoint == row.endpoint;
                           })) {
      row.reason = "reenvio pedido; vai na próxima execução";
    }
    delivered_rows.push_back(std::move(row));
  }
  return view;
}

// The selection holds indices into view.lists. Empty search text selects every row of every list.
// Otherwise a row matches when a typed 44-digit key equals its access key, or when the folded text
// is a substring of its folded file name, so " nfe " finds "NFe_1.xml".
DocumentSelection SearchDocuments(const DocumentsView& view, const std::string& text) {
  DocumentSelection selection;
  const std::string wanted = Trimmed(text);
  const std::string key = KeyDigits(wanted);
  const std::string folded = Folded(wanted);
  for (std::size_t list = 0; list < kDocumentListCount; ++list) {
    const std::vector<DocumentRow>& rows = view.lists[list];
    std::vector<std::size_t>& kept = selection.rows[list];
    if (wanted.empty()) {
      kept.resize(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) kept[i] = i;
      continue;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const DocumentRow& row = rows[i];
      if ((!key.empty() && row.access_key == key) ||
          Folded(row.name).find(folded) != std::string::npos) {
        kept.push_back(i);
      }
    }
  }
  return selection;
}

// Tab-separated, with the header line first and the rows in selection order.
std::string ListAsText(const DocumentsView& view, const DocumentSelection& selection,
                       DocumentList list) {
  const std::vector<Column> columns = Columns(list);
  std::string text;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    text += (c > 0 ? "\t" : "") + std::string(columns[c].title);
  }
  text += "\n";
  const auto& rows = view.List(list);
  for (std::size_t index : selection.rows[static_cast<std::size_t>(list)]) {
    // An index beyond the list, left by a selection made for an older view, is skipped instead of
    // read.
    if (index >= rows.size()) continue;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      text += (c > 0 ? "\t" : "") + OneLine(columns[c].value(rows[index]));
    }
    text += "\n";
  }
  return text;
}

// Semicolon-separated with CRLF line ends. Titles go through CsvField without the key treatment.
std::string ListAsCsv(const DocumentsView& view, const DocumentSelection& selection,
                      DocumentList list) {
  const std::vector<Column> columns = Columns(list);
  std::string csv = "\xEF\xBB\xBF";
  for (std::size_t c = 0; c < columns.size(); ++c) {
    csv += (c > 0 ? ";" : "") + CsvField(columns[c].title, false);
  }
  csv += "\r\n";
  const auto& rows = view.List(list);
  for (std::size_t index : selection.rows[static_cast<std::size_t>(list)]) {
    if (index >= rows.size()) continue;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      csv += (c > 0 ? ";" : "") + CsvField(columns[c].value(rows[index]), columns[c].key);
    }
    csv += "\r\n";
  }
  return csv;
}

// With journaled false no journal is opened, and state lives in memory only.
DocumentsController::DocumentsController(bool journaled, std::function<void()> start_run)
    : journaled_(journaled), start_run_(std::move(start_run)) {}

DocumentsController::~DocumentsController() = default;

void DocumentsController::Load() {
  // loaded_ is set before any work, so later calls return at once even when loading failed.
  if (loaded_) return;
  loaded_ = true;
  if (!journaled_) return;
  // The journal's own problem lines go to the log. An exception from the logger is swallowed so
  // that reporting a problem cannot throw.
  journal_ = std::make_unique<DocumentJournal>(DocumentJournal::Access::kWrite,
                                               [](const std::string& line) {
                                                 try {
                                                   TLog::GetInstance().Erro(kOrigin, line);
                                                 } catch (const std::exception&) {
                                                 }
                                               });
  try {
    for (JournalWaiting& w : journal_->Waiting()) {
      // Keyed by (row, path), the same key ApplyRun uses.
      DocumentKey key{w.row, w.path};
      state_.waiting.emplace(std::move(key), std::move(w));
    }
    for (JournalMalformed& m : journal_->Malformed()) {
      DocumentKey key{m.row, m.path};
      state_.malformed.emplace(std::move(key), std::move(m));
    }
    state_.ReadValues(journal_->State());
    // Deliveries are the run's to write: the last one may be newer than what was kept here.
    if (std::optional<JournalDelivery> last = journal_->LastDelivery();
        last && last->at_ms > state_.last_acceptance_ms) {
      state_.last_acceptance_ms = last->at_ms;
      state_.last_delivered = last->path;
    }
    // Clears the fresh mark left by opening, so the first Write after loading sends only changes.
    journal_->TakeFresh();
    NoteJournalWorks();
  } catch (const std::exception& e) {
    // Whatever was read before the failure stays in state.
    NoteJournalFailure(kOrigin, journal_->FilePath(), e.what());
  }
}

const DocumentsState& DocumentsController::State() {
  Load();
  return state_;
}

void DocumentsController::Write(JournalChanges changes) {
  // Without a journal (not journaled, or Load not yet run) changes are dropped.
  if (journal_ == nullptr) return;
  try {
    // A journal started afresh (removed, or put aside as damaged) gets everything, not a change.
    if (journal_->TakeFresh()) changes.replace_all = true;
    if (changes.replace_all) {
      changes.waiting.clear();
      changes.malformed.clear();
      for (const auto& [key, w] : state_.waiting) changes.waiting.push_back(w);
      for (const auto& [key, m] : state_.malformed) changes.malformed.push_back(m);
      changes.state = state_.Values();
    }
    journal_->Apply(changes);
    // If the journal started afresh during Apply, the whole state is written again. This repeats
    // for as long as Apply leaves the journal fresh.
    if (journal_->TakeFresh()) {
      JournalChanges whole;
      whole.replace_all = true;
      Write(std::move(whole));
      return;
    }
    NoteJournalWorks();
  } catch (const std::exception& e) {
    NoteJournalFailure(kOrigin, journal_->FilePath(), e.what());
  }
}

// The worker gets each waiting document's reason and try count, each malformed reason, and a copy
// of the pending resends. resends_ keeps them until RunEnded finds them in report.resent.
void DocumentsController::PrepareRun(TThreadTransmissao& worker) {
  Load();
  KnownDocuments known;
  for (const auto& [key, w] : state_.waiting) known.waiting[key] = {w.reason, w.tries};
  for (const auto& [key, m] : state_.malformed) known.malformed[key] = m.reason;
  worker.Known = std::move(known);
  worker.Resend = resends_;
}

std::size_t DocumentsController::SentToday(int64_t now_ms) {
  const int64_t day_start = LocalDayStart(now_ms);
  // The count is cached for one local day and read from the journal again on the first call or
  // when the day changes. Without a journal it starts at 0.
  if (today_counted_ && day_start == today_starts_ms_) return sent_today_;
  today_counted_ = true;
  today_starts_ms_ = day_start;
  sent_today_ = 0;
  if (journal_ != nullptr) {
    try {
      sent_today_ = journal_->CountDeliveriesSince(day_start);
    } catch (const std::exception& e) {
      NoteJournalFailure(kOrigin, journal_->FilePath(), e.what());
    }
  }
  return sent_today_;
}

void DocumentsController::RunEnded(const RunReport& report, int64_t now_ms) {
  Load();
  // The journal holds this run's deliveries already: only a count kept through the day grows.
  if (today_counted_ && LocalDayStart(now_ms) == today_starts_ms_) {
    sent_today_ += report.sent;
  } else if (journal_ == nullptr) {
    today_counted_ = true;
    today_starts_ms_ = LocalDayStart(now_ms);
    sent_today_ = report.sent;
  } else {
    SentToday(now_ms);
  }
  RunOutcome outcome = ApplyRun(state_, report, now_ms);
  // A pending resend leaves the list when report.resent holds an equal request; the others wait
  // for a later run.
  std::erase_if(resends_, [&report](const ResendRequest& asked) {
    return std::find(report.resent.begin(), report.resent.end(), asked) != report.resent.end();
  });
  Write(std::move(outcome.changes));
  // Notices are shown only when a notifier is set and the setting allows them.
  if (notifier_ != nullptr && !outcome.notices.empty() && ReadNoticesEnabled()) {
    for (const Notice& notice : outcome.notices) notifier_->ShowNotice(notice.title, notice.text);
  }
  // A resend changes rows already shown ("reenvio pedido em ..."): those are read again.
  if (open_) Refresh(/*only_new_deliveries=*/report.resent.empty());
}

TrayDeliveries DocumentsController::Deliveries(int64_t now_ms) {
  Load();
  TrayDeliveries deliveries;
  deliveries.today = SentToday(now_ms);
  if (state_.last_acceptance_ms == 0) return deliveries;
  deliveries.known = true;
  deliveries.last = Env::Current()->LocalTimeAt(state_.last_acceptance_ms);
  // Relies on SentToday, called just above, having set today_starts_ms_ for now_ms.
  deliveries.last_today = state_.last_acceptance_ms >= today_starts_ms_;
  return deliveries;
}

void DocumentsController::Refresh(bool only_new_deliveries) {
  const int64_t now = NowMs();
  // With keep, the journal is asked only for deliveries newer than the id at delivered_.front(),
  // and the rows already shown are appended after them.
  const bool keep = only_new_deliveries && !delivered_.empty();
  std::vector<JournalDelivery> deliveries;
  if (journal_ != nullptr) {
    try {
      // Deliveries older than kJournalKeepsDeliveriesMs before now are not read.
      journal_->ForEachDelivery(
          now - kJournalKeepsDeliveriesMs,
          [&](JournalDelivery&& d) { deliveries.push_back(std::move(d)); },
          keep ? delivered_.front() : 0);
    } catch (const std::exception& e) {
      NoteJournalFailure(kOrigin, journal_->FilePath(), e.what());
    }
  }
  // delivered_[i] must stay the journal id of delivered row i, since ResendDocument looks
  // deliveries up by it, so ids follow the rows' order: new ones first, then the old.
  std::vector<int64_t> ids;
  ids.reserve(deliveries.size() + (keep ? delivered_.size() : 0));
  for (const JournalDelivery& d : deliveries) ids.push_back(d.id);
  std::vector<DocumentRow> shown;
  if (keep) {
    ids.insert(ids.end(), delivered_.begin(), delivered_.end());
    // The shown rows are moved out before view_ is replaced below.
    shown = std::move(view_.lists[static_cast<std::size_t>(DocumentList::kDelivered)]);
  }
  delivered_ = std::move(ids);
  view_ = MakeDocumentsView(state_, std::move(deliveries), now, SentToday(now), resends_);
  if (keep) {
    auto& rows = view_.lists[static_cast<std::size_t>(DocumentList::kDelivered)];
    rows.insert(rows.end(), std::make_move_iterator(shown.begin()),
                std::make_move_iterator(shown.end()));
  }
  // Portal lines appear only after UsePortal gave a base URL.
  if (!base_url_.empty()) {
    DocumentsSummary& summary = view_.summary;
    const PortalConnectionInfo portal = DescribePortalConnection(base_url_);
    summary.portal = portal.address;
    summary.proxy = portal.proxy;
    summary.next_portal = portal.next_address;
    summary.lines.push_back("Portal: " + summary.portal);
    summary.lines.push_back("Proxy: " + summary.proxy);
    if (!summary.next_portal.empty()) {
      summary.lines.push_back("O arquivo de configuração indica agora " + summary.next_portal +
                              ", que vale a partir do próximo início do Velarix.");
    }
  }
  // The last search stays applied across refreshes.
  selection_ = velarix::SearchDocuments(view_, search_);
  if (window_ != nullptr) window_->ShowView(view_, selection_);
}

void DocumentsController::UsePortal(MainThreadQueue* queue, std::string base_url) {
  // TestPortal does nothing until both a queue and a URL are set.
  queue_ = queue;
  base_url_ = std::move(base_url);
}

void DocumentsController::TestPortal() {
  // checking_ allows one check at a time.
  if (checking_ || queue_ == nullptr || base_url_.empty()) return;
  auto check = std::make_unique<PortalCheckThread>(queue_, base_url_);
  check->SetOnTerminate([this](Thread* thread) {
    // The body runs inside RunHandler, so an exception in it is shown in the error box instead of
    // escaping the callback.
    RunHandler([&] {
      const auto& ended = static_cast<const PortalCheckThread&>(*thread);
      // The check counts as running until its box is closed: an exit asked from within the box
      // must not wait for this thread, which waits for the box.
      struct EndOnExit {
        DocumentsController& controller;
        // Runs when the box returns or when showing it throws, so the running mark always clears.
        ~EndOnExit() {
          controller.checking_ = false;
          if (controller.window_ != nullptr) controller.window_->ShowPortalCheckRunning(false);
        }
      } end{*this};
      // A fatal error means Execute did not finish, so the result is not used.
      if (!thread->FatalError().empty()) {
        Dialogs::Current()->ShowError("O teste da conexão com o portal não terminou: " +
                                      thread->FatalError());
      } else if (ended.Result().ok) {
        Dialogs::Current()->ShowMessage(FormatPortalCheck(ended.Result()));
      } else {
        Dialogs::Current()->ShowError(FormatPortalCheck(ended.Result()));
      }
    });
  });
  // Once started, the thread deletes itself after terminating. If Start throws, the unique_ptr
  // still owns the thread and deletes it when the exception leaves.
  check->SetFreeOnTerminate(true);
  checking_ = true;
  if (window_ != nullptr) window_->ShowPortalCheckRunning(true);
  try {
    check->Start();
  } catch (...) {
    checking_ = false;
    if (window_ != nullptr) window_->ShowPortalCheckRunning(false);
    throw;
  }
  // From here the thread frees itself once its result has been shown.
  check.release();
}

void DocumentsController::OpenDocuments() {
  Load();
  // open_ is set before Refresh because RunEnded and SearchDocuments look at it.
  open_ = true;
  Refresh();
  if (window_ != nullptr) window_->ShowInFront();
}

void DocumentsController::CloseDocuments() {
  open_ = false;
  // What the window showed goes: memory grows only while it is open.
  view_ = DocumentsView();
  selection_ = DocumentSelection();
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  std::vector<int64_t>().swap(delivered_);
  ReturnFreeMemory();
}

void DocumentsController::SearchDocuments(const std::string& text) {
  // The text is kept while the window is closed and applied at the next Refresh.
  search_ = text;
  if (!open_) return;
  selection_ = velarix::SearchDocuments(view_, search_);
  if (window_ != nullptr) window_->ShowView(view_, selection_);
}

const DocumentRow* DocumentsController::Row(DocumentList list, std::size_t row) const {
  const auto& rows = view_.List(list);
  // Out of range gives null, which callers treat as "nothing to do".
  return row < rows.size() ? &rows[row] : nullptr;
}

void DocumentsController::OpenContainingFolder(DocumentList list, std::size_t row) {
  const DocumentRow* document = Row(list, row);
  if (document == nullptr) return;
  std::string reason;
  // The reason ShowInFileManager reports goes into the error box.
  if (!ShowInFileManager(document->path, &reason)) {
    Dialogs::Current()->ShowError("Não foi possível abrir a pasta de " + document->path + ": " +
                                  reason);
  }
}

void DocumentsController::CopyDocumentPath(DocumentList list, std::size_t row) {
  const DocumentRow* document = Row(list, row);
  if (document != nullptr && window_ != nullptr) window_->CopyToClipboard(document->path);
}

void DocumentsController::ResendDocument(std::size_t delivered_row) {
  const DocumentRow* document = Row(DocumentList::kDelivered, delivered_row);
  // delivered_ is checked as well, since the journal id comes from it.
  if (document == nullptr || delivered_row >= delivered_.size() || journal_ == nullptr) return;
  std::optional<JournalDelivery> delivery;
  try {
    delivery = journal_->Delivery(delivered_[delivered_row]);
  } catch (const std::exception& e) {
    Dialogs::Current()->ShowError("A situação dos documentos não pode ser lida: " +
                                  std::string(e.what()));
    return;
  }
  if (!delivery) return;  // gone since the window showed it (pruned)
  const ResendRequest request{delivery->row, delivery->path, delivery->fingerprint,
                              delivery->endpoint};
  Dialogs* dialogs = Dialogs::Current();
  // A request is a duplicate when fingerprint and endpoint match, whatever the path.
  if (std::any_of(resends_.begin(), resends_.end(), [&](const ResendRequest& asked) {
        return asked.fingerprint == request.fingerprint && asked.endpoint == request.endpoint;
      })) {
    dialogs->ShowMessage("O reenvio de " + document->name +
                         " já foi pedido: ele vai na próxima execução.");
    return;
  }
  FileStatus status;
  // The file must still exist as a regular file; a folder at that path counts as missing.
  if (!Env::Current()->Stat(document->path, &status) || status.kind != EntryKind::kFile) {
    dialogs->ShowMessage("O arquivo " + document->path +
                         " não existe mais: não há o que reenviar.");
    return;
  }
  if (!dialogs->AskYesNo("Reenviar " + document->name + " para " + document->endpoint +
                         "?\n\nO registro deste envio sai do histórico e o arquivo vai de novo "
                         "ao portal na próxima execução, que começa agora se nenhuma estiver em "
                         "andamento.")) {
    return;
  }
  resends_.push_back(request);
  // Refreshing shows the "resend requested" remark at once; start_run_ then asks for a run.
  if (open_) Refresh();
  if (start_run_) start_run_();
}

void DocumentsController::CopyList(DocumentList list) {
  // Only the rows the current search kept are copied.
  if (window_ != nullptr) window_->CopyToClipboard(ListAsText(view_, selection_, list));
}

void DocumentsController::SaveListAsCsv(DocumentList list) {
  if (window_ == nullptr) return;
  const LocalTime today = Env::Current()->Now();
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", today.year % 10000, today.month % 100,
                today.day % 100);
  // The suggested name joins the list word with today's year, month and day, for example
  // velarix-enviados-YYYY-MM-DD.csv.
  const std::string path =
      window_->AskSavePath(std::string("velarix-") + ListFileWord(list) + "-" + date + ".csv");
  // An empty path means the save dialog was cancelled.
  if (path.empty()) return;
  // ReplaceFile returns 0 on success or an error code, which SystemErrorText turns into the
  // message.
  if (int error = Env::Current()->ReplaceFile(path, ListAsCsv(view_, selection_, list));
      error != 0) {
    Dialogs::Current()->ShowError("Não foi possível gravar " + path + ": " +
                                  SystemErrorText(error));
  }
}

}  // namespace velarix
