// The controller without any window: its ports are fakes that record what they are asked, the
// worker's completion comes through a queue this thread pumps, and the settings file, the log
// and the clock are real or fixed.
#include "app/SettingsController.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/Settings.h"
#include "log/Diretory.h"
#include "log/Log.h"
#include "testing/ClockEnv.h"
#include "testing/FaultInjectionEnv.h"
#include "testing/LoopbackPortal.h"
#include "testing/MainThreadQueueForTest.h"
#include "testing/SharedPaths.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/app/ControllerPorts.h"

namespace velarix {
namespace {

using testing::FakeDialogs;
using testing::Fault;
using testing::FaultInjectionEnv;
using testing::RunControl;

// A clock that stands still, so the status texts are known: local time is Brasília's (UTC-3),
// and the wall clock stands at now (the minutes and seconds a test changes count).
class FixedClockEnv : public EnvWrapper {
 public:
  FixedClockEnv() : EnvWrapper(Env::Default()) {}
  LocalTime Now() override { return now; }
  int64_t WallClockNs() override {
    // 2024-12-09 17:00:00 UTC, 14:00 in Brasília.
    return (1733763600LL + now.minute * 60 + now.second) * 1000000000LL;
  }
  LocalTime LocalTimeAt(int64_t unix_ms) override {
    const int64_t seconds = unix_ms / 1000 - 1733763600LL;
    LocalTime t{2024, 12, 9, 14, 0, 0};
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    t.hour = 14 + static_cast<int>(seconds / 3600);
    return t;
  }
  char DateSeparator() override { return '/'; }
  char TimeSeparator() override { return ':'; }
  std::string ExecutablePath() override {
    return program.empty() ? EnvWrapper::ExecutablePath() : program;
  }
  LocalTime now{2024, 12, 9, 14, 5, 7};
  std::string program;  // the program's path, when not the test's own
};

class SettingsControllerTest : public ::testing::Test {
 protected:
  ~SettingsControllerTest() override {
    if (controller_) {
      // A worker must not outlive the queue it reports to.
      control_->honour_stop = true;
      loop_.bounds_pass_at_once = false;
      controller_->StopRun(std::chrono::seconds(30));
    }
  }

  // With real_worker, the runs are TThreadTransmissao's; otherwise the test lets each end.
  SettingsController& Create(bool real_worker = false) {
    controller_ = std::make_unique<SettingsController>(
        window_, timer_, loop_, queue_,
        real_worker ? SettingsController::WorkerFactory() : testing::LatchWorkerFactory(control_));
    controller_->Create();
    return *controller_;
  }

  // Lets the run in progress end and runs its completion handler here.
  void FinishRun() {
    control_->Release();
    ASSERT_EQ(queue_.Pump(), 1);
  }

  std::size_t WorkersMade() {
    std::lock_guard<std::mutex> lock(control_->mutex);
    return control_->base_urls.size();
  }

  std::string LogText() { return settings_.LogText(); }

