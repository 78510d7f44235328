// The program's life without a toolkit: the start's steps against fake ports, a real settings
// file and log, and the exit's steps against a controller whose window is a fake.
#include "app/ProgramLifetime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/Settings.h"
#include "testing/MainThreadQueueForTest.h"
#include "testing/SharedPaths.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/app/ControllerPorts.h"

namespace velarix {
namespace {

using Outcome = SingleInstance::Outcome;
using Scope = SingleInstance::Scope;

class ProgramLifetimeTest : public ::testing::Test {
 protected:
  ~ProgramLifetimeTest() override {
    if (controller_) {
      // A worker must not outlive the queue it reports to.
      control_->honour_stop = true;
      loop_.bounds_pass_at_once = false;
      controller_->StopRun(std::chrono::seconds(30));
    }
    ClearAppFolders();
  }

  // The window's controller, created: its first run is under way.
  SettingsController& MakeController() {
    controller_ = std::make_unique<SettingsController>(window_, timer_, loop_, queue_,
                                                       testing::LatchWorkerFactory(control_));
    controller_->Create();
    return *controller_;
  }

  // What the log got since before.
  std::string LogSince(const std::string& before) {
    return settings_.LogText().substr(before.size());
  }

  testing::ExampleSettings settings_;
  const testing::TempDir& dir_ = settings_.dir();
  // An installed copy makes its history folder the current directory.
  testing::ScopedCurrentDir cwd_{dir_.path()};
  testing::FakeDialogs dialogs_;
  ScopedDialogs scoped_dialogs_{&dialogs_};
  testing::FakeProgramShell shell_;
  testing::FakeInstance instance_;
  testing::FakeStartAtLogin start_at_login_;
  AppFolders portable_;
  std::shared_ptr<testing::RunControl> control_ = std::make_shared<testing::RunControl>();
  testing::MainThreadQueueForTest queue_;
  testing::FakeWindow window_;
  testing::FakeTimer timer_;
  testing::FakeLoop loop_{queue_, window_};
  std::unique_ptr<SettingsController> controller_;
};

// A second agent would upload every document twice: a start goes on only with the settings
// file's key, and says why when the agent that holds it does not answer.
TEST_F(ProgramLifetimeTest, StartGoesOnWithTheKeyHandsOverOrSaysWhyItDoesNot) {
  const struct {
    const char* what;
    Outcome outcome;
    Scope scope;
    std::int64_t pid;
    const char* fail_with;
    std::optional<int> status;
    const char* told;  // in the log and the error box; null for nothing
  } cases[] = {
      {"the first", Outcome::kFirst, Scope::kUser, 0, "", std::nullopt, nullptr},
      {"handed over", Outcome::kHandedOver, Scope::kUser, 0, "", 0, nullptr},
      {"the user's agent does not answer", Outcome::kNoAnswer, Scope::kUser, 4242, "", 1,
       "O Velarix já está em execução para este usuário (processo 4242), mas não respondeu; esta "
       "cópia não será iniciada."},
      {"an agent whose process is unknown does not answer", Outcome::kNoAnswer, Scope::kUser, 0, "",
       1,
       "O Velarix já está em execução para este usuário, mas não respondeu; esta cópia não será "
       "iniciada."},
      {"the session's agent does not answer", Outcome::kNoAnswer, Scope::kSettingsFile, 0, "", 1,
       "O Velarix já está em execução com este arquivo de configuração, mas não respondeu; esta "
       "cópia não será iniciada."},
      {"no place for the key", Outcome::kFirst, Scope::kUser, 0,
       "Não é possível usar a pasta /run/velarix: ela não é uma pasta do próprio usuário", 1,
       "Não é possível usar a pasta /run/velarix: ela não é uma pasta do próprio usuário"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs_.errors.clear();
    instance_.outcome = c.outcome;
    instance_.scope = c.scope;
    instance_.holder_pid = c.pid;
    instance_.fail_with = c.fail_with;
    const std::string log_before = settings_.LogText();
    ProgramLifetime lifetime(shell_);
    EXPECT_EQ(lifetime.Start(portable_, instance_, &start_at_login_), c.status);
    EXPECT_EQ(instance_.keys.back(), SettingsFilePath());
    EXPECT_EQ(instance_.waits.back(), kHandOverWait);
    const std::string logged = LogSince(log_before);
    if (c.told == nullptr) {
      EXPECT_TRUE(dialogs_.errors.empty());
      EXPECT_EQ(logged, "");
    } else {
      // Logged first, then shown.
      EXPECT_EQ(dialogs_.errors, std::vector<std::string>{c.told});
      EXPECT_NE(logged.find(std::string("-ERRO-Class: RunProgram-mensagem: ") + c.told),
                std::string::npos)
          << logged;
    }
    EXPECT_EQ(start_at_login_.new_user_enables, 0) << "a portable copy sets nothing up";
  }
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(ProgramLifetimeTest, StartFailureIsShownEvenWhenTheLogCannotBeSetUp) {
  testing::WriteFile(dir_ / "file", "");
  settings_.UseLogFolder(dir_ / "file");
  instance_.outcome = Outcome::kNoAnswer;
  ProgramLifetime lifetime(shell_);
  EXPECT_EQ(lifetime.Start(portable_, instance_, nullptr), 1);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_NE(dialogs_.errors[0].find("não respondeu"), std::string::npos) << dialogs_.errors[0];
}

// An installed copy's first start for a user sets up what an installer would; nothing it sets up
// keeps the agent from running.
TEST_F(ProgramLifetimeTest, InstalledCopySeedsTheUsersSettingsAndTurnsOnTheStartAtLogin) {
  const std::string default_file = dir_ / "etc/velarix/velarix.ini";
  testing::WriteFile(default_file, "[DATA]\nnfenfce_upload_xml_1=/srv/empresa/nfe\n");
  AppFolders installed;
  installed.installed = true;
  installed.settings_dir = dir_ / "config/";
  installed.application_dir = dir_ / "state/";
  installed.history_dir = dir_ / "data";
  installed.default_settings_dirs = {dir_ / "etc"};
  const struct {
    const char* what;
    const AppFolders& folders;
    bool has_settings;
    bool unwritable_settings;
    const char* start_at_login_fails;
    const char* settings_after;  // null: none
    int enables;
    const char* logged;  // the end of the log line; null for none
  } cases[] = {
      {"a new user", installed, false, false, "", "[DATA]\nnfenfce_upload_xml_1=/srv/empresa/nfe\n",
       1, nullptr},
      {"a user who has settings", installed, true, false, "", "[DATA]\nmeu=1\n", 1, nullptr},
      {"a portable copy", portable_, false, false, "", nullptr, 0, nullptr},
      // The start at login does not hang on the settings.
      {"settings that cannot be written", installed, false, true, "", nullptr, 1,
       "Unable to write to "},
      {"an entry that cannot be written", installed, false, false,
       "Unable to write to /home/ana/.config/autostart/velarix.desktop: Permission denied",
       "[DATA]\nnfenfce_upload_xml_1=/srv/empresa/nfe\n", 1,
       "Unable to write to /home/ana/.config/autostart/velarix.desktop: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string settings = dir_ / "velarix.ini";
    if (c.unwritable_settings) {
      testing::WriteFile(dir_ / "plain", "");
      settings = dir_ / "plain/velarix.ini";
    }
    SetSettingsFilePath(settings);
    std::filesystem::remove(testing::FsPath(dir_ / "velarix.ini"));
    if (c.has_settings) testing::WriteFile(settings, "[DATA]\nmeu=1\n");
    start_at_login_ = testing::FakeStartAtLogin();
    start_at_login_.fail_with = c.start_at_login_fails;
    const std::string log_before = settings_.LogText();

    ProgramLifetime lifetime(shell_);
    EXPECT_EQ(lifetime.Start(c.folders, instance_, &start_at_login_), std::nullopt);
    if (c.settings_after == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(testing::FsPath(settings)));
    } else {
      EXPECT_EQ(testing::ReadFile(settings), c.settings_after);
    }
    EXPECT_EQ(start_at_login_.new_user_enables, c.enables);
    const std::string logged = LogSince(log_before);
    if (c.logged == nullptr) {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_NE(logged.find(std::string("-ERRO-Class: RunProgram-mensagem: ") + c.logged),
                std::string::npos)
          << logged;
    }
    EXPECT_TRUE(dialogs_.errors.empty());
  }
  // Without a start at login of the system's own (Windows: the installer's shortcut), the
  // settings still come.
  std::filesystem::remove(testing::FsPath(dir_ / "velarix.ini"));
  SetSettingsFilePath(dir_ / "velarix.ini");
  ProgramLifetime lifetime(shell_);
  EXPECT_EQ(lifetime.Start(installed, instance_, nullptr), std::nullopt);
  EXPECT_EQ(testing::ReadFile(dir_ / "velarix.ini"),
            "[DATA]\nnfenfce_upload_xml_1=/srv/empresa/nfe\n");
}

TEST(ProgramArgumentsTest, TheTrayArgumentIsReadAndEveryOtherIsIgnored) {
  const struct {
    std::vector<std::string> arguments;
    bool in_tray;
    std::vector<std::string> ignored;
  } cases[] = {
      {{}, false, {}},
      {{"--bandeja"}, true, {}},
      {{"--bandeja", "--bandeja"}, true, {}},
      {{"--Bandeja", "-bandeja", "bandeja", ""}, false, {"--Bandeja", "-bandeja", "bandeja", ""}},
      {{"/caminho/NFe1.xml", "--bandeja"}, true, {"/caminho/NFe1.xml"}},
  };
  for (const auto& c : cases) {
    const ProgramArguments read = ReadProgramArguments(c.arguments);
    EXPECT_EQ(read.in_tray, c.in_tray);
    EXPECT_EQ(read.ignored, c.ignored);
  }
}

// Started in the tray (by the session at login, by the installer after an upgrade) the window is
// built and the first run starts, but the window stays hidden, or minimised without a tray; a
// start that finds the agent running only makes sure it is there, and ends quietly. Arguments
// the program does not know are logged after the start line.
TEST_F(ProgramLifetimeTest, StartInTheTrayKeepsTheWindowHiddenAndAsksNothingOfARunningAgent) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    bool tray;
    bool asks_for_window;
    const char* shown;
    const char* logged;  // null: nothing
  } cases[] = {
      {"by the user", {}, true, true, "first shown", nullptr},
      {"at login", {"--bandeja"}, true, false, "first hidden", nullptr},
      {"at login, no tray", {"--bandeja"}, false, false, "first minimised", nullptr},
      {"with an unknown argument",
       {"--bandeja", "--xyz"},
       true,
       false,
       "first hidden",
       "-INFO-Class: RunProgram-mensagem: ARGUMENTO DESCONHECIDO IGNORADO: --xyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (controller_) controller_->StopRun(std::chrono::seconds(30));
    window_.tray = c.tray;
    window_.events.clear();
    instance_.shows.clear();
    const std::string log_before = settings_.LogText();
    ProgramLifetime lifetime(shell_, c.arguments);
    ASSERT_EQ(lifetime.Start(portable_, instance_, nullptr), std::nullopt);
    EXPECT_EQ(instance_.shows, std::vector<bool>{c.asks_for_window});
    SettingsController& controller = MakeController();
    EXPECT_TRUE(lifetime.WindowBuilt(controller));
    EXPECT_EQ(window_.events, (std::vector<std::string>{"tray icon", c.shown}));
    EXPECT_TRUE(controller.Running());
    const std::string logged = LogSince(log_before);
    const size_t start_line = logged.find("INICIANDO APLICAÇÃO");
    ASSERT_NE(start_line, std::string::npos) << logged;
    if (c.logged == nullptr) {
      EXPECT_EQ(logged.find("RunProgram"), std::string::npos) << logged;
    } else {
      EXPECT_GT(logged.find(c.logged), start_line) << logged;
    }
    lifetime.End(0);
  }

  // The agent that runs answers: the start at login ends here, without a box.
  instance_.outcome = Outcome::kHandedOver;
  instance_.shows.clear();
  ProgramLifetime second(shell_, {"--bandeja"});
  EXPECT_EQ(second.Start(portable_, instance_, nullptr), 0);
  EXPECT_EQ(instance_.shows, std::vector<bool>{false});
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_TRUE(dialogs_.messages.empty());
}

// Each start sees to the start at login: a program whose path others can change never keeps the
// user's own entry for it (an older version turned it on by itself), and an installed copy's
// start never turns it on; otherwise the user's entry is brought up to date and an installed
// copy's first start turns it on. What was done is logged after the start line.
TEST_F(ProgramLifetimeTest, StartAtLoginStaysOffForAProgramOthersCanChange) {
  const std::string shared = dir_ / "compartilhada";
  const std::string copy = dir_ / "compartilhada/velarix";
  testing::WriteFile(copy, "");
  testing::LetEveryoneWrite(shared);
  AppFolders installed;
  installed.installed = true;
  installed.settings_dir = dir_ / "config/";
  installed.application_dir = dir_ / "state/";
  installed.history_dir = dir_ / "data";
  const std::string safe = testing::SafeProgram();
  const struct {
    const char* what;
    const AppFolders& folders;
    std::string program;
    bool enabled_before, own;
    bool enabled_after;
    int new_user_enables, updates;
    const char* logged;  // followed by the open path; null: nothing
  } cases[] = {
      {"installed, a new user", installed, safe, false, true, true, 1, 1, nullptr},
      {"portable, turned on by its user", portable_, safe, true, true, true, 0, 1, nullptr},
      {"installed in a shared folder, a new user", installed, copy, false, true, false, 0, 0,
       "INICIAR COM A SESSÃO NÃO LIGADO: outros usuários podem alterar "},
      {"installed in a shared folder, its entry on", installed, copy, true, true, false, 0, 0,
       "INICIAR COM A SESSÃO DESLIGADO: outros usuários podem alterar "},
      {"installed in a shared folder, another copy's entry on", installed, copy, true, false, true,
       0, 0, "INICIAR COM A SESSÃO NÃO LIGADO: outros usuários podem alterar "},
      {"portable under a shared folder, its entry on", portable_, copy, true, true, false, 0, 0,
       "INICIAR COM A SESSÃO DESLIGADO: outros usuários podem alterar "},
      {"portable under a shared folder, off", portable_, copy, false, true, false, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (controller_) controller_->StopRun(std::chrono::seconds(30));
    testing::FakeStartAtLogin start_at_login;
    start_at_login.program = c.program;
    start_at_login.enabled = c.enabled_before;
    start_at_login.own = c.own;
    const std::string log_before = settings_.LogText();
    ProgramLifetime lifetime(shell_);
    ASSERT_EQ(lifetime.Start(c.folders, instance_, &start_at_login), std::nullopt);
    EXPECT_EQ(start_at_login.enabled, c.enabled_after);
    EXPECT_EQ(start_at_login.new_user_enables, c.new_user_enables);
    EXPECT_EQ(start_at_login.updates, c.updates);
    ASSERT_TRUE(lifetime.WindowBuilt(MakeController()));
    const std::string logged = LogSince(log_before);
    if (c.logged == nullptr) {
      EXPECT_EQ(logged.find("RunProgram"), std::string::npos) << logged;
    } else {
      const size_t note =
          logged.find(std::string("-INFO-Class: RunProgram-mensagem: ") + c.logged + shared + ".");
      EXPECT_NE(note, std::string::npos) << logged;
      EXPECT_GT(note, logged.find("INICIANDO APLICAÇÃO")) << logged;
    }
    EXPECT_TRUE(dialogs_.errors.empty());
    EXPECT_TRUE(dialogs_.messages.empty());
    lifetime.End(0);
  }
}

// A request to end the program that comes before the window exists (a box of the start is open)
// ends that box, and then the program as soon as the window exists, without showing it.
TEST_F(ProgramLifetimeTest, ExitRequestedBeforeTheWindowEndsTheProgramOnceTheWindowExists) {
  const struct {
    const char* what;
    std::function<void(ProgramLifetime&, SettingsController&)> before;
    bool shown;
    int modal_loops_ended;
  } cases[] = {
      {"no request", [](ProgramLifetime&, SettingsController&) {}, true, 0},
      {"a request while the start shows a box",
       [](ProgramLifetime& lifetime, SettingsController&) { lifetime.RequestExit(); }, false, 1},
      {"the window's own exit during its creation (Windows: the session ends)",
       [](ProgramLifetime&, SettingsController& controller) { controller.Sair1Click(); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell_.modal_loops_ended = 0;
    window_.events.clear();
    ProgramLifetime lifetime(shell_);
    ASSERT_EQ(lifetime.Start(portable_, instance_, nullptr), std::nullopt);
    if (controller_) controller_->StopRun(std::chrono::seconds(30));
    SettingsController& controller = MakeController();
    c.before(lifetime, controller);
    EXPECT_EQ(shell_.modal_loops_ended, c.modal_loops_ended);
    EXPECT_EQ(lifetime.WindowBuilt(controller), c.shown);
    EXPECT_EQ(controller.Quitting(), !c.shown);
    if (!c.shown) {
      // The exit ran once: gone from the screen, the run stopped, the loop told to end.
      EXPECT_EQ(window_.events, (std::vector<std::string>{"hide for exit", "wait", "quit"}));
      EXPECT_FALSE(controller.Running());
    }
    EXPECT_EQ(lifetime.End(0), 0);
  }
}

TEST_F(ProgramLifetimeTest, ExitRequestedOnceTheWindowExistsEndsTheProgramAsSairDoes) {
  ProgramLifetime lifetime(shell_);
  ASSERT_EQ(lifetime.Start(portable_, instance_, nullptr), std::nullopt);
  SettingsController& controller = MakeController();
  ASSERT_TRUE(lifetime.WindowBuilt(controller));
  lifetime.RequestExit();
  EXPECT_TRUE(controller.Quitting());
  EXPECT_FALSE(controller.Running());
  EXPECT_EQ(window_.events, (std::vector<std::string>{"tray icon", "first shown", "hide for exit",
                                                      "wait", "quit"}));
  EXPECT_EQ(shell_.modal_loops_ended, 0);
  lifetime.RequestExit();  // a second request changes nothing
  EXPECT_EQ(window_.events.size(), 5u);
}

// The exit's last step: the run gets the bound, and only a worker that outlives it makes the
// process end at once, before anything is torn down beneath it.
TEST_F(ProgramLifetimeTest, EndGivesTheRunItsBoundAndEndsTheProcessAtOnceOnlyForAWorkerLeft) {
  const struct {
    const char* what;
    bool through_sair;                             // the main loop ended through Sair1Click
    bool run_stops;                                // the run reaches its next file within the bound
    std::vector<std::chrono::milliseconds> waits;  // for the run, at the end
    std::vector<int> ended_at_once;
  } cases[] = {
      {"a quit from elsewhere, the run stops", false, true, {kExitWait}, {}},
      {"a quit from elsewhere, the run goes on", false, false, {kExitWait}, {3}},
      {"Sair, the run stopped", true, true, {}, {}},
      {"Sair, the run outlived the exit's wait", true, false, {std::chrono::milliseconds(0)}, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (controller_) {
      control_->honour_stop = true;
      loop_.bounds_pass_at_once = false;
      ASSERT_TRUE(controller_->StopRun(std::chrono::seconds(30)));
    }
    shell_.ended_at_once.clear();
    control_->honour_stop = c.run_stops;
    loop_.bounds_pass_at_once = !c.run_stops;
    ProgramLifetime lifetime(shell_);
    ASSERT_EQ(lifetime.Start(portable_, instance_, nullptr), std::nullopt);
    SettingsController& controller = MakeController();
    ASSERT_TRUE(lifetime.WindowBuilt(controller));
    ASSERT_TRUE(controller.Running());
    if (c.through_sair) controller.Sair1Click();
    loop_.bounds.clear();
    EXPECT_EQ(lifetime.End(3), 3);
    EXPECT_EQ(loop_.bounds, c.waits);
    EXPECT_EQ(shell_.ended_at_once, c.ended_at_once);
    EXPECT_EQ(controller.Running(), !c.run_stops);
  }
  // A start that ended before the window has no run to wait for.
  shell_.ended_at_once.clear();
  ProgramLifetime early(shell_);
  EXPECT_EQ(early.End(1), 1);
  EXPECT_TRUE(shell_.ended_at_once.empty());
}

}  // namespace
}  // namespace velarix
