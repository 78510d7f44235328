/*
 * Tests of whole transmission runs, built on RunScene: each test sets folder keys and files,
 * sometimes wraps the Env or injects an SQLite fault, runs the worker with RunOnce, then compares
 * the log with Expected(...), the uploads the loopback portal received, and the history rows. The
 * log, the history and the settings persist across the runs of one test, so later runs see what
 * earlier ones recorded and their lines follow the earlier ones. A run with every folder unset
 * logs 26 lines, two per row of the table, and each line inside a folder adds one; the counts 26,
 * 27 and 28 below follow from that.
 */
#include "run/ThreadTransmissao.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/Path.h"
#include "platform/Sha1.h"
#include "testing/ChildProcess.h"
#include "testing/DeepFolder.h"
#include "testing/RunScene.h"
#include "testing/SqliteFaults.h"

namespace velarix {
namespace {

namespace fs = std::filesystem;
using namespace velarix::testing;

class RunTest : public ::testing::Test, protected RunScene {};

// With no folder set, a run logs only the per-row lines and uploads nothing.
TEST_F(RunTest, AllKeysUnsetWritesTwoLinesPerFolderAndNothingElse) {
  RunOnce();
  std::vector<std::string> lines = LogLines();
  // 26 lines: two for each of the thirteen rows.
  EXPECT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines, Expected({}));
  EXPECT_TRUE(Uploads().empty());
  // A run that delivers nothing leaves no history file in cwd_.
  EXPECT_FALSE(fs::exists(JoinPath(cwd_, kHistoryFileName)));
}

// Cases of one folder's content: what the walk logs and sends.
struct WalkCase {
  // Used as the test's name suffix and by PrintTo.
  const char* name;
  std::function<void(const std::string& dir)> setup;
  // The lines expected inside the NFe folder, between its own lines, given its path.
  std::function<std::vector<std::string>(const std::string& dir)> lines;  // inside the folder
  // Each upload expected as endpoint target, file name and bytes; its count is also the expected
  // count of history rows.
  std::function<std::vector<Sent>(const std::string& dir)> sent;
};

// Lets gtest print a case by its name instead of the bytes of its std::function members.
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class WalkTest : public RunTest, public ::testing::WithParamInterface<WalkCase> {};

// Each case gets a fresh root_/nfe set under the NFe key alone, so every other row logs only its
// own two lines.
TEST_P(WalkTest, OneFolder) {
  const WalkCase& c = GetParam();
  std::string dir = root_ / "nfe";
  MakeDirs(dir);
  c.setup(dir);
  SetFolder(kNFe, dir);
  RunOnce();
  EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(dir, c.lines(dir))}}));
  EXPECT_EQ(Uploads(), c.sent(dir));
  // Every upload leaves one history row.
  EXPECT_EQ(HistoryRows().size(), c.sent(dir).size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkTest,
    ::testing::Values(
        WalkCase{"OnlyExactlyDotXmlIsExamined",
                 [](const std::string& d) {
                   // Only this file is sent: the ".xml" match is case-sensitive, so b.XML and
                   // d.Xml are never examined, and d.Xml, though not XML, gives no invalid line.
                   WriteFile(JoinNative(d, "a.xml"), kWellFormed);
                   WriteFile(JoinNative(d, "b.XML"), kWellFormed);
                   WriteFile(JoinNative(d, "c.txt"), kWellFormed);
                   WriteFile(JoinNative(d, "d.Xml"), "not xml");
                 },
                 [](const std::string& d) {
                   return std::vector<std::string>{Delivered(JoinNative(d, "a.xml"))};
                 },
                 [](const std::string&) {
                   return std::vector<Sent>{{"/api/docs/nfenfce/upload", "a.xml", kWellFormed}};
                 }},
        WalkCase{"DotNamesAreSkippedAndADirectoryNamedLikeXmlIsWalked",
                 [](const std::string& d) {
                   // A dot name is skipped whether it is a file or a directory, so .git/x.xml is
                   // never reached.
                   WriteFile(JoinNative(d, ".oculto.xml"), kWellFormed);
                   WriteFile(JoinNative(d, ".git/x.xml"), kWellFormed);
                   // A directory named like an XML file is walked, and the upload carries only the
                   // leaf name n.xml.
                   WriteFile(JoinNative(d, "lote.xml/n.xml"), "<n/>");
                 },
                 [](const std::string& d) {
                   return std::vector<std::string>{Delivered(JoinNative(d, "lote.xml/n.xml"))};
                 },
                 [](const std::string&) {
                   return std::vector<Sent>{{"/api/docs/nfenfce/upload", "n.xml", "<n/>"}};
                 }},
        WalkCase{"MalformedFileIsLoggedAndNeverSent",
                 [](const std::string& d) { WriteFile(JoinNative(d, "bad.xml"), "<a><b></a>"); },
                 [](const std::string& d) {
                   // A malformed file gives two lines: the invalid event, and the parser's reason
                   // with its line and column.
                   return std::vector<std::string>{
                       Invalid(JoinNative(d, "bad.xml")),
                       InvalidBecause(JoinNative(d, "bad.xml"),
                                      "linha 1, coluna 11: Opening and ending tag mismatch: b "
                                      "line 1 and a")};
                 },
                 [](const std::string&) { return std::vector<Sent>{}; }}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// Nothing is skipped without a line: a path longer than the system takes in one call is walked,
// read and sent; a folder that cannot be listed is named in an error line, and the rest goes on.
TEST_F(RunTest, DeepPathsAreDeliveredAndUnlistableFoldersNamed) {
  std::string dir = root_ / "nfe";
  MakeDirs(dir);
  // DeepFolder makes a directory path 100 bytes longer than PATH_MAX; the file inside it is
  // written through Env's AppendToFile.
  DeepFolder deep(dir, PATH_MAX + 100);
  ASSERT_EQ(Env::Default()->AppendToFile(JoinNative(deep.path(), "longe.xml"), "<longe/>"), 0);
  WriteFile(JoinNative(dir, "perto.xml"), "<perto/>");
  SetFolder(kNFe, dir);
  RunOnce();
  std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), Delivered(JoinNative(deep.path(), "longe.xml"))),
            lines.end());
  // Two uploads: the deep file and perto.xml.
  EXPECT_EQ(Uploads().size(), 2u);

  // Refuses to list any directory whose path ends in a separator followed by "sub", giving the
  // reason a system would.
  struct NoSubfolderListing : EnvWrapper {
    NoSubfolderListing() : EnvWrapper(Env::Default()) {}
    std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                    std::string* reason) override {
      if (path.ends_with(JoinPath("", "sub"))) {
        *reason = "Too many open files";
        return nullptr;
      }
      return EnvWrapper::OpenDirectory(path, reason);
    }
  } env;
  std::string other = root_ / "nfce";
  WriteFile(JoinNative(other, "sub/a.xml"), "<a/>");
  WriteFile(JoinNative(other, "b.xml"), "<b/>");
  // Clearing the NFe key keeps this second run to the NFCe folder.
  SetFolder(kNFe, "");
  SetFolder(kNFCe, other);
  ScopedEnv scoped(&env);
  RunOnce();
  lines = LogLines();
  // The unlistable directory is named in a walk error line with its reason after " - NÃO PODE SER
  // LIDA: ".
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                Erro(kWalk, "PASTA: " +
                                JoinNative(other, "sub - NÃO PODE SER LIDA: Too many open files"))),
      lines.end());
  // The rest of the folder still goes on: b.xml is delivered.
  EXPECT_NE(std::find(lines.begin(), lines.end(), Delivered(JoinNative(other, "b.xml"))),
            lines.end());
}