  FixedClockEnv clock_;
  ScopedEnv scoped_env_{&clock_};
  testing::ExampleSettings settings_;
  const testing::TempDir& dir_ = settings_.dir();
  const std::string& settings_path_ = settings_.path();
  FakeDialogs dialogs_;
  ScopedDialogs scoped_dialogs_{&dialogs_};
  std::shared_ptr<RunControl> control_ = std::make_shared<RunControl>();
  testing::MainThreadQueueForTest queue_;
  testing::FakeWindow window_;
  testing::FakeTimer timer_;
  testing::FakeLoop loop_{queue_, window_};
  std::unique_ptr<SettingsController> controller_;
};

TEST_F(SettingsControllerTest, CreationLogsTheStartLineFirstLoadsTheFieldsAndStartsARun) {
  SettingsController& controller = Create();
  const std::string log = LogText();
  const std::string first_line = log.substr(0, log.find("\r\n"));
  EXPECT_TRUE(first_line.ends_with("-INFO-Class: TForm1.FormCreate-mensagem: INICIANDO APLICAÇÃO"))
      << log;
  const FolderSettings expected = LoadFolderSettings();
  for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
    EXPECT_EQ(window_.fields[row], expected[row]) << row;
  }
  EXPECT_EQ(window_.fields[2], "/srv/notas/cte com espaço");
  EXPECT_EQ(window_.fields[1], "");  // a key the file lacks
  EXPECT_EQ(controller.BaseUrl(), "http://127.0.0.1:8080/portal/");
  EXPECT_TRUE(controller.Running());
  EXPECT_FALSE(timer_.active);  // started by design, stopped by the run
  EXPECT_EQ(timer_.starts, 1);
  EXPECT_EQ(control_->base_urls, std::vector<std::string>{"http://127.0.0.1:8080/portal/"});
  EXPECT_EQ(window_.statuses,
            (std::vector<TrayStatus>{{"Velarix", false}, {"Velarix — executando…", false}}));
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_TRUE(dialogs_.errors.empty());
}

// A log that cannot be set up used to leave the fields on their design text and the base URL
// empty, so that the first timed run posted to a host named "api".
TEST_F(SettingsControllerTest, LogThatCannotBeSetUpIsShownYetTheFieldsAndTheBaseUrlAreRead) {
  testing::WriteFile(dir_ / "file", "");
  settings_.UseLogFolder(dir_ / "file");
  SettingsController& controller = Create();
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_NE(dialogs_.errors[0].find("LOG"), std::string::npos) << dialogs_.errors[0];
  EXPECT_EQ(window_.fields[0], "/srv/notas/nfe");
  EXPECT_EQ(window_.fields[1], "");
  EXPECT_EQ(controller.BaseUrl(), "http://127.0.0.1:8080/portal/");
  // No run at creation; the first comes with the first tick, with the file's base URL.
  EXPECT_FALSE(controller.Running());
  EXPECT_EQ(WorkersMade(), 0u);
  EXPECT_TRUE(timer_.active);
  controller.Timer1Timer();
  EXPECT_EQ(control_->base_urls, std::vector<std::string>{"http://127.0.0.1:8080/portal/"});
}

TEST_F(SettingsControllerTest, RunsStartAtATickOrExecutarOnlyWhileNoneIsInProgress) {
  SettingsController& controller = Create();
  controller.Button1Click();  // during the first run
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"Já está executando."});
  controller.Timer1Timer();  // a tick during a run does nothing and shows nothing
  EXPECT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(WorkersMade(), 1u);
  EXPECT_TRUE(controller.Running());

  FinishRun();  // a fresh period from the end of the run
  EXPECT_FALSE(controller.Running());
  EXPECT_TRUE(timer_.active);
  EXPECT_EQ(timer_.starts, 2);
  EXPECT_EQ(window_.completed, 1);

  controller.Timer1Timer();  // a tick while waiting
  EXPECT_TRUE(controller.Running());
  EXPECT_FALSE(timer_.active);
  FinishRun();
  controller.Button1Click();  // "Executar" while waiting starts one at once
  EXPECT_TRUE(controller.Running());
  EXPECT_FALSE(timer_.active);
  FinishRun();
  EXPECT_EQ(WorkersMade(), 3u);
  EXPECT_EQ(timer_.starts, 4);
  EXPECT_EQ(dialogs_.messages.size(), 1u);
}

TEST_F(SettingsControllerTest, WorkerThatCannotBeMadeIsReportedAndTheNextTickTriesAgain) {
  SettingsController& controller = Create();
  FinishRun();
  control_->refuse_with = "Unable to create a thread";
  RunHandler([&] { controller.Button1Click(); });
  EXPECT_EQ(dialogs_.errors, std::vector<std::string>{"Unable to create a thread"});
  EXPECT_FALSE(controller.Running());
  EXPECT_TRUE(timer_.active);
  control_->refuse_with.clear();
  controller.Timer1Timer();
  EXPECT_TRUE(controller.Running());
}

