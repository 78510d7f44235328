#include "run/ThreadTransmissao.h"

#include <atomic>
#include <memory>
#include <utility>

#include "config/Settings.h"
#include "log/Log.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "run/FileReading.h"
#include "upload/PortalProxy.h"

namespace velarix {

namespace {

constexpr char kOriginRun[] = "TThreadTransmissao.Execute";
constexpr char kOriginFolder[] = "TThreadTransmissao.ProcessaPasta";
constexpr char kOriginWalk[] = "TThreadTransmissao.TransmiteXMLs";
constexpr char kAccessKey[] = "QMTRAZ";
// Deliveries added to the journal are confirmed at least this often, besides each folder's end,
// so that the "Documentos" window shows a long first run's deliveries as they go.
constexpr int64_t kConfirmEveryMs = 1000;
// The journal's old deliveries are pruned at most this often.
constexpr int64_t kPruneEveryMs = 24LL * 60 * 60 * 1000;
std::atomic<int64_t> last_prune_ms{INT64_MIN};

int64_t NowMs() { return Env::Current()->WallClockNs() / 1000000; }

// The first row of WatchedFolders for kind: a folder processed outside a run has no row of its own.
int FirstRowOf(DocumentKind kind) {
  for (size_t row = 0; row < WatchedFolders.size(); ++row) {
    if (WatchedFolders[row].kind == kind) return static_cast<int>(row);
  }
  return 0;
}

// The kind a record was made under, from its row and endpoint: a row that no longer means that
// endpoint yields the first kind that does.
DocumentKind KindFor(int row, const std::string& endpoint) {
  if (row >= 0 && static_cast<size_t>(row) < WatchedFolders.size() &&
      endpoint == UploadEndpoints[WatchedFolders[row].kind]) {
    return WatchedFolders[row].kind;
  }
  for (size_t kind = 0; kind < UploadEndpoints.size(); ++kind) {
    if (endpoint == UploadEndpoints[kind]) return static_cast<DocumentKind>(kind);
  }
  return 0;
}

// The extension from the last full stop on, compared byte for byte.
bool HasXmlExtension(const std::string& name) {
  std::string::size_type dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".xml") == 0;
}

UploadsInFlight::Result Send(const UploadsInFlight::Upload& upload, PortalSession* portal) {
  UploadsInFlight::Result result;
  try {
    // The portal gets exactly the bytes that were checked and fingerprinted, or the file waits.
    result.accepted = portal->EnviaArquivo(upload.kind, kAccessKey, upload.path, upload.fingerprint,
                                           &result.failure, &result.detail);
  } catch (...) {
    result.error = std::current_exception();
  }
  result.when = Env::Current()->Now();
  result.when_ms = NowMs();
  return result;
}

}  // namespace

TThreadTransmissao::TThreadTransmissao(MainThreadQueue* main_thread, FileKnowledge* knowledge)
    : Thread(main_thread),
      history_([this](const std::string& repair) {
        // A repaired or emptied history no longer holds what was learned from it.
        knowledge_->VoidDeliveries();
        report_.NoteError(repair);
        LogInOrder(true, repair);
      }),
      knowledge_(knowledge != nullptr ? knowledge : &keeping_nothing_) {
  uploads_ = MakeUploads(1);
}

std::unique_ptr<UploadsInFlight> TThreadTransmissao::MakeUploads(int capacity) {
  return std::make_unique<UploadsInFlight>(
      capacity, [this](const UploadsInFlight::Upload& u) { return Send(u, portal_.get()); },
      [this](UploadsInFlight::Upload& u, const UploadsInFlight::Result& r) { Settle(u, r); });
}

PortalSession& TThreadTransmissao::Portal() {
  if (portal_ == nullptr) portal_ = std::make_unique<PortalSession>(BaseUrl);
  return *portal_;
}

