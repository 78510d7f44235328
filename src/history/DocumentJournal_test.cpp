/*
 * Tests DocumentJournal, which keeps deliveries, the waiting and malformed lists and a key-value
 * state in one file. A fixture runs each test in a fresh temporary current directory, with a
 * writing journal whose reports are collected. Deliveries are added, then confirmed or dropped,
 * and only confirmed ones are listed. A child process killed mid-run shows that unconfirmed
 * deliveries stay only when a predicate accepts them. Other tests cover Apply's partial and whole
 * replacement, an unusable file put aside and restarted, a reader that creates nothing, a file
 * removed while open, and journal failures logged once.
 */
#include "history/DocumentJournal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>

#include "log/Diretory.h"
#include "log/Log.h"
#include "platform/CodePage.h"
#include "testing/ChildProcess.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCurrentDir;
using testing::TempDir;

constexpr char kEndpoint[] = "api/docs/nfenfce/upload";

// Only the time, path and fingerprint vary between tests; the endpoint is always kEndpoint, the
// path becomes "/notas/<name>", and the remaining fields are zero or empty.
JournalDelivery Delivery(int64_t at_ms, const std::string& name, const std::string& fingerprint) {
  return {0, at_ms, 0, kEndpoint, "/notas/" + name, fingerprint, "", 0};
}

// Keeps the order in which ForEachDelivery yields paths from since_ms on, so the expectations
// below also check that it yields newest first.
std::vector<std::string> Paths(DocumentJournal& journal, int64_t since_ms = 0) {
  std::vector<std::string> paths;
  journal.ForEachDelivery(since_ms, [&](JournalDelivery&& d) { paths.push_back(d.path); });
  return paths;
}

// The names in the folder that begin with prefix.
std::set<std::string> Files(const std::string& dir, const std::string& prefix) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(testing::FsPath(dir))) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.insert(name);
  }
  return names;
}

class JournalTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: dir_, then cwd_ switching into it, then journal_, so
  // journal_ resolves its file name inside the temporary folder.
  JournalTest() : cwd_(dir_.path()) {}
  TempDir dir_;
  ScopedCurrentDir cwd_;
  std::vector<std::string> reports_;
  // reports_ is declared before journal_, so the vector exists before any report can arrive from
  // the journal's constructor.
  DocumentJournal journal_{DocumentJournal::Access::kWrite,
                           [this](const std::string& message) { reports_.push_back(message); }};
};