TEST_F(SettingsControllerTest, StatusShowsEachRunsReportAndKeepsTheBadgeDuringTheNextRun) {
  RunReport troubled;
  troubled.sent = 2;
  troubled.not_accepted = 1;
  troubled.invalid = 1;
  troubled.last_failure = UploadFailure::kCertificateRefused;
  troubled.last_failure_time = {2024, 12, 9, 14, 4, 30};
  control_->report = troubled;
  SettingsController& controller = Create();
  FinishRun();
  // The deliveries' line stays from one run to the next, as long as the day lasts; with it, the
  // failure's time does not fit a Windows tooltip, and goes.
  EXPECT_EQ(controller.Status(),
            (TrayStatus{"Velarix — última execução 14:05\nEnviados 2, não aceitos 1, inválidos 1\n"
                        "Último envio 14:05; hoje 2\nFalha: certificado recusado",
                        true}));

  control_->report = RunReport{};
  controller.Timer1Timer();
  EXPECT_EQ(controller.Status(),
            (TrayStatus{"Velarix — executando…\nÚltimo envio 14:05; hoje 2", true}));
  clock_.now.minute = 6;
  FinishRun();
  EXPECT_EQ(controller.Status(),
            (TrayStatus{"Velarix — última execução 14:06\nEnviados 0\nÚltimo envio 14:05; hoje 2",
                        false}));
  EXPECT_EQ(window_.statuses.back(), controller.Status());
}