void TThreadTransmissao::Execute() {
  report_.started_ms = NowMs();
  // However the run ends, the journal's deliveries whose records are committed are confirmed.
  struct EndOnExit {
    TThreadTransmissao& run;
    ~EndOnExit() {
      run.ConfirmJournal();
      if (run.journal_ != nullptr && run.report_.sent > 0) run.journal_->Checkpoint();
      run.journal_.reset();
      run.report_.ended_ms = NowMs();
    }
  } end{*this};
  const HistorySignature before = SignHistory();
  knowledge_->BeginRun(before);
  history_.Expect(before);
  BeginDocuments();
  TransmitAll();
  // The history changed by someone else during the run (a row deleted, a backup put in its
  // place): what was learned may not be in the file now. The store tells its own commits from
  // others' while it has the file open; before and after, the file's signature tells.
  HistorySignature after = history_.Left();
  if (!history_.Opened()) after = SignHistory();
  if (history_.ChangedByOthers() || (!history_.Opened() && !(after == before))) {
    knowledge_->VoidDeliveries();
  }
  knowledge_->EndRun(after, !StopRequested());
}

void TThreadTransmissao::TransmitAll() {
  // However the run ends, the stop request's included, the history is left as a run leaves it
  // and the portal's connections are closed before the window hears of it.
  struct CloseOnExit {
    HistoryStore& historico;
    PortalSession& portal;
    ~CloseOnExit() {
      portal.Close();
      historico.Close();
    }
  } close{history_, Portal()};
  if (const int in_flight = ReadUploadsInFlight(); in_flight > 1) uploads_ = MakeUploads(in_flight);
  portal_->SetConnectionReuse(ReadConnectionReuse());
  // Read at each run's start, as the uploads' other settings are: a proxy the office sets up
  // while the agent runs is taken by the next run.
  const ProxyConfig proxy = ReadProxyConfig();
  portal_->SetProxy(proxy);
  if (std::string line = ProxyLogLine(proxy, BaseUrl); !line.empty()) {
    LogInOrder(false, std::move(line));
  }
  for (size_t row = 0; row < WatchedFolders.size(); ++row) {
    if (StopRequested()) return;
    next_row_ = static_cast<int>(row);
    ProcessaPasta(ReadFolderSetting(WatchedFolders[row].key), WatchedFolders[row].kind);
    ConfirmJournal();
  }
}

template <typename Write>
void TThreadTransmissao::WriteJournal(Write write) {
  if (journal_ == nullptr) return;
  try {
    write(*journal_);
    NoteJournalWorks();
  } catch (const std::exception& e) {
    report_.journal_failed = true;
    NoteJournalFailure(kOriginWalk, journal_->FilePath(), e.what());
  }
}

void TThreadTransmissao::BeginDocuments() {
  if (KeepJournal) {
    journal_ = std::make_unique<DocumentJournal>(
        DocumentJournal::Access::kWrite,
        [](const std::string& message) { TLog::GetInstance().Erro(kOriginRun, message); });
    // A run cut short (the program killed) may have added deliveries whose records it never
    // committed: the history decides which were made. Only a history that can be read decides.
    WriteJournal([this](DocumentJournal& journal) {
      if (journal.Unconfirmed().empty()) return;
      journal.ConfirmPending([this](const JournalDelivery& delivery) {
        return history_.ConsultaHistorico(delivery.fingerprint,
                                          KindFor(delivery.row, delivery.endpoint));
      });
    });
    history_.EndRead();
    const int64_t now = NowMs();
    if (int64_t last = last_prune_ms.load();
        last == INT64_MIN || now - last >= kPruneEveryMs || now < last) {
      last_prune_ms.store(now);
      WriteJournal([now](DocumentJournal& journal) {
        journal.PruneDeliveries(now - kJournalKeepsDeliveriesMs);
      });
    }
  }
  CarryOutResends();
}

