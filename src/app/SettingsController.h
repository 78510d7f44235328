// The settings window's decisions, free of any toolkit: when runs start (at creation, 30 s after
// each run ends, and on "Executar"; never two at a time), the creation sequence, "Gravar", the
// browse buttons, hiding and restoring, the exit at a safe point, and the status shown in the
// notification area. A shell (Qt on Linux, Win32 on Windows) owns the real window and the ports
// below; it hands every event to the handler of the same name and decides nothing itself.
//
// What a shell promises:
// - Everything here runs on the window thread: the shell's event handlers, Timer1's ticks and
//   each worker's completion call, which the shell's MainThreadQueue runs on the window thread
//   while the worker waits, also while a modal loop runs there (a message box, the folder
//   picker, ShellLoop::WaitForWake).
// - Every handler is called through RunHandler (Dialogs.h), so that an error escaping it is shown
//   in the standard error box and the program goes on.
// - It builds its window, its tray icon and its ports, calls Create() before the window is first
//   shown, leaves the first showing to ShowFirst, and forwards: "Executar" to Button1Click,
//   "Gravar" to BTGravarClick, the browse button of a row to OpenDirectoryDialog, each tick to
//   Timer1Timer, every close request to FormCloseQuery, a minimise to ApplicationEvents1Minimize,
//   a click on the tray icon and its menu item "Abrir" to TrayIcon1Click, the menu item "Iniciar
//   com a sessão" to StartAtLoginItemClick (its check mark, each time the menu opens, is
//   StartAtLoginItemChecked), "Sair" to Sair1Click; a request to end the program from outside (a
//   signal, the session ending) goes to Sair1Click as well. The menu item "Documentos" goes to
//   DocumentsItemClick and a click on a notice to NoticeClick; the "Documentos" window, given to
//   UseDocumentsWindow, forwards its requests to Documents() and calls CloseDocuments when it
//   is closed; the notices are shown through the Notifier given to UseNotifier.
// - No run remains when the controller is destroyed: the program ends through Sair1Click, or
//   calls StopRun and waits for true.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/Autostart.h"
#include "app/DocumentsController.h"
#include "app/TrayStatus.h"
#include "platform/Thread.h"
#include "run/FileKnowledge.h"
#include "run/ThreadTransmissao.h"

namespace velarix {

inline constexpr std::chrono::milliseconds kRunInterval{30000};
// How long the exit waits for a run in progress to reach its next file.
inline constexpr std::chrono::milliseconds kExitWait{5000};

// Timer1. While started, the shell calls SettingsController::Timer1Timer once per period of
// kRunInterval, as close to the millisecond as the platform allows.
class RunTimer {
 public:
  virtual ~RunTimer() = default;
  // Starts a fresh period, also when already started: the next tick comes kRunInterval from now.
  virtual void Start() = 0;
  // No tick reaches Timer1Timer until the next Start, not even one already due.
  virtual void Stop() = 0;
};

// The settings window and its notification-area icon, as the controller sees them.
class SettingsWindow {
 public:
  // How the window comes up the first time.
  enum class FirstState : std::uint8_t {
    kNormal,     // shown in its normal state, in front
    kHidden,     // not shown: hidden as HideToTray leaves it, the tray icon leading to it
    kMinimized,  // minimised where the user can find it, without taking the focus
  };