// A real run over real folders and a loopback portal: what the status says afterwards.
TEST_F(SettingsControllerTest, StatusAfterARealRunTellsHowItWent) {
  testing::WriteFile(dir_ / "nfe/NFe1.xml", "<?xml version=\"1.0\"?><NFe><infNFe Id=\"1\"/></NFe>");
  testing::WriteFile(dir_ / "nfe/NFe2.xml", "<NFe><quebrado></NFe>");
  testing::ScopedCurrentDir in_dir(dir_.path());  // the history
  const struct {
    const char* name;
    bool portal_up;
    bool missing_folder;  // a configured folder that does not exist: an error
    const char* counts;
    const char* failure;  // the end of the last line, or null for none
    bool badge;
  } cases[] = {
      {"one sent, one invalid, one erroring folder", true, true, "Enviados 1, inválidos 1, erros 1",
       nullptr, true},
      {"the portal is gone", false, false, "Enviados 0, não aceitos 1, inválidos 1",
       ": portal inacessível", true},
      {"an invalid file alone", true, false, "Enviados 1, inválidos 1", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.reset();
    for (const char* file : {"historico_transmissao.db", "situacao_documentos.db",
                             "situacao_documentos.db-wal", "situacao_documentos.db-shm"}) {
      std::filesystem::remove(testing::FsPath(dir_ / file));
    }
    auto portal = std::make_unique<testing::LoopbackPortal>();
    const std::string base_url = portal->BaseUrl();
    if (!c.portal_up) portal.reset();
    testing::WriteFile(
        settings_path_,
        ToCodePage("[DATA]\nnfenfce_upload_xml_1=" + dir_ / "nfe" +
                   "\ncte_upload_xml=" + (c.missing_folder ? dir_ / "sumiu" : std::string()) +
                   "\n[WEBSERVICE]\nUrl=" + base_url + "\n"));
    controller_.reset();
    window_.statuses.clear();
    SettingsController& controller = Create(/*real_worker=*/true);
    EXPECT_EQ(window_.statuses.back(), (TrayStatus{"Velarix — executando…", false}));
    ASSERT_EQ(queue_.Pump(), 1);
    const std::string& tip = controller.Status().text;
    EXPECT_TRUE(tip.starts_with("Velarix — última execução ")) << tip;
    EXPECT_NE(tip.find(std::string("\n") + c.counts), std::string::npos) << tip;
    // The error's own words, as far as they fit.
    EXPECT_EQ(tip.find("\nErro: PASTA: ") != std::string::npos, c.missing_folder) << tip;
    EXPECT_LE(Utf16Units(tip), kTooltipUnits) << tip;
    if (c.failure != nullptr) {
      EXPECT_TRUE(tip.ends_with(c.failure)) << tip;
      EXPECT_NE(tip.find("\nFalha às "), std::string::npos) << tip;
    } else {
      EXPECT_EQ(tip.find("Falha"), std::string::npos) << tip;
    }
    EXPECT_EQ(controller.Status().badge, c.badge);
    EXPECT_EQ(window_.statuses.back(), controller.Status());
    ASSERT_TRUE(controller.StopRun(std::chrono::seconds(30)));
  }
}

// The controller's runs share what they learned: a second run does not read the files the first
// one examined, and its log and deliveries are what a run that reads them would give.
TEST_F(SettingsControllerTest, RealRunsShareWhatTheyLearnedOfTheFiles) {
  testing::WriteFile(dir_ / "nfe/NFe1.xml", "<?xml version=\"1.0\"?><NFe><infNFe Id=\"1\"/></NFe>");
  testing::WriteFile(dir_ / "nfe/NFe2.xml", "<NFe><quebrado></NFe>");
  testing::ScopedCurrentDir in_dir(dir_.path());  // the history
  testing::LoopbackPortal portal;
  testing::WriteFile(settings_path_, ToCodePage("[DATA]\nnfenfce_upload_xml_1=" + dir_ / "nfe" +
                                                "\n[WEBSERVICE]\nUrl=" + portal.BaseUrl() + "\n"));
  FaultInjectionEnv counting(&clock_);  // counts the opens, fails nothing
  // The files were written a moment ago: a clock an hour ahead lets the runs trust their times.
  testing::ClockEnv an_hour_ahead(&counting, [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
        .count();
  });
  ScopedEnv scoped(&an_hour_ahead);
  SettingsController& controller = Create(/*real_worker=*/true);
  ASSERT_EQ(queue_.Pump(), 1);  // the first run, at creation
  // The knowledge is replaced only between runs.
  const auto run = [&] {
    const int opens = counting.Calls(Fault::kOpen);
    controller.Button1Click();
    EXPECT_EQ(queue_.Pump(), 1);
    return counting.Calls(Fault::kOpen) - opens;
  };
  controller.Knowledge() = FileKnowledge();
  run();  // examines both files, and keeps what it learned
  EXPECT_EQ(controller.Knowledge().Files(), 2u);
  const int opens_knowing = run();
  controller.Knowledge() = FileKnowledge();
  const int opens_afresh = run();
  EXPECT_EQ(opens_afresh - opens_knowing, 2);  // the two documents, read again
  EXPECT_EQ(portal.Uploads().size(), 1u);
  const std::string log = LogText();
  size_t invalid_lines = 0;
  for (size_t at = log.find("NFe2.xml XML INVÁLIDO."); at != std::string::npos;
       at = log.find("NFe2.xml XML INVÁLIDO.", at + 1)) {
    ++invalid_lines;
  }
  EXPECT_EQ(invalid_lines, 4u);  // one in every run, known or not
  ASSERT_TRUE(controller.StopRun(std::chrono::seconds(30)));
}

TEST_F(SettingsControllerTest, RunEndingWithAnErrorIsLoggedCountedAndStillRearms) {
  control_->fail_with = "falha no meio da execução";
  SettingsController& controller = Create();
  FinishRun();
  EXPECT_FALSE(controller.Running());
  EXPECT_TRUE(timer_.active);
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_NE(LogText().find("ERRO: falha no meio da execução"), std::string::npos);
  EXPECT_TRUE(controller.Status().badge);
  EXPECT_NE(controller.Status().text.find("erros 1"), std::string::npos);
}

TEST_F(SettingsControllerTest, GravarWritesTheThirteenFieldsAndAFailureReachesTheErrorBox) {
  SettingsController& controller = Create();
  FolderSettings values;
  for (std::size_t row = 0; row < values.size(); ++row) {
    values[row] = "/dados/pasta " + std::to_string(row) + " ção";
    window_.fields[row] = values[row];
  }
  values[5].clear();
  window_.fields[5].clear();
  RunHandler([&] { controller.BTGravarClick(); });
  EXPECT_EQ(LoadFolderSettings(), values);
  EXPECT_EQ(ReadBaseUrl(), "http://127.0.0.1:8080/portal/");
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_EQ(WorkersMade(), 1u);  // saving starts no run

  testing::WriteFile(dir_ / "plain", "");
  const std::string unwritable = dir_ / "plain/velarix.ini";
  SetSettingsFilePath(unwritable);
  window_.fields[0] = "/nova/pasta";
  RunHandler([&] { controller.BTGravarClick(); });
  EXPECT_EQ(dialogs_.errors, std::vector<std::string>{"Unable to write to " + unwritable});
  EXPECT_EQ(window_.fields[0], "/nova/pasta");
}

TEST_F(SettingsControllerTest, EachBrowseButtonFillsOnlyItsOwnRowAndACancelLeavesItAsItWas) {
  SettingsController& controller = Create();
  const std::string file_before = testing::ReadFile(settings_path_);
  for (std::size_t row = 0; row < WatchedFolders.size(); ++row) {
    SCOPED_TRACE(row);
    for (bool cancel : {false, true}) {
      const std::string chosen = "/escolhida/" + std::to_string(row);
      dialogs_.pick = [&](std::string& path) {
        path = chosen;
        return !cancel;
      };
      window_.fields[row] = "texto digitado";
      auto expected = window_.fields;
      if (!cancel) expected[row] = chosen;
      controller.OpenDirectoryDialog(row);
      EXPECT_EQ(window_.fields, expected);
      // The field's text is not offered to the picker.
      EXPECT_EQ(dialogs_.pick_starts.back(), "");
      EXPECT_EQ(dialogs_.pick_titles.back(), "Selecione uma Pasta");
    }
  }
  const auto fields = window_.fields;
  controller.OpenDirectoryDialog(WatchedFolders.size());  // no such row
  EXPECT_EQ(window_.fields, fields);
  EXPECT_EQ(dialogs_.pick_starts.size(), 2 * WatchedFolders.size());
  EXPECT_EQ(testing::ReadFile(settings_path_), file_before);  // picking saves nothing
}

// A cancel must not erase the user's folder: a later "Gravar" would stop its documents.
TEST_F(SettingsControllerTest, CancelledPickLeavesTheFieldAndGravarKeepsTheFolder) {
  SettingsController& controller = Create();
  const std::string file_before = testing::ReadFile(settings_path_);
  controller.OpenDirectoryDialog(0);  // the fake picker cancels
  EXPECT_EQ(window_.fields[0], "/srv/notas/nfe");
  EXPECT_EQ(testing::ReadFile(settings_path_), file_before);
  RunHandler([&] { controller.BTGravarClick(); });
  EXPECT_EQ(ReadFolderSetting("nfenfce_upload_xml_1"), "/srv/notas/nfe");
}

TEST_F(SettingsControllerTest, CloseAndMinimiseHideToTheTrayOrMinimiseWithoutOne) {
  const struct {
    bool tray;
    std::vector<std::string> events;
  } cases[] = {
      {true, {"hide to tray", "hide to tray", "show in front", "show in front"}},
      {false, {"minimise", "show in front", "show in front"}},
  };
  SettingsController& controller = Create();
  for (const auto& c : cases) {
    window_.tray = c.tray;
    window_.events.clear();
    EXPECT_FALSE(controller.FormCloseQuery());  // every close request is refused
    controller.ApplicationEvents1Minimize();    // without a tray it stays on the taskbar
    controller.TrayIcon1Click();
    controller.RestoreWindow();
    EXPECT_EQ(window_.events, c.events) << c.tray;
  }
  EXPECT_TRUE(controller.Running());  // scheduling goes on
}

// The program's first showing: the tray icon, then the window as the program was started: by the
// user in front; in the tray hidden, or minimised where no tray could bring it back. Nothing
// once the program is ending.
TEST_F(SettingsControllerTest, FirstShowingFollowsHowTheProgramWasStarted) {
  const struct {
    bool in_tray;
    bool tray;
    const char* shown;
  } cases[] = {
      {false, true, "first shown"},
      {false, false, "first shown"},
      {true, true, "first hidden"},
      {true, false, "first minimised"},
  };
  SettingsController& controller = Create();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in_tray ? "in the tray" : "by the user") +
                 (c.tray ? ", with a tray" : ", without a tray"));
    window_.tray = c.tray;
    window_.events.clear();
    controller.ShowFirst(c.in_tray);
    EXPECT_EQ(window_.events, (std::vector<std::string>{"tray icon", c.shown}));
  }
  EXPECT_TRUE(controller.Running()) << "the first run starts however the window shows";
  controller.Sair1Click();
  window_.events.clear();
  controller.ShowFirst(false);
  EXPECT_TRUE(window_.events.empty());
}