void TThreadTransmissao::CarryOutResends() {
  for (const ResendRequest& resend : Resend) {
    if (StopRequested()) return;
    const DocumentKind kind = KindFor(resend.row, resend.endpoint);
    try {
      history_.Forget(resend.fingerprint, kind);
    } catch (const std::exception& e) {
      // The request stays with whoever made it, for the next run.
      report_.NoteError(e.what());
      TLog::GetInstance().Erro(kOriginRun, std::string("ERRO: ") + e.what());
      continue;
    }
    knowledge_->Forget(resend.path, resend.fingerprint);
    const int64_t now = NowMs();
    WriteJournal([&](DocumentJournal& journal) {
      journal.MarkResent(resend.fingerprint, resend.endpoint, now);
    });
    TLog::GetInstance().Info(kOriginRun,
                             "ARQUIVO: " + resend.path + " REENVIO PEDIDO PELO USUÁRIO.");
    report_.resent.push_back(resend);
  }
}

void TThreadTransmissao::ConfirmJournal() {
  if (!unconfirmed_) return;
  unconfirmed_ = false;
  confirmed_ms_ = Env::Current()->MonotonicMs();
  WriteJournal([](DocumentJournal& journal) { journal.ConfirmDeliveries(); });
}

void TThreadTransmissao::ProcessaPasta(const std::string& path, DocumentKind kind) {
  TLog& log = TLog::GetInstance();
  current_row_ = next_row_ >= 0 ? std::exchange(next_row_, -1) : FirstRowOf(kind);
  RowWalk& reported = report_.rows[static_cast<size_t>(current_row_)];
  reported = RowWalk{true, path, false, false};
  log.Info(kOriginFolder, "PROCESSANDO :" + path);
  if (!Env::Current()->DirectoryExists(path)) {
    // An unset key is a folder the business does not use; a configured one that is missing is
    // a fault to show.
    if (!path.empty()) report_.NoteError("PASTA: " + path + " - NÃO EXISTE.");
    log.Erro(kOriginFolder, "PASTA: " + path + " - NÃO EXISTE.");
    return;
  }
  reported.exists = true;
  log.Info(kOriginFolder, "PASTA: " + path);
  walk_.emplace(history_, knowledge_->Folder(path, kind));
  // An error stops new uploads; those in flight come back and are recorded and logged before
  // the error's line, so that nothing the portal accepted is sent again.
  try {
    TransmiteXMLs(path, kind);
    uploads_->Finish();
    // Only a walk that went through the whole tree tells which files are gone.
    reported.complete = !StopRequested();
    if (reported.complete) walk_->Completed();
  } catch (const std::exception& e) {
    uploads_->FinishAfterError();
    report_.NoteError(e.what());
    log.Erro(kOriginFolder, std::string("ERRO: ") + e.what());
  } catch (...) {
    uploads_->FinishAfterError();
    report_.NoteError("erro desconhecido");
    log.Erro(kOriginFolder, "ERRO: erro desconhecido");
  }
  walk_.reset();
}

void TThreadTransmissao::TransmiteXMLs(const std::string& dir, DocumentKind kind) {
  Env* env = Env::Current();
  FileStatus status;
  if (!env->Stat(dir, &status)) return;  // vanished: nothing to list
  if (!walk_->FirstVisit(status.id)) return;
  FolderKnowledge& known = walk_->known();
  // Unchanged since it was listed: only what calls for more than passing over is gone through.
  if (const std::vector<DirectoryItem>* items = known.Reach(dir, status.id)) {
    for (const DirectoryItem& item : *items) {
      if (StopRequested()) return;
      const std::string path = JoinPath(dir, item.name);
      if (item.directory) {
        TransmiteXMLs(path, kind);
      } else {
        DeliverFile(path, EntryKind::kFile, kind, &item.version);
      }
    }
    return;
  }
  std::string reason;
  std::unique_ptr<DirectoryListing> listing = env->OpenDirectory(dir, &reason);
  if (listing == nullptr) {
    // Out of descriptors, no permission: whatever it is, the user learns which folder waits.
    report_.NoteError("PASTA: " + dir + " - NÃO PODE SER LIDA: " + reason);
    LogInOrder(true, "PASTA: " + dir + " - NÃO PODE SER LIDA: " + reason);
    return;
  }

  // What a later walk must go through if the directory does not change meanwhile.
  std::vector<DirectoryItem> items;
  bool trusted = true;
  DirEntry entry;
  while (!StopRequested() && listing->Next(&entry)) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    if (entry.kind == EntryKind::kDirectory) {
      items.push_back({entry.name, true, {}});
      TransmiteXMLs(JoinPath(dir, entry.name), kind);
      continue;
    }
    if (!HasXmlExtension(entry.name)) continue;
    FileVersion version;
    const bool described = entry.kind == EntryKind::kFile && listing->Describe(&version);
    DeliverFile(JoinPath(dir, entry.name), entry.kind, kind, described ? &version : nullptr);
    const Verdict verdict = described ? known.Held(version) : Verdict::kUnknown;
    if (verdict == Verdict::kUnknown || !listing->OnlyNameHere()) {
      trusted = false;
    } else if (verdict != Verdict::kDelivered) {
      items.push_back({entry.name, false, version});
    }
  }
  if (listing->Ended() && !StopRequested()) known.Listed(dir, std::move(items), trusted);
}

