// The real program answering on the command line: without a display, and while the agent runs
// beside it with its lock taken.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>
#include <filesystem>

#include "app/CommandLine.h"
#include "history/DocumentJournal.h"
#include "testing/LoopbackPortal.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::TempDir;

class CommandLineProgramTest : public ::testing::Test {
 protected:
  // Lays out a temporary tree: a copy of the program under bin, an empty home, one well-formed XML
  // and one broken XML, and an ini beside the copy. The ini names the xml folder as a watched
  // folder and the loopback portal as the web service.
  CommandLineProgramTest() {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "home");
    std::filesystem::copy_file(VELARIX_PROGRAM, program_);
    testing::WriteFile(dir_ / "xml/NFe1.xml",
                       "<?xml version=\"1.0\"?><NFe><infNFe Id=\"1\"/></NFe>");
    testing::WriteFile(dir_ / "xml/NFe2.xml", "<NFe><quebrado>");
    // The portal is a member declared before this body runs, so its URL is already available.
    testing::WriteFile(dir_ / "bin/velarix.ini", "[DATA]\nnfenfce_upload_xml_1=" + dir_ / "xml" +
                                                     "\n[WEBSERVICE]\nUrl=" + portal_.BaseUrl() +
                                                     "\n");
  }

  // Strips the user's session from the child: home moves into the temporary tree, and every XDG
  // location and display variable is removed.
  QProcessEnvironment Environment(bool display) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(dir_ / "home"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME",
                             "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(name);
    }
    // Only the agent gets a platform, offscreen, so it can start its windows without a real
    // display.
    if (display) environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
  }

  // The program with arguments, its answer and its exit status; no display at all.
  struct Answer {
    int status = -1;
    std::string output, error;
  };
  Answer Ask(const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(Environment(false));
    process.setWorkingDirectory(QString::fromStdString(dir_.path()));  // the history's
    process.start(QString::fromStdString(program_), arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    // A crashed or killed process reports -1, apart from any exit code the program chooses.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
  }

  TempDir dir_;
  testing::LoopbackPortal portal_;
  // Declared after dir_ and initialized from it, so this member order must hold.
  std::string program_ = dir_ / "bin/velarix";
};

TEST_F(CommandLineProgramTest, AnswersWithoutADisplayWhileTheAgentRuns) {
  QProcess agent;
  agent.setProcessEnvironment(Environment(true));
  agent.setWorkingDirectory(QString::fromStdString(dir_.path()));
  // The agent's error output goes straight to the test's, where a failure can be read.
  agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  agent.start(QString::fromStdString(program_), QStringList());
  ASSERT_TRUE(agent.waitForStarted(10000));
  // The first run's end: the journal holds the delivery and the malformed file.
  testing::ScopedCurrentDir in_dir(dir_.path());
  // Polls the journal read-only for up to 60 s, until it records the malformed file and a
  // delivery. An exception, while the journal is missing or being written, counts as not yet.
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        try {
          DocumentJournal journal(DocumentJournal::Access::kRead);
          return !journal.Malformed().empty() && journal.LastDelivery().has_value();
        } catch (const std::exception&) {
          return false;
        }
      },
      60000));

  const Answer status = Ask({"--situacao"});
  EXPECT_EQ(status.status, kAnswerYes) << status.error;
  EXPECT_TRUE(status.output.starts_with("Velarix — situação dos documentos\n")) << status.output;
  EXPECT_NE(status.output.find("\nEnviados (1)\n"), std::string::npos) << status.output;
  EXPECT_NE(status.output.find(dir_ / "xml/NFe1.xml"), std::string::npos) << status.output;
  // The broken file is listed under the invalid heading with its folder's label and full path.
  EXPECT_NE(status.output.find("\nInválidos (1)\n  NF-e  " + dir_ / "xml/NFe2.xml"),
            std::string::npos)
      << status.output;

  const Answer json = Ask({"--situacao", "--json"});
  EXPECT_EQ(json.status, kAnswerYes);
  EXPECT_TRUE(json.output.starts_with("{\"resumo\":{")) << json.output;

  // The delivered file answers yes, the broken one no, and a path outside every watched folder
  // fails with a message.
  const Answer sent = Ask({"--enviado", QString::fromStdString(dir_ / "xml/NFe1.xml")});
  EXPECT_EQ(sent.status, kAnswerYes) << sent.error;
  EXPECT_TRUE(sent.output.starts_with("Enviado: " + dir_ / "xml/NFe1.xml")) << sent.output;
  EXPECT_EQ(Ask({"--enviado", QString::fromStdString(dir_ / "xml/NFe2.xml")}).status, kAnswerNo);
  const Answer outside = Ask({"--enviado", QString::fromStdString(program_)});
  EXPECT_EQ(outside.status, kAnswerFailed);
  EXPECT_NE(outside.error.find("não está em nenhuma pasta observada"), std::string::npos)
      << outside.error;

  // The agent went on, and was never asked to hand over.
  EXPECT_EQ(agent.state(), QProcess::Running);
  agent.terminate();
  ASSERT_TRUE(agent.waitForFinished(30000));
  EXPECT_EQ(agent.exitCode(), 0);
  // Only the well-formed file was uploaded, once.
  EXPECT_EQ(portal_.Uploads().size(), 1u);
}

}  // namespace
}  // namespace velarix