// "Iniciar com a sessão" shows the start at login as it stands and turns it off and on; but it
// never turns it on for a program whose path others can change, which the session would run as
// this user whatever another user put there: the box says why, and nothing changes. The paths
// are real: a system program, and a copy in a folder everyone may write.
TEST_F(SettingsControllerTest, IniciarComASessaoNeverTurnsItOnForAProgramOthersCanChange) {
  const std::string shared = dir_ / "compartilhada";
  const std::string copy = dir_ / "compartilhada/velarix";
  testing::WriteFile(copy, "");
  testing::LetEveryoneWrite(shared);
  const struct {
    const char* what;
    std::string program;
    bool enabled_before;
    bool enabled_after;
    bool refused;
  } cases[] = {
      {"a system program, off", testing::SafeProgram(), false, true, false},
      {"a system program, on", testing::SafeProgram(), true, false, false},
      {"a shared copy, off", copy, false, false, true},
      // Off is always allowed: it is what makes such a copy safe again.
      {"a shared copy, on", copy, true, false, false},
  };
  SettingsController& controller = Create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs_.messages.clear();
    testing::FakeStartAtLogin start_at_login;
    start_at_login.program = c.program;
    start_at_login.enabled = c.enabled_before;
    controller.UseStartAtLogin(&start_at_login);
    EXPECT_EQ(controller.StartAtLoginItemChecked(), c.enabled_before);
    controller.StartAtLoginItemClick();
    EXPECT_EQ(start_at_login.enabled, c.enabled_after);
    EXPECT_EQ(controller.StartAtLoginItemChecked(), c.enabled_after);
    if (c.refused) {
      EXPECT_EQ(dialogs_.messages, std::vector<std::string>{StartAtLoginRefusal(copy, shared)});
      EXPECT_EQ(start_at_login.changes, 0);
    } else {
      EXPECT_TRUE(dialogs_.messages.empty());
      EXPECT_EQ(start_at_login.changes, 1);
    }
  }
  EXPECT_NE(StartAtLoginRefusal(copy, shared).find("outros usuários podem alterar " + shared),
            std::string::npos);

  // An entry that cannot be written reaches the error box through the handler's caller.
  testing::FakeStartAtLogin failing;
  failing.fail_with = "Unable to write to " + dir_ / "Velarix.lnk";
  controller.UseStartAtLogin(&failing);
  EXPECT_THROW(controller.StartAtLoginItemClick(), Error);
  // Without a start at login of the system's the item stays unchecked and does nothing.
  controller.UseStartAtLogin(nullptr);
  EXPECT_FALSE(controller.StartAtLoginItemChecked());
  controller.StartAtLoginItemClick();
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_TRUE(dialogs_.errors.empty());
}