void TThreadTransmissao::DeliverFile(const std::string& path, EntryKind entry_kind,
                                     DocumentKind kind, const FileVersion* version) {
  // A dangling link, or an entry gone while it was listed, is no document to judge.
  if (entry_kind == EntryKind::kMissing) return;
  uploads_->ThrowIfFailed();  // an upload that could not be made ends the folder
  const std::string endpoint = UploadEndpoints[kind];
  FolderKnowledge& known = walk_->known();
  auto log_invalid = [&](const std::string& reason) {
    history_.EndRead();  // no look-up follows soon: do not keep the history locked meanwhile
    ++report_.invalid;
    LogInOrder(true, "ARQUIVO: " + path + " XML INVÁLIDO.");
    NoteMalformed(path, reason);
  };
  // An unchanged file keeps its verdict; one whose delivery the history must confirm costs a
  // look-up, and is examined as any other file unless the look-up finds it.
  if (version != nullptr) {
    std::string kept, reason;
    const Verdict verdict = known.Find(*version, &kept, &reason);
    if (verdict == Verdict::kMalformed) return log_invalid(reason);
    if (verdict == Verdict::kDelivered) return;
    if (verdict == Verdict::kFingerprint) {
      uploads_->WaitFor(kept, endpoint);
      if (history_.ConsultaHistorico(kept, kind)) {
        known.Learn(path, *version, Verdict::kDelivered, kept);
        return;
      }
    }
  }
  // The check and the fingerprint come from one read. A FIFO, socket or device node is never
  // opened: opening a FIFO would block the run.
  FileReading file(path);
  const bool valid = entry_kind == EntryKind::kFile && ValidaXML(file);
  // A verdict on what another process was still writing (through a memory mapping, whose writes
  // need not move the file's times) would outlive the content it was made on: what was kept of
  // the file is forgotten instead.
  const auto learn = [&](Verdict verdict, const std::string& fingerprint = {},
                         const std::string& reason = {}) {
    if (version != nullptr) {
      known.Learn(path, *version, file.unwritten() ? verdict : Verdict::kUnknown, fingerprint,
                  reason);
    }
  };
  if (!valid) {
    if (file.vanished()) return;
    const std::string reason = entry_kind == EntryKind::kFile
                                   ? file.facts().problem.Text()
                                   : "não é um arquivo comum (FIFO, socket ou dispositivo)";
    learn(Verdict::kMalformed, {}, reason);
    return log_invalid(reason);
  }
  // The same content on its way to the same endpoint: its outcome decides, so it is never sent
  // twice nor recorded twice.
  const std::string fingerprint = CalculaHash(file);
  uploads_->WaitFor(fingerprint, endpoint);
  const bool recorded = history_.ConsultaHistorico(fingerprint, kind);
  learn(recorded ? Verdict::kDelivered : Verdict::kFingerprint, fingerprint);
  if (recorded) return;
  Portal().RequireUsable(kind);  // an unusable base URL ends the folder, and the file waits
  // Made sure of before the upload, so that nothing goes out that could not be recorded;
  // dropped unless the portal accepts the file.
  PendingRecord record = history_.Reserve(fingerprint, kind);
  if (!record) return;  // recorded meanwhile by another process
  UploadsInFlight::Upload upload{kind, path, fingerprint, endpoint, std::move(record), {}};
  if (version != nullptr && file.unwritten()) walk_->Sending(path, *version);
  upload.access_key = AccessKeyInName(FileNamePart(path));
  if (upload.access_key.empty()) upload.access_key = file.facts().access_key;
  uploads_->Add(std::move(upload));
}

