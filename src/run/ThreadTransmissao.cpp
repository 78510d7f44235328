#include "run/ThreadTransmissao.h"

#include <memory>

#include "config/Settings.h"
#include "log/Log.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "run/FileReading.h"
#include "upload/PortalProxy.h"

namespace velarix {

namespace {

constexpr char kOriginFolder[] = "TThreadTransmissao.ProcessaPasta";
constexpr char kOriginWalk[] = "TThreadTransmissao.TransmiteXMLs";
constexpr char kAccessKey[] = "QMTRAZ";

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
                                           &result.failure);
  } catch (...) {
    result.error = std::current_exception();
  }
  result.when = Env::Current()->Now();
  return result;
}

}  // namespace

TThreadTransmissao::TThreadTransmissao(MainThreadQueue* main_thread, FileKnowledge* knowledge)
    : Thread(main_thread),
      history_([this](const std::string& repair) {
        // A repaired or emptied history no longer holds what was learned from it.
        if (in_run_) knowledge_->VoidDeliveries();
        ++report_.errors;
        LogInOrder(true, repair);
      }),
      knowledge_(knowledge) {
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
  if (knowledge_ == nullptr) return TransmitAll();
  const HistorySignature before = SignHistory();
  knowledge_->BeginRun(before);
  history_.Expect(before);
  in_run_ = true;
  TransmitAll();
  in_run_ = false;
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
  for (const WatchedFolder& row : WatchedFolders) {
    if (StopRequested()) return;
    ProcessaPasta(ReadFolderSetting(row.key), row.kind);
  }
}

void TThreadTransmissao::ProcessaPasta(const std::string& path, DocumentKind kind) {
  TLog& log = TLog::GetInstance();
  log.Info(kOriginFolder, "PROCESSANDO :" + path);
  if (!Env::Current()->DirectoryExists(path)) {
    // An unset key is a folder the business does not use; a configured one that is missing is
    // a fault to show.
    if (!path.empty()) ++report_.errors;
    log.Erro(kOriginFolder, "PASTA: " + path + " - NÃO EXISTE.");
    return;
  }
  log.Info(kOriginFolder, "PASTA: " + path);
  walked_.clear();
  // However the walk ends, the history is not left locked while the next folder is listed.
  struct EndReadOnExit {
    HistoryStore& historico;
    ~EndReadOnExit() { historico.EndRead(); }
  } end_read{history_};
  // Only a walk that went through the whole tree tells which files are gone.
  folder_known_ = in_run_ ? &knowledge_->Folder(path, kind) : nullptr;
  struct EndWalkOnExit {
    FolderKnowledge*& known;
    bool complete = false;
    ~EndWalkOnExit() {
      if (known != nullptr) known->EndWalk(complete);
      known = nullptr;
    }
  } end_walk{folder_known_};
  // An error stops new uploads; those in flight come back and are recorded and logged before
  // the error's line, so that nothing the portal accepted is sent again.
  try {
    TransmiteXMLs(path, kind);
    uploads_->Finish();
    end_walk.complete = !StopRequested();
  } catch (const std::exception& e) {
    uploads_->FinishAfterError();
    ++report_.errors;
    log.Erro(kOriginFolder, std::string("ERRO: ") + e.what());
  } catch (...) {
    uploads_->FinishAfterError();
    ++report_.errors;
    log.Erro(kOriginFolder, "ERRO: unknown error");
  }
}

