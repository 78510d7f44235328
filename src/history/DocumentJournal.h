// The journal of documents' fate, beside the history: the deliveries of the last 90 days, the
// documents waiting for the portal with why, and the malformed files with why, for the
// "Documentos" window, the notices and the command line. The history stays the only record of
// what the portal accepted; the journal tells when, from where, and what did not go.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/Sqlite.h"
#include "platform/Env.h"

namespace velarix {

inline constexpr char kJournalFileName[] = "situacao_documentos.db";
// Deliveries are kept this long at least.
inline constexpr int64_t kJournalKeepsDeliveriesMs = 90LL * 24 * 60 * 60 * 1000;

// One delivery: the content at path (fingerprint) accepted for endpoint, from the watched folder
// of WatchedFolders' row.
struct JournalDelivery {
  int64_t id = 0;  // rises with each delivery
  int64_t at_ms = 0;
  int row = 0;
  std::string endpoint;
  std::string path;
  std::string fingerprint;
  std::string access_key;
  int64_t resent_ms = 0;  // when the user asked for it to go again; 0: never
  bool operator==(const JournalDelivery&) const = default;
};

// A proper document the portal has not accepted yet, and why not, as the last try found it.
struct JournalWaiting {
  int row = 0;
  std::string path;
  std::string endpoint;
  std::string fingerprint;
  std::string access_key;
  int failure = 0;  // UploadFailure
  int status = 0;   // the answer's HTTP status, 0 without one
  std::string detail;
  std::string reason;  // the words the user reads
  int64_t since_ms = 0;
  int tries = 0;
  int64_t last_try_ms = 0;
  bool operator==(const JournalWaiting&) const = default;
};

// A file that fails the XML check, and why.
struct JournalMalformed {
  int row = 0;
  std::string path;
  std::string reason;
  int64_t since_ms = 0;
  bool operator==(const JournalMalformed&) const = default;
};

// What one write changes of the waiting and malformed lists and of the kept values; with
// replace_all, the lists and values are exactly the ones given.
struct JournalChanges {
  bool replace_all = false;
  std::vector<JournalWaiting> waiting;  // added or replaced, by (row, path)
  std::vector<std::pair<int, std::string>> waiting_gone;
  std::vector<JournalMalformed> malformed;  // added or replaced, by (row, path)
  std::vector<std::pair<int, std::string>> malformed_gone;
  std::map<std::string, std::string> state;  // kept values, by key
  bool empty() const {
    return !replace_all && waiting.empty() && waiting_gone.empty() && malformed.empty() &&
           malformed_gone.empty() && state.empty();
  }
};

// The journal file, reached through its own SQLite connection, in write-ahead mode with commits
// that cost no flush to the disk: a commit survives the program's crash at any moment (the system
// holds it), a power cut may take the last ones, and readers never wait for a writer. Each user
// of the journal (the run, the controller, the command line) holds its own. One thread at a time.
//
// A delivery is added before the history's record of it is committed, and counts once it is
// confirmed: a later ConfirmDeliveries, or ConfirmPending after a crash, which keeps only those
// the history holds. So what the journal lists as delivered is what the history holds, whatever
// moment the program ended at.
//
// Opened for writing, a file that is no database, is damaged, belongs to another program or to
// a later version of this one is set aside ("<name>.danificado-<ddmmyyyyhhnnss>", as the
// history's repair names it) and the journal starts afresh, with report told why. The file's
// name is resolved against the current directory at each operation, like the history's: a file
// removed or replaced meanwhile is noticed and opened afresh.
class DocumentJournal {
 public:
  enum class Access : unsigned char {
    kWrite,  // creates the file when missing
    kRead,   // never writes: a missing file reads as empty
  };
  explicit DocumentJournal(Access access = Access::kWrite,
                           std::function<void(const std::string&)> report = {},
                           std::string file_name = kJournalFileName);
  ~DocumentJournal();
  DocumentJournal(const DocumentJournal&) = delete;
  DocumentJournal& operator=(const DocumentJournal&) = delete;

