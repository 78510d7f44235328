// The program's life from its start to its end, free of any toolkit: the start (its arguments,
// the application folders, one agent per settings file, what an installed copy sets up for a new
// user, the start at login, and how a start that does not go on says why), the window's first
// showing, the requests to end the program that come before the window exists, and the exit's
// last step. Each shell's RunProgram makes its toolkit's objects,
// its window and the ports below, and hands every step of the program's life to this class.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Autostart.h"
#include "app/SettingsController.h"
#include "log/AppFolders.h"

namespace velarix {

// How long a second start waits for the running agent to answer its hand-over.
inline constexpr std::chrono::milliseconds kHandOverWait{3000};

// One agent per settings file: two would upload every document twice. A start takes the key of
// its settings file, or hands over to the copy that holds it. Each shell implements it with what
// its system offers.
class SingleInstance {
 public:
  enum class Outcome {
    kFirst,       // this copy now holds the key and answers later copies
    kHandedOver,  // another copy holds the key and answered (bringing its window to the front
                  // when asked to)
    kNoAnswer,    // another copy holds the key but did not answer within the wait
  };
  // What a key stands for: the user's agent for the settings file (another user's agent never
  // stands in the way), or the agent for the settings file in the session, whoever started it.
  enum class Scope { kUser, kSettingsFile };

  virtual ~SingleInstance() = default;
  // Takes key, or asks the copy that holds it to answer, and to bring its window to the front
  // when show_window, waiting up to wait for it to answer; a key left by a copy that crashed is
  // taken over. Throws Error when it can do neither (no place for the key).
  virtual Outcome HandOver(const std::string& key, std::chrono::milliseconds wait,
                           bool show_window) = 0;
  // The process id of the copy that holds the key, or 0 when unknown.
  virtual std::int64_t HolderPid() const = 0;
  virtual Scope KeyScope() const = 0;
};

// What the program's life asks of the shell besides its window.
class ProgramShell {
 public:
  virtual ~ProgramShell() = default;
  // Ends every modal loop running now, such as a box the start shows, so that the start goes on
  // to its end; a loop run later is not cut short (the exit still waits in one). The program's
  // main loop has not begun.
  virtual void EndModalLoops() = 0;
  // Ends the process at once with status, running no destructor, for a worker that still runs
  // beneath the window and the services. Every file and database write it makes is complete on
  // its own. std::_Exit unless a test stands in.
  virtual void EndProcessNow(int status);
};

// What the program was started with after its own name.
struct ProgramArguments {
  bool in_tray = false;  // kTrayArgument: started by the session at login or by the installer
  std::vector<std::string> ignored;  // every other argument, in order
};

// arguments as the program reads them. An argument it does not know does not stop the agent,
// which must go on delivering whatever started it: it is ignored, and the log says so.
ProgramArguments ReadProgramArguments(const std::vector<std::string>& arguments);

class ProgramLifetime {
 public:
  // shell must outlive the lifetime. arguments: the program's command line after its name.
  explicit ProgramLifetime(ProgramShell& shell, const std::vector<std::string>& arguments = {})
      : shell_(shell), arguments_(ReadProgramArguments(arguments)) {}
  ProgramLifetime(const ProgramLifetime&) = delete;
  ProgramLifetime& operator=(const ProgramLifetime&) = delete;

  // The start, up to the window: puts folders in force (EnterAppFolders), takes the settings
  // file's key on instance or hands over to the agent that holds it (which brings its window to
  // the front, unless this start is in the tray: then it only has to answer), and for an
  // installed copy sets up what an installer would for a new user: the administrator's default
  // settings file when the user has none (SeedSettingsFile). Then the start at login
  // (start_at_login, when given): a program whose path others can change (OpenToOthers) has the
  // user's own entry for it turned off, and an installed copy's start never turns it on;
  // otherwise the user's own entry is brought up to date (UpdateOwnEntry), and an installed
  // copy's start turns it on for a new user (EnableForNewUser). The program's exit status when
  // the start ends here: 0 after a hand-over, 1 after a failure, which the log (origin
  // "RunProgram") and then the error box tell. A failure of the user's set-up only goes to the
  // log: the agent runs all the same. nullopt when the window is to be built.
  std::optional<int> Start(const AppFolders& folders, SingleInstance& instance,
                           StartAtLogin* start_at_login);

  // A request to end the program from outside it (a signal, the end of the session). Once the
  // window exists it ends the program as "Sair" does. Before, it ends any box the start shows,
  // and the program ends once the window exists, which is then never shown.
  void RequestExit();

  // The window exists and its creation has run; controller must outlive the lifetime's use of it
  // (End). True when the main loop is to run: the log has what the start noted (arguments
  // ignored, a start at login turned off), and the window has had its first showing
  // (SettingsController::ShowFirst, in the tray when the arguments say so). False when the
  // program is ending already (an exit was requested before, or the creation's own exit ran):
  // that exit has then run as "Sair" runs it, and nothing was shown.
  bool WindowBuilt(SettingsController& controller);

  // The last step, the window still there, status being what the main loop gave. A quit that did
  // not come through Sair1Click still gives the run kExitWait to stop. When the worker outlives
  // the wait, tearing the window and the services down beneath it would crash it mid-file: the
  // process ends at once (ProgramShell::EndProcessNow). Returns status.
  int End(int status);

  // A start that cannot go on (also when the shell cannot make its window) says why: the log
  // line, origin "RunProgram", then the error box. Returns the exit status, 1.
  int FailStart(const std::string& message);

 private:
  std::optional<int> HandOver(SingleInstance& instance);
  void SetUpForNewUser(const AppFolders& folders);
  void SetUpStartAtLogin(const AppFolders& folders, StartAtLogin& start_at_login);

  ProgramShell& shell_;
  const ProgramArguments arguments_;
  // Log lines of the start that wait for the creation's start line, the log's first.
  std::vector<std::string> notes_;
  SettingsController* controller_ = nullptr;  // once the window exists
  bool exit_requested_ = false;
};

}  // namespace velarix
