// The command line's answers over real files: the journal and the history a run leaves, and the
// settings file in force.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include "app/DocumentsController.h"
#include "config/Settings.h"
#include "history/DocumentJournal.h"
#include "history/HistoryStore.h"
#include "platform/CodePage.h"
#include "platform/Path.h"
#include "platform/Sha1.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/app/ControllerPorts.h"
#include "upload/Json.h"

namespace velarix {
namespace {

using testing::BrasiliaClock;

// Every time in the scene is an offset from kT0 in these units.
constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kT0 = BrasiliaClock::kDefaultMs;  // 13/12/2026 14:32
constexpr char kEndpoint[] = "api/docs/nfenfce/upload";
const std::string kKey = "35261299999999000199550010000001231000001234";
// Valid XML whose SHA-1 the scene records in the history, so any file with this content counts as
// delivered.
constexpr char kDocument[] = "<NFe><infNFe Id=\"NFe1\"/></NFe>";

class CommandLineTest : public ::testing::Test {
 protected:
  // Each test runs with a fresh temporary folder as the current directory, so relative paths and
  // the journal resolve there. Its settings file has both NF-e rows watching the same nfe folder
  // and a CT-e row watching another.
  CommandLineTest() : cwd_(dir_.path()) {
    testing::WriteFile(settings_, ToCodePage("[DATA]\nnfenfce_upload_xml_1=" + Nfe("") +
                                             "\nnfenfce_upload_xml_2=" + Nfe("") +
                                             "\ncte_upload_xml=" + dir_ / "cte" + "\n"));
    // Points the code under test at this file. The destructor clears it so later tests start
    // without it.
    SetSettingsFilePath(settings_);
  }
  ~CommandLineTest() override { SetSettingsFilePath(""); }

  // An empty name gives the nfe folder itself, as the settings rows use.
  std::string Nfe(const std::string& name) const {
    return name.empty() ? dir_ / "nfe" : JoinPath(dir_ / "nfe", name);
  }

  // The scene a few runs leave: one delivery today and one yesterday, one document waiting and
  // one malformed, the last run's end.
  void KeepAScene() {
    // enviado.xml is valid and delivered, aguarda.xml is valid but waiting, and quebrado.xml is
    // invalid XML.
    testing::WriteFile(Nfe("enviado.xml"), kDocument);
    testing::WriteFile(Nfe("aguarda.xml"), "<NFe/>");
    testing::WriteFile(Nfe("quebrado.xml"), "<NFe>");
    // Only kDocument's fingerprint goes into the history, making HistoryHolds true for enviado.xml
    // and any copy of it.
    GravaHistorico(Sha1Hex(kDocument), 0);
    DocumentJournal journal;
    // Yesterday's delivery, with a fingerprint the history doesn't hold. It shows in the delivered
    // list but is not counted among today's.
    journal.AddDelivery({0, kT0 - 24 * 60 * kMinute, 0, kEndpoint, Nfe("ontem.xml"), "aa", "", 0});
    // Today's delivery at 14:31 is the last delivery and carries the access key.
    journal.AddDelivery(
        {0, kT0 - kMinute, 0, kEndpoint, Nfe("enviado.xml"), Sha1Hex(kDocument), kKey, 0});
    // Confirmed, so ReadKept reads both deliveries through ForEachDelivery rather than through the
    // unconfirmed path.
    journal.ConfirmDeliveries();
    DocumentsState state;
    // Waiting since kT0 with two tries, the last one minute later; the text test expects 14:32 and
    // 14:33.
    JournalWaiting waiting{0,
                           Nfe("aguarda.xml"),
                           kEndpoint,
                           Sha1Hex("<NFe/>"),
                           "",
                           5,
                           200,
                           "msg \"103\"",
                           "resposta não aceita (HTTP 200, msg \"103\")",
                           kT0,
                           2,
                           kT0 + kMinute};
    state.waiting[{0, waiting.path}] = waiting;
    JournalMalformed malformed{0, Nfe("quebrado.xml"), "linha 1, coluna 6: Premature end", kT0};
    state.malformed[{0, malformed.path}] = malformed;
    // Last run at 14:34 with one delivered, one not accepted and one invalid, as the summary line
    // shows.
    state.last_run_ms = kT0 + 2 * kMinute;
    state.last_sent = 1;
    state.last_not_accepted = 1;
    state.last_invalid = 1;
    JournalChanges changes;
    changes.waiting = {waiting};
    changes.malformed = {malformed};
    changes.state = state.Values();
    // The waiting, malformed and state values are written to the journal as a run would write
    // them, since the command line reads them only from there.
    journal.Apply(changes);
  }

