// The real program, started as a child process from a scratch copy beside a scratch settings
// file, so that nothing beside the built executable is touched.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <filesystem>

#include "app/SingleInstance.h"
#include "history/Historico.h"
#include "run/Fingerprint.h"
#include "testing/LoopbackPortal.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using testing::TempDir;

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    std::filesystem::create_directories(dir_ / "bin");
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

  std::unique_ptr<QProcess> Start() {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TMPDIR", QString::fromStdString(dir_.path()));  // lock and socket
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(QString::fromStdString(dir_.path()));  // the history
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QString::fromStdString(program_), {});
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

  TempDir dir_;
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

TEST_F(ProgramTest, SigtermDuringAStuckUploadEndsWithinTheBound) {
  portal_->SetMode(LoopbackPortal::Mode::kNeverAnswer);
  std::unique_ptr<QProcess> agent = Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return portal_->ConnectionCount() > 0; }, 60000)) << Log();
  QElapsedTimer elapsed;
  elapsed.start();
  agent->terminate();
  ASSERT_TRUE(agent->waitForFinished(30000));
  EXPECT_EQ(agent->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(agent->exitCode(), 0);
  EXPECT_LT(elapsed.elapsed(), 15000);
}

// With a file named LOG beside the program the log cannot be set up, so the window's creation
// opens the error box; a request to end the program must not wait for its OK.
TEST_F(ProgramTest, EndsOnSigtermOrSigintWhileTheStartUpErrorBoxIsOpen) {
  testing::WriteFile(dir_ / "bin/LOG", "");
  // Taken once the signals are watched, just before the window is made.
  const std::string lock =
      dir_ / (SingleInstance::ServerName(dir_ / "bin/velarix.ini").toStdString() + ".lock");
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