// "XML INVÁLIDO" is said only of a document that was read: a dangling link and a file gone
// since the listing pass quietly, and one that cannot be opened ends its folder with the open
// error, to be tried again.
TEST_F(RunTest, OnlyWhatWasReadIsCalledInvalid) {
  std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), "<a/>");
  WriteFile(JoinNative(dir, "sai.xml"), "<sai/>");
  // The error_code overload keeps a system without symbolic links from throwing; there the test
  // simply has no dangling link.
  std::error_code no_links;  // a dangling link where the system has symbolic links
  fs::create_symlink(JoinNative(dir, "nada.xml"), JoinNative(dir, "quebrado.xml"), no_links);
  SetFolder(kNFe, dir);
  // Deletes sai.xml as it is opened, so the file is gone between listing and reading, and refuses
  // a.xml once refuse is set.
  struct VanishingEnv : EnvWrapper {
    VanishingEnv() : EnvWrapper(Env::Default()) {}
    std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                              std::string* reason) override {
      // target() is the wrapped Env; the delete happens before the open is passed on, so the open
      // finds no file.
      if (path.ends_with(JoinPath("", "sai.xml"))) target()->DeleteFile(path);
      if (path.ends_with(JoinPath("", "a.xml")) && refuse) {
        *reason = "Permission denied";
        return nullptr;
      }
      return EnvWrapper::OpenForRead(path, mode, reason);
    }
    bool refuse = false;
  } env;
  ScopedEnv scoped(&env);
  RunOnce();
  // First run: only a.xml is delivered, and neither the dangling link nor the vanished file gets a
  // line.
  EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(dir, {Delivered(JoinNative(dir, "a.xml"))})}}));

  // Without knowledge every file is examined again, so in the second run a.xml, though recorded,
  // is opened and refused.
  WriteFile(JoinNative(dir, "b.xml"), "<b/>");
  env.refuse = true;
  RunOnce();
  std::vector<std::string> lines = LogLines();
  // The refused open ends the folder with a kFolder error, leaving the file to be tried again.
  const std::string refusal = Erro(
      kFolder, "ERRO: Cannot open file \"" + JoinNative(dir, "a.xml") + "\". Permission denied");
  EXPECT_NE(std::find(lines.begin(), lines.end(), refusal), lines.end());
  // No line calls anything invalid, since neither file was read.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.ends_with("XML INVÁLIDO."); }),
            0);
}

