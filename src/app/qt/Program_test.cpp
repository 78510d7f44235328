// The real program, started as a child process from a scratch copy beside a scratch settings
// file, so that nothing beside the built executable is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QTest>
#include <cstring>
#include <filesystem>

#include "app/Autostart.h"
#include "app/SettingsController.h"
#include "app/qt/QtSingleInstance.h"
#include "history/HistoryStore.h"
#include "run/Fingerprint.h"
#include "testing/LoopbackPortal.h"
#include "testing/TempDir.h"
#include "testing/XServer.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::TempDir;

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(dir_ / "tmp");
    std::filesystem::copy_file(VELARIX_PROGRAM, program_);
    testing::WriteFile(xml_, "<?xml version=\"1.0\"?><NFe><infNFe Id=\"NFe1\"/></NFe>");
    WriteSettings();
  }

  // Two watched folders, the portal at portal_.
  void WriteSettings() {
    testing::WriteFile(dir_ / "bin/velarix.ini",
                       "[DATA]\nnfenfce_upload_xml_1=" + dir_ / "xml" + "\nnfenfce_upload_xml_2=" +
                           dir_ / "nfce" + "\n[WEBSERVICE]\nUrl=" + portal_->BaseUrl() + "\n");
  }

  // A user whose home is home (the lock and the socket go into its ".local/state/velarix"),
  // in a session whose runtime folder is runtime (none when empty); the program runs on display
  // (an X server) when one is given, offscreen otherwise, with arguments.
  std::unique_ptr<QProcess> Start(const std::string& home = {}, const std::string& display = {},
                                  const std::string& runtime = {},
                                  const QStringList& arguments = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (display.empty()) {
      environment.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
      environment.insert("QT_QPA_PLATFORM", "xcb");
      environment.insert("DISPLAY", QString::fromStdString(display));
      environment.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    environment.insert("HOME", QString::fromStdString(home.empty() ? home_ : home));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"}) {
      environment.remove(name);
    }
    if (runtime.empty()) {
      environment.remove("XDG_RUNTIME_DIR");
    } else {
      environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
    }
    environment.insert("TMPDIR", QString::fromStdString(dir_ / "tmp"));
    environment.insert("XDG_CONFIG_DIRS", QString::fromStdString(dir_ / "xdg"));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(QString::fromStdString(dir_.path()));  // the history
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QString::fromStdString(program_), arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  }

  std::string Log() {
    std::string text;
    if (!std::filesystem::exists(dir_ / "bin/LOG")) return text;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "bin/LOG")) {
      text += testing::ReadFile(entry.path().string());
    }
    return text;
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++count;
    }
    return count;
  }

  TempDir dir_;
  std::string home_ = dir_ / "home";
  // Where the agent of the user at home_ keeps its lock and its socket.
  std::string agent_folder_ = home_ + "/.local/state/velarix";
  std::unique_ptr<LoopbackPortal> portal_ = std::make_unique<LoopbackPortal>();
  std::string program_ = dir_ / "bin/velarix";
  std::string xml_ = dir_ / "xml/NFe1.xml";
};