void TThreadTransmissao::NoteMalformed(const std::string& path, const std::string& reason) {
  DocumentEvent event;
  event.kind = DocumentEvent::Kind::kMalformed;
  event.row = current_row_;
  event.path = path;
  event.access_key = AccessKeyInName(FileNamePart(path));
  event.at_ms = NowMs();
  event.reason = reason;
  auto known = Known.malformed.find({current_row_, path});
  if (known == Known.malformed.end() || known->second != reason) {
    LogInOrder(true, "ARQUIVO: " + path + " XML INVÁLIDO: " + reason + ".");
  }
  report_.documents.push_back(std::move(event));
}

void TThreadTransmissao::Settle(UploadsInFlight::Upload& upload,
                                const UploadsInFlight::Result& result) {
  DocumentEvent event;
  event.row = current_row_;
  event.path = upload.path;
  event.endpoint = upload.endpoint;
  event.fingerprint = upload.fingerprint;
  event.access_key = upload.access_key;
  event.at_ms = result.when_ms;
  const auto known = Known.waiting.find({current_row_, upload.path});
  const bool was_waiting = known != Known.waiting.end();
  if (!result.accepted) {
    report_.NoteNotAccepted(result.failure, result.when);
    event.kind = DocumentEvent::Kind::kNotAccepted;
    event.failure = result.failure;
    event.detail = result.detail;
    event.reason = FailureReason(result.failure, result.detail);
    // Once per document and reason: a portal down all day must not write a line per document
    // every run.
    if (!was_waiting || known->second.reason != event.reason) {
      TLog::GetInstance().Erro(kOriginWalk,
                               "ARQUIVO: " + upload.path + " NÃO ACEITO: " + event.reason + ".");
    }
    report_.documents.push_back(std::move(event));
    return;
  }
  // Added before the record's commit, so that no delivery the history holds is missing from the
  // journal, whatever moment the program ends at; taken back when the commit fails.
  int64_t added = 0;
  WriteJournal([&](DocumentJournal& journal) {
    added = journal.AddDelivery({0, result.when_ms, current_row_, upload.endpoint, upload.path,
                                 upload.fingerprint, upload.access_key, 0});
  });
  try {
    history_.GravaHistorico(upload.record);
  } catch (...) {
    if (added != 0)
      WriteJournal([added](DocumentJournal& journal) { journal.DropDelivery(added); });
    throw;
  }
  if (added != 0) {
    unconfirmed_ = true;
    if (Env::Current()->MonotonicMs() - confirmed_ms_ >= kConfirmEveryMs) ConfirmJournal();
  }
  walk_->Delivered(upload.path, upload.fingerprint);
  ++report_.sent;
  report_.last_delivered = upload.path;
  report_.last_delivered_ms = result.when_ms;
  TLog::GetInstance().Info(kOriginWalk, "ARQUIVO: " + upload.path + " ENVIADO.");
  if (was_waiting) {
    TLog::GetInstance().Info(kOriginWalk, "ARQUIVO: " + upload.path + " ENVIADO APÓS " +
                                              std::to_string(known->second.tries + 1) +
                                              " TENTATIVAS.");
  }
  // One that was listed (waiting, or malformed and mended since) leaves its list, however the
  // rest of the walk goes.
  if (was_waiting || Known.malformed.count({current_row_, upload.path}) > 0) {
    event.kind = DocumentEvent::Kind::kDelivered;
    report_.documents.push_back(std::move(event));
  }
}

void TThreadTransmissao::LogInOrder(bool error, std::string message) {
  uploads_->Add([error, message = std::move(message)] {
    TLog& log = TLog::GetInstance();
    error ? log.Erro(kOriginWalk, message) : log.Info(kOriginWalk, message);
  });
}

}  // namespace velarix