TEST_F(RunTest, DeepFileOfThePurchasesFolderGoesToItsEndpoint) {
  std::string dir = root_ / "compras";
  // Four levels deep, one of them with a space in its name.
  WriteFile(JoinNative(dir, "2026/12/loja 1/NFe123.xml"), kWellFormed);
  SetFolder(kNFeCompras, dir);
  RunOnce();
  EXPECT_EQ(LogLines(),
            Expected({{kNFeCompras,
                       Folder(dir, {Delivered(JoinNative(dir, "2026/12/loja 1/NFe123.xml"))})}}));
  // The purchases row posts to api/docs/nfe, unlike the NFe row's nfenfce endpoint.
  EXPECT_EQ(Uploads(), (std::vector<Sent>{{"/api/docs/nfe/upload", "NFe123.xml", kWellFormed}}));
  ASSERT_EQ(HistoryRows().size(), 1u);
  // A history row pairs the fingerprint with the endpoint, kept without its leading slash.
  EXPECT_EQ(HistoryRows().begin()->second, "api/docs/nfe/upload");
}

// Why it is malformed is said once: the next run is told (by the controller) what was said, and
// says it again only when the reason changes.
TEST_F(RunTest, MalformedFileIsLoggedInEveryRunAndItsReasonWhenNew) {
  const std::string dir = root_ / "nfe";
  const std::string bad = JoinNative(dir, "bad.xml");
  WriteFile(bad, "plain text");
  SetFolder(kNFe, dir);
  const std::string reason = "linha 1, coluna 1: Start tag expected, '<' not found";
  RunOnce();
  // report_.documents holds one event per document, here of kind kMalformed with its row and
  // reason.
  ASSERT_EQ(report_.documents.size(), 1u);
  EXPECT_EQ(report_.documents[0].kind, DocumentEvent::Kind::kMalformed);
  EXPECT_EQ(report_.documents[0].row, kNFe);
  EXPECT_EQ(report_.documents[0].reason, reason);
  // Told as the controller would tell it: known_.malformed, keyed by row and path, holds the
  // reason already logged, so the second run writes only the Invalid line.
  known_.malformed[{kNFe, bad}] = reason;
  RunOnce();
  // New bytes give a new reason; known_ still holds the old one, so the third run logs the new
  // reason.
  WriteFile(bad, "<a>");
  known_.malformed[{kNFe, bad}] = reason;
  RunOnce();
  // The three runs' expected lines, concatenated: first with the reason, second without, third
  // with the changed reason.
  std::vector<std::string> lines =
      Expected({{kNFe, Folder(dir, {Invalid(bad), InvalidBecause(bad, reason)})}});
  for (const auto& run :
       {Expected({{kNFe, Folder(dir, {Invalid(bad)})}}),
        Expected({{kNFe, Folder(dir, {Invalid(bad), InvalidBecause(bad,
                                                                   "linha 1, coluna 4: "
                                                                   "Premature end of data in "
                                                                   "tag a line 1")})}})}) {
    lines.insert(lines.end(), run.begin(), run.end());
  }
  EXPECT_EQ(LogLines(), lines);
  EXPECT_TRUE(Uploads().empty());
}

// NFe and NFCe share the nfenfce endpoint, so the copy matches the record just made and is skipped
// without a line.
TEST_F(RunTest, SameContentInTheNFeAndNFCeFoldersIsSentOnce) {
  std::string nfe = root_ / "nfe", nfce = root_ / "nfce";
  WriteFile(JoinNative(nfe, "a.xml"), kWellFormed);
  WriteFile(JoinNative(nfce, "copia.xml"), kWellFormed);
  SetFolder(kNFe, nfe);
  SetFolder(kNFCe, nfce);
  RunOnce();
  EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(nfe, {Delivered(JoinNative(nfe, "a.xml"))})},
                                  {kNFCe, Folder(nfce)}}));
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(HistoryRows().size(), 1u);
}

// The same bytes under the CTe endpoint are another record, so they are sent again; with neither
// run logging an error.
TEST_F(RunTest, SameContentUnderAnotherEndpointIsSentAndRecordedAgain) {
  std::string nfe = root_ / "nfe", cte = root_ / "cte";
  WriteFile(JoinNative(nfe, "a.xml"), kWellFormed);
  WriteFile(JoinNative(cte, "a.xml"), kWellFormed);
  SetFolder(kNFe, nfe);
  SetFolder(kCTe, cte);
  RunOnce();
  RunOnce();  // the second run finds both recorded and sends nothing
  EXPECT_EQ(Uploads().size(), 2u);
  EXPECT_EQ(HistoryRows().size(), 2u);
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("ERRO: ") != l.npos; }),
            0);
}