TEST_F(ProgramTest, DeliversHandsOverToASecondCopyAndEndsCleanlyOnSigterm) {
  std::unique_ptr<QProcess> agent = Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().find("ENVIADO.") != std::string::npos; }, 60000))
      << Log();
  EXPECT_NE(Log().find("TForm1.FormCreate-mensagem: INICIANDO APLICAÇÃO"), std::string::npos);
  EXPECT_EQ(portal_->Uploads().size(), 1u);

  std::unique_ptr<QProcess> second = Start();
  ASSERT_TRUE(second->waitForFinished(30000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(agent->state(), QProcess::Running);

  agent->terminate();
  ASSERT_TRUE(agent->waitForFinished(30000));
  EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(agent->exitCode(), 0);

  testing::ScopedCurrentDir in_dir(dir_.path());
  EXPECT_TRUE(ConsultaHistorico(CalculaHash(xml_), 0));
}

// Two users logged in at once: each has a home of the user's own, each runs an agent, and a
// second start by one of them hands over to that user's agent only.
TEST_F(ProgramTest, AgentsOfTwoUsersRunSideBySide) {
  const std::string ana = dir_ / "ana";
  const std::string bia = dir_ / "bia";
  std::filesystem::create_directories(ana);
  std::filesystem::create_directories(bia);
  std::unique_ptr<QProcess> first = Start(ana);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().find("ENVIADO.") != std::string::npos; }, 60000))
      << Log();
  std::unique_ptr<QProcess> other = Start(bia);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count(Log(), "INICIANDO APLICAÇÃO") == 2; }, 30000))
      << Log();

  std::unique_ptr<QProcess> again = Start(ana);
  ASSERT_TRUE(again->waitForFinished(30000));
  EXPECT_EQ(again->exitCode(), 0);
  EXPECT_EQ(Count(Log(), "INICIANDO APLICAÇÃO"), 2u);
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(other->state(), QProcess::Running);
  EXPECT_EQ(portal_->Uploads().size(), 1u) << "the second agent finds the delivery recorded";

  for (QProcess* agent : {first.get(), other.get()}) {
    agent->terminate();
    ASSERT_TRUE(agent->waitForFinished(30000));
    EXPECT_EQ(agent->exitCode(), 0);
  }
}

// One user, two sessions: a desktop one with a runtime folder and one without (su -, ssh), where
// someone else has taken the temporary folder's name first. They meet in the user's home, so
// the second start hands over instead of running a second agent on the same history.
TEST_F(ProgramTest, SessionsWithAndWithoutARuntimeFolderShareOneAgent) {
  std::filesystem::create_directories(dir_ / "run");
  testing::WriteFile(dir_ / "tmp/velarix-" + std::to_string(getuid()), "taken by someone else");
  std::unique_ptr<QProcess> desktop = Start({}, {}, dir_ / "run");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().find("ENVIADO.") != std::string::npos; }, 60000))
      << Log();
  std::unique_ptr<QProcess> shell = Start();
  ASSERT_TRUE(shell->waitForFinished(30000));
  EXPECT_EQ(shell->exitCode(), 0);
  EXPECT_EQ(Count(Log(), "INICIANDO APLICAÇÃO"), 1u) << Log();
  EXPECT_EQ(desktop->state(), QProcess::Running);
  desktop->terminate();
  ASSERT_TRUE(desktop->waitForFinished(30000));
}

// A copy run from a folder that others can write (such as /tmp) must not trust what they left
// there: a settings file naming their portal, a LOG folder of theirs.
TEST_F(ProgramTest, FolderOthersCanWriteIsNeverAPortableCopysHome) {
  LoopbackPortal planted;
  testing::WriteFile(dir_ / "bin/velarix.ini", "[DATA]\nnfenfce_upload_xml_1=" + dir_ / "xml" +
                                                   "\n[WEBSERVICE]\nUrl=" + planted.BaseUrl() +
                                                   "\n");
  std::filesystem::permissions(dir_ / "bin", std::filesystem::perms::all);
  std::unique_ptr<QProcess> agent = Start();
  const std::string log_folder = home_ + "/.local/state/velarix/LOG";
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(log_folder); }, 30000));
  agent->terminate();
  ASSERT_TRUE(agent->waitForFinished(30000));
  EXPECT_EQ(planted.ConnectionCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bin/LOG"));
  EXPECT_TRUE(std::filesystem::exists(home_ + "/.local/share/velarix"));
}