  // Declaration order matters: the clock exists before the env that uses it, and the temporary
  // folder exists before the current-directory guard and the settings path built from it.
  BrasiliaClock clock_;
  ScopedEnv scoped_env_{&clock_};
  testing::TempDir dir_;
  testing::ScopedCurrentDir cwd_;
  std::string settings_ = dir_ / "velarix.ini";
};

TEST_F(CommandLineTest, OnlyItsOwnArgumentsAskForAnAnswer) {
  EXPECT_FALSE(IsCommandLine({}));
  EXPECT_FALSE(IsCommandLine({"--bandeja"}));
  // The accented spelling is not an option; only exact ASCII matches.
  EXPECT_FALSE(IsCommandLine({"--situação"}));
  EXPECT_TRUE(IsCommandLine({"--situacao"}));
  EXPECT_TRUE(IsCommandLine({"--json"}));
  // An unknown argument beside a known one still asks for an answer.
  EXPECT_TRUE(IsCommandLine({"--bandeja", "--enviado"}));
  EXPECT_TRUE(IsCommandLine({"--testar-portal"}));
  // Each holds a known option but not an exact shape, so each gets the usage text on error and
  // nothing on output.
  const std::vector<std::string> usage[] = {{"--json"},
                                            {"--enviado"},
                                            {"--situacao", "--json", "--json", "x"},
                                            {"--situacao", "--enviado", "a.xml"},
                                            {"--enviado", "a.xml", "b.xml"},
                                            {"--situacao", "x"},
                                            {"--testar-portal", "--situacao"}};
  for (const auto& arguments : usage) {
    const CommandAnswer answer = AnswerCommandLine(arguments);
    EXPECT_EQ(answer.status, kAnswerFailed) << arguments.size();
    EXPECT_TRUE(answer.error.starts_with("Uso: velarix --situacao [--json]\n")) << answer.error;
    EXPECT_TRUE(answer.output.empty());
  }
}

// The check itself is tested with the portal check; here, that the command line runs it on the
// settings file in force and answers with its status.
TEST_F(CommandLineTest, ThePortalCheckAnswersWithItsSteps) {
  // Port 1 on the loopback address refuses the connection, so a step fails and the answer is
  // kAnswerNo.
  testing::WriteFile(settings_, "[WEBSERVICE]\nUrl=http://127.0.0.1:1/\nProxy=nenhum\n");
  const CommandAnswer answer = AnswerCommandLine({"--testar-portal"});
  EXPECT_EQ(answer.status, kAnswerNo);
  EXPECT_NE(answer.output.find("http://127.0.0.1:1/"), std::string::npos) << answer.output;
  EXPECT_NE(answer.output.find("FALHA"), std::string::npos) << answer.output;
}

TEST_F(CommandLineTest, TheStatusAsText) {
  KeepAScene();
  const CommandAnswer answer = AnswerCommandLine({"--situacao"});
  EXPECT_EQ(answer.status, kAnswerYes);
  EXPECT_EQ(answer.error, "");
  // Today's count is 1 because yesterday's delivery falls before the day's start. The delivered
  // list is newest first, and only the delivery carrying a key shows "chave".
  EXPECT_EQ(answer.output,
            "Velarix — situação dos documentos\n"
            "Último envio: 13/12/2026 14:31 — enviado.xml\n"
            "Enviados hoje: 1\n"
            "Aguardando: 1\n"
            "Inválidos: 1\n"
            "Última execução: 13/12/2026 14:34: 1 enviado, 1 não aceito, 1 inválido, 0 erros\n"
            "\n"
            "Aguardando (1)\n"
            "  NF-e  " +
                Nfe("aguarda.xml") +
                "\n"
                "    resposta não aceita (HTTP 200, msg \"103\")\n"
                "    desde 13/12/2026 14:32; 2 tentativas, a última em 13/12/2026 14:33\n"
                "\n"
                "Inválidos (1)\n"
                "  NF-e  " +
                Nfe("quebrado.xml") +
                "\n"
                "    linha 1, coluna 6: Premature end\n"
                "    desde 13/12/2026 14:32\n"
                "\n"
                "Enviados (2)\n"
                "  13/12/2026 14:31  NF-e  " +
                Nfe("enviado.xml") + "  chave " + kKey +
                "\n"
                "  12/12/2026 14:32  NF-e  " +
                Nfe("ontem.xml") + "\n");
  // Answering created no log folder in the current directory.
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(dir_ / "LOG")));  // nothing written
}