// Nothing is sent to a base URL without a scheme and a host: an empty one would post to the host
// "api". The folder ends with an error, and the files wait.
TEST_F(RunTest, ABaseUrlWithoutSchemeOrHostSendsNothing) {
  // Each base URL is rejected before any upload, with its own reason.
  std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), "<a/>");
  SetFolder(kNFe, dir);
  struct Case {
    std::string base_url;
    std::string reason;
  } cases[] = {
      {"", "falta o protocolo (http:// ou https://)"},
      {"127.0.0.1:1/", "falta o protocolo (http:// ou https://)"},
      {"http:///", "o endereço não tem servidor"},
      {"ftp://portal/", "protocolo não suportado: \"ftp\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> before = LogLines();
    RunOnce(c.base_url);
    std::vector<std::string> lines = LogLines();
    // Each run adds 27 lines, the 26 usual ones and the error, which sits at offset 2 of the run's
    // lines.
    ASSERT_EQ(lines.size(), before.size() + 27) << c.base_url;
    EXPECT_EQ(lines[before.size() + 2], Erro(kFolder, "ERRO: O endereço do portal \"" + c.base_url +
                                                          "\" não pode ser usado: " + c.reason));
  }
  EXPECT_TRUE(Uploads().empty());
  EXPECT_TRUE(HistoryRows().empty());
}

// A refusal is said once per document and reason, not in every run; the delivery that ends it
// says how many tries it took.
TEST_F(RunTest, RefusedUploadIsLoggedOnceAndSentAgainNextRun) {
  const std::string dir = root_ / "nfe";
  const std::string file = JoinNative(dir, "a.xml");
  WriteFile(file, kWellFormed);
  SetFolder(kNFe, dir);
  // The portal answers HTTP 200 with msg "500", which the run takes as not accepted.
  portal_.SetAnswerBody("{\"msg\":\"500\"}");
  RunOnce();
  const std::string refused = "resposta não aceita (HTTP 200, msg \"500\")";
  EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(dir, {NotAccepted(file, refused)})}}));
  EXPECT_TRUE(HistoryRows().empty());
  ASSERT_EQ(report_.documents.size(), 1u);
  const DocumentEvent& event = report_.documents[0];
  EXPECT_EQ(event.kind, DocumentEvent::Kind::kNotAccepted);
  EXPECT_EQ(event.failure, UploadFailure::kNotAccepted);
  // The detail keeps the HTTP status and the quoted part of the answer.
  EXPECT_EQ(event.detail, (UploadDetail{200, "msg \"500\""}));
  EXPECT_EQ(event.reason, refused);
  EXPECT_EQ(event.endpoint, "api/docs/nfenfce/upload");
  // The fingerprint is the SHA-1 of the file's bytes, in hex.
  EXPECT_EQ(event.fingerprint, Sha1Hex(kWellFormed));

  // Told that the document waits with the same reason after one try, the second run uploads again
  // but logs nothing for it.
  known_.waiting[{kNFe, file}] = {refused, 1};
  RunOnce();  // the same refusal: nothing more in the log
  // 27 lines from the first run and 26 from the second.
  EXPECT_EQ(LogLines().size(), 27u + 26u);
  // With two earlier tries known, the delivery line counts this one as the third.
  known_.waiting[{kNFe, file}] = {refused, 2};
  portal_.SetAnswerBody("{\"msg\":\"100\"}");
  RunOnce();
  EXPECT_EQ(Uploads().size(), 3u);
  EXPECT_EQ(HistoryRows().size(), 1u);
  std::vector<std::string> lines = LogLines();
  // Drops the first two runs' lines to compare only the third's.
  lines.erase(lines.begin(), lines.begin() + 27 + 26);
  EXPECT_EQ(
      lines,
      Expected({{kNFe,
                 Folder(dir, {Delivered(file),
                              Info(kWalk, "ARQUIVO: " + file + " ENVIADO APÓS 3 TENTATIVAS.")})}}));
  ASSERT_EQ(report_.documents.size(), 1u);
  EXPECT_EQ(report_.documents[0].kind, DocumentEvent::Kind::kDelivered);
  EXPECT_EQ(report_.last_delivered, file);
  // A fourth run finds the record and uploads nothing more.
  RunOnce();
  EXPECT_EQ(Uploads().size(), 3u);
}