// The user's agent holds the lock but does not answer (stopped in a debugger, hung): the new
// start must neither run a second agent nor vanish without a word.
TEST_F(ProgramTest, StartThatCannotReachTheRunningAgentSaysSo) {
  std::filesystem::create_directories(agent_folder_);
  QLockFile held(QString::fromStdString(
      agent_folder_ + "/" + QtSingleInstance::ServerName(dir_ / "bin/velarix.ini").toStdString() +
      ".lock"));
  ASSERT_TRUE(held.tryLock(0));
  std::unique_ptr<QProcess> agent = Start();
  // Logged, then shown in a box, which a request to end the program closes.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return Log().find("não respondeu") != std::string::npos; }, 30000));
  EXPECT_NE(Log().find("-ERRO-Class: RunProgram-mensagem: O Velarix já está em execução para "
                       "este usuário (processo " +
                       std::to_string(QCoreApplication::applicationPid()) + ")"),
            std::string::npos)
      << Log();
  agent->terminate();
  ASSERT_TRUE(agent->waitForFinished(15000));
  EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(agent->exitCode(), 1);
  EXPECT_EQ(Count(Log(), "INICIANDO APLICAÇÃO"), 0u);
  EXPECT_EQ(portal_->ConnectionCount(), 0);
}

// A signal that ends programs (SIGHUP when the terminal closes) while the portal holds its
// answer: the agent ends once the file in flight has its record, never between the answer and
// the record.
TEST_F(ProgramTest, EndingSignalsWaitForTheRecordOfTheFileInFlight) {
  for (int signal_number : {SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    std::filesystem::remove(dir_ / "historico_transmissao.db");
    std::filesystem::remove_all(dir_ / "bin/LOG");
    portal_ = std::make_unique<LoopbackPortal>();
    portal_->SetMode(LoopbackPortal::Mode::kHoldAnswer);
    WriteSettings();
    std::unique_ptr<QProcess> agent = Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal_->Uploads().size() == 1; }, 60000)) << Log();
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_EQ(kill(static_cast<pid_t>(agent->processId()), signal_number), 0);
    EXPECT_FALSE(agent->waitForFinished(500)) << "ended with the upload in flight";
    portal_->ReleaseHeldAnswers();
    ASSERT_TRUE(agent->waitForFinished(30000));
    EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_LT(elapsed.elapsed(), kExitWait.count());
    EXPECT_NE(Log().find("ENVIADO."), std::string::npos) << Log();
    EXPECT_EQ(portal_->Uploads().size(), 1u);  // the run went no further
    testing::ScopedCurrentDir in_dir(dir_.path());
    EXPECT_TRUE(ConsultaHistorico(CalculaHash(xml_), 0));
  }
}

// The X server ends under the agent (a log-out without a session manager), and Qt ends the
// process on its own: the file in flight is still recorded within the exit's bound.
TEST_F(ProgramTest, LostDisplayWaitsForTheRecordOfTheFileInFlight) {
  testing::XServer display;
  if (!display.running()) GTEST_SKIP() << "needs Xvfb (scripts/deps.sh installs it)";
  portal_->SetMode(LoopbackPortal::Mode::kHoldAnswer);
  std::unique_ptr<QProcess> agent = Start({}, display.display());
  ASSERT_TRUE(QTest::qWaitFor([&] { return portal_->Uploads().size() == 1; }, 60000)) << Log();
  QElapsedTimer elapsed;
  elapsed.start();
  display.Kill();
  EXPECT_FALSE(agent->waitForFinished(500))
      << "ended with the upload in flight, "
      << (agent->exitStatus() == QProcess::CrashExit
              ? "by a signal"
              : "with status " + std::to_string(agent->exitCode()));
  portal_->ReleaseHeldAnswers();
  ASSERT_TRUE(agent->waitForFinished(30000));
  EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(agent->exitCode(), 0);  // as the ending signals end it
  EXPECT_LT(elapsed.elapsed(), kExitWait.count());
  EXPECT_NE(Log().find("ENVIADO."), std::string::npos) << Log();
  EXPECT_EQ(portal_->Uploads().size(), 1u);
  testing::ScopedCurrentDir in_dir(dir_.path());
  EXPECT_TRUE(ConsultaHistorico(CalculaHash(xml_), 0));
}