// What the "Enviados" list reads: confirmed deliveries only, newest first, from a time on; so a
// run in progress shows none whose record is not committed yet.
TEST_F(JournalTest, ListsConfirmedDeliveriesNewestFirst) {
  EXPECT_FALSE(journal_.LastDelivery());
  journal_.AddDelivery(Delivery(1000, "a.xml", "aa"));
  journal_.AddDelivery(Delivery(2000, "b.xml", "bb"));
  // TakeFresh is true once after the first write created the file, then false until the file is
  // created again.
  EXPECT_TRUE(journal_.TakeFresh());  // created by the first write
  EXPECT_FALSE(journal_.TakeFresh());
  // Added but unconfirmed deliveries are not listed; Unconfirmed returns them instead.
  EXPECT_TRUE(Paths(journal_).empty());
  EXPECT_EQ(journal_.Unconfirmed().size(), 2u);
  journal_.ConfirmDeliveries();
  // Added after the confirmation, so c.xml at 3000 is not listed: newest first gives b.xml (2000),
  // then a.xml (1000).
  const int64_t late = journal_.AddDelivery(Delivery(3000, "c.xml", "cc"));
  EXPECT_EQ(Paths(journal_), (std::vector<std::string>{"/notas/b.xml", "/notas/a.xml"}));
  // since_ms is inclusive: 2000 keeps b.xml; 1500 counts only b.xml.
  EXPECT_EQ(Paths(journal_, 2000), std::vector<std::string>{"/notas/b.xml"});
  EXPECT_EQ(journal_.CountDeliveriesSince(1500), 1u);
  EXPECT_EQ(journal_.LastDelivery()->path, "/notas/b.xml");
  // Dropping the unconfirmed delivery removes it, so the next confirmation adds nothing and
  // Unconfirmed ends empty.
  journal_.DropDelivery(late);  // its record could not be committed
  journal_.ConfirmDeliveries();
  EXPECT_EQ(Paths(journal_).size(), 2u);
  EXPECT_TRUE(journal_.Unconfirmed().empty());

  // "Reenviar": noted on the deliveries of that content to that endpoint that were not noted yet.
  journal_.AddDelivery(Delivery(4000, "a-copia.xml", "aa"));
  journal_.ConfirmDeliveries();
  // The second call at 6000 finds both "aa" deliveries already marked at 5000 and leaves them; the
  // "bb" call names another endpoint, so "bb" to kEndpoint keeps 0.
  journal_.MarkResent("aa", kEndpoint, 5000);
  journal_.MarkResent("aa", kEndpoint, 6000);
  journal_.MarkResent("bb", "api/docs/cte/upload", 7000);
  const std::vector<JournalDelivery> found = journal_.FindDeliveries("aa", kEndpoint);
  ASSERT_EQ(found.size(), 2u);
  // Newest first: a-copia.xml (4000) comes before a.xml (1000).
  EXPECT_EQ(found[0].path, "/notas/a-copia.xml");
  EXPECT_EQ(found[0].resent_ms, 5000);
  EXPECT_EQ(found[1].resent_ms, 5000);
  EXPECT_EQ(journal_.FindDeliveries("bb", kEndpoint)[0].resent_ms, 0);

  // Deliveries older than 2000 go: a.xml at 1000 is removed, while b.xml at exactly 2000 stays.
  journal_.PruneDeliveries(2000);
  EXPECT_EQ(Paths(journal_), (std::vector<std::string>{"/notas/a-copia.xml", "/notas/b.xml"}));
}

// The program killed at any moment: a delivery it added stays only when the history holds its
// record, which the next run asks; what was confirmed before stays as it was.
TEST_F(JournalTest, DeliveriesACrashLeftUnconfirmedStayOnlyWhenTheHistoryHoldsThem) {
  journal_.AddDelivery(Delivery(1000, "antes.xml", "00"));
  journal_.ConfirmDeliveries();
  // The child opens its own journal in the same folder and dies after two AddDelivery calls,
  // without confirming either.
  ASSERT_TRUE(testing::RunInDyingChild([] {
    DocumentJournal journal;
    journal.AddDelivery(Delivery(2000, "gravado.xml", "11"));
    journal.AddDelivery(Delivery(3000, "perdido.xml", "22"));
  }));
  DocumentJournal after;
  EXPECT_EQ(Paths(after), std::vector<std::string>{"/notas/antes.xml"});
  // Confirms the unconfirmed deliveries the crash left that the predicate accepts, here
  // fingerprint "11", and returns how many it kept; the test then expects the rest gone.
  const size_t kept = after.ConfirmPending(
      [](const JournalDelivery& delivery) { return delivery.fingerprint == "11"; });
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(Paths(after), (std::vector<std::string>{"/notas/gravado.xml", "/notas/antes.xml"}));
  EXPECT_TRUE(after.Unconfirmed().empty());
}