// The journal beside the history lists each delivery with its folder, endpoint and access key,
// and after a run cut short (the program killed between a delivery's journal line and its
// confirmation) the next run keeps exactly the deliveries the history holds.
TEST_F(RunTest, TheJournalListsWhatTheHistoryHoldsWhateverMomentTheRunEnded) {
  // An access key of 44 digits; the first file carries it in its name, the second only in its
  // infNFe Id after "NFe".
  const std::string key = "35170358716523000119550010000000011000000017";
  const std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, key + "-nfe.xml"), kWellFormed);
  WriteFile(JoinNative(dir, "semchave.xml"), "<NFe><infNFe Id=\"NFe" + key + "\"/></NFe>");
  SetFolder(kNFe, dir);
  keep_journal_ = true;
  RunOnce();
  std::vector<JournalDelivery> listed;
  DocumentJournal journal;
  // Lists every delivery the journal holds.
  journal.ForEachDelivery(0, [&](JournalDelivery&& d) { listed.push_back(std::move(d)); });
  ASSERT_EQ(listed.size(), 2u);
  for (const JournalDelivery& d : listed) {
    EXPECT_EQ(d.row, kNFe);
    EXPECT_EQ(d.endpoint, "api/docs/nfenfce/upload");
    EXPECT_EQ(d.access_key, key) << d.path;  // from the name, or from the document
    // Each delivery's time falls within the run's start and end.
    EXPECT_GE(d.at_ms, report_.started_ms);
    EXPECT_LE(d.at_ms, report_.ended_ms);
  }

  // A child process adds two deliveries to the journal, commits a history record only for the
  // first, and dies before confirming either.
  ASSERT_TRUE(RunInDyingChild([] {
    const std::string recorded(40, '1'), lost(40, '2');
    DocumentJournal cut_short;
    cut_short.AddDelivery({0, 1, 0, "api/docs/nfenfce/upload", "/gravado.xml", recorded, "", 0});
    GravaHistorico(recorded, 0);
    cut_short.AddDelivery({0, 2, 0, "api/docs/nfenfce/upload", "/perdido.xml", lost, "", 0});
  }));
  // The next run makes the journal agree with the history: the recorded one stays, the lost one
  // goes, so the list is the two earlier plus "/gravado.xml", and nothing is left unconfirmed.
  RunOnce();
  listed.clear();
  journal.ForEachDelivery(0, [&](JournalDelivery&& d) { listed.push_back(std::move(d)); });
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].path, "/gravado.xml");
  EXPECT_TRUE(journal.Unconfirmed().empty());
}

// A journal that cannot be written costs one log line, never a delivery.
TEST_F(RunTest, AJournalThatCannotBeWrittenIsLoggedOnceAndDeliveryGoesOn) {
  const std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), kWellFormed);
  WriteFile(JoinNative(dir, "b.xml"), "<b/>");
  SetFolder(kNFe, dir);
  // A directory at the journal's path makes every journal write fail.
  MakeDirs(JoinPath(cwd_, kJournalFileName));  // a folder where the file should be
  keep_journal_ = true;
  RunOnce();
  EXPECT_EQ(Uploads().size(), 2u);
  EXPECT_EQ(HistoryRows().size(), 2u);
  // The report marks the failed journal, while both files are still delivered and recorded.
  EXPECT_TRUE(report_.journal_failed);
  WriteFile(JoinNative(dir, "c.xml"), "<c/>");
  RunOnce();
  EXPECT_EQ(Uploads().size(), 3u);
  const std::vector<std::string> lines = LogLines();
  // Over both runs the failure is logged only once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("SITUAÇÃO DOS DOCUMENTOS NÃO GRAVADA: ") != l.npos;
                          }),
            1);
  // Called before the test ends, so the failure noted once does not stay noted after this test.
  NoteJournalWorks();
}

// The run's report counts what its log lines say, without reading them: an unset folder is no
// error, a configured one that is missing is.
TEST_F(RunTest, ReportCountsTheRunsOwnEvents) {
  // The cases run in order on the same folders, each seeing what the runs before it left:
  // nfce/b.xml stays malformed (one invalid each run), and the missing "sumiu" folder of the CTe
  // row is one error each run.
  std::string nfe = root_ / "nfe", nfce = root_ / "nfce";
  WriteFile(nfe + "/a.xml", kWellFormed);
  WriteFile(nfce + "/b.xml", "<b>");
  SetFolder(kNFe, nfe);
  SetFolder(kNFCe, nfce);
  SetFolder(kCTe, root_ / "sumiu");
  const struct {
    const char* name;
    const char* new_file;  // written in the NFe folder before the run
    std::string answer;
    std::optional<std::string> base_url;
    unsigned sent, not_accepted, invalid, errors;
    UploadFailure last_failure;
  } cases[] = {
      {"sent", nullptr, R"({"msg":"100"})", std::nullopt, 1, 0, 1, 1, UploadFailure::kNone},
      {"refused", "c.xml", R"({"msg":"200"})", std::nullopt, 0, 1, 1, 1,
       UploadFailure::kNotAccepted},
      {"portal gone", nullptr, R"({"msg":"100"})", "http://127.0.0.1:1/", 0, 1, 1, 1,
       UploadFailure::kUnreachable},
      {"folder ended by an error", nullptr, R"({"msg":"100"})", "api/", 0, 0, 1, 2,
       UploadFailure::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.new_file != nullptr) WriteFile(nfe + "/" + c.new_file, "<c/>");
    portal_.SetAnswerBody(c.answer);
    RunOnce(c.base_url);
    EXPECT_EQ(report_.sent, c.sent);
    EXPECT_EQ(report_.not_accepted, c.not_accepted);
    EXPECT_EQ(report_.invalid, c.invalid);
    EXPECT_EQ(report_.errors, c.errors);
    EXPECT_EQ(report_.last_failure, c.last_failure);
    if (c.last_failure != UploadFailure::kNone) {
      // The failure time is a real clock reading taken at the failure, so its year is at least
      // 2024.
      EXPECT_GE(report_.last_failure_time.year, 2024);  // taken when the upload failed
    }
  }
}