// The JSON says what the window shows: the same lists, in the same order, with both times.
TEST_F(CommandLineTest, TheStatusAsJsonAgreesWithTheWindow) {
  KeepAScene();
  const CommandAnswer answer = AnswerCommandLine({"--situacao", "--json"});
  ASSERT_EQ(answer.status, kAnswerYes);
  ASSERT_TRUE(answer.output.ends_with("}\n"));
  TJson json;
  // The trailing newline is cut off before parsing.
  json.Parse(answer.output.substr(0, answer.output.size() - 1));
  TJsonObject& root = json.RootObject();
  TJsonObject& summary = *root.Member("resumo").AsObject();
  EXPECT_EQ(summary.Member("enviados_hoje").AsNumber(), 1);
  EXPECT_EQ(summary.Member("aguardando").AsNumber(), 1);
  TJsonObject& last = *summary.Member("ultimo_envio").AsObject();
  EXPECT_EQ(last.Member("quando").AsString(), "13/12/2026 14:31");
  // quando_ms is the raw time behind the shown text.
  EXPECT_EQ(last.Member("quando_ms").AsNumber(), static_cast<double>(kT0 - kMinute));
  EXPECT_EQ(last.Member("caminho").AsString(), Nfe("enviado.xml"));
  EXPECT_EQ(summary.Member("ultima_execucao").AsObject()->Member("nao_aceitos").AsNumber(), 1);

  // The window's controller over the same folder gives the reference lists that the JSON must
  // match row for row.
  DocumentsController documents(true, {});
  testing::FakeDocumentsWindow window;
  documents.SetWindow(&window);
  documents.OpenDocuments();
  const char* names[] = {"aguardando", "invalidos", "enviados"};
  for (std::size_t list = 0; list < kDocumentListCount; ++list) {
    SCOPED_TRACE(names[list]);
    TJsonArray& rows = *root.Member(names[list]).AsArray();
    const auto& shown = window.view.lists[list];
    ASSERT_EQ(rows.Count(), shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      TJsonObject& row = *rows.Item(i).AsObject();
      EXPECT_EQ(row.Member("caminho").AsString(), shown[i].path);
      EXPECT_EQ(row.Member("pasta").AsString(), shown[i].folder);
      EXPECT_EQ(row.Member("chave").AsString(), shown[i].access_key);
    }
  }
  TJsonObject& waiting = *root.Member("aguardando").AsArray()->Item(0).AsObject();
  EXPECT_EQ(waiting.Member("motivo").AsString(), "resposta não aceita (HTTP 200, msg \"103\")");
  EXPECT_EQ(waiting.Member("tentativas").AsNumber(), 2);
  EXPECT_EQ(waiting.Member("desde_ms").AsNumber(), static_cast<double>(kT0));
}

// Before any run, or for a user whose folders hold nothing yet: empty lists, not an error.
TEST_F(CommandLineTest, NothingKeptIsAnEmptyStatus) {
  // With nothing_kept false and no journal file, reading yields the same empty answer as with
  // nothing_kept true.
  for (bool nothing_kept : {false, true}) {
    const CommandAnswer answer = AnswerCommandLine({"--situacao", "--json"}, nothing_kept);
    EXPECT_EQ(answer.status, kAnswerYes);
    EXPECT_EQ(answer.output,
              "{\"resumo\":{\"ultimo_envio\":null,\"enviados_hoje\":0,\"aguardando\":0,"
              "\"invalidos\":0,\"ultima_execucao\":null},\"aguardando\":[],\"invalidos\":[],"
              "\"enviados\":[]}\n");
  }
  // Reading did not create the journal.
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(dir_ / kJournalFileName)));
  // A journal file that isn't a database makes reading fail, reported with the journal's absolute
  // path.
  testing::WriteFile(dir_ / kJournalFileName, "não é um banco");
  const CommandAnswer broken = AnswerCommandLine({"--situacao"});
  EXPECT_EQ(broken.status, kAnswerFailed);
  EXPECT_TRUE(broken.error.starts_with("A situação dos documentos não pode ser lida (" +
                                       (dir_ / kJournalFileName) + "): "))
      << broken.error;
}

