#include "app/SettingsController.h"

#include <exception>

#include "app/Dialogs.h"
#include "app/Version.h"
#include "config/Settings.h"
#include "config/WatchedFolders.h"
#include "log/AppFolders.h"
#include "log/Log.h"
#include "platform/Env.h"
#include "platform/OpenToOthers.h"

namespace velarix {
namespace {

int64_t NowMs() { return Env::Current()->WallClockNs() / 1000000; }

// The program's knowledge, kept beside the history from one start to the next, for this version
// of the program, its settings and the history's folder.
FileKnowledge KnowledgeKeptOnDisk() {
  FileKnowledge knowledge;
  const AppFolders folders = CurrentAppFolders();
  knowledge.KeepOnDisk(
      FileKnowledge::kKnowledgeFile,
      std::string(kProgramVersion) + "\n" + folders.settings_dir + "\n" + folders.history_dir);
  return knowledge;
}

}  // namespace

SettingsController::SettingsController(SettingsWindow& window, RunTimer& timer, ShellLoop& loop,
                                       MainThreadQueue& queue, WorkerFactory make_worker)
    : window_(window),
      timer_(timer),
      loop_(loop),
      queue_(queue),
      documents_(!make_worker,
                 [this] {
                   if (!running_) StartRun();
                 }),
      knowledge_(make_worker ? FileKnowledge() : KnowledgeKeptOnDisk()),
      make_worker_(make_worker ? std::move(make_worker)
                               : [this](MainThreadQueue* queue, const std::string& base_url) {
                                   auto worker =
                                       std::make_unique<TThreadTransmissao>(queue, &knowledge_);
                                   worker->BaseUrl = base_url;
                                   worker->KeepJournal = true;
                                   return worker;
                                 }),
      status_(FirstStatus()) {}

void SettingsController::Create() {
  window_.ShowStatus(status_);
  timer_.Start();
  RunHandler([this] { FormCreate(); });
}

void SettingsController::ShowFirst(bool in_tray) {
  if (quitting_) return;
  window_.ShowTrayIcon();
  if (!in_tray) {
    window_.ShowFirst(SettingsWindow::FirstState::kNormal);
  } else {
    // Hidden with no tray icon, the window could not be found again.
    window_.ShowFirst(window_.TrayAvailable() ? SettingsWindow::FirstState::kHidden
                                              : SettingsWindow::FirstState::kMinimized);
  }
}

void SettingsController::FormCreate() {
  // The log's failure waits until the fields and the base URL are in: without them a "Gravar"
  // would save the design text, and the first timed run would post to a URL with no host.
  std::exception_ptr log_failure;
  try {
    TLog::GetInstance().Info("TForm1.FormCreate", "INICIANDO APLICAÇÃO");
  } catch (...) {
    log_failure = std::current_exception();
  }
  const FolderSettings folders = LoadFolderSettings();
  for (std::size_t row = 0; row < folders.size(); ++row) window_.SetFolderText(row, folders[row]);
  base_url_ = ReadBaseUrl();
  documents_.UsePortal(&queue_, base_url_);
  if (log_failure) std::rethrow_exception(log_failure);
  RequestRun();
}

void SettingsController::Button1Click() { RequestRun(); }

void SettingsController::RequestRun() {
  if (running_) {
    Dialogs::Current()->ShowMessage("Já está executando.");
    return;
  }
  StartRun();
}

void SettingsController::StartRun() {
  if (quitting_) return;
  // A program removed from under its agent (its package uninstalled, not upgraded, which puts a
  // new file in its place) is not run again: the agent ends as "Sair" ends it, rather than
  // upload until its user logs out.
  Env* env = Env::Current();
  const std::string program = env->ExecutablePath();
  FileStatus status;
  if (!program.empty() && !env->Stat(program, &status)) {
    try {
      TLog::GetInstance().Info("TFSettingsDialog.StartRun",
                               "PROGRAMA REMOVIDO: " + program + ". ENCERRANDO.");
    } catch (const std::exception&) {
    }
    Sair1Click();
    return;
  }
  timer_.Stop();
  try {
    std::unique_ptr<TThreadTransmissao> worker = make_worker_(&queue_, base_url_);
    documents_.PrepareRun(*worker);
    TThreadTransmissao* started = worker.get();
    worker->SetOnTerminate([this, started](Thread*) { RunTerminated(*started); });
    worker->SetFreeOnTerminate(true);
    worker->Start();
    // From here the worker frees itself once RunTerminated has returned.
    current_worker_ = worker.release();
  } catch (...) {
    // A run that could not start must not end the schedule: the next tick tries again.
    timer_.Start();
    throw;
  }
  running_ = true;
  ShowStatus(RunningStatus(status_.badge, documents_.Deliveries(NowMs()), env->DateSeparator(),
                           env->TimeSeparator()));
}

void SettingsController::RunTerminated(const TThreadTransmissao& worker) {
  running_ = false;
  current_worker_ = nullptr;
  RunReport report = worker.Report();
  if (!worker.FatalError().empty()) {
    report.NoteError(worker.FatalError());
    // The run's own handling missed this one; the log is the only place it can be seen.
    try {
      TLog::GetInstance().Erro("TFSettingsDialog.RunTerminated", "ERRO: " + worker.FatalError());
    } catch (const std::exception&) {
    }
  }
  Env* env = Env::Current();
  const int64_t now = NowMs();
  documents_.RunEnded(report, now);
  ShowStatus(LastRunStatus(report, env->Now(), env->TimeSeparator(), documents_.Deliveries(now),
                           env->DateSeparator()));
  if (!quitting_) timer_.Start();  // a fresh period: the next run starts 30 s from now
  if (waiting_) loop_.Wake();
  window_.RunCompleted();
}

void SettingsController::Timer1Timer() {
  if (!running_) StartRun();
}

void SettingsController::BTGravarClick() {
  FolderSettings values;
  for (std::size_t row = 0; row < values.size(); ++row) values[row] = window_.FolderText(row);
  SaveFolderSettings(values);
}

void SettingsController::OpenDirectoryDialog(std::size_t row) {
  if (row >= WatchedFolders.size()) return;
  // The field's own text is not offered to the picker.
  std::string path;
  // A cancel leaves the field as it was: emptied, a later "Gravar" would drop that folder from
  // the settings and its documents would silently stop going out.
  if (Dialogs::Current()->PickFolder(path, "Selecione uma Pasta")) window_.SetFolderText(row, path);
}

bool SettingsController::FormCloseQuery() {
  if (quitting_) return true;
  HideToBackground();
  return false;
}

void SettingsController::ApplicationEvents1Minimize() {
  if (quitting_ || !window_.TrayAvailable()) return;
  window_.HideToTray();
}

void SettingsController::HideToBackground() {
  // Hidden with no tray icon, the window could not be found again.
  if (window_.TrayAvailable()) {
    window_.HideToTray();
  } else {
    window_.Minimize();
  }
}

void SettingsController::TrayIcon1Click() { RestoreWindow(); }

void SettingsController::DocumentsItemClick() {
  if (!quitting_) documents_.OpenDocuments();
}

void SettingsController::NoticeClick() { DocumentsItemClick(); }

bool SettingsController::StartAtLoginItemChecked() const {
  return start_at_login_ != nullptr && start_at_login_->Enabled();
}

void SettingsController::StartAtLoginItemClick() {
  if (start_at_login_ == nullptr) return;
  if (start_at_login_->Enabled()) {
    start_at_login_->SetEnabled(false);
    return;
  }
  // At the next login the session would run as this user whatever another user put there.
  const std::string& program = start_at_login_->Program();
  if (const std::string open = OpenToOthers(program); !open.empty()) {
    Dialogs::Current()->ShowMessage(StartAtLoginRefusal(program, open));
    return;
  }
  start_at_login_->SetEnabled(true);
}

void SettingsController::RestoreWindow() {
  if (quitting_) return;
  window_.ShowInFront();
}

bool SettingsController::StopRun(std::chrono::milliseconds bound) {
  if (running_) {
    if (waiting_) return false;
    if (current_worker_ != nullptr) current_worker_->RequestStop();
    waiting_ = true;
    loop_.WaitForWake(bound);
    waiting_ = false;
    if (running_) return false;
  }
  knowledge_.Keep();
  // A portal check cannot be stopped, and its thread may wait on a box further down this very
  // stack: the exit does not wait for it.
  if (documents_.PortalCheckRunning()) return false;
  // The worker's completion has run; what is left of its thread is its own clean-up.
  Thread::JoinSelfFreeing();
  return true;
}

bool SettingsController::StopRunWithoutLoop() {
  quitting_ = true;
  if (!running_) {
    knowledge_.Keep();
    return true;
  }
  if (current_worker_ == nullptr) return true;
  current_worker_->RequestStop();
  return current_worker_->WaitForBodyEnd(kExitWait);
}

void SettingsController::Sair1Click() {
  if (quitting_) return;
  quitting_ = true;
  timer_.Stop();
  // Gone for the user at once, while the run in progress reaches its next file.
  window_.HideForExit();
  StopRun(kExitWait);
  loop_.Quit();
}

void SettingsController::ShowStatus(TrayStatus status) {
  status_ = std::move(status);
  window_.ShowStatus(status_);
}

CleanedText DropLineBreaks(std::string_view text, std::size_t cursor) {
  CleanedText cleaned;
  cleaned.text.reserve(text.size());
  cleaned.cursor = cursor;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      cleaned.changed = true;
      if (i < cursor) --cleaned.cursor;
    } else {
      cleaned.text += text[i];
    }
  }
  return cleaned;
}

std::string StartAtLoginRefusal(const std::string& program, const std::string& open) {
  return "O Velarix não pode iniciar com a sessão a partir de " + program +
         ": outros usuários podem alterar " + open +
         ", e o que eles puserem ali será executado com a sua conta quando você entrar. Use uma "
         "cópia instalada numa pasta que só você ou o administrador possam alterar.";
}

}  // namespace velarix
