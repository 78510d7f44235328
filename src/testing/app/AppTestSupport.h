// Stand-ins for the controller's and the shells' tests: the example settings every window test
// starts from, dialogs that answer without a modal loop, and a worker whose run lasts until the
// test lets it end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Dialogs.h"
#include "app/SettingsController.h"
#include "config/Settings.h"
#include "log/Diretory.h"
#include "log/Log.h"
#include "platform/CivilDate.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/Thread.h"
#include "run/RunReport.h"
#include "run/ThreadTransmissao.h"
#include "testing/TempDir.h"

namespace velarix::testing {

// Three watched folders (one with a space and an accent) and a local portal, in UTF-8. The
// folders are texts only: no test delivers from them.
inline constexpr char kExampleSettings[] =
    "[DATA]\n"
    "nfenfce_upload_xml_1=/srv/notas/nfe\n"
    "cte_upload_xml=/srv/notas/cte com espaço\n"
    "nfe_upload_xml_1=/srv/notas/compras\n"
    "[WEBSERVICE]\n"
    "Url=http://127.0.0.1:8080/portal/\n";

// The scene a window test starts from: kExampleSettings, in the program's code page, is the
// settings file in force, and the run log goes to the same temporary folder. Undone when
// destroyed.
class ExampleSettings {
 public:
  ExampleSettings() {
    WriteFile(path_, ToCodePage(kExampleSettings));
    SetSettingsFilePath(path_);
    UseLogFolder(dir_.path());
  }
  ~ExampleSettings() {
    TLog::ResetForTesting(nullptr);
    SetSettingsFilePath("");
  }
  ExampleSettings(const ExampleSettings&) = delete;
  ExampleSettings& operator=(const ExampleSettings&) = delete;

  const TempDir& dir() const { return dir_; }
  // The settings file.
  const std::string& path() const { return path_; }
  // From now on the log is kept in LOG in folder (which need not be a folder).
  void UseLogFolder(const std::string& folder) {
    auto log_folder = std::make_unique<TDiretory>(JoinNative(folder, ""));
    TLog::ResetForTesting(log_folder.get());
    log_folder_ = std::move(log_folder);
  }
  // Every log file's lines, in UTF-8.
  std::string LogText() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(dir_ / "LOG"), error)) {
      text += FromCodePage(ReadFile(entry.path().string()));
    }
    return text;
  }

 private:
  TempDir dir_;
  std::string path_ = dir_ / "velarix.ini";
  std::unique_ptr<TDiretory> log_folder_;
};

// A clock a test sets: the wall clock at now_ms (Unix time) and local time Brasília's, UTC-3
// all year, with "/" and ":" between the fields, whatever the machine's zone and locale.
class BrasiliaClock : public EnvWrapper {
 public:
  BrasiliaClock() : EnvWrapper(Env::Default()) {}
  // 13/12/2026 14:32:00 in Brasília.
  static constexpr int64_t kDefaultMs = 1797183120000;

  int64_t WallClockNs() override { return now_ms * 1000000; }
  LocalTime Now() override { return LocalTimeAt(now_ms); }
  LocalTime LocalTimeAt(int64_t unix_ms) override {
    const int64_t seconds = unix_ms / 1000 - 3 * 3600 - (unix_ms % 1000 < 0 ? 1 : 0);
    int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    const int64_t in_day = seconds - days * 86400;
    const CivilDate date = CivilDateOfDay(days);
    return {date.year,
            date.month,
            date.day,
            static_cast<int>(in_day / 3600),
            static_cast<int>(in_day / 60 % 60),
            static_cast<int>(in_day % 60)};
  }
  char DateSeparator() override { return '/'; }
  char TimeSeparator() override { return ':'; }

  int64_t now_ms = kDefaultMs;
};

// Records every box; answers questions with answer_yes and picks with pick (cancel by default).
class FakeDialogs : public Dialogs {
 public:
  void ShowMessage(const std::string& text) override {
    messages.push_back(text);
    if (while_shown) while_shown();
  }
  void ShowError(const std::string& text) override {
    errors.push_back(text);
    if (while_shown) while_shown();
  }
  bool AskYesNo(const std::string& question) override {
    questions.push_back(question);
    return answer_yes;
  }
  bool PickFolder(std::string& path, const std::string& title) override {
    pick_starts.push_back(path);
    pick_titles.push_back(title);
    return pick ? pick(path) : false;
  }

  std::vector<std::string> messages, errors, questions, pick_starts, pick_titles;
  bool answer_yes = true;
  std::function<bool(std::string&)> pick;
  std::function<void()> while_shown;  // runs as if while a message or error box were open
};

// Shared by the test and the workers it lets the window create (they free themselves).
struct RunControl {
  // Lets one run end (the current one, or the next one to start).
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    ++releases;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int releases = 0;
  bool honour_stop = true;             // a run ends early when asked to stop, as between two files
  std::string fail_with;               // a run's body ends with this error
  std::string refuse_with;             // the factory refuses to make a worker, with this error
  RunReport report;                    // what each run reports
  std::vector<std::string> base_urls;  // one per worker made, in order
};

class LatchWorker : public TThreadTransmissao {
 public:
  LatchWorker(MainThreadQueue* queue, std::shared_ptr<RunControl> control)
      : TThreadTransmissao(queue), control_(std::move(control)) {}

 protected:
  void Execute() override {
    std::unique_lock<std::mutex> lock(control_->mutex);
    while (control_->releases == 0 && !(control_->honour_stop && StopRequested())) {
      // A stop request does not notify; look again now and then.
      control_->changed.wait_for(lock, std::chrono::milliseconds(2));
    }
    if (control_->releases > 0) --control_->releases;
    MutableReport() = control_->report;
    if (!control_->fail_with.empty()) throw Error(control_->fail_with);
  }

 private:
  std::shared_ptr<RunControl> control_;
};

inline SettingsController::WorkerFactory LatchWorkerFactory(std::shared_ptr<RunControl> control) {
  return [control](MainThreadQueue* queue,
                   const std::string& base_url) -> std::unique_ptr<TThreadTransmissao> {
    std::lock_guard<std::mutex> lock(control->mutex);
    if (!control->refuse_with.empty()) throw Error(control->refuse_with);
    control->base_urls.push_back(base_url);
    return std::make_unique<LatchWorker>(queue, control);
  };
}

}  // namespace velarix::testing
