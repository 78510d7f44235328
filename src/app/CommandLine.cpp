/*
 * Answers the command-line forms by reading the agent's journal, history and settings, writing
 * nothing. RunCommandLine picks the folder to read from, and AnswerCommandLine matches the exact
 * argument shapes. Status or Delivered then builds a CommandAnswer, which RunCommandLine prints
 * and turns into the exit status. Status reads the kept lists and deliveries through ReadKept,
 * builds the same DocumentsView the window uses, and renders it as text or JSON; Json passes every
 * string through so any byte sequence yields valid UTF-8. Delivered validates and fingerprints the
 * given file, then reports, once per distinct endpoint of the watched folders holding it, whether
 * the history holds that fingerprint.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/DocumentsController.h"
#include "config/Settings.h"
#include "config/WatchedFolders.h"
#include "history/DocumentJournal.h"
#include "history/HistoryStore.h"
#include "log/AppFolders.h"
#include "platform/Console.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "platform/UserFolders.h"
#include "run/FileReading.h"
#include "upload/PortalCheck.h"

namespace velarix {
namespace {

// Its final newline is cut off when used and put back by Failed, so the usage error ends with
// exactly one newline.
constexpr char kUsage[] =
    "Uso: velarix --situacao [--json]\n"
    "     velarix --enviado ARQUIVO\n"
    "     velarix --testar-portal\n";

// Wall-clock nanoseconds truncated to milliseconds, the unit every kept time uses.
int64_t NowMs() { return Env::Current()->WallClockNs() / 1000000; }

// Start of the local day holding now_ms, found by subtracting the local hour, minute and second
// and then the millisecond remainder: at local 14:32:05.250 it subtracts 52,325,000 + 250 ms. The
// double modulo keeps the remainder in 0..999 even for negative times.
int64_t DayStart(int64_t now_ms) {
  const LocalTime t = Env::Current()->LocalTimeAt(now_ms);
  return now_ms - ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 -
         ((now_ms % 1000) + 1000) % 1000;
}

// Count followed by a word. Plural(2, "tentativa", "tentativas") gives "2 tentativas"; only
// exactly 1 takes the singular, and 0 takes the plural.
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// JSON's string: UTF-8 kept, anything that is not (a file name of another encoding) as U+FFFD.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // The lead byte fixes the sequence length: C2–DF gives two bytes, E0–EF three and F0–F4
      // four. C0, C1, F5–FF and stray continuation bytes get 0 and are therefore replaced.
      const std::size_t length = c >= 0xC2 && c < 0xE0   ? 2
                                 : c >= 0xE0 && c < 0xF0 ? 3
                                 : c >= 0xF0 && c < 0xF5 ? 4
                                                         : 0;
      // A sequence cut off by the end of the text, or whose following bytes are not all 10xxxxxx,
      // is invalid. Only its lead byte is replaced and scanning resumes at the next byte, so
      // "\xE7a" becomes U+FFFD followed by "a".
      bool valid = length > 0 && i + length <= text.size();
      for (std::size_t k = 1; valid && k < length; ++k) {
        valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      }
      if (valid) {
        out.append(text, i, length);
        i += length;
      } else {
        out += "\xEF\xBF\xBD";
        ++i;
      }
    }
  }
  return out + "\"";
}

std::string Json(int64_t number) { return std::to_string(number); }

// A moment as both the text shown and Unix milliseconds; null when unknown.
std::string JsonTime(const char* name, int64_t ms) {
  // Zero is the unknown time. Both keys are still written, each as null, so every object carries
  // the same set of fields.
  if (ms == 0) return "\"" + std::string(name) + "\":null,\"" + name + "_ms\":null";
  return "\"" + std::string(name) + "\":" + Json(ShownTime(ms)) + ",\"" + name +
         "_ms\":" + Json(ms);
}

// What the agent keeps, read without writing: the lists, and the deliveries of the last 90 days,
// those a run cut short left unconfirmed included when the history holds them.
struct Kept {
  DocumentsState state;
  std::vector<JournalDelivery> deliveries;
  // Deliveries at or after the start of the local day, counted by ReadKept.
  std::size_t sent_today = 0;
};

// nothing_kept yields an empty Kept without opening the journal. Otherwise the journal is opened
// read-only and its waiting and malformed entries are moved into maps keyed by row and path, the
// form DocumentsState holds them in.
Kept ReadKept(bool nothing_kept) {
  Kept kept;
  if (nothing_kept) return kept;
  DocumentJournal journal(DocumentJournal::Access::kRead);
  for (JournalWaiting& w : journal.Waiting()) {
    DocumentKey key{w.row, w.path};
    kept.state.waiting.emplace(std::move(key), std::move(w));
  }
  for (JournalMalformed& m : journal.Malformed()) {
    DocumentKey key{m.row, m.path};
    kept.state.malformed.emplace(std::move(key), std::move(m));
  }
  kept.state.ReadValues(journal.State());
  const int64_t now = NowMs();
  std::vector<JournalDelivery> pending;
  // An unconfirmed delivery is listed only while inside the keep window and only when the history
  // holds its fingerprint for that endpoint. A delivery whose content the history records
  // therefore shows even though it was never confirmed.
  for (JournalDelivery& d : journal.Unconfirmed()) {
    if (d.at_ms >= now - kJournalKeepsDeliveriesMs && HistoryHolds(d.fingerprint, d.endpoint)) {
      pending.push_back(std::move(d));
    }
  }
  std::reverse(pending.begin(), pending.end());  // newest first, as the confirmed ones come
  kept.deliveries = std::move(pending);
  // Confirmed deliveries from the same window are appended after the unconfirmed ones, so the list
  // starts with the unconfirmed entries.
  journal.ForEachDelivery(now - kJournalKeepsDeliveriesMs,
                          [&](JournalDelivery&& d) { kept.deliveries.push_back(std::move(d)); });
  // Counted against the start of the local day: a delivery at 00:00:00.000 today counts, and one a
  // millisecond earlier does not.
  const int64_t today = DayStart(now);
  kept.sent_today = static_cast<std::size_t>(
      std::count_if(kept.deliveries.begin(), kept.deliveries.end(),
                    [today](const JournalDelivery& d) { return d.at_ms >= today; }));
  return kept;
}

// Plain-text form: the summary lines, then the waiting, malformed and delivered lists, each headed
// by its count. A delivered row appends its access key and its note only when they are non-empty.
std::string StatusText(const DocumentsView& view) {
  std::string text = "Velarix — situação dos documentos\n";
  for (const std::string& line : view.summary.lines) text += line + "\n";
  const auto& waiting = view.List(DocumentList::kWaiting);
  text += "\nAguardando (" + std::to_string(waiting.size()) + ")\n";
  for (const DocumentRow& row : waiting) {
    text += "  " + row.folder + "  " + row.path + "\n";
    text += "    " + row.reason + "\n";
    text += "    desde " + row.since + "; " +
            Plural(static_cast<std::size_t>(row.tries), "tentativa", "tentativas") +
            ", a última em " + row.last_try + "\n";
    if (!row.access_key.empty()) text += "    chave " + row.access_key + "\n";
  }
  const auto& malformed = view.List(DocumentList::kMalformed);
  text += "\nInválidos (" + std::to_string(malformed.size()) + ")\n";
  for (const DocumentRow& row : malformed) {
    text += "  " + row.folder + "  " + row.path + "\n";
    text += "    " + row.reason + "\n";
    text += "    desde " + row.since + "\n";
  }
  const auto& delivered = view.List(DocumentList::kDelivered);
  text += "\nEnviados (" + std::to_string(delivered.size()) + ")\n";
  for (const DocumentRow& row : delivered) {
    text += "  " + row.since + "  " + row.folder + "  " + row.path;
    if (!row.access_key.empty()) text += "  chave " + row.access_key;
    if (!row.reason.empty()) text += "  (" + row.reason + ")";
    text += "\n";
  }
  return text;
}

// JSON is built by hand. The "resumo" object is closed right after its own fields, before the
// three arrays, and the final "]}" closes the last array and the root.
std::string StatusJson(const DocumentsView& view, const DocumentsState& state) {
  const DocumentsSummary& summary = view.summary;
  std::string json = "{\"resumo\":{\"ultimo_envio\":";
  if (summary.last_delivery_ms == 0) {
    json += "null";
  } else {
    const auto& delivered = view.List(DocumentList::kDelivered);
    // The summary holds only the time of the last delivery. Its path comes from the newest
    // delivered row when that row has the same time, and otherwise from the path the state
    // records.
    const std::string path = !delivered.empty() && delivered[0].since_ms == summary.last_delivery_ms
                                 ? delivered[0].path
                                 : state.last_delivered;
    json += "{" + JsonTime("quando", summary.last_delivery_ms) + ",\"caminho\":" + Json(path) + "}";
  }
  json += ",\"enviados_hoje\":" + Json(static_cast<int64_t>(summary.sent_today)) +
          ",\"aguardando\":" + Json(static_cast<int64_t>(summary.waiting)) +
          ",\"invalidos\":" + Json(static_cast<int64_t>(summary.malformed)) +
          ",\"ultima_execucao\":";
  if (state.last_run_ms == 0) {
    json += "null";
  } else {
    json += "{" + JsonTime("quando", state.last_run_ms) + ",\"enviados\":" + Json(state.last_sent) +
            ",\"nao_aceitos\":" + Json(state.last_not_accepted) +
            ",\"invalidos\":" + Json(state.last_invalid) + ",\"erros\":" + Json(state.last_errors) +
            "}";
  }
  json += "}";
  // Fields every row shares, written in the same order in all three arrays.
  const auto common = [](const DocumentRow& row) {
    return "\"pasta\":" + Json(row.folder) + ",\"caminho\":" + Json(row.path) +
           ",\"arquivo\":" + Json(row.name) + ",\"chave\":" + Json(row.access_key);
  };
  json += ",\"aguardando\":[";
  // first decides whether a comma precedes the object, so no array gets a leading or trailing
  // comma.
  bool first = true;
  for (const DocumentRow& row : view.List(DocumentList::kWaiting)) {
    json += (first ? "{" : ",{") + common(row) + ",\"destino\":" + Json(row.endpoint) +
            ",\"motivo\":" + Json(row.reason) + "," + JsonTime("desde", row.since_ms) +
            ",\"tentativas\":" + Json(row.tries) + "," +
            JsonTime("ultima_tentativa", row.last_try_ms) + "}";
    first = false;
  }
  json += "],\"invalidos\":[";
  first = true;
  for (const DocumentRow& row : view.List(DocumentList::kMalformed)) {
    json += (first ? "{" : ",{") + common(row) + ",\"motivo\":" + Json(row.reason) + "," +
            JsonTime("desde", row.since_ms) + "}";
    first = false;
  }
  json += "],\"enviados\":[";
  first = true;
  for (const DocumentRow& row : view.List(DocumentList::kDelivered)) {
    json += (first ? "{" : ",{") + JsonTime("quando", row.since_ms) + "," + common(row) +
            ",\"destino\":" + Json(row.endpoint) + ",\"observacao\":" + Json(row.reason) + "}";
    first = false;
  }
  return json + "]}\n";
}

// A failure to read the journal, such as a file that is not a database, ends with kAnswerFailed.
// The error names the journal's absolute path, and nothing goes to output.
CommandAnswer Status(bool json, bool nothing_kept) {
  CommandAnswer answer;
  Kept kept;
  try {
    kept = ReadKept(nothing_kept);
  } catch (const std::exception& e) {
    answer.error = "A situação dos documentos não pode ser lida (" +
                   AbsolutePath(kJournalFileName) + "): " + e.what() + "\n";
    answer.status = kAnswerFailed;
    return answer;
  }
  // The same view builder the window uses, so both text and JSON show the lists in the window's
  // order.
  const DocumentsView view =
      MakeDocumentsView(kept.state, std::move(kept.deliveries), NowMs(), kept.sent_today);
  answer.output = json ? StatusJson(view, kept.state) : StatusText(view);
  return answer;
}

// A trailing newline is added so every error is a whole line.
CommandAnswer Failed(std::string message) {
  CommandAnswer answer;
  answer.error = std::move(message) + "\n";
  answer.status = kAnswerFailed;
  return answer;
}

// The checks run in a fixed order: unreadable file (such as a folder), missing file, file in no
// watched folder, invalid XML. The first three fail with kAnswerFailed; the last answers kAnswerNo
// with its reason on output.
CommandAnswer Delivered(const std::string& file, bool nothing_kept) {
  const std::string path = AbsolutePath(file);
  // The watched rows whose folder holds the file, as the agent would walk to it.
  std::vector<int> rows;
  const FolderSettings folders = LoadFolderSettings();
  for (std::size_t row = 0; row < folders.size(); ++row) {
    if (folders[row].empty()) continue;
    // A row matches when the path starts with the folder's absolute form joined with an empty name
    // and goes on past it, so files in subfolders at any depth count.
    const std::string prefix = JoinPath(AbsolutePath(folders[row]), "");
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      rows.push_back(static_cast<int>(row));
    }
  }
  FileReading reading(path);
  bool valid = false;
  try {
    // ValidaXML reads the file. A read error throws and is reported before any other check.
    valid = ValidaXML(reading);
  } catch (const std::exception& e) {
    return Failed("Não é possível ler " + path + ": " + e.what());
  }
  // Checked after reading, so a file gone by then is reported as missing rather than as outside
  // the watched folders.
  if (reading.vanished()) return Failed("O arquivo " + path + " não existe.");
  if (rows.empty()) {
    return Failed(path + " não está em nenhuma pasta observada pelo Velarix (" +
                  SettingsFilePath() + ").");
  }
  CommandAnswer answer;
  answer.status = kAnswerNo;
  if (!valid) {
    answer.output = "Não enviado: " + path + " não é um XML válido (" +
                    reading.facts().problem.Text() + "); o Velarix não o envia.\n";
    return answer;
  }
  // The fingerprint is of the content, so a copy under another name counts as delivered too.
  const std::string fingerprint = CalculaHash(reading);
  std::map<DocumentKey, JournalWaiting> waiting;
  std::set<std::string> endpoints;
  bool all_delivered = true;
  try {
    DocumentJournal journal(DocumentJournal::Access::kRead);
    if (!nothing_kept) {
      for (JournalWaiting& w : journal.Waiting()) waiting[{w.row, w.path}] = std::move(w);
    }
    for (int row : rows) {
      const std::string endpoint =
          UploadEndpoints[WatchedFolders[static_cast<std::size_t>(row)].kind];
      // Rows sharing an endpoint get one line, so the two NF-e rows of one folder give a single
      // answer, checked under the first such row.
      if (!endpoints.insert(endpoint).second) continue;
      const bool recorded = !nothing_kept && HistoryHolds(fingerprint, endpoint);
      if (recorded) {
        // The journal supplies only the time. Without a matching delivery entry, the history alone
        // vouches and the time is reported as not recorded.
        const std::vector<JournalDelivery> found =
            nothing_kept ? std::vector<JournalDelivery>()
                         : journal.FindDeliveries(fingerprint, endpoint);
        answer.output += "Enviado: " + path + " para " + endpoint +
                         (found.empty() ? " (data não registrada)."
                                        : " em " + ShownTime(found.front().at_ms) + ".") +
                         "\n";
        continue;
      }
      all_delivered = false;
      answer.output += "Não enviado: " + path + " para " + endpoint + ".";
      // The waiting reason is looked up under the row that first reached this endpoint.
      if (auto it = waiting.find({row, path}); it != waiting.end()) {
        answer.output +=
            " Aguardando desde " + ShownTime(it->second.since_ms) + ": " + it->second.reason + ".";
      }
      answer.output += "\n";
    }
  } catch (const std::exception& e) {
    return Failed("O histórico não pode ser lido: " + std::string(e.what()));
  }
  // Yes only when every distinct endpoint was found delivered; a single missing endpoint makes the
  // whole answer No.
  answer.status = all_delivered ? kAnswerYes : kAnswerNo;
  return answer;
}

}  // namespace

// True as soon as any argument is one of the four options, in any position and alongside unknown
// ones. AnswerCommandLine then decides whether the shape is valid.
bool IsCommandLine(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument == kStatusArgument || argument == kDeliveredArgument ||
           argument == kJsonArgument || argument == kPortalCheckOption;
  });
}

CommandAnswer AnswerCommandLine(const std::vector<std::string>& arguments, bool nothing_kept) {
  // Each form needs its exact shape. Anything else, including an extra or repeated option, falls
  // through to the usage text.
  if (arguments.size() == 2 && arguments[0] == kDeliveredArgument) {
    return Delivered(arguments[1], nothing_kept);
  }
  if (arguments.size() == 1 && arguments[0] == kPortalCheckOption) {
    CommandAnswer answer;
    answer.status = RunPortalCheckCommand(&answer.output);
    return answer;
  }
  const bool status =
      std::find(arguments.begin(), arguments.end(), kStatusArgument) != arguments.end();
  const bool json = std::find(arguments.begin(), arguments.end(), kJsonArgument) != arguments.end();
  // With --json, the only valid pair is --situacao and --json in either order. {"--situacao", "x"}
  // has size 2 without --json and gets the usage text.
  if (status && arguments.size() == (json ? 2u : 1u)) return Status(json, nothing_kept);
  // sizeof counts the terminating NUL, so subtracting 2 also drops the final newline, which Failed
  // adds back.
  CommandAnswer usage = Failed(std::string(kUsage, sizeof kUsage - 2));
  return usage;
}

std::optional<int> RunCommandLine(const std::vector<std::string>& arguments) {
  // nullopt lets the agent start. Otherwise the answer is printed and its status becomes the exit
  // code.
  if (!IsCommandLine(arguments)) return std::nullopt;
  const AppFolders folders = RunningAppFolders();
  // kept is false when the program's folders hold nothing yet. The answer then treats every list
  // as empty instead of reading.
  const bool kept = EnterAppFoldersToRead(folders);
  // A copy that keeps its history in the current directory is started in its own folder (the
  // Windows shortcuts, scripts/start.sh), yet asked from anywhere: where the current directory
  // holds neither file, the program's folder is where they are.
  if (kept && !folders.installed && !folders.application_dir.empty()) {
    Env* env = Env::Current();
    FileStatus status;
    const auto holds = [&](const std::string& folder) {
      return env->Stat(folder + kHistoryFileName, &status) ||
             env->Stat(folder + kJournalFileName, &status);
    };
    // Moves only when the current directory has neither the history nor the journal and the
    // program's folder has one of them; otherwise the current directory stays.
    if (!holds("") && holds(folders.application_dir)) EnterFolder(folders.application_dir);
  }
  const CommandAnswer answer = AnswerCommandLine(arguments, !kept);
  // Output goes to standard output and errors to standard error, each only when non-empty.
  if (!answer.output.empty()) WriteToConsole(ConsoleStream::kOutput, answer.output);
  if (!answer.error.empty()) WriteToConsole(ConsoleStream::kError, answer.error);
  return answer.status;
}

}  // namespace velarix