TEST_F(RunTest, FileThatCannotBeReadEndsItsFolderAndTheNextFolderGoesOn) {
  std::string nfe = root_ / "nfe", nfce = root_ / "nfce";
  for (const char* name : {"a.xml", "b.xml", "c.xml", "d.xml", "e.xml"}) {
    WriteFile(JoinPath(nfe, name), std::string("<") + name[0] + "/>");
  }
  WriteFile(JoinNative(nfce, "n.xml"), "<n/>");
  SetFolder(kNFe, nfe);
  SetFolder(kNFCe, nfce);
  // The listing order tells which file the walk reaches third.
  std::vector<std::string> order = ListingOrder(nfe);
  ASSERT_EQ(order.size(), 5u);
  // The third file is being written by another program, which keeps the upload from reading it.
  std::string victim = JoinPath(nfe, order[2]);
  // Held open in append mode for the length of the first run; InUseReason gives the platform's
  // message for such a file.
  std::ofstream writer(victim, std::ios::app);

  RunOnce();
  // The first two files go, the third ends the folder before the last two are reached, and the
  // NFCe folder still goes on.
  EXPECT_EQ(LogLines(),
            Expected({{kNFe, Folder(nfe, {Delivered(JoinPath(nfe, order[0])),
                                          Delivered(JoinPath(nfe, order[1])),
                                          Erro(kFolder, "ERRO: Cannot open file \"" + victim +
                                                            "\". " + InUseReason())})},
                      {kNFCe, Folder(nfce, {Delivered(JoinNative(nfce, "n.xml"))})}}));
  // Two from NFe and one from NFCe.
  EXPECT_EQ(Uploads().size(), 3u);
  EXPECT_EQ(HistoryRows().size(), 3u);

  writer.close();  // once the writer is done, the rest of the folder goes through
  RunOnce();
  // With the writer gone, c, d and e go; a, b and n are already recorded.
  EXPECT_EQ(Uploads().size(), 6u);
}

// Another account's program rewrites a file just as the upload opens it: the lease that would
// keep it out is not ours to take on such a file, so only the fingerprint can tell.
class RewriteBeforeUploadEnv : public EnvWrapper {
 public:
  RewriteBeforeUploadEnv(std::string path, std::string bytes)
      : EnvWrapper(Env::Default()), path_(std::move(path)), bytes_(std::move(bytes)) {}
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    // Rewrites the file only at its kExclusive open, so the check's earlier read sees the original
    // bytes.
    if (mode == OpenMode::kExclusive && path == path_) WriteFile(path, bytes_);
    return EnvWrapper::OpenForRead(path, mode, reason);
  }

 private:
  std::string path_, bytes_;
};

TEST_F(RunTest, FileChangedAfterItsCheckIsNotSentAndWaitsForTheNextRun) {
  std::string dir = root_ / "nfe";
  const std::string checked = "<NFe><infNFe Id=\"1\"/></NFe>";
  const std::string rewritten = "<NFe><infNFe Id=\"2\"/></NFe>";
  WriteFile(JoinNative(dir, "a.xml"), checked);
  SetFolder(kNFe, dir);
  {
    RewriteBeforeUploadEnv env(JoinNative(dir, "a.xml"), rewritten);
    ScopedEnv scoped(&env);
    RunOnce();
  }
  // The error says the file changed after it was checked, and nothing is sent or recorded.
  EXPECT_EQ(
      LogLines(),
      Expected({{kNFe,
                 Folder(dir, {Erro(kFolder, "ERRO: Cannot open file \"" + JoinNative(dir, "a.xml") +
                                                "\". O arquivo está em uso por outro "
                                                "programa, que o alterou depois de "
                                                "verificado")})}}));
  EXPECT_TRUE(Uploads().empty());
  EXPECT_TRUE(HistoryRows().empty());

  // The next run checks, fingerprints and sends the new bytes, and records those.
  RunOnce();
  EXPECT_EQ(Uploads(), (std::vector<Sent>{{"/api/docs/nfenfce/upload", "a.xml", rewritten}}));
  ASSERT_EQ(HistoryRows().size(), 1u);
  // The record is the fingerprint of the rewritten bytes.
  EXPECT_EQ(HistoryRows().begin()->first, Sha1Hex(rewritten));
}