// Apply merges changes into the lists and the state, entries being named by the pair that
// waiting_gone and malformed_gone carry; replace_all rebuilds lists and state from the change
// alone, leaving deliveries untouched.
TEST_F(JournalTest, ChangesOfTheListsAndTheirWholeReplacement) {
  JournalChanges changes;
  changes.waiting = {
      {0, "/n/a.xml", kEndpoint, "aa", "", 1, 0, "", "portal inacessível", 10, 1, 10},
      {2, "/c/b.xml", "api/docs/cte/upload", "bb", "", 5, 500, "Erro", "r", 20, 3, 40}};
  changes.malformed = {{0, "/n/x.xml", "linha 1, coluna 1: ...", 5}};
  changes.state = {{"aviso", "1"}};
  journal_.Apply(changes);
  journal_.AddDelivery(Delivery(1, "a.xml", "aa"));
  journal_.ConfirmDeliveries();
  EXPECT_EQ(journal_.Waiting(), changes.waiting);
  EXPECT_EQ(journal_.Malformed(), changes.malformed);

  JournalChanges next;
  // Same kind and path as the first entry but with new counters, so it replaces that entry rather
  // than adding another.
  next.waiting = {{0, "/n/a.xml", kEndpoint, "aa", "", 1, 0, "", "portal inacessível", 10, 2, 30}};
  next.waiting_gone = {{2, "/c/b.xml"}};
  next.malformed_gone = {{0, "/n/x.xml"}};
  journal_.Apply(next);
  EXPECT_EQ(journal_.Waiting(), next.waiting);
  EXPECT_TRUE(journal_.Malformed().empty());
  // A state key that a change does not mention keeps its value.
  EXPECT_EQ(journal_.State().at("aviso"), "1");

  JournalChanges whole;
  whole.replace_all = true;
  whole.malformed = {{3, "/m/y.xml", "arquivo vazio", 7}};
  whole.state = {{"outro", "2"}};
  journal_.Apply(whole);
  EXPECT_TRUE(journal_.Waiting().empty());
  EXPECT_EQ(journal_.Malformed(), whole.malformed);
  EXPECT_EQ(journal_.State().count("aviso"), 0u);
  // The run's confirmations are not the lists': they stay.
  EXPECT_EQ(Paths(journal_).size(), 1u);
}

// A file the journal cannot use never stops anything: it is put aside, as found, and the journal
// starts afresh, saying so once.
TEST_F(JournalTest, AFileItCannotUseIsPutAsideAndItStartsAfresh) {
  // A valid SQLite database whose only table is not the journal's.
  const auto another_program = [](const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE coisas(x); INSERT INTO coisas VALUES(1);", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
  };
  // A real journal file whose user_version is then set to 2, so the journal reads it as another
  // version's.
  const auto later_version = [](const std::string& path) {
    {
      DocumentJournal journal(DocumentJournal::Access::kWrite, {}, path);
      journal.ConfirmDeliveries();
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA user_version=2", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  };
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;  // in the line, or null when the file is simply used
  } cases[] = {
      {"no database", [](const std::string& p) { testing::WriteFile(p, std::string(5000, 'x')); },
       "Erro SQL: file is not a database"},
      {"another program's database", another_program,
       "o arquivo não é a situação dos documentos do Velarix"},
      {"a later version's", later_version, "o arquivo é de outra versão do Velarix"},
      {"an empty file", [](const std::string& p) { testing::WriteFile(p, ""); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedCurrentDir in_dir(dir.path());
    // Each case builds its file in its own folder, and its bytes are read before the journal
    // opens, so the copy put aside can be compared with them.
    c.make(kJournalFileName);
    const std::string before = testing::ReadFile(dir / kJournalFileName);
    std::vector<std::string> reports;
    DocumentJournal journal(DocumentJournal::Access::kWrite,
                            [&](const std::string& line) { reports.push_back(line); });
    journal.AddDelivery(Delivery(1, "a.xml", "aa"));
    journal.ConfirmDeliveries();
    EXPECT_EQ(Paths(journal).size(), 1u);
    // Every case, the usable empty file included, leaves the journal fresh.
    EXPECT_TRUE(journal.TakeFresh());
    const std::set<std::string> aside = Files(dir.path(), "situacao_documentos.db.danificado-");
    if (c.reason == nullptr) {
      EXPECT_TRUE(reports.empty());
      EXPECT_TRUE(aside.empty());
      continue;
    }
    // One report per unusable file, naming its full path and reason and ending with the restart
    // notice; the copy put aside keeps the original bytes.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with(
        "SITUAÇÃO DOS DOCUMENTOS DANIFICADA: " + (dir / kJournalFileName) + " (" + c.reason))
        << reports[0];
    EXPECT_TRUE(reports[0].ends_with("; RECOMEÇADA.")) << reports[0];
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::ReadFile(dir / *aside.begin()), before);
  }
}