// An answer that never comes: the exit waits no longer than its bound, and the file is not
// recorded, so the next start sends it again.
TEST_F(ProgramTest, EndingSignalDuringAStuckUploadEndsWithinTheBound) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    portal_ = std::make_unique<LoopbackPortal>();
    portal_->SetMode(LoopbackPortal::Mode::kNeverAnswer);
    WriteSettings();
    std::unique_ptr<QProcess> agent = Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal_->ConnectionCount() > 0; }, 60000)) << Log();
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_EQ(kill(static_cast<pid_t>(agent->processId()), signal_number), 0);
    ASSERT_TRUE(agent->waitForFinished(30000));
    EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_LT(elapsed.elapsed(), 15000);
    testing::ScopedCurrentDir in_dir(dir_.path());
    EXPECT_FALSE(ConsultaHistorico(CalculaHash(xml_), 0));
  }
}

// With a file named LOG beside the program the log cannot be set up, so the window's creation
// opens the error box; a request to end the program must not wait for its OK.
TEST_F(ProgramTest, EndsOnSigtermOrSigintWhileTheStartUpErrorBoxIsOpen) {
  testing::WriteFile(dir_ / "bin/LOG", "");
  // Taken once the signals are watched, just before the window is made.
  const std::string lock = agent_folder_ + "/" +
                           QtSingleInstance::ServerName(dir_ / "bin/velarix.ini").toStdString() +
                           ".lock";
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    std::unique_ptr<QProcess> agent = Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(lock); }, 30000));
    ASSERT_EQ(kill(static_cast<pid_t>(agent->processId()), signal_number), 0);
    ASSERT_TRUE(agent->waitForFinished(15000));
    EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(agent->exitCode(), 0);
  }
  EXPECT_EQ(portal_->ConnectionCount(), 0);
}

// A user's first start of a copy in a folder others can write, which counts as installed: the
// administrator's default settings file becomes the user's, but the start at login is not turned
// on, and an entry an older version turned on for it is turned off. Another user then puts a
// program of their own at its path: nothing starts it at the victim's next login.
TEST_F(ProgramTest, CopyInAFolderOthersCanWriteNeverStartsAtLogin) {
  const std::string entry = home_ + "/.config/autostart/velarix.desktop";
  const struct {
    const char* what;
    const char* entry_before;  // null: none
    const char* logged;
  } cases[] = {
      {"a new user", nullptr, "INICIAR COM A SESSÃO NÃO LIGADO: outros usuários podem alterar "},
      {"an entry an older version turned on", "[Desktop Entry]\nType=Application\nExec=\"%s\"\n",
       "INICIAR COM A SESSÃO DESLIGADO: outros usuários podem alterar "},
  };
  std::filesystem::remove(dir_ / "bin/velarix.ini");
  testing::WriteFile(dir_ / "xdg/velarix/velarix.ini",
                     "[DATA]\nnfenfce_upload_xml_1=" + dir_ / "xml" +
                         "\n[WEBSERVICE]\nUrl=" + portal_->BaseUrl() + "\n");
  std::filesystem::permissions(dir_ / "bin", std::filesystem::perms::all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    if (c.entry_before != nullptr) {
      std::string text = c.entry_before;
      text.replace(text.find("%s"), 2, program_);
      testing::WriteFile(entry, text);
    }
    const size_t uploads = portal_->Uploads().size();
    std::unique_ptr<QProcess> agent = Start();
    ASSERT_TRUE(portal_->WaitForUploads(uploads + 1, 60000));
    agent->terminate();
    ASSERT_TRUE(agent->waitForFinished(30000));
    EXPECT_EQ(testing::ReadFile(home_ + "/.config/velarix/velarix.ini"),
              testing::ReadFile(dir_ / "xdg/velarix/velarix.ini"));
    std::string log;
    for (const auto& file :
         std::filesystem::directory_iterator(home_ + "/.local/state/velarix/LOG")) {
      log += testing::ReadFile(file.path().string());
    }
    const size_t start_line = log.find("INICIANDO APLICAÇÃO");
    const size_t told = log.find(c.logged + dir_ / "bin.");
    EXPECT_NE(told, std::string::npos) << log;
    EXPECT_LT(start_line, told) << "the start line stays the log's first";

    // Another user's program now stands at the path: the desktop starts nothing.
    std::filesystem::remove(program_);
    testing::WriteFile(program_, "#!/bin/sh\necho outro programa\n");
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(program_.c_str(), 4242, 4242), 0);
    }
    UserFolders user;
    user.config_home = home_ + "/.config";
    user.config_dirs = {dir_ / "xdg"};
    AppFolders installed;
    installed.installed = true;
    EXPECT_FALSE(Autostart(user, program_, installed).Enabled());
    if (c.entry_before == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(entry));
    } else {
      EXPECT_NE(testing::ReadFile(entry).find("\nHidden=true\n"), std::string::npos)
          << testing::ReadFile(entry);
    }
    std::filesystem::remove(program_);
    std::filesystem::copy_file(VELARIX_PROGRAM, program_);
  }
}