TEST_F(RunTest, FolderPathEndingInSlashGivesDoubledSlashes) {
  std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), kWellFormed);
  // The logged paths keep the doubled separator, since JoinPath adds another one after the given
  // path.
  const std::string ending_in_separator = dir + PathSeparator();
  SetFolder(kNFe, ending_in_separator);
  RunOnce();
  EXPECT_EQ(LogLines(),
            Expected({{kNFe, Folder(ending_in_separator,
                                    {Delivered(JoinPath(ending_in_separator, "a.xml"))})}}));
}

// The same folder under two keys is walked once per key, and the shared content is sent to each
// key's endpoint.
TEST_F(RunTest, OneFolderUnderTwoKeysIsWalkedTwiceWithEachKind) {
  std::string dir = root_ / "docs";
  WriteFile(JoinNative(dir, "a.xml"), kWellFormed);
  SetFolder(kNFe, dir);
  SetFolder(kCTe, dir);
  RunOnce();
  EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(dir, {Delivered(JoinNative(dir, "a.xml"))})},
                                  {kCTe, Folder(dir, {Delivered(JoinNative(dir, "a.xml"))})}}));
  std::vector<Sent> sent = Uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/docs/nfenfce/upload");
  EXPECT_EQ(sent[1].target, "/api/docs/cte/upload");
}

TEST_F(RunTest, HistoryThatCannotBeOpenedEndsEachFolderWithAnError) {
  std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), kWellFormed);
  SetFolder(kNFe, dir);
  // A directory at the history's path: nothing can be recorded, so nothing is sent.
  MakeDirs(JoinPath(cwd_, kHistoryFileName));  // a folder where the file should be
  RunOnce();
  std::vector<std::string> lines = LogLines();
  // Only the NFe folder has a file, so the one error line makes 27.
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[2].rfind(Erro(kFolder, "ERRO: "), 0), 0u) << lines[2];
  EXPECT_TRUE(Uploads().empty());
}

// Nothing goes out that could not be recorded: the folder ends before the upload, and the next
// run, with the history writable again, sends each file once.
TEST_F(RunTest, AHistoryThatCannotTakeTheRecordSendsNothing) {
  std::string dir = root_ / "nfe";
  for (const char* name : {"a.xml", "b.xml", "c.xml"}) {
    WriteFile(JoinPath(dir, name), std::string("<") + name[0] + "/>");
  }
  SetFolder(kNFe, dir);
  // Creates the history and its table, so the fault below hits the write of a record and not the
  // history's creation.
  ConsultaHistorico(std::string(40, '0'), 0);  // the history exists, with its table
  struct Case {
    SqliteFault fault;
    const char* reason;
  } cases[] = {{SqliteFault::kReadOnly, "attempt to write a readonly database"},
               {SqliteFault::kDiskFull, "database or disk is full"}};
  for (const Case& c : cases) {
    {
      // The fault lasts only for this run.
      ScopedSqliteFault fault(c.fault);
      RunOnce();
    }
    std::vector<std::string> lines = LogLines();
    // Every run here logs 27 lines, so size minus 25 is offset 2 of the last run, where the error
    // sits.
    ASSERT_EQ(lines.size() % 27, 0u);
    const std::string& error = lines[lines.size() - 25];
    EXPECT_EQ(error.rfind(Erro(kFolder, "ERRO: Erro SQL: ") + c.reason, 0), 0u) << error;
    EXPECT_TRUE(Uploads().empty());
  }
  // The first run after sends a, b and c; the second finds them recorded and sends nothing.
  RunOnce();
  RunOnce();
  EXPECT_EQ(Uploads().size(), 3u);
  EXPECT_EQ(HistoryRows().size(), 3u);
}

TEST_F(RunTest, ADamagedHistoryIsRepairedAndDeliveryGoesOn) {
  std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), "<a/>");
  SetFolder(kNFe, dir);
  RunOnce();
  ASSERT_EQ(Uploads().size(), 1u);
  std::string history = JoinPath(cwd_, kHistoryFileName);
  std::string bytes = ReadFile(history);
  // Overwrites the first 16 bytes, the SQLite file header.
  bytes.replace(0, 16, "garbled garbled!");
  WriteFile(history, bytes);
  WriteFile(JoinNative(dir, "b.xml"), "<b/>");

  RunOnce();
  std::vector<std::string> lines = LogLines();
  // The damage line and b.xml's delivery make 28.
  ASSERT_EQ(lines.size(), 27u + 28u);
  EXPECT_EQ(lines[27 + 2].rfind(Erro(kWalk, "HISTÓRICO DANIFICADO: " + history + " ("), 0), 0u)
      << lines[27 + 2];
  EXPECT_NE(lines[27 + 2].find("NOVO HISTÓRICO COM 1 REGISTROS RECUPERADOS."), std::string::npos)
      << lines[27 + 2];
  EXPECT_EQ(lines[27 + 3], Delivered(JoinNative(dir, "b.xml")));
  // a.xml's record was recovered from the damaged file, so only b.xml is sent.
  EXPECT_EQ(Uploads().size(), 2u);  // a.xml was read back from the damaged file
  EXPECT_EQ(HistoryRows().size(), 2u);
}