// The command line reads what the agent keeps and changes nothing: no file where there is none,
// and another program's file is an error, not something to put aside.
TEST_F(JournalTest, AReaderWritesNothing) {
  // With no journal file in the folder, a reader answers empty and creates none.
  DocumentJournal reader(DocumentJournal::Access::kRead);
  EXPECT_TRUE(reader.Waiting().empty());
  EXPECT_FALSE(reader.LastDelivery());
  EXPECT_EQ(reader.CountDeliveriesSince(0), 0u);
  EXPECT_FALSE(fs::exists(testing::FsPath(dir_ / kJournalFileName)));

  journal_.AddDelivery(Delivery(1, "a.xml", "aa"));
  journal_.ConfirmDeliveries();
  // A reader made before the file existed still sees the writer's confirmed delivery afterwards.
  EXPECT_EQ(Paths(reader).size(), 1u);

  testing::WriteFile(dir_ / "outro.db", "não é um banco");
  // In read mode a foreign file makes the first operation throw DatabaseError and stays unchanged,
  // where a writer would put it aside.
  DocumentJournal foreign(DocumentJournal::Access::kRead, {}, "outro.db");
  EXPECT_THROW(foreign.Waiting(), DatabaseError);
  EXPECT_EQ(testing::ReadFile(dir_ / "outro.db"), "não é um banco");
}

// The file removed or replaced while the program has it open is noticed at the next operation.
TEST_F(JournalTest, AFileRemovedMeanwhileIsCreatedAgain) {
  journal_.AddDelivery(Delivery(1, "a.xml", "aa"));
  journal_.ConfirmDeliveries();
  EXPECT_TRUE(journal_.TakeFresh());
  std::error_code error;
  fs::remove(testing::FsPath(dir_ / kJournalFileName), error);
  // Some systems refuse to remove an open file; the test cannot proceed there.
  if (error) GTEST_SKIP() << "the system keeps an open file: " << error.message();
  JournalChanges changes;
  changes.state = {{"x", "1"}};
  // The next operation notices the removed file and creates it again: the journal is fresh again,
  // the old delivery is gone, and the new state is there.
  journal_.Apply(changes);
  EXPECT_TRUE(journal_.TakeFresh());
  EXPECT_TRUE(Paths(journal_).empty());
  EXPECT_EQ(journal_.State().at("x"), "1");
}

// A repeated failure adds no log line until NoteJournalWorks clears it; the failure after that
// logs a second line.
TEST(JournalFailure, IsLoggedOnceUntilTheJournalWorksAgain) {
  TempDir dir;
  TDiretory folders(dir / "");
  // Sends the log into dir's folders so the LOG directory can be read back; it is pointed back to
  // nullptr afterwards, and Works is called to clear the failure flag for later tests.
  TLog::ResetForTesting(&folders);
  NoteJournalFailure("Origem", "/x/situacao_documentos.db", "disk I/O error");
  NoteJournalFailure("Origem", "/x/situacao_documentos.db", "disk I/O error");
  NoteJournalWorks();
  NoteJournalFailure("Origem", "/x/situacao_documentos.db", "database is locked");
  std::string log;
  for (const auto& entry : fs::directory_iterator(testing::FsPath(dir / "LOG"))) {
    // The log files are written in a code page and are converted back before searching.
    log += FromCodePage(testing::ReadFile(entry.path().string()));
  }
  TLog::ResetForTesting(nullptr);
  NoteJournalWorks();
  const std::string line =
      "-ERRO-Class: Origem-mensagem: SITUAÇÃO DOS DOCUMENTOS NÃO GRAVADA: "
      "/x/situacao_documentos.db (";
  size_t lines = 0;
  // Counts every occurrence of the line prefix, stepping one byte past each match.
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find(line + "database is locked)."), std::string::npos) << log;
}

}  // namespace
}  // namespace velarix