// The session starts the agent with --bandeja; an argument the program does not know is ignored
// and logged after the start line, and the agent delivers as ever. A second start with
// --bandeja only makes sure the agent runs, and ends at once.
TEST_F(ProgramTest, ArgumentsAreReadAndAnUnknownOneDoesNotStopTheAgent) {
  std::unique_ptr<QProcess> agent = Start({}, {}, {}, {"--bandeja", "--xyz"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return Log().find("ENVIADO.") != std::string::npos; }, 60000))
      << Log();
  const std::string log = Log();
  const size_t start_line = log.find("INICIANDO APLICAÇÃO");
  const size_t ignored =
      log.find("-Class: RunProgram-mensagem: ARGUMENTO DESCONHECIDO IGNORADO: --xyz");
  EXPECT_NE(ignored, std::string::npos) << log;
  EXPECT_LT(start_line, ignored);
  EXPECT_EQ(log.find("--bandeja"), std::string::npos) << log;

  std::unique_ptr<QProcess> second = Start({}, {}, {}, {"--bandeja"});
  ASSERT_TRUE(second->waitForFinished(30000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(agent->state(), QProcess::Running);
  agent->terminate();
  ASSERT_TRUE(agent->waitForFinished(30000));
  EXPECT_EQ(agent->exitCode(), 0);
}

// An upgrade replaces the program file while the agent runs, by renaming a new file over it or
// by removing it and writing a new one (writing into a running executable is refused). The
// running agent must go on with its own settings file.
TEST_F(ProgramTest, ExecutableReplacedWhileRunningKeepsItsSettingsFile) {
  const struct {
    const char* way;
    void (*replace)(const std::string& program);
  } ways[] = {
      {"renamed over",
       [](const std::string& program) {
         std::filesystem::copy_file(VELARIX_PROGRAM, program + ".novo");
         std::filesystem::rename(program + ".novo", program);
       }},
      {"removed and written again",
       [](const std::string& program) {
         std::filesystem::remove(program);
         std::filesystem::copy_file(VELARIX_PROGRAM, program);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    std::filesystem::remove_all(dir_ / "bin/LOG");
    // The first folder's upload is held, so the second folder is read after the replacement.
    portal_->SetMode(LoopbackPortal::Mode::kNeverAnswer);
    std::unique_ptr<QProcess> agent = Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal_->ConnectionCount() > 0; }, 60000)) << Log();
    way.replace(program_);
    // Without a portal the held upload fails, and the run goes on to the second folder.
    portal_.reset();
    const std::string second_folder = "PROCESSANDO :" + dir_ / "nfce";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Log().find(second_folder) != std::string::npos; }, 30000))
        << Log();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bin/velarix (deleted).ini"));

    agent->terminate();
    ASSERT_TRUE(agent->waitForFinished(30000));
    EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
    portal_ = std::make_unique<LoopbackPortal>();
    WriteSettings();
  }
}

}  // namespace
}  // namespace velarix