TEST_F(CommandLineTest, DeliveredSaysWhetherAndWhenTheContentWent) {
  KeepAScene();
  // The same content as enviado.xml under another name, a file outside the watched folders, and a
  // folder named like an XML file.
  testing::WriteFile(Nfe("copia com outro nome.xml"), kDocument);
  testing::WriteFile(dir_ / "fora/nota.xml", kDocument);
  testing::MakeDirs(Nfe("pasta.xml"));
  const struct {
    const char* name;
    std::string file;
    int status;
    // For failures only the beginning of the error is compared, since the rest holds the settings
    // path or the system's message.
    std::string output;  // or the error's beginning, for a failure
  } cases[] = {
      {"delivered", Nfe("enviado.xml"), kAnswerYes,
       "Enviado: " + Nfe("enviado.xml") + " para api/docs/nfenfce/upload em 13/12/2026 14:31.\n"},
      {"the same content under another name", Nfe("copia com outro nome.xml"), kAnswerYes,
       "Enviado: " + Nfe("copia com outro nome.xml") +
           " para api/docs/nfenfce/upload em 13/12/2026 14:31.\n"},
      {"waiting", Nfe("aguarda.xml"), kAnswerNo,
       "Não enviado: " + Nfe("aguarda.xml") +
           " para api/docs/nfenfce/upload. Aguardando desde 13/12/2026 14:32: resposta não "
           "aceita (HTTP 200, msg \"103\").\n"},
      {"malformed", Nfe("quebrado.xml"), kAnswerNo,
       "Não enviado: " + Nfe("quebrado.xml") +
           " não é um XML válido (linha 1, coluna 6: Premature end of data in tag NFe line 1); o "
           "Velarix não o envia.\n"},
      {"a relative path", "nfe/enviado.xml", kAnswerYes,
       "Enviado: " + Nfe("enviado.xml") + " para api/docs/nfenfce/upload em 13/12/2026 14:31.\n"},
      {"in no watched folder", dir_ / "fora/nota.xml", kAnswerFailed,
       dir_ / "fora/nota.xml" + " não está em nenhuma pasta observada pelo Velarix ("},
      {"missing", Nfe("sumiu.xml"), kAnswerFailed,
       "O arquivo " + Nfe("sumiu.xml") + " não existe."},
      {"a folder", Nfe("pasta.xml"), kAnswerFailed,
       "Não é possível ler " + Nfe("pasta.xml") + ": "},
  };
  // The rows of both NF-e settings share one endpoint, so each file gets a single line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandAnswer answer = AnswerCommandLine({"--enviado", c.file});
    EXPECT_EQ(answer.status, c.status);
    // Failures write only to error; other answers write only to output.
    if (c.status == kAnswerFailed) {
      EXPECT_TRUE(answer.error.starts_with(c.output)) << answer.error;
      EXPECT_TRUE(answer.output.empty());
    } else {
      EXPECT_EQ(answer.output, c.output);
      EXPECT_TRUE(answer.error.empty());
    }
  }
  // Delivered before the journal existed: the history vouches, the time is unknown.
  testing::WriteFile(Nfe("antigo.xml"), "<NFe>antigo</NFe>");
  // The history holds this content but the journal has no delivery of it, so the answer carries no
  // time.
  GravaHistorico(Sha1Hex("<NFe>antigo</NFe>"), 0);
  EXPECT_EQ(
      AnswerCommandLine({"--enviado", Nfe("antigo.xml")}).output,
      "Enviado: " + Nfe("antigo.xml") + " para api/docs/nfenfce/upload (data não registrada).\n");
}

}  // namespace
}  // namespace velarix
