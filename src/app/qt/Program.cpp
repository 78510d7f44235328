#include "app/qt/Program.h"

#include <QApplication>
#include <QSessionManager>
#include <QThread>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/Dialogs.h"
#include "app/FolderPicker.h"
#include "app/qt/QtDialogs.h"
#include "app/qt/QuitSignals.h"
#include "app/qt/SettingsDialog.h"
#include "app/qt/SingleInstance.h"
#include "app/qt/Translations.h"
#include "config/Settings.h"
#include "log/Log.h"
#include "log/AppFolders.h"
#include "app/Autostart.h"
#include "platform/Env.h"
#include "platform/Error.h"

namespace velarix {
namespace {

// The window whose run must still finish its file when Qt ends the process on its own.
TFSettingsDialog* window_at_forced_exit = nullptr;
QtMessageHandler next_message_handler = nullptr;

// Qt's X11 layer ends the process with exit() when the X server goes away (a log-out without a
// session manager), from within the event loop, right after it warns that the connection broke.
// That is one more way to end the program, and the run is given the same bound as the others to
// record what the portal accepted, before exit() tears anything down.
void StopRunWhenTheDisplayIsLost(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
  if (window_at_forced_exit != nullptr && QThread::currentThread() == qApp->thread() &&
      message.startsWith(QLatin1String("The X11 connection broke"))) {
    std::exchange(window_at_forced_exit, nullptr)->StopRunBeforeForcedExit();
  }
  if (next_message_handler != nullptr) next_message_handler(type, context, message);
}

void LogStartProblem(const std::string& message) {
  try {
    TLog::GetInstance().Erro("RunProgram", message);
  } catch (const Error&) {
    // Nowhere else to say it.
  }
}

// A start that does not go on says why, in the log and in a box.
void ReportStartFailure(const std::string& message) {
  LogStartProblem(message);
  Dialogs::Current()->ShowError(message);
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // Taken first: the program's own path, and with it the program's folders, are fixed from here
  // on, whatever happens to the file.
  const AppFolders folders = RunningAppFolders();
  QApplication app(argc, argv);
  // From here on the signals that would end the program only ask for the exit; none is lost
  // (see below).
  QuitSignals quit_signals;
  QtDialogs dialogs;
  const ScopedDialogs scoped_dialogs(&dialogs);
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  const Translations translations;
  // The window only hides; the agent lives on in the background.
  QApplication::setQuitOnLastWindowClosed(false);
  StartupPickerFacts();

  // Every request to end the program is taken before the window exists: its creation may open
  // a box (the log cannot be set up), and a request that comes meanwhile must neither wait for
  // that box's OK nor be forgotten by it.
  TFSettingsDialog* built = nullptr;
  bool exit_requested = false;
  const auto request_exit = [&built, &exit_requested] {
    exit_requested = true;
    if (built != nullptr) {
      RunHandler([built] { built->Sair1Click(); });
    } else {
      QCoreApplication::exit(EXIT_SUCCESS);  // ends the box; the window ends once it exists
    }
  };
  QObject::connect(&quit_signals, &QuitSignals::Received, &quit_signals,
                   [&request_exit] { request_exit(); });
  // The session ending is not vetoed: it ends the program like "Sair".
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &quit_signals,
                   [&request_exit](QSessionManager&) { request_exit(); });

  std::string agent_folder;
  try {
    EnterAppFolders(folders);
    agent_folder =
        AgentFolder(UserFolders::Current(),
                    static_cast<size_t>(SingleInstance::ServerName(SettingsFilePath()).size()));
  } catch (const Error& error) {
    ReportStartFailure(error.what());
    return EXIT_FAILURE;
  }
  SingleInstance instance(SettingsFilePath(), agent_folder);
  switch (instance.HandOver()) {
    case SingleInstance::Outcome::kFirst:
      break;
    case SingleInstance::Outcome::kHandedOver:
      return EXIT_SUCCESS;
    case SingleInstance::Outcome::kNoAnswer: {
      const qint64 pid = instance.HolderPid();
      ReportStartFailure("O Velarix já está em execução para este usuário" +
                         (pid > 0 ? " (processo " + std::to_string(pid) + ")" : std::string()) +
                         ", mas não respondeu; esta cópia não será iniciada.");
      return EXIT_FAILURE;
    }
  }

  // An installed agent's start for a user sets up what an installer would: the administrator's
  // default settings when the user has none, and the start at login the first time.
  if (folders.installed) {
    const UserFolders user = UserFolders::Current();
    try {
      SeedSettingsFile(user.config_dirs);
      Autostart(user, Env::Current()->ExecutablePath(), folders).EnableForNewUser();
    } catch (const Error& error) {
      LogStartProblem(error.what());  // the agent runs all the same
    }
  }

  TFSettingsDialog window;
  built = &window;
  window_at_forced_exit = &window;
  next_message_handler = qInstallMessageHandler(StopRunWhenTheDisplayIsLost);
  struct ForgetWindowOnExit {
    ~ForgetWindowOnExit() {
      qInstallMessageHandler(next_message_handler);
      window_at_forced_exit = nullptr;
    }
  } forget_window;
  QObject::connect(&instance, &SingleInstance::ActivationRequested, &window,
                   [&window] { RunHandler([&window] { window.RestoreWindow(); }); });
  int status = EXIT_SUCCESS;
  if (exit_requested) {
    window.Sair1Click();
  } else {
    window.ShowTrayIcon();
    window.show();
    status = QApplication::exec();
  }
  // A quit that did not come through Sair1Click still gives the run its chance to stop.
  if (!window.StopRun(window.Controller().Quitting() ? std::chrono::milliseconds(0) : kExitWait)) {
    // The worker outlived the wait: tearing the window and the services down beneath it
    // would crash it mid-file. Every file and database write it makes is complete on its own.
    std::_Exit(status);
  }
  return status;
}

}  // namespace velarix
