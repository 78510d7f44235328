#include "app/qt/Program.h"

#include <QApplication>
#include <QSessionManager>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Autostart.h"
#include "app/CommandLine.h"
#include "app/Dialogs.h"
#include "app/FolderPicker.h"
#include "app/ProgramLifetime.h"
#include "app/qt/DocumentsDialog.h"
#include "app/qt/QtDialogs.h"
#include "app/qt/QtProgramShell.h"
#include "app/qt/QtSingleInstance.h"
#include "app/qt/QuitSignals.h"
#include "app/qt/SettingsDialog.h"
#include "app/qt/Translations.h"
#include "log/AppFolders.h"
#include "platform/Env.h"
#include "platform/UserFolders.h"

namespace velarix {
namespace {

// The window whose run must still finish its file when Qt ends the process on its own.
TFSettingsDialog* window_at_forced_exit = nullptr;
QtMessageHandler next_message_handler = nullptr;

// Qt's X11 layer ends the process with exit(1) when the X server goes away (a log-out without a
// session manager), from within the event loop, right after it warns that the connection broke.
// That is one more way to end the program: the run is given the same bound as the others to
// record what the portal accepted, and the program ends as those end it, with status 0. It ends
// at once, as the exit does when a worker outlives its wait: what is left to tear down is the
// toolkit's, over a display that is gone.
void StopRunWhenTheDisplayIsLost(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message) {
  const bool lost = window_at_forced_exit != nullptr &&
                    QThread::currentThread() == qApp->thread() &&
                    message.startsWith(QLatin1String("The X11 connection broke"));
  if (lost) std::exchange(window_at_forced_exit, nullptr)->StopRunBeforeForcedExit();
  if (next_message_handler != nullptr) next_message_handler(type, context, message);
  if (lost) {
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  }
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // An answer on the command line needs no display, no window and no lock: it comes before Qt.
  if (const std::optional<int> status =
          RunCommandLine(std::vector<std::string>(argv + std::min(argc, 1), argv + argc))) {
    return *status;
  }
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
  // The shell's own folder dialog has everything the picker's flags can ask for.
  FixStartupPickerFacts(PickerFacts());

  // QApplication has taken its own options (-platform and the like) out of argv.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  QtProgramShell shell;
  ProgramLifetime lifetime(shell, arguments);
  // Every request to end the program is taken before the window exists too: its creation may
  // open a box (the log cannot be set up).
  QObject::connect(&quit_signals, &QuitSignals::Received, &quit_signals,
                   [&lifetime] { lifetime.RequestExit(); });
  // The session ending is not vetoed: it ends the program like "Sair".
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &quit_signals,
                   [&lifetime](QSessionManager&) { lifetime.RequestExit(); });

  QtSingleInstance instance;
  Autostart autostart(UserFolders::Current(), Env::Current()->ExecutablePath(), folders);
  if (const std::optional<int> status = lifetime.Start(folders, instance, &autostart)) {
    return *status;
  }

  TFSettingsDialog window;
  window_at_forced_exit = &window;
  next_message_handler = qInstallMessageHandler(StopRunWhenTheDisplayIsLost);
  struct ForgetWindowOnExit {
    ~ForgetWindowOnExit() {
      qInstallMessageHandler(next_message_handler);
      window_at_forced_exit = nullptr;
    }
  } forget_window;
  QObject::connect(&instance, &QtSingleInstance::ActivationRequested, &window,
                   [&window] { RunHandler([&window] { window.RestoreWindow(); }); });
  // The "Documentos" window and the notices are the documents' controller's: the tray menu's
  // item and a click on a notice open the window, closing it lets the lists go.
  SettingsController& controller = window.Controller();
  DocumentsDialog documents(controller.Documents());
  const DocumentsInUse documents_in_use(controller, documents, window.Notices());
  documents.SetClosedHandler([&controller] { controller.Documents().CloseDocuments(); });
  window.Notices().SetClickedHandler([&controller] { controller.NoticeClick(); });
  window.SetOpenDocuments([&controller] { controller.DocumentsItemClick(); });
  int status = EXIT_SUCCESS;
  if (lifetime.WindowBuilt(window.Controller())) status = QApplication::exec();
  return lifetime.End(status);
}

}  // namespace velarix