void TThreadTransmissao::TransmiteXMLs(const std::string& dir, DocumentKind kind) {
  Env* env = Env::Current();
  FileStatus status;
  if (!env->Stat(dir, &status)) return;  // vanished: nothing to list
  if (!walked_.insert(status.id).second) return;
  FolderKnowledge* known = folder_known_;
  if (known != nullptr) {
    // Unchanged since it was listed: only what calls for more than passing over is gone through.
    if (const std::vector<DirectoryItem>* items = known->Reach(dir, status.id)) {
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
  }
  std::string reason;
  std::unique_ptr<DirectoryListing> listing = env->OpenDirectory(dir, &reason);
  if (listing == nullptr) {
    // Out of descriptors, no permission: whatever it is, the user learns which folder waits.
    ++report_.errors;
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
      if (known != nullptr) items.push_back({entry.name, true, {}});
      TransmiteXMLs(JoinPath(dir, entry.name), kind);
      continue;
    }
    if (!HasXmlExtension(entry.name)) continue;
    FileVersion version;
    const bool described =
        known != nullptr && entry.kind == EntryKind::kFile && listing->Describe(&version);
    DeliverFile(JoinPath(dir, entry.name), entry.kind, kind, described ? &version : nullptr);
    if (known == nullptr) continue;
    const Verdict verdict = described ? known->Held(version) : Verdict::kUnknown;
    if (verdict == Verdict::kUnknown || !listing->OnlyNameHere()) {
      trusted = false;
    } else if (verdict != Verdict::kDelivered) {
      items.push_back({entry.name, false, version});
    }
  }
  if (known != nullptr && listing->Ended() && !StopRequested()) {
    known->Listed(dir, std::move(items), trusted);
  }
}

void TThreadTransmissao::DeliverFile(const std::string& path, EntryKind entry_kind,
                                     DocumentKind kind, const FileVersion* version) {
  // A dangling link, or an entry gone while it was listed, is no document to judge.
  if (entry_kind == EntryKind::kMissing) return;
  uploads_->ThrowIfFailed();  // an upload that could not be made ends the folder
  const std::string endpoint = UploadEndpoints[kind];
  FolderKnowledge* known = version != nullptr ? folder_known_ : nullptr;
  auto log_invalid = [&] {
    history_.EndRead();  // no look-up follows soon: do not keep the history locked meanwhile
    ++report_.invalid;
    LogInOrder(true, "ARQUIVO: " + path + " XML INVÁLIDO.");
  };
  // An unchanged file keeps its verdict; one whose delivery the history must confirm costs a
  // look-up, and is examined as any other file unless the look-up finds it.
  if (known != nullptr) {
    std::string kept;
    const Verdict verdict = known->Find(*version, &kept);
    if (verdict == Verdict::kMalformed) return log_invalid();
    if (verdict == Verdict::kDelivered) return;
    if (verdict == Verdict::kFingerprint) {
      uploads_->WaitFor(kept, endpoint);
      if (history_.ConsultaHistorico(kept, kind)) {
        known->Learn(path, *version, Verdict::kDelivered, kept);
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
  const auto learn = [&](Verdict verdict, const std::string& fingerprint = {}) {
    if (known != nullptr) {
      known->Learn(path, *version, file.unwritten() ? verdict : Verdict::kUnknown, fingerprint);
    }
  };
  if (!valid) {
    if (file.vanished()) return;
    learn(Verdict::kMalformed);
    return log_invalid();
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
  if (known != nullptr && file.unwritten()) upload.version = *version;
  uploads_->Add(std::move(upload));
}

void TThreadTransmissao::Settle(UploadsInFlight::Upload& upload,
                                const UploadsInFlight::Result& result) {
  if (!result.accepted) {
    report_.NoteNotAccepted(result.failure, result.when);
    return;
  }
  history_.GravaHistorico(upload.record);
  if (upload.version && folder_known_ != nullptr) {
    folder_known_->Learn(upload.path, *upload.version, Verdict::kDelivered, upload.fingerprint);
  }
  ++report_.sent;
  TLog::GetInstance().Info(kOriginWalk, "ARQUIVO: " + upload.path + " ENVIADO.");
}

void TThreadTransmissao::LogInOrder(bool error, std::string message) {
  uploads_->Add([error, message = std::move(message)] {
    TLog& log = TLog::GetInstance();
    error ? log.Erro(kOriginWalk, message) : log.Info(kOriginWalk, message);
  });
}

}  // namespace velarix