TEST_F(SettingsControllerTest, ExitHidesAtOnceStopsTheRunAtItsNextFileAndEndsTheLoop) {
  SettingsController& controller = Create();
  controller.Sair1Click();  // the latch worker stops at the request, as between two files
  EXPECT_EQ(window_.events, (std::vector<std::string>{"hide for exit", "wait", "quit"}));
  EXPECT_FALSE(controller.Running());
  EXPECT_FALSE(timer_.active);
  EXPECT_TRUE(controller.Quitting());

  // Nothing starts, shows or hides once the program is ending.
  window_.events.clear();
  controller.Button1Click();
  controller.Timer1Timer();
  controller.RestoreWindow();
  controller.ApplicationEvents1Minimize();
  EXPECT_TRUE(controller.FormCloseQuery());
  controller.Sair1Click();
  EXPECT_EQ(WorkersMade(), 1u);
  EXPECT_TRUE(window_.events.empty());
  EXPECT_FALSE(timer_.active);
}

// The package was removed while the agent ran: it ends at its next tick, as "Sair" ends it,
// instead of uploading until its user logs out. An upgrade puts a new file in the old one's
// place, and the agent goes on.
TEST_F(SettingsControllerTest, AgentWhoseProgramIsRemovedEndsAtItsNextTick) {
  const std::string program = dir_ / "bin/velarix";
  testing::WriteFile(program, "old");
  clock_.program = program;
  SettingsController& controller = Create();
  FinishRun();
  std::filesystem::remove(program);
  testing::WriteFile(program, "new");  // upgraded
  controller.Timer1Timer();
  EXPECT_TRUE(controller.Running());
  FinishRun();

  std::filesystem::remove(program);
  window_.events.clear();
  controller.Timer1Timer();
  EXPECT_EQ(WorkersMade(), 2u);
  EXPECT_TRUE(controller.Quitting());
  EXPECT_EQ(window_.events, (std::vector<std::string>{"hide for exit", "quit"}));
  EXPECT_NE(LogText().find("INFO-Class: TFSettingsDialog.StartRun-mensagem: PROGRAMA REMOVIDO: " +
                           program + ". ENCERRANDO."),
            std::string::npos)
      << LogText();
}

