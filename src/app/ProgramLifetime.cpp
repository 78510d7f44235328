#include "app/ProgramLifetime.h"

#include <cstdlib>

#include "app/Dialogs.h"
#include "config/Settings.h"
#include "log/Log.h"
#include "platform/Error.h"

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

void ProgramShell::EndProcessNow(int status) { std::_Exit(status); }

std::optional<int> ProgramLifetime::Start(const AppFolders& folders, SingleInstance& instance,
                                          StartAtLogin* start_at_login) {
  try {
    EnterAppFolders(folders);
  } catch (const Error& error) {
    return FailStart(error.what());
  }
  if (std::optional<int> status = HandOver(instance)) return status;
  if (folders.installed) SetUpForNewUser(folders, start_at_login);
  return std::nullopt;
}

std::optional<int> ProgramLifetime::HandOver(SingleInstance& instance) {
  SingleInstance::Outcome outcome = SingleInstance::Outcome::kFirst;
  try {
    outcome = instance.HandOver(SettingsFilePath(), kHandOverWait);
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

void ProgramLifetime::SetUpForNewUser(const AppFolders& folders, StartAtLogin* start_at_login) {
  try {
    SeedSettingsFile(folders.default_settings_dirs);
    if (start_at_login != nullptr) start_at_login->EnableForNewUser();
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
  if (!exit_requested_ && !controller.Quitting()) return true;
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