// A history emptied to no bytes starts afresh, and the log says that what was sent before will be
// sent again.
TEST_F(RunTest, AnEmptiedHistoryIsToldAndDeliveryStartsAfresh) {
  std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), "<a/>");
  SetFolder(kNFe, dir);
  RunOnce();
  ASSERT_EQ(Uploads().size(), 1u);
  std::string history = JoinPath(cwd_, kHistoryFileName);
  // A history of zero bytes.
  WriteFile(history, "");

  RunOnce();
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 27u + 28u);
  EXPECT_EQ(lines[27 + 2], Erro(kWalk, "HISTÓRICO VAZIO: " + history +
                                           ". NOVO HISTÓRICO; OS ARQUIVOS JÁ ENVIADOS SERÃO "
                                           "ENVIADOS NOVAMENTE."));
  EXPECT_EQ(lines[27 + 3], Delivered(JoinNative(dir, "a.xml")));
  EXPECT_EQ(Uploads().size(), 2u);
  // a.xml is sent again and recorded once.
  EXPECT_EQ(HistoryRows().size(), 1u);
}

TEST_F(RunTest, LogThatCannotBeSetUpEndsTheRunButStillCompletes) {
  // A file where the log folder should be: the log writer cannot be set up, fatal_error_ holds the
  // reason, and the run still ends with its completion.
  WriteFile(root_ / "app//LOG", "a file where the folder should be");
  RunOnce();
  EXPECT_FALSE(fatal_error_.empty());
  EXPECT_TRUE(Uploads().empty());
}

// One run with several error paths at once: a malformed file, a missing folder and a history that
// cannot be opened.
TEST_F(RunTest, RunsThatEndInErrorsLeaveNoDescriptorOpen) {
  std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a/b/bad.xml"), "<bad");
  WriteFile(JoinNative(dir, "a/b/c/ok.xml"), kWellFormed);
  SetFolder(kNFe, dir);
  SetFolder(kNFCe, root_ / "missing");
  MakeDirs(JoinPath(cwd_, kHistoryFileName));
  RunOnce();
  // Counted after a first run, so anything opened once for the whole process is already in the
  // count.
  int before = testing::OpenDescriptorCount();
  for (int i = 0; i < 20; ++i) RunOnce();
  EXPECT_EQ(testing::OpenDescriptorCount(), before);
}

// Asks the worker to stop while it is examining a file.
class StopWhileReadingEnv : public EnvWrapper {
 public:
  // Requests the stop from inside the worker's own read of a file.
  explicit StopWhileReadingEnv(Thread* worker) : EnvWrapper(Env::Default()), worker_(worker) {}
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    // Each ".xml" open requests the stop, so the first file examined is the one in progress.
    if (path.ends_with(".xml")) worker_->RequestStop();
    return EnvWrapper::OpenForRead(path, mode, reason);
  }

 private:
  Thread* worker_;
};

TEST_F(RunTest, StopRequestEndsTheRunAfterTheFileInProgress) {
  std::string dir = root_ / "nfe";
  WriteFile(JoinNative(dir, "a.xml"), "<a/>");
  WriteFile(JoinNative(dir, "b.xml"), "<b/>");
  SetFolder(kNFe, dir);
  SetFolder(kNFCe, dir);
  // Exposes the protected Execute so the test runs it on its own thread, with no main-thread
  // queue.
  struct Worker : TThreadTransmissao {
    using TThreadTransmissao::Execute;
    using TThreadTransmissao::TThreadTransmissao;
  } worker(nullptr);
  worker.BaseUrl = portal_.BaseUrl();
  StopWhileReadingEnv env(&worker);
  ScopedEnv scoped(&env);
  // Runs synchronously; the env wrapper sees the worker's reads.
  worker.Execute();
  // The file in progress went through every step, its delivery recorded; nothing after it ran.
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(HistoryRows().size(), 1u);
  std::vector<std::string> lines = LogLines();
  // Three lines: the two before the first file and its delivery; b.xml and the NFCe folder are
  // never reached.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(" ENVIADO."), std::string::npos);
}

}  // namespace
}  // namespace velarix