TEST_F(SettingsControllerTest, StopWaitIsBoundedAndNotReentered) {
  control_->honour_stop = false;  // the run takes its time to reach its next file
  SettingsController& controller = Create();
  bool inner = true;
  loop_.inside_wait = [&] { inner = controller.StopRun(std::chrono::seconds(30)); };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(controller.StopRun(std::chrono::milliseconds(50)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(inner);  // a wait inside the wait returns at once
  EXPECT_TRUE(controller.Running());
  loop_.inside_wait = nullptr;
  FinishRun();
  EXPECT_TRUE(controller.StopRun(std::chrono::milliseconds(50)));
}

// The portal check's thread waits for its box to be closed: an exit asked while it runs, from
// the box itself too, does not wait for it (the process ends as when a run outlives the exit).
TEST_F(SettingsControllerTest, ExitDoesNotWaitForAPortalCheck) {
  testing::WriteFile(settings_path_, "[WEBSERVICE]\nUrl=http://127.0.0.1:1/\nProxy=nenhum\n");
  SettingsController& controller = Create();
  FinishRun();
  controller.Documents().TestPortal();
  ASSERT_TRUE(controller.Documents().PortalCheckRunning());
  bool stopped_in_box = true;
  dialogs_.while_shown = [&] { stopped_in_box = controller.StopRun(std::chrono::seconds(30)); };
  ASSERT_EQ(queue_.Pump(), 1);
  EXPECT_FALSE(stopped_in_box);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_NE(dialogs_.errors[0].find("FALHA"), std::string::npos) << dialogs_.errors[0];
  EXPECT_FALSE(controller.Documents().PortalCheckRunning());
  EXPECT_TRUE(controller.StopRun(std::chrono::milliseconds(50)));
}

TEST(DropLineBreaks, CarriageReturnsAndLineFeedsGoAndTheCursorKeepsItsPlace) {
  const struct {
    const char* text;
    std::size_t cursor;
    const char* cleaned;
    std::size_t cursor_after;
    bool changed;
  } cases[] = {
      {"/srv/notas/nfe\n", 15, "/srv/notas/nfe", 14, true},
      {"\r\n/srv/notas\r\n/nfe\r", 19, "/srv/notas/nfe", 14, true},
      {"/srv/no\ntas/nfe", 8, "/srv/notas/nfe", 7, true},
      {"/srv/no\ntas/nfe", 3, "/srv/notas/nfe", 3, true},
      {"/pasta/ação\n", 14, "/pasta/ação", 13, true},  // bytes, not characters
      {"/srv/notas", 4, "/srv/notas", 4, false},
      {"", 0, "", 0, false},
  };
  for (const auto& c : cases) {
    const CleanedText cleaned = DropLineBreaks(c.text, c.cursor);
    EXPECT_EQ(cleaned.text, c.cleaned) << c.text;
    EXPECT_EQ(cleaned.cursor, c.cursor_after) << c.text;
    EXPECT_EQ(cleaned.changed, c.changed) << c.text;
  }
}

}  // namespace
}  // namespace velarix