  virtual ~SettingsWindow() = default;
  // The text of the folder field of a row of WatchedFolders (UTF-8), and replacing it.
  virtual std::string FolderText(std::size_t row) const = 0;
  virtual void SetFolderText(std::size_t row, const std::string& text) = 0;
  // Puts the icon in the notification area: the first step of the program's first showing.
  virtual void ShowTrayIcon() = 0;
  // Whether a notification-area icon is there right now to bring a hidden window back.
  virtual bool TrayAvailable() const = 0;
  // The window's first showing, centred on the desktop, in state. Called once, after
  // ShowTrayIcon.
  virtual void ShowFirst(FirstState state) = 0;
  // Hides the window, its state minimised: only the tray icon leads back to it.
  virtual void HideToTray() = 0;
  // Minimises the window and leaves it where the user can find it (no tray to come back from).
  virtual void Minimize() = 0;
  // Shows the window in its normal state, brings it to the front and activates it.
  virtual void ShowInFront() = 0;
  // Takes the window and the tray icon off the screen at once: the program is ending.
  virtual void HideForExit() = 0;
  // Shows status: its text as the tray icon's tooltip, a badge on the icon when status.badge.
  virtual void ShowStatus(const TrayStatus& status) = 0;
  // Told after each run's completion handler; a shell need not do anything with it.
  virtual void RunCompleted() {}
};

// The window thread's message loop.
class ShellLoop {
 public:
  virtual ~ShellLoop() = default;
  // Handles the window thread's messages, user input excepted (timer ticks and the worker's
  // completion call are handled), until Wake() or until bound has passed.
  virtual void WaitForWake(std::chrono::milliseconds bound) = 0;
  // Ends the WaitForWake in progress; called from a handler running inside it.
  virtual void Wake() = 0;
  // Ends the program's main message loop once the handler in progress has returned.
  virtual void Quit() = 0;
};

class SettingsController {
 public:
  // Makes one run's worker, suspended, reporting its end through queue, with base_url copied
  // into it. The controller then tells it what it knows of the documents.
  using WorkerFactory = std::function<std::unique_ptr<TThreadTransmissao>(
      MainThreadQueue* queue, const std::string& base_url)>;

  // The ports must outlive the controller. make_worker defaults to a TThreadTransmissao that
  // keeps what each run learns about the files in the controller's FileKnowledge, so that a run
  // reads only what is new or changed since an earlier run of this program examined it, and
  // keeps the journal of documents (kJournalFileName, beside the history), from which the
  // "Documentos" window, the notices and the tooltip's deliveries come. With another make_worker
  // (tests whose runs stand in for real ones) the documents are kept in memory only. The
  // knowledge is kept on disk too (FileKnowledge::KeepOnDisk), and written at the exit once no
  // run remains (StopRun, StopRunWithoutLoop).
  SettingsController(SettingsWindow& window, RunTimer& timer, ShellLoop& loop,
                     MainThreadQueue& queue, WorkerFactory make_worker = {});
  SettingsController(const SettingsController&) = delete;
  SettingsController& operator=(const SettingsController&) = delete;

  // What "Iniciar com a sessão" reads and changes; none (nullptr, the default) leaves the item
  // unchecked and doing nothing. start_at_login must outlive the controller.
  void UseStartAtLogin(StartAtLogin* start_at_login) { start_at_login_ = start_at_login; }

  // The "Documentos" window and the desktop's notices, as the shell made them; either may be
  // nullptr. Each must outlive the controller, or be taken back (nullptr) before it goes.
  void UseDocumentsWindow(DocumentsWindow* window) { documents_.SetWindow(window); }
  void UseNotifier(Notifier* notifier) { documents_.SetNotifier(notifier); }
  // What the "Documentos" window asks for (DocumentsRequests), the lists' decisions.
  DocumentsController& Documents() { return documents_; }
  // The tray menu's "Documentos", and a click on a notice: the window, with the lists as they are
  // now, in front. Nothing once the program is ending.
  void DocumentsItemClick();
  void NoticeClick();

  // The window's creation: Timer1 starts (it is enabled by design), then FormCreate runs
  // through RunHandler.
  void Create();
  // The program's first showing, once the window is built and before the main loop: the tray
  // icon, then the window, normal and in front. Started in the tray (in_tray: by the session at
  // login, by the installer after an upgrade), the window stays hidden behind the tray icon, or
  // is minimised where there is no tray to bring it back from. Nothing once the program is
  // ending.
  void ShowFirst(bool in_tray);

