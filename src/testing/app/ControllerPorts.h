// The ports of the controller and of the program's life without a toolkit, for tests that run
// them without a window: each records what it is asked, and the loop runs the worker's completion
// calls on the test's thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Autostart.h"
#include "app/DocumentsView.h"
#include "app/ProgramLifetime.h"
#include "app/SettingsController.h"
#include "platform/Error.h"
#include "testing/MainThreadQueueForTest.h"
#include "testing/SharedPaths.h"

namespace velarix::testing {

class FakeWindow : public SettingsWindow {
 public:
  // The fields' text before the creation loads the settings.
  static constexpr char kDesignText[] = "/caminho/da/pasta";

  FakeWindow() { fields.fill(kDesignText); }
  std::string FolderText(std::size_t row) const override { return fields.at(row); }
  void SetFolderText(std::size_t row, const std::string& text) override { fields.at(row) = text; }
  void ShowTrayIcon() override { events.push_back("tray icon"); }
  bool TrayAvailable() const override { return tray; }
  void ShowFirst(FirstState state) override {
    events.push_back(state == FirstState::kNormal   ? "first shown"
                     : state == FirstState::kHidden ? "first hidden"
                                                    : "first minimised");
  }
  void HideToTray() override { events.push_back("hide to tray"); }
  void Minimize() override { events.push_back("minimise"); }
  void ShowInFront() override { events.push_back("show in front"); }
  void HideForExit() override { events.push_back("hide for exit"); }
  void ShowStatus(const TrayStatus& status) override { statuses.push_back(status); }
  void RunCompleted() override { ++completed; }

  std::array<std::string, 13> fields;
  bool tray = true;
  std::vector<std::string> events;
  std::vector<TrayStatus> statuses;
  int completed = 0;
};

class FakeTimer : public RunTimer {
 public:
  void Start() override {
    active = true;
    ++starts;
  }
  void Stop() override { active = false; }
  bool active = false;
  int starts = 0;
};

// Runs the worker's completion calls on this thread while it waits, as a shell's loop does. Its
// events go to the window's, so that their order shows.
class FakeLoop : public ShellLoop {
 public:
  FakeLoop(MainThreadQueueForTest& queue, FakeWindow& window) : queue_(queue), window_(window) {}
  void WaitForWake(std::chrono::milliseconds bound) override {
    window_.events.push_back("wait");
    bounds.push_back(bound);
    woken_ = false;
    if (inside_wait) inside_wait();
    if (bounds_pass_at_once) {
      // As if the whole bound passed: what is queued by now runs, nothing more is waited for.
      queue_.Pump(std::chrono::milliseconds(0));
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!woken_ && std::chrono::steady_clock::now() < deadline) {
      queue_.Pump(std::chrono::milliseconds(5));
    }
  }
  void Wake() override { woken_ = true; }
  void Quit() override { window_.events.push_back("quit"); }

  std::function<void()> inside_wait;              // runs once the wait has begun
  std::vector<std::chrono::milliseconds> bounds;  // of every wait, in order
  // Every wait ends at once, its bound having passed: for a run that outlives the exit's wait.
  bool bounds_pass_at_once = false;

 private:
  MainThreadQueueForTest& queue_;
  FakeWindow& window_;
  bool woken_ = false;
};

class FakeProgramShell : public ProgramShell {
 public:
  void EndModalLoops() override { ++modal_loops_ended; }
  void EndProcessNow(int status) override { ended_at_once.push_back(status); }

  int modal_loops_ended = 0;
  std::vector<int> ended_at_once;  // the statuses, had the process ended
};

// Answers every hand-over with outcome, or fails with fail_with.
class FakeInstance : public SingleInstance {
 public:
  Outcome HandOver(const std::string& key, std::chrono::milliseconds wait,
                   bool show_window) override {
    keys.push_back(key);
    waits.push_back(wait);
    shows.push_back(show_window);
    if (!fail_with.empty()) throw Error(fail_with);
    return outcome;
  }
  std::int64_t HolderPid() const override { return holder_pid; }
  Scope KeyScope() const override { return scope; }

  Outcome outcome = Outcome::kFirst;
  std::int64_t holder_pid = 0;
  Scope scope = Scope::kUser;
  std::string fail_with;
  std::vector<std::string> keys;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<bool> shows;  // whether each hand-over asked for the window
};

// A start at login whose entry is a flag; its program a real file, by default one of the
// system's whose path nobody else can change (SafeProgram).
class FakeStartAtLogin : public StartAtLogin {
 public:
  const std::string& Program() const override { return program; }
  bool Enabled() const override { return enabled; }
  bool OwnEntryStarts() const override { return enabled && own; }
  void SetEnabled(bool on) override {
    if (!fail_with.empty()) throw Error(fail_with);
    enabled = on;
    ++changes;
  }
  bool EnableForNewUser() override {
    ++new_user_enables;
    if (!fail_with.empty()) throw Error(fail_with);
    enabled = true;
    return true;
  }
  bool UpdateOwnEntry() override {
    ++updates;
    return false;
  }

  std::string program = SafeProgram();
  bool enabled = false;
  bool own = true;  // an enabled entry is the user's own
  int changes = 0;
  int new_user_enables = 0;
  int updates = 0;
  std::string fail_with;
};

// The "Documentos" window: what it was last shown, and what it was asked.
class FakeDocumentsWindow : public DocumentsWindow {
 public:
  void ShowView(const DocumentsView& shown, const DocumentSelection& kept) override {
    view = shown;
    selection = kept;
    ++views;
  }
  void ShowInFront() override { ++fronts; }
  void CopyToClipboard(const std::string& text) override { clipboard = text; }
  std::string AskSavePath(const std::string& suggested_name) override {
    suggested.push_back(suggested_name);
    return save_as;
  }
  void ShowPortalCheckRunning(bool running) override { checks_shown.push_back(running); }

  DocumentsView view;
  DocumentSelection selection;
  int views = 0;
  int fronts = 0;
  std::string clipboard;
  std::vector<std::string> suggested;
  std::string save_as;             // the answer to AskSavePath: empty for a cancel
  std::vector<bool> checks_shown;  // each ShowPortalCheckRunning, in order
};

class FakeNotifier : public Notifier {
 public:
  void ShowNotice(const std::string& title, const std::string& text) override {
    notices.push_back(title + ": " + text);
  }
  std::vector<std::string> notices;  // "<title>: <text>"
};

}  // namespace velarix::testing
