// The worker: one transmission run over the thirteen watched folders.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/WatchedFolders.h"
#include "history/DocumentJournal.h"
#include "history/HistoryStore.h"
#include "platform/Env.h"
#include "platform/Thread.h"
#include "run/FileKnowledge.h"
#include "run/FolderWalk.h"
#include "run/RunReport.h"
#include "run/UploadsInFlight.h"
#include "upload/PortalSession.h"

namespace velarix {

class TThreadTransmissao : public Thread {
 public:
  // Created suspended (see Thread); the completion handler runs through main_thread. With
  // knowledge, Execute reads only files that are new or changed since a run examined them, and
  // adds what it learns; knowledge must outlive the worker, and serve one run at a time. Without
  // it every file is examined. Either way the log, the uploads and the history are the same.
  explicit TThreadTransmissao(MainThreadQueue* main_thread, FileKnowledge* knowledge = nullptr);

  // The portal's base URL, ending in "/"; set before Start(). The run reads it once, as it
  // begins (see Portal()).
  std::string BaseUrl;
  // Whether Execute keeps the journal of documents (kJournalFileName, beside the history): each
  // delivery added before its record is committed and confirmed after. Set before Start(). A
  // journal that cannot be written is logged once (NoteJournalFailure) and the run goes on.
  bool KeepJournal = false;
  // The documents known to be waiting or malformed before the run, set before Start(): a
  // failure's ERRO line is written only when the document is not among them or its reason
  // changed, and a delivery of a waiting one gets a line of its own after its "ENVIADO.".
  KnownDocuments Known;
  // Deliveries to be made again, set before Start(): as the run begins each record goes from the
  // history (a commit of the run's own, which voids nothing else it knows), what the knowledge
  // kept of that content is forgotten, the journal notes it, the log says so, and the walk sends
  // the file as a new one.
  std::vector<ResendRequest> Resend;

  // What the run has done so far; complete once Execute has ended, so read it in the
  // completion handler.
  const RunReport& Report() const { return report_; }

  // One watched folder, with logging; contains every error raised while walking it. Throws only
  // when the log writer cannot be set up. Every upload of the folder has come back, and is
  // recorded and logged, before it returns; after an error, before its ERRO line.
  void ProcessaPasta(const std::string& path, DocumentKind kind);
  // Walks one directory tree of the folder ProcessaPasta is walking, each subdirectory where the
  // listing reaches it, and handles each ".xml" file; catches nothing. A directory already walked
  // for this watched folder in this run (reached again through a link) is not walked again (see
  // FolderWalk). Ends early, after the file in progress, once a stop was requested. Uploads may
  // still be in flight when it returns (see ProcessaPasta).
  void TransmiteXMLs(const std::string& dir, DocumentKind kind);

 protected:
  // One run: every row of WatchedFolders in table order, each folder key read just before
  // its folder is processed. As many uploads of a folder go at once as the settings file's
  // Conexoes allows, and connections are kept unless its ReutilizarConexoes says 0; both are
  // read when the run starts, and so is the proxy (ReadProxyConfig), whose log line
  // (ProxyLogLine) comes first when it changed.
  void Execute() override;

  // For workers that stand in for a run (tests): what the completion handler will read.
  RunReport& MutableReport() { return report_; }

 private:
  // The steps for one ".xml" entry of the walk. version is the file's as the listing described
  // it, when it did: only then can what is known of the file spare reading it.
  void DeliverFile(const std::string& path, EntryKind entry_kind, DocumentKind kind,
                   const FileVersion* version);
  // Execute's walk of every folder; the history is closed when it returns.
  void TransmitAll();
  // A log line of the walk, written in walk order behind the uploads in flight.
  void LogInOrder(bool error, std::string message);
  // A file found malformed for reason: its event, and its reason's line when the reason is new.
  void NoteMalformed(const std::string& path, const std::string& reason);
  // Execute's steps before the walk: the journal opened and made to agree with the history
  // after a run that was cut short, old deliveries pruned, and the resends carried out.
  void BeginDocuments();
  void CarryOutResends();
  // Confirms the deliveries added to the journal, whose records are committed.
  void ConfirmJournal();
  // Runs write on the journal, when one is kept; a failure is logged once and forgotten.
  template <typename Write>
  void WriteJournal(Write write);
  // What a run owes for an upload that came back: its record and its line, or its count.
  void Settle(UploadsInFlight::Upload& upload, const UploadsInFlight::Result& result);

  std::unique_ptr<UploadsInFlight> MakeUploads(int capacity);
  // The run's session with the portal, made from BaseUrl at its first use: Execute's start, or
  // the first upload of a folder processed without Execute.
  PortalSession& Portal();

  RunReport report_;
  int next_row_ = -1;    // the row of WatchedFolders the next ProcessaPasta is for, in Execute
  int current_row_ = 0;  // the row of the folder in progress
  std::unique_ptr<DocumentJournal> journal_;  // during Execute, with KeepJournal
  bool unconfirmed_ = false;                  // deliveries added since the last confirmation
  int64_t confirmed_ms_ = 0;                  // when, on Env's monotonic clock
  std::unique_ptr<PortalSession> portal_;     // see Portal()
  HistoryStore history_;                      // one connection for the whole run
  std::unique_ptr<UploadsInFlight> uploads_;  // one at a time until Execute reads the settings
  FileKnowledge keeping_nothing_ = FileKnowledge::KeepingNothing();  // for a run given none
  FileKnowledge* const knowledge_;
  std::optional<FolderWalk> walk_;  // of the folder in progress
};

}  // namespace velarix