  // The creation sequence: the start line to the log, the thirteen fields and the base URL from
  // the settings file, then the first run. The fields and the base URL are read whatever the log
  // does; a log that cannot be set up is then thrown (for the error box) and no run starts until
  // the first tick.
  void FormCreate();
  // "Executar": a run now, or the message "Já está executando." while one is in progress.
  void Button1Click();
  // "Gravar": the thirteen fields to the settings file. Throws Error when it cannot write.
  void BTGravarClick();
  // The browse button of a row: the picker, started from the empty path; its choice fills that
  // row's field, a cancel leaves the field as it was.
  void OpenDirectoryDialog(std::size_t row);
  // A tick: a run unless one is in progress. A run never starts once the program's file is gone
  // (removed, not replaced): the program ends instead, as Sair1Click ends it, with a log line.
  void Timer1Timer();
  // A request to close the window: true when it may close (the program is ending); otherwise
  // the window goes to the background and the answer is false.
  bool FormCloseQuery();
  // The window was minimised: it hides to the tray when there is one.
  void ApplicationEvents1Minimize();
  void TrayIcon1Click();
  // "Iniciar com a sessão" is checked while the session will start this agent at login.
  bool StartAtLoginItemChecked() const;
  // "Iniciar com a sessão" chosen: the start at login goes off when it is on, and on otherwise;
  // but a program whose path others can change (OpenToOthers) is never turned on: the message
  // box says why and nothing changes. Throws Error when the entry cannot be written.
  void StartAtLoginItemClick();
  // Shows the window in its normal state, in front; nothing once the program is ending.
  void RestoreWindow();
  // Ends the program: the window and the tray icon go at once, the run in progress is asked to
  // stop after its current file and waited for at most kExitWait out of sight, then the main loop
  // ends. Nothing starts afterwards. A second call does nothing.
  void Sair1Click();

  // Asks the run in progress to stop after its current file and handles events until its
  // completion has run or bound has passed. True when no run remains, and then no worker
  // thread either (see Thread::JoinSelfFreeing). False at once when called while such a wait is
  // in progress further up the stack.
  bool StopRun(std::chrono::milliseconds bound);

  // For an exit that no longer runs the window thread's loop (the toolkit ends the process
  // because the display has gone): asks the run in progress to stop after its current file and
  // waits at most kExitWait for its body to end, so that what the portal accepted is recorded.
  // The run's completion handler never runs; the queue must no longer let the worker call into
  // the toolkit. True when no run's body remains.
  bool StopRunWithoutLoop();

  bool Running() const { return running_; }
  bool Quitting() const { return quitting_; }
  const std::string& BaseUrl() const { return base_url_; }
  const TrayStatus& Status() const { return status_; }
  // What the runs learned about the files. Tests may replace it between runs (its clock).
  FileKnowledge& Knowledge() { return knowledge_; }

 private:
  void RequestRun();
  void StartRun();
  void RunTerminated(const TThreadTransmissao& worker);
  void HideToBackground();
  void ShowStatus(TrayStatus status);

  SettingsWindow& window_;
  RunTimer& timer_;
  ShellLoop& loop_;
  MainThreadQueue& queue_;
  StartAtLogin* start_at_login_ = nullptr;
  DocumentsController documents_;  // before make_worker_, which it looks at
  FileKnowledge knowledge_;        // one run at a time uses it: runs never overlap
  WorkerFactory make_worker_;
  std::string base_url_;  // read once, at creation
  bool running_ = false;
  bool quitting_ = false;
  bool waiting_ = false;  // inside StopRun's wait
  // The worker of the run in progress, from its start until its completion handler: only the
  // exit touches it, to ask it to stop.
  TThreadTransmissao* current_worker_ = nullptr;
  TrayStatus status_;
};

// The shell's "Documentos" window and notices, in the controller's use for as long as this lives.
class DocumentsInUse {
 public:
  DocumentsInUse(SettingsController& controller, DocumentsWindow& window, Notifier& notifier)
      : controller_(controller) {
    controller.UseDocumentsWindow(&window);
    controller.UseNotifier(&notifier);
  }
  ~DocumentsInUse() {
    controller_.UseDocumentsWindow(nullptr);
    controller_.UseNotifier(nullptr);
  }
  DocumentsInUse(const DocumentsInUse&) = delete;
  DocumentsInUse& operator=(const DocumentsInUse&) = delete;

 private:
  SettingsController& controller_;
};

// A folder field never holds a line break: the settings file could not store it, and the field
// would show it as a blank. text without its CR and LF characters, and where a cursor at byte
// offset cursor of text stands in it afterwards. Both are UTF-8, where a CR or LF byte is
// always a whole character.
struct CleanedText {
  std::string text;
  std::size_t cursor = 0;
  bool changed = false;
};
CleanedText DropLineBreaks(std::string_view text, std::size_t cursor);

// Why "Iniciar com a sessão" will not start program at login: others can change open, a part of
// its path (OpenToOthers).
std::string StartAtLoginRefusal(const std::string& program, const std::string& open);

}  // namespace velarix
