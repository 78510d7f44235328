#include "app/ProgramLifetime.h"

#include <cstdlib>

#include "app/Dialogs.h"
#include "config/Settings.h"
#include "log/Log.h"
#include "platform/Error.h"
#include "platform/OpenToOthers.h"

namespace velarix {
namespace {

void LogStartProblem(const std::string& message) {
  try {
    TLog::GetInstance().Erro("RunProgram", message);
  } catch (const Error&) {
    // Nowhere else to say it; a start failure still has its box.
  }
}

std::string NoAnswerMessage(SingleInstance::Scope scope, std::int64_t holder_pid) {
  std::string text = "O Velarix já está em execução";
  text += scope == SingleInstance::Scope::kUser ? " para este usuário"
                                                : " com este arquivo de configuração";
  if (holder_pid > 0) text += " (processo " + std::to_string(holder_pid) + ")";
  return text + ", mas não respondeu; esta cópia não será iniciada.";
}

}  // namespace

ProgramArguments ReadProgramArguments(const std::vector<std::string>& arguments) {
  ProgramArguments read;
  for (const std::string& argument : arguments) {
    if (argument == kTrayArgument) {
      read.in_tray = true;
    } else {
      read.ignored.push_back(argument);
    }
  }
  return read;
}

void ProgramShell::EndProcessNow(int status) { std::_Exit(status); }

std::optional<int> ProgramLifetime::Start(const AppFolders& folders, SingleInstance& instance,
                                          StartAtLogin* start_at_login) {
  try {
    EnterAppFolders(folders);
  } catch (const Error& error) {
    return FailStart(error.what());
  }
  if (std::optional<int> status = HandOver(instance)) return status;
  for (const std::string& argument : arguments_.ignored) {
    notes_.push_back("ARGUMENTO DESCONHECIDO IGNORADO: " + argument);
  }
  if (folders.installed) SetUpForNewUser(folders);
  if (start_at_login != nullptr) SetUpStartAtLogin(folders, *start_at_login);
  return std::nullopt;
}

std::optional<int> ProgramLifetime::HandOver(SingleInstance& instance) {
  SingleInstance::Outcome outcome = SingleInstance::Outcome::kFirst;
  try {
    // Started in the tray, this start only makes sure the agent is there: the user did not ask
    // for the window.
    outcome = instance.HandOver(SettingsFilePath(), kHandOverWait, !arguments_.in_tray);
  } catch (const Error& error) {
    return FailStart(error.what());
  }
  switch (outcome) {
    case SingleInstance::Outcome::kFirst:
      return std::nullopt;
    case SingleInstance::Outcome::kHandedOver:
      return EXIT_SUCCESS;
    case SingleInstance::Outcome::kNoAnswer:
      // A second agent would upload every document twice: this copy does not start.
      return FailStart(NoAnswerMessage(instance.KeyScope(), instance.HolderPid()));
  }
  return EXIT_FAILURE;
}

void ProgramLifetime::SetUpForNewUser(const AppFolders& folders) {
  try {
    SeedSettingsFile(folders.default_settings_dirs);
  } catch (const Error& error) {
    LogStartProblem(error.what());  // the agent runs all the same
  }
}

void ProgramLifetime::SetUpStartAtLogin(const AppFolders& folders, StartAtLogin& start_at_login) {
  try {
    // The session would run, as this user, whatever another user put at the program's path: an
    // entry for it does not stay, whoever turned it on (an older version did by itself).
    if (const std::string open = OpenToOthers(start_at_login.Program()); !open.empty()) {
      if (start_at_login.OwnEntryStarts()) {
        start_at_login.SetEnabled(false);
        notes_.push_back("INICIAR COM A SESSÃO DESLIGADO: outros usuários podem alterar " + open +
                         ".");
      } else if (folders.installed) {
        notes_.push_back("INICIAR COM A SESSÃO NÃO LIGADO: outros usuários podem alterar " + open +
                         ".");
      }
      return;
    }
    start_at_login.UpdateOwnEntry();
    if (folders.installed) start_at_login.EnableForNewUser();
  } catch (const Error& error) {
    LogStartProblem(error.what());  // the agent runs all the same
  }
}

int ProgramLifetime::FailStart(const std::string& message) {
  LogStartProblem(message);
  Dialogs::Current()->ShowError(message);
  return EXIT_FAILURE;
}

void ProgramLifetime::RequestExit() {
  exit_requested_ = true;
  if (controller_ != nullptr) {
    RunHandler([this] { controller_->Sair1Click(); });
  } else {
    // The request must neither wait for the box's OK nor be forgotten by it.
    shell_.EndModalLoops();
  }
}

bool ProgramLifetime::WindowBuilt(SettingsController& controller) {
  controller_ = &controller;
  for (const std::string& note : notes_) {
    try {
      TLog::GetInstance().Info("RunProgram", note);
    } catch (const Error&) {
      // The creation has shown why the log cannot be written.
    }
  }
  notes_.clear();
  if (!exit_requested_ && !controller.Quitting()) {
    RunHandler([this, &controller] { controller.ShowFirst(arguments_.in_tray); });
    return true;
  }
  RunHandler([&controller] { controller.Sair1Click(); });
  return false;
}

int ProgramLifetime::End(int status) {
  if (controller_ == nullptr) return status;
  // A quit that did not come through Sair1Click still gives the run its chance to stop.
  const bool stopped =
      controller_->StopRun(controller_->Quitting() ? std::chrono::milliseconds(0) : kExitWait);
  if (!stopped) shell_.EndProcessNow(status);
  return status;
}

}  // namespace velarix