  // True once after the journal was created or started afresh since the last call: whoever keeps
  // the lists in memory writes them whole (JournalChanges::replace_all).
  bool TakeFresh();

  // --- Deliveries (the run) --------------------------------------------------------------------
  // Adds delivery, not yet confirmed; returns its id. Throws DatabaseError.
  int64_t AddDelivery(const JournalDelivery& delivery);
  // Removes a delivery added but never confirmed (its record could not be committed).
  void DropDelivery(int64_t id);
  // Confirms every delivery added so far. Throws DatabaseError.
  void ConfirmDeliveries();
  // Writes the log's pages back into the file and empties the log, when no reader is in the way:
  // after a run that added deliveries, so that the log beside the file stays small between runs.
  // Never fails.
  void Checkpoint();
  // After a program that ended without confirming: keeps each delivery not confirmed that
  // recorded says the history holds, removes the others, and confirms. Returns how many were kept.
  size_t ConfirmPending(const std::function<bool(const JournalDelivery&)>& recorded);
  // Notes, on every delivery of fingerprint to endpoint not yet so noted, that the user asked for
  // it to go again at at_ms.
  void MarkResent(const std::string& fingerprint, const std::string& endpoint, int64_t at_ms);
  // Removes the deliveries from before before_ms.
  void PruneDeliveries(int64_t before_ms);

  // --- The lists (the controller) --------------------------------------------------------------
  void Apply(const JournalChanges& changes);

  // --- Reading ---------------------------------------------------------------------------------
  std::vector<JournalWaiting> Waiting();
  std::vector<JournalMalformed> Malformed();
  std::map<std::string, std::string> State();
  // Each confirmed delivery from since_ms on, newest first (by id); with after_id, only those
  // added after that one.
  void ForEachDelivery(int64_t since_ms, const std::function<void(JournalDelivery&&)>& each,
                       int64_t after_id = 0);
  // The deliveries not confirmed yet (a run in progress, or one cut short), oldest first.
  std::vector<JournalDelivery> Unconfirmed();
  std::optional<JournalDelivery> LastDelivery();
  size_t CountDeliveriesSince(int64_t since_ms);
  // The delivery of that id, confirmed or not.
  std::optional<JournalDelivery> Delivery(int64_t id);
  // The deliveries of fingerprint to endpoint, confirmed or not, newest first.
  std::vector<JournalDelivery> FindDeliveries(const std::string& fingerprint,
                                              const std::string& endpoint);

  // The file's full path (as it would be opened now, when it is not open).
  std::string FilePath() const;

 private:
  struct Session;
  // The connection to the file the name reaches now; nullptr for a reader when there is none.
  Session* Current();
  Session& Writable();
  // Runs operation; a damaged file found on the way is set aside and the operation runs once
  // more on a fresh one (when writing).
  template <typename Operation>
  auto Recovering(Operation operation) -> decltype(operation(std::declval<Session&>()));
  // Runs operation for a reader, which reads none when there is no file, or as Recovering.
  template <typename Result, typename Operation>
  Result Reading(Result none, Operation operation);
  std::vector<JournalDelivery> UnconfirmedIn(Session& session);
  void SetAside(const std::string& reason);

  const Access access_;
  const std::function<void(const std::string&)> report_;
  const std::string file_name_;
  std::unique_ptr<Session> session_;
  bool fresh_ = false;
};

// A journal that cannot be written is said once in the log (origin, then "SITUAÇÃO DOS
// DOCUMENTOS NÃO GRAVADA: <file> (<reason>)."), for the program's whole life until it works
// again (NoteJournalWorks): delivery goes on without it.
void NoteJournalFailure(const std::string& origin, const std::string& file,
                        const std::string& reason);
void NoteJournalWorks();

}  // namespace velarix
