#include "history/HistoryStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "history/WriteAheadLog.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/Sha1.h"
#include "testing/ChildProcess.h"
#include "testing/SqliteFaults.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::ScopedCurrentDir;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr char kHash[] = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr char kOtherHash[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
constexpr char kNewSchema[] =
    "CREATE TABLE Arquivos(  hash TEXT NOT NULL,  pasta TEXT NOT NULL,  "
    "CONSTRAINT Arquivos_PK PRIMARY KEY (hash, pasta))";
constexpr char kOldSchema[] =
    "CREATE TABLE IF NOT EXISTS Arquivos(  hash TEXT NOT NULL,  pasta TEXT NOT NULL,  "
    "CONSTRAINT Arquivos_PK PRIMARY KEY (hash));";
constexpr DocumentKind kNFe = 0, kNFCe = 1, kCTe = 2;

// A fingerprint made of one letter, for tests that need a few of their own.
std::string HashOfLetter(char letter) { return std::string(40, letter); }
// A fingerprint of its own for every number.
std::string HashOfNumber(int n) {
  char text[41];
  std::snprintf(text, sizeof text, "%08x%032x", n * 2654435761u, n);
  return text;
}

// A connection of the test's own, straight over SQLite, for fixtures and for looking inside.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  ~RawDb() { sqlite3_close(db_); }
  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // The first column of every row.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(statement);
    return values;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::vector<std::string> Schema(const std::string& path) {
  return RawDb(path).Column("SELECT sql FROM sqlite_master WHERE type = 'table'");
}
std::vector<std::string> Rows(const std::string& path) {
  return RawDb(path).Column("SELECT hash || ' ' || pasta FROM Arquivos ORDER BY hash, pasta");
}

// The history both ways: an operation per connection, and one HistoryStore for the whole test.
struct History {
  virtual ~History() = default;
  virtual bool ConsultaHistorico(const std::string& fingerprint, DocumentKind kind) = 0;
  virtual void GravaHistorico(const std::string& fingerprint, DocumentKind kind) = 0;
};
struct PerOperation : History {
  bool ConsultaHistorico(const std::string& fingerprint, DocumentKind kind) override {
    return velarix::ConsultaHistorico(fingerprint, kind);
  }
  void GravaHistorico(const std::string& fingerprint, DocumentKind kind) override {
    velarix::GravaHistorico(fingerprint, kind);
  }
};
struct KeptOpen : History {
  bool ConsultaHistorico(const std::string& fingerprint, DocumentKind kind) override {
    return history.ConsultaHistorico(fingerprint, kind);
  }
  void GravaHistorico(const std::string& fingerprint, DocumentKind kind) override {
    history.GravaHistorico(fingerprint, kind);
  }
  HistoryStore history;
};

class HistoryTest : public ::testing::TestWithParam<bool> {
 protected:
  HistoryTest() : cwd_(dir_.path()) {
    if (GetParam()) {
      history_ = std::make_unique<KeptOpen>();
    } else {
      history_ = std::make_unique<PerOperation>();
    }
  }
  std::string DbPath() const { return dir_ / kHistoryFileName; }
  // The message of the DatabaseError that f raises.
  template <typename F>
  std::string Failure(F f) {
    try {
      f();
    } catch (const DatabaseError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no DatabaseError";
    return "";
  }

  TempDir dir_;
  ScopedCurrentDir cwd_;
  std::unique_ptr<History> history_;
};

TEST_P(HistoryTest, FirstLookupCreatesTheFileWithItsTable) {
  EXPECT_FALSE(fs::exists(DbPath()));
  EXPECT_FALSE(history_->ConsultaHistorico(kHash, kNFe));
  EXPECT_EQ(Schema(DbPath()), std::vector<std::string>{kNewSchema});
  EXPECT_TRUE(Rows(DbPath()).empty());
}

TEST_P(HistoryTest, LooksUpByFingerprintAndEndpointPath) {
  history_->GravaHistorico(kHash, kNFe);
  struct {
    std::string fingerprint;
    DocumentKind kind;
    bool found;
  } lookups[] = {
      {kHash, kNFe, true},
      {kHash, kNFCe, true},  // the same endpoint path
      {kHash, kCTe, false},
      {kOtherHash, kNFe, false},
      {"A9993E364706816ABA3E25717850C26C9CD0D89D", kNFe, false},  // case matters
  };
  for (const auto& l : lookups) {
    EXPECT_EQ(history_->ConsultaHistorico(l.fingerprint, l.kind), l.found)
        << l.fingerprint << " " << int(l.kind);
  }
  // The same content delivered to a second endpoint is a second row, not a failure.
  history_->GravaHistorico(kHash, kCTe);
  EXPECT_TRUE(history_->ConsultaHistorico(kHash, kCTe));
  EXPECT_EQ(Rows(DbPath()),
            (std::vector<std::string>{std::string(kHash) + " api/docs/cte/upload",
                                      std::string(kHash) + " api/docs/nfenfce/upload"}));
}

TEST_P(HistoryTest, ConvertsAFileKeyedOnTheFingerprintAlone) {
  {
    RawDb old(DbPath());
    ASSERT_EQ(old.Exec(kOldSchema), SQLITE_OK);
    ASSERT_EQ(
        old.Exec(std::string("INSERT INTO Arquivos VALUES ('") + kHash +
                 "', 'api/docs/nfenfce/upload'), ('" + kOtherHash + "', 'api/docs/mdfe/upload')"),
        SQLITE_OK);
  }
  EXPECT_TRUE(history_->ConsultaHistorico(kHash, kNFCe));
  EXPECT_EQ(Schema(DbPath()), std::vector<std::string>{kNewSchema});
  EXPECT_TRUE(history_->ConsultaHistorico(kOtherHash, 3));
  history_->GravaHistorico(kHash, kCTe);  // refused by the old key
  EXPECT_EQ(Rows(DbPath()).size(), 3u);
  EXPECT_EQ(RawDb(DbPath()).Column("SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"Arquivos", "sqlite_autoindex_Arquivos_1"}));
}

TEST_P(HistoryTest, AConversionThatFailsChangesNothing) {
  RawDb other(DbPath());
  ASSERT_EQ(other.Exec(kOldSchema), SQLITE_OK);
  ASSERT_EQ(other.Exec(std::string("INSERT INTO Arquivos VALUES ('") + kHash +
                       "', 'api/docs/nfenfce/upload')"),
            SQLITE_OK);
  const std::vector<std::string> old_schema = Schema(DbPath());
  // A reader in another connection keeps the rebuild from committing.
  ASSERT_EQ(other.Exec("BEGIN"), SQLITE_OK);
  ASSERT_EQ(other.Column("SELECT count(*) FROM Arquivos"), std::vector<std::string>{"1"});
  EXPECT_NE(Failure([&] { history_->ConsultaHistorico(kHash, kNFe); }), "");
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(Schema(DbPath()), old_schema);
  EXPECT_EQ(Rows(DbPath()),
            std::vector<std::string>{std::string(kHash) + " api/docs/nfenfce/upload"});

  EXPECT_TRUE(history_->ConsultaHistorico(kHash, kNFe));
  EXPECT_EQ(Schema(DbPath()), std::vector<std::string>{kNewSchema});
}

TEST_P(HistoryTest, AnEmptyFileGetsItsTable) {
  testing::WriteFile(DbPath(), "");
  EXPECT_FALSE(history_->ConsultaHistorico(kHash, kNFe));
  history_->GravaHistorico(kHash, kNFe);
  EXPECT_TRUE(history_->ConsultaHistorico(kHash, kNFe));
}

TEST_P(HistoryTest, AValidDatabaseWithoutTheTableFailsAndIsLeftAlone) {
  {
    RawDb foreign(DbPath());
    ASSERT_EQ(foreign.Exec("CREATE TABLE outra(x)"), SQLITE_OK);
  }
  std::string message = Failure([&] { history_->ConsultaHistorico(kHash, kNFe); });
  EXPECT_NE(message.find("no such table: arquivos"), std::string::npos) << message;
  EXPECT_NE(message.find("SELECT 1 from arquivos WHERE pasta = :pasta AND hash = :hash"),
            std::string::npos)
      << message;
  message = Failure([&] { history_->GravaHistorico(kHash, kNFe); });
  EXPECT_NE(message.find("no such table: arquivos"), std::string::npos) << message;
  EXPECT_EQ(Schema(DbPath()), std::vector<std::string>{"CREATE TABLE outra(x)"});
}

TEST_P(HistoryTest, ALockedDatabaseFailsAtOnceAndTheNextOperationStartsClean) {
  int descriptors = testing::OpenDescriptorCount();
  GravaHistorico(kHash, kNFe);  // a history as a run leaves it, between runs
  RawDb other(DbPath());
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  auto start = std::chrono::steady_clock::now();
  std::string message = Failure([&] { history_->ConsultaHistorico(kHash, kNFe); });
  EXPECT_NE(message.find("locked"), std::string::npos) << message;
  message = Failure([&] { history_->GravaHistorico(kOtherHash, kNFe); });
  EXPECT_NE(message.find("locked"), std::string::npos) << message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  // Only the other connection is left open (SQLite defers closing a file while another
  // connection of the process holds a lock on it).
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors + 1);

  EXPECT_TRUE(history_->ConsultaHistorico(kHash, kNFe));
  history_->GravaHistorico(kOtherHash, kNFe);
  // Between operations the history holds no lock.
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE"), SQLITE_OK);
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
  EXPECT_EQ(Rows(DbPath()).size(), 2u);
}

TEST_P(HistoryTest, FailsWhereTheCurrentDirectoryCannotHoldTheFile) {
  testing::MakeDirs(DbPath());  // a folder where the file should be
  EXPECT_NE(Failure([&] { history_->ConsultaHistorico(kHash, kNFe); }), "");

  testing::MakeDirs(dir_ / "gone");
  ScopedCurrentDir gone(dir_ / "gone");
  std::error_code error;
  fs::remove(dir_ / "gone", error);
  if (error) GTEST_SKIP() << "the system keeps the current directory: " << error.message();
  EXPECT_NE(Failure([&] { history_->ConsultaHistorico(kHash, kNFe); }), "");
  EXPECT_NE(Failure([&] { history_->GravaHistorico(kHash, kNFe); }), "");
}

TEST_P(HistoryTest, EachCurrentDirectoryHasItsOwnHistory) {
  history_->GravaHistorico(kHash, kNFe);
  testing::MakeDirs(dir_ / "other");
  {
    ScopedCurrentDir other(dir_ / "other");
    EXPECT_FALSE(history_->ConsultaHistorico(kHash, kNFe));
    history_->GravaHistorico(kOtherHash, kNFe);
  }
  EXPECT_TRUE(history_->ConsultaHistorico(kHash, kNFe));
  EXPECT_FALSE(history_->ConsultaHistorico(kOtherHash, kNFe));
  EXPECT_EQ(Rows(dir_ / (std::string("other/") + kHistoryFileName)).size(), 1u);
}

TEST_P(HistoryTest, ARecordSurvivesACrashRightAfterIt) {
  ASSERT_TRUE(testing::RunInDyingChild([&] { history_->GravaHistorico(kHash, kNFe); }));
  EXPECT_FALSE(fs::exists(dir_ / (std::string(kHistoryFileName) + "-journal")));
  EXPECT_TRUE(ConsultaHistorico(kHash, kNFe));
}

INSTANTIATE_TEST_SUITE_P(Both, HistoryTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "KeptOpen" : "PerOperation";
                         });

class KeptOpenTest : public ::testing::Test {
 protected:
  KeptOpenTest() : cwd_(dir_.path()) {}
  TempDir dir_;
  ScopedCurrentDir cwd_;
  HistoryStore history_;
};

TEST_F(KeptOpenTest, OpensNothingBeforeTheFirstOperation) {
  HistoryStore unused;
  EXPECT_FALSE(fs::exists(dir_ / kHistoryFileName));
}

TEST_F(KeptOpenTest, AFileRemovedDuringTheRunIsCreatedAgain) {
  history_.GravaHistorico(kHash, kNFe);
  std::error_code error;
  fs::remove(dir_ / kHistoryFileName, error);
  if (error) GTEST_SKIP() << "the system keeps an open file: " << error.message();
  ASSERT_FALSE(fs::exists(dir_ / kHistoryFileName));
  EXPECT_EQ(history_.FileChanges(), 0);
  EXPECT_FALSE(history_.ConsultaHistorico(kHash, kNFe));
  EXPECT_EQ(history_.FileChanges(), 1);
  EXPECT_EQ(Schema(dir_ / kHistoryFileName), std::vector<std::string>{kNewSchema});
  history_.GravaHistorico(kOtherHash, kNFe);
  EXPECT_EQ(Rows(dir_ / kHistoryFileName),
            std::vector<std::string>{std::string(kOtherHash) + " api/docs/nfenfce/upload"});
}

TEST_F(KeptOpenTest, AFileReplacedDuringTheRunIsReopened) {
  history_.GravaHistorico(kHash, kNFe);
  testing::MakeDirs(dir_ / "new");
  {
    RawDb replacement(dir_ / (std::string("new/") + kHistoryFileName));
    ASSERT_EQ(replacement.Exec(kNewSchema), SQLITE_OK);
    ASSERT_EQ(replacement.Exec(std::string("INSERT INTO Arquivos VALUES ('") + kOtherHash +
                               "', 'api/docs/nfenfce/upload')"),
              SQLITE_OK);
  }
  std::error_code error;
  fs::rename(dir_ / (std::string("new/") + kHistoryFileName), dir_ / kHistoryFileName, error);
  if (error) GTEST_SKIP() << "the system keeps an open file: " << error.message();
  EXPECT_TRUE(history_.ConsultaHistorico(kOtherHash, kNFe));
  EXPECT_FALSE(history_.ConsultaHistorico(kHash, kNFe));
  EXPECT_EQ(history_.FileChanges(), 1);

  // Replaced by something that is no database: put aside, and a fresh history takes its place.
  testing::WriteFile(dir_ / "junk", std::string(300, 'x'));
  fs::rename(dir_ / "junk", dir_ / kHistoryFileName);
  EXPECT_FALSE(history_.ConsultaHistorico(kOtherHash, kNFe));
  EXPECT_EQ(Schema(dir_ / kHistoryFileName), std::vector<std::string>{kNewSchema});
}

TEST_F(KeptOpenTest, TheFirstOpenOfAnotherFileThanExpectedIsAChange) {
  history_.GravaHistorico(kHash, kNFe);
  history_.Close();
  const HistorySignature left = SignHistory();
  ASSERT_TRUE(left.valid);
  HistoryStore same, other;
  same.Expect(left);
  EXPECT_TRUE(same.ConsultaHistorico(kHash, kNFe));
  same.Close();
  EXPECT_EQ(same.FileChanges(), 0);
  EXPECT_FALSE(same.ChangedByOthers());
  EXPECT_EQ(same.Left(), left);  // looked up only: left as it was
  HistorySignature moved = left;
  ++moved.version.id.inode;
  other.Expect(moved);
  EXPECT_TRUE(other.ConsultaHistorico(kHash, kNFe));
  EXPECT_EQ(other.FileChanges(), 1);
  other.Close();
  EXPECT_TRUE(other.ChangedByOthers());
}

// Another program's change to the history, at any moment from the signature a store was told to
// expect to its close, shows in ChangedByOthers, whether the store only read or also wrote in
// between; the store's own commits never do, and what it leaves is what the next run will find.
TEST_F(KeptOpenTest, AnotherProgramsChangeIsToldFromTheStoresOwnCommits) {
  enum Moment { kNever, kBeforeTheFirstOpen, kBetweenLookUps, kAfterARecord, kBeforeTheClose };
  struct Case {
    const char* name;
    Moment moment;
    bool replace;  // a copy of the file moved over it, instead of a row deleted in place
  } cases[] = {
      {"nobody else", kNever, false},
      {"a row deleted before the first open", kBeforeTheFirstOpen, false},
      {"a row deleted between two look-ups", kBetweenLookUps, false},
      {"a row deleted after the store's own record", kAfterARecord, false},
      {"a row deleted just before the close", kBeforeTheClose, false},
      {"a copy moved over it after the store's own record", kAfterARecord, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / kHistoryFileName);
    GravaHistorico(kHash, kNFe);  // a history as a run leaves it
    const std::string copy = dir_ / "copia.db";
    fs::remove(copy);
    fs::copy_file(dir_ / kHistoryFileName, copy);
    bool made = true;
    auto others_change = [&](Moment now) {
      if (now != c.moment) return;
      if (c.replace) {
        std::error_code error;
        fs::rename(copy, dir_ / kHistoryFileName, error);
        made = !error;  // Windows keeps a file in use from being replaced
        return;
      }
      RawDb other(dir_ / kHistoryFileName);
      EXPECT_EQ(other.Exec(std::string("DELETE FROM Arquivos WHERE hash = '") + kHash + "'"),
                SQLITE_OK);
    };
    HistoryStore store;
    store.Expect(SignHistory());
    others_change(kBeforeTheFirstOpen);
    EXPECT_FALSE(store.ConsultaHistorico(kOtherHash, kNFe));
    others_change(kBetweenLookUps);
    EXPECT_EQ(store.ConsultaHistorico(kHash, kNFe),
              c.moment != kBeforeTheFirstOpen && c.moment != kBetweenLookUps);
    store.GravaHistorico(kOtherHash, kNFe);
    others_change(kAfterARecord);
    store.ConsultaHistorico(kOtherHash, kCTe);
    store.EndRead();  // as a run does between folders, which lets others write
    others_change(kBeforeTheClose);
    store.Close();
    if (!made) continue;
    EXPECT_EQ(store.ChangedByOthers(), c.moment != kNever);
    if (c.moment == kNever) {
      EXPECT_EQ(store.Left(), SignHistory());
      EXPECT_EQ(store.FileChanges(), 0);
    }
  }
}

// A run that records enough files to leave pages in the write-ahead log, which the close folds
// back into the file as it leaves the log: its own commits still never count as another's (which
// would make the next run look up every file again).
TEST_F(KeptOpenTest, ManyRecordsOfItsOwnAreNoChangeOfAnotherProgram) {
  for (int records : {1, 100, 2000}) {
    SCOPED_TRACE(std::to_string(records) + " records");
    fs::remove(dir_ / kHistoryFileName);
    GravaHistorico(kHash, kNFe);
    HistoryStore store;
    store.Expect(SignHistory());
    for (int i = 0; i < records; ++i) {
      const std::string hash = Sha1Hex(std::to_string(i));
      EXPECT_FALSE(store.ConsultaHistorico(hash, kNFe));
      store.GravaHistorico(hash, kNFe);
    }
    store.Close();
    EXPECT_FALSE(store.ChangedByOthers());
    EXPECT_EQ(store.Left(), SignHistory());
  }
}

// A record taken back at the user's request is the store's own commit: the run that takes it back
// does not take it for another program's change (which would make it look up every file again).
TEST_F(KeptOpenTest, ARecordTakenBackIsTheStoresOwnChange) {
  GravaHistorico(kHash, kNFe);
  GravaHistorico(kOtherHash, kNFe);
  HistoryStore store;
  store.Expect(SignHistory());
  EXPECT_TRUE(store.ConsultaHistorico(kHash, kNFCe));
  store.Forget(kHash, kNFCe);  // NF-e and NFC-e share their endpoint
  EXPECT_FALSE(store.ConsultaHistorico(kHash, kNFe));
  EXPECT_TRUE(store.ConsultaHistorico(kOtherHash, kNFe));
  store.Forget(kHash, kCTe);  // nothing under that endpoint: nothing to take back
  store.Close();
  EXPECT_FALSE(store.ChangedByOthers());
  EXPECT_EQ(store.Left(), SignHistory());
  EXPECT_FALSE(ConsultaHistorico(kHash, kNFe));
  // While a record is pending, its transaction is the one to commit: nothing else goes in it.
  PendingRecord pending = history_.Reserve(kHash, kNFe);
  EXPECT_THROW(history_.Forget(kOtherHash, kNFe), DatabaseError);
}

// A signature equals another only while no one has touched the file between them.
TEST_F(KeptOpenTest, TheSignatureShowsEveryChangeOfTheFile) {
  EXPECT_FALSE(SignHistory().valid);  // missing
  history_.GravaHistorico(kHash, kNFe);
  history_.Close();
  const HistorySignature left = SignHistory();
  ASSERT_TRUE(left.valid);
  EXPECT_EQ(SignHistory(), left);
  EXPECT_EQ(std::string(left.header.data(), 16), std::string("SQLite format 3\0", 16));

  // Another program's commit, its modification time put back.
  const auto modified = fs::last_write_time(dir_ / kHistoryFileName);
  {
    RawDb other(dir_ / kHistoryFileName);
    ASSERT_EQ(other.Exec(std::string("INSERT INTO Arquivos VALUES ('") + kOtherHash + "', 'x')"),
              SQLITE_OK);
  }
  fs::last_write_time(dir_ / kHistoryFileName, modified);
  const HistorySignature changed = SignHistory();
  EXPECT_FALSE(changed == left);
  EXPECT_NE(std::string(changed.header.data() + 24, 4), std::string(left.header.data() + 24, 4));

  // A journal beside it holds writes the file need not show yet.
  testing::WriteFile(dir_ / (std::string(kHistoryFileName) + "-journal"), "");
  EXPECT_FALSE(SignHistory().valid);
  HistorySignature invalid;
  EXPECT_FALSE(invalid == invalid);
}

// Look-ups close together share one read: while it is open, another process cannot write; a
// miss, the time window, a record or EndRead each let it write again.
TEST_F(KeptOpenTest, CloseLookUpsShareOneReadThatEndsSoon) {
  struct Clock : EnvWrapper {
    Clock() : EnvWrapper(Env::Default()) {}
    int64_t MonotonicMs() override { return now; }
    int64_t now = 1000;
  } clock;
  ScopedEnv scoped(&clock);
  GravaHistorico(kHash, kNFe);  // a history as a run leaves it, between runs
  RawDb other(dir_ / kHistoryFileName);
  auto other_can_write = [&] {
    if (other.Exec("BEGIN EXCLUSIVE") != SQLITE_OK) return false;
    EXPECT_EQ(other.Exec("COMMIT"), SQLITE_OK);
    return true;
  };

  EXPECT_TRUE(history_.ConsultaHistorico(kHash, kNFe));
  EXPECT_FALSE(other_can_write());
  history_.EndRead();
  EXPECT_TRUE(other_can_write());

  EXPECT_TRUE(history_.ConsultaHistorico(kHash, kNFe));
  clock.now += HistoryStore::kReadWindowMs - 1;
  EXPECT_TRUE(history_.ConsultaHistorico(kHash, kNFe));
  EXPECT_FALSE(other_can_write());
  clock.now += 1;
  EXPECT_TRUE(history_.ConsultaHistorico(kHash, kNFe));
  EXPECT_TRUE(other_can_write());

  EXPECT_TRUE(history_.ConsultaHistorico(kHash, kNFe));
  EXPECT_FALSE(history_.ConsultaHistorico(kOtherHash, kNFe));
  EXPECT_TRUE(other_can_write());

  EXPECT_TRUE(history_.ConsultaHistorico(kHash, kNFe));
  history_.GravaHistorico(kOtherHash, kNFe);
  EXPECT_TRUE(other_can_write());
  EXPECT_EQ(Rows(dir_ / kHistoryFileName).size(), 2u);

  // What another process wrote meanwhile is seen by the next look-up.
  ASSERT_EQ(other.Exec(std::string("INSERT INTO Arquivos VALUES ('") + kHash +
                       "', 'api/docs/cte/upload')"),
            SQLITE_OK);
  EXPECT_TRUE(history_.ConsultaHistorico(kHash, kCTe));
}

// --- Records held open across the upload ------------------------------------------------------

TEST_F(KeptOpenTest, ARecordLastsOnlyOnceCommittedAndHoldsTheWriteLockUntilThen) {
  history_.GravaHistorico(kOtherHash, kNFe);
  RawDb other(dir_ / kHistoryFileName);
  {
    PendingRecord record = history_.Reserve(kHash, kNFe);
    ASSERT_TRUE(record);
    // Nobody else can write meanwhile, so nothing can keep the commit from happening; reading
    // goes on, and the uncommitted row is not seen.
    EXPECT_NE(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    EXPECT_EQ(other.Column("SELECT count(*) FROM Arquivos"), std::vector<std::string>{"1"});
  }  // dropped: the portal did not accept the file
  EXPECT_FALSE(history_.ConsultaHistorico(kHash, kNFe));
  EXPECT_EQ(Rows(dir_ / kHistoryFileName).size(), 1u);

  PendingRecord record = history_.Reserve(kHash, kNFe);
  record.Commit();
  EXPECT_FALSE(record);
  EXPECT_EQ(Rows(dir_ / kHistoryFileName).size(), 2u);
  ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
  ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);

  // Recorded by another process since the look-up: nothing to record, nothing to send.
  ASSERT_EQ(other.Exec(std::string("INSERT INTO Arquivos VALUES ('") + kHash +
                       "', 'api/docs/cte/upload')"),
            SQLITE_OK);
  EXPECT_FALSE(history_.Reserve(kHash, kCTe));
  EXPECT_EQ(Rows(dir_ / kHistoryFileName).size(), 3u);
}

// Several uploads in flight: the write lock stays ours from the first reservation until the last
// pending record is settled, each commit is durable on its own, and a dropped record leaves
// nothing behind.
TEST_F(KeptOpenTest, SeveralPendingRecordsKeepTheWriteLockAndCommitOneByOne) {
  GravaHistorico(kOtherHash, kNFe);
  RawDb other(dir_ / kHistoryFileName);
  auto other_can_write = [&] {
    if (other.Exec("BEGIN IMMEDIATE") != SQLITE_OK) return false;
    EXPECT_EQ(other.Exec("COMMIT"), SQLITE_OK);
    return true;
  };
  auto other_sees = [&] {
    return RawDb(dir_ / kHistoryFileName).Column("SELECT hash FROM Arquivos ORDER BY hash");
  };
  const std::string a = HashOfLetter('a'), b = HashOfLetter('b'), c = HashOfLetter('c');

  PendingRecord first = history_.Reserve(a, kNFe);
  PendingRecord second = history_.Reserve(b, kNFe);
  PendingRecord third = history_.Reserve(c, kCTe);
  ASSERT_TRUE(first && second && third);
  EXPECT_FALSE(other_can_write());
  // Look-ups go on inside the held transaction, and nothing pending shows as recorded.
  EXPECT_TRUE(history_.ConsultaHistorico(kOtherHash, kNFe));
  EXPECT_FALSE(history_.ConsultaHistorico(a, kNFe));

  first.Commit();
  EXPECT_EQ(other_sees(), (std::vector<std::string>{a, kOtherHash}));  // durable before the rest
  EXPECT_FALSE(other_can_write());
  second = PendingRecord();  // the portal did not take it
  EXPECT_FALSE(other_can_write());
  third.Commit();
  EXPECT_TRUE(other_can_write());
  EXPECT_EQ(Rows(dir_ / kHistoryFileName),
            (std::vector<std::string>{a + " api/docs/nfenfce/upload", c + " api/docs/cte/upload",
                                      std::string(kOtherHash) + " api/docs/nfenfce/upload"}));

  // A commit after a failure ended the transaction writes the record afresh: the portal has the
  // file, so the record is still owed.
  {
    testing::ScopedSqliteFault fault(testing::SqliteFault::kNone);
    HistoryStore history;
    PendingRecord fourth = history.Reserve(b, kNFe);
    PendingRecord fifth = history.Reserve(kHash, kNFe);
    fault.Set(testing::SqliteFault::kDiskFull);
    EXPECT_THROW(fourth.Commit(), DatabaseError);
    fault.Set(testing::SqliteFault::kNone);
    fifth.Commit();
    EXPECT_FALSE(history.ConsultaHistorico(b, kNFe));
    EXPECT_TRUE(history.ConsultaHistorico(kHash, kNFe));
  }
  EXPECT_TRUE(other_can_write());
}

// A disk that fills while uploads are on their way. Every commit after a transaction's first
// adds pages at the log's end, so each reservation makes sure of room for its own commit and for
// those of the records pending before it: either a reservation fails, and its file is not sent,
// or every pending record is committed. Never may a commit meet a full disk after the portal has
// the file.
TEST_F(KeptOpenTest, EveryPendingRecordHasRoomOnTheDiskForItsCommit) {
  constexpr int kInFlight = 8;
  // Little room (what the old code let 8 reservations take and then failed commits with), then
  // steps of about a record's room.
  std::vector<int64_t> rooms = {0, 32 << 10, 128 << 10};
  for (int64_t room = 320 << 10; room <= 8 * (320 << 10); room += 320 << 10) rooms.push_back(room);
  std::vector<size_t> reserved;  // for each room
  for (int64_t room : rooms) {
    SCOPED_TRACE("free room " + std::to_string(room));
    TempDir dir;
    ScopedCurrentDir cwd(dir.path());
    testing::ScopedSqliteFault fault(testing::SqliteFault::kNone);
    HistoryStore history;
    history.GravaHistorico(kOtherHash, kNFe);
    fault.LimitFreeRoom(room);
    std::vector<PendingRecord> pending;
    for (int i = 0; i < kInFlight; ++i) {
      try {
        pending.push_back(history.Reserve(HashOfLetter(static_cast<char>('a' + i)), kNFe));
      } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("full"), std::string::npos) << e.what();
        break;
      }
    }
    reserved.push_back(pending.size());
    for (PendingRecord& record : pending) EXPECT_NO_THROW(record.Commit());
    fault.Set(testing::SqliteFault::kNone);
    for (int i = 0; i < kInFlight; ++i) {
      EXPECT_EQ(history.ConsultaHistorico(HashOfLetter(static_cast<char>('a' + i)), kNFe),
                i < static_cast<int>(pending.size()))
          << i;
    }
  }
  // More room, more records; the rooms went from some of them to all.
  EXPECT_TRUE(std::is_sorted(reserved.begin(), reserved.end()));
  EXPECT_LT(reserved.front(), 3u);
  EXPECT_EQ(reserved.back(), static_cast<size_t>(kInFlight));
  EXPECT_GE(std::set<size_t>(reserved.begin(), reserved.end()).size(), 6u);
}

// Room made ahead is used again: uploads always on their way over a long run leave the log no
// longer than the most frames it has held plus the room for the records pending.
TEST_F(KeptOpenTest, TheRoomMadeAheadDoesNotGrowTheLogWithoutEnd) {
  const std::string log = dir_ / (std::string(kHistoryFileName) + "-wal");
  std::deque<PendingRecord> in_flight;
  uint64_t most_frames = 0;
  for (int i = 0; i < 150; ++i) {
    in_flight.push_back(history_.Reserve(HashOfNumber(i), kNFe));
    if (in_flight.size() == 8) {
      in_flight.front().Commit();
      in_flight.pop_front();
    }
    std::ifstream file(testing::FsPath(log), std::ios::binary);
    const int64_t size = static_cast<int64_t>(fs::file_size(testing::FsPath(log)));
    most_frames = std::max(most_frames, FramesInUse(
                                            [&](int64_t offset, char* out, size_t n) {
                                              file.seekg(offset);
                                              return static_cast<bool>(
                                                  file.read(out, static_cast<std::streamsize>(n)));
                                            },
                                            size));
    ASSERT_LE(size, static_cast<int64_t>(kLogHeaderSize + most_frames * (kFrameHeaderSize + 4096)) +
                        (4 << 20))
        << i;
  }
  for (PendingRecord& record : in_flight) record.Commit();
  EXPECT_EQ(Rows(dir_ / kHistoryFileName).size(), 150u);
}

// Should another process take the write lock between a commit and the next record's, the next
// commit takes it itself, even after a look-up began a read meanwhile.
TEST_F(KeptOpenTest, ACommitAfterTheWriteLockWasLostMeanwhileTakesItAgain) {
  testing::ScopedSqliteFault fault(testing::SqliteFault::kNone);
  HistoryStore history;
  history.GravaHistorico(kOtherHash, kNFe);
  PendingRecord first = history.Reserve(HashOfLetter('a'), kNFe);
  PendingRecord second = history.Reserve(HashOfLetter('b'), kNFe);
  fault.Set(testing::SqliteFault::kWriteLockBusy);
  first.Commit();
  fault.Set(testing::SqliteFault::kNone);
  EXPECT_TRUE(
      history.ConsultaHistorico(kOtherHash, kNFe));  // a read, kept for the look-ups to come
  EXPECT_NO_THROW(second.Commit());
  EXPECT_TRUE(history.ConsultaHistorico(HashOfLetter('a'), kNFe));
  EXPECT_TRUE(history.ConsultaHistorico(HashOfLetter('b'), kNFe));
}

// Records go through the write-ahead log while the history writes, and the file is an ordinary
// rollback-journal database again once it is closed: no companion files, readable by any SQLite
// 3. Look-ups alone leave the file's mode alone, and a history that a crash left in write-ahead
// mode is taken over as it is.
TEST_F(KeptOpenTest, WritesGoThroughTheWriteAheadLogAndTheFileEndsInItsOldMode) {
  const std::string path = dir_ / kHistoryFileName;
  auto mode = [&] { return RawDb(path).Column("PRAGMA journal_mode").front(); };
  auto companions = [&] {
    return fs::exists(path + "-wal") || fs::exists(path + "-shm") || fs::exists(path + "-journal");
  };
  // The file format's read and write versions: 1 for the rollback journal, 2 for the log.
  auto versions = [&] { return testing::ReadFile(path).substr(18, 2); };

  GravaHistorico(kOtherHash, kNFe);
  EXPECT_EQ(versions(), std::string("\x01\x01"));
  history_.ConsultaHistorico(kOtherHash, kNFe);
  history_.EndRead();
  EXPECT_FALSE(fs::exists(path + "-wal"));
  history_.GravaHistorico(kHash, kNFe);
  EXPECT_EQ(mode(), "wal");
  history_.Close();
  EXPECT_EQ(versions(), std::string("\x01\x01"));
  EXPECT_FALSE(companions());
  EXPECT_EQ(Rows(path).size(), 2u);

  // The child's history is never closed: the file stays in write-ahead mode, its log beside it.
  ASSERT_TRUE(testing::RunInDyingChild(
      [] { (new HistoryStore)->GravaHistorico(HashOfLetter('c'), kNFe); }));
  EXPECT_TRUE(fs::exists(path + "-wal"));
  EXPECT_TRUE(history_.ConsultaHistorico(HashOfLetter('c'), kNFe));
  history_.GravaHistorico(HashOfLetter('d'), kNFe);
  history_.Close();
  EXPECT_EQ(versions(), std::string("\x01\x01"));
  EXPECT_FALSE(companions());
  EXPECT_EQ(Rows(path).size(), 4u);
}

// A history that cannot take a record fails before the upload, not after it.
TEST_F(KeptOpenTest, AHistoryThatCannotBeWrittenRefusesTheReservation) {
  history_.GravaHistorico(kOtherHash, kNFe);
  history_.EndRead();
  struct Case {
    const char* name;
    testing::SqliteFault fault;
    bool locked_elsewhere;
    const char* message;
  } cases[] = {
      {"read-only", testing::SqliteFault::kReadOnly, false, "readonly"},
      {"disk full", testing::SqliteFault::kDiskFull, false, "full"},
      {"locked", testing::SqliteFault::kNone, true, "locked"},
  };
  for (const Case& c : cases) {
    HistoryStore history;
    testing::ScopedSqliteFault fault(c.fault);
    RawDb other(dir_ / kHistoryFileName);
    if (c.locked_elsewhere) {
      ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    }
    EXPECT_TRUE(history.ConsultaHistorico(kOtherHash, kNFe)) << c.name;
    try {
      history.Reserve(kHash, kNFe);
      ADD_FAILURE() << c.name << ": reserved";
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    if (c.locked_elsewhere) {
      ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
    }
    fault.Set(testing::SqliteFault::kNone);
    EXPECT_FALSE(history.ConsultaHistorico(kHash, kNFe)) << c.name;
  }
  EXPECT_EQ(Rows(dir_ / kHistoryFileName),
            std::vector<std::string>{std::string(kOtherHash) + " api/docs/nfenfce/upload"});
}

// --- Damaged files ------------------------------------------------------------------------

std::string HashOf(int n) { return HashOfNumber(n); }

class DamagedHistoryTest : public KeptOpenTest {
 protected:
  static DocumentKind KindOf(int i) { return i % 2 == 0 ? kNFe : kCTe; }

  // A history of n rows, delivered to the NF-e and the CT-e endpoints in turn.
  void Fill(int n) {
    RawDb db(dir_ / kHistoryFileName);
    ASSERT_EQ(db.Exec(kNewSchema), SQLITE_OK);
    ASSERT_EQ(db.Exec("BEGIN"), SQLITE_OK);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(db.Exec("INSERT INTO Arquivos VALUES ('" + HashOf(i) + "', '" +
                        UploadEndpoints[KindOf(i)] + "')"),
                SQLITE_OK);
    }
    ASSERT_EQ(db.Exec("COMMIT"), SQLITE_OK);
  }

  // The one file put aside.
  std::string Kept() {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(std::string(kHistoryFileName) + ".danificado-") &&
          !name.ends_with("-wal") && !name.ends_with("-shm") && !name.ends_with("-journal")) {
        kept.push_back(name);
      }
    }
    EXPECT_EQ(kept.size(), 1u);
    return kept.empty() ? "" : dir_ / kept.front();
  }
};

TEST_F(DamagedHistoryTest, IsPutAsideAndEveryReadableRowCarriesOver) {
  constexpr int kRows = 3000;
  struct Case {
    const char* name;
    std::function<void(std::string& bytes)> damage;
    int at_least_kept;  // rows that must survive
  } cases[] = {
      {"not a database at all",
       [](std::string& bytes) { bytes = "Este arquivo n\xc3\xa3o \xc3\xa9 um banco de dados.\n"; },
       0},
      {"header overwritten",
       [](std::string& bytes) { bytes.replace(0, 100, std::string(100, '\x5a')); }, kRows},
      // Table and index each hold every row, in other orders: half the file keeps far more
      // than half the rows.
      {"cut in half", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }, kRows * 2 / 3},
      {"one page garbled",
       [](std::string& bytes) {
         for (size_t i = 0; i < 4096; ++i) bytes[bytes.size() / 2 / 4096 * 4096 + i] ^= 0x5a;
       },
       kRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
    Fill(kRows);
    std::string bytes = testing::ReadFile(dir_ / kHistoryFileName);
    c.damage(bytes);
    testing::WriteFile(dir_ / kHistoryFileName, bytes);

    std::vector<std::string> reports;
    HistoryStore history([&](const std::string& line) { reports.push_back(line); });
    int found = 0;
    for (int i = 0; i < kRows; ++i)
      found += history.ConsultaHistorico(HashOf(i), KindOf(i)) ? 1 : 0;
    EXPECT_GE(found, c.at_least_kept);
    // The damaged file is kept as it was, and named in the one line reported.
    const std::string kept = Kept();
    EXPECT_TRUE(testing::ReadFile(kept) == bytes);
    ASSERT_EQ(reports.size(), 1u);
    const std::string& line = reports.front();
    EXPECT_TRUE(
        line.starts_with("HISTÓRICO DANIFICADO: " + JoinPath(dir_.path(), kHistoryFileName) + " ("))
        << line;
    EXPECT_NE(line.find("GUARDADO COMO " + kept + "; NOVO HISTÓRICO COM " + std::to_string(found) +
                        " REGISTROS RECUPERADOS."),
              std::string::npos)
        << line;
    // What carried over is a sound history of real rows, and it takes new records.
    EXPECT_EQ(Rows(dir_ / kHistoryFileName).size(), static_cast<size_t>(found));
    EXPECT_EQ(RawDb(dir_ / kHistoryFileName).Column("PRAGMA integrity_check"),
              std::vector<std::string>{"ok"});
    history.GravaHistorico(kHash, kNFe);
    EXPECT_TRUE(history.ConsultaHistorico(kHash, kNFe));
  }
}

// A run that crashed leaves rows in the write-ahead log beside the file; when the file is then
// found damaged, the log goes aside with it and its rows carry over too.
TEST_F(DamagedHistoryTest, RowsStillInTheWriteAheadLogCarryOver) {
  constexpr int kOld = 3000, kNew = 20;
  Fill(kOld);
  // The child's history is never closed: the new rows live only in the log.
  ASSERT_TRUE(testing::RunInDyingChild([&] {
    auto* crashing = new HistoryStore;
    for (int i = kOld; i < kOld + kNew; ++i) crashing->GravaHistorico(HashOf(i), KindOf(i));
  }));
  const std::string path = dir_ / kHistoryFileName;
  ASSERT_TRUE(fs::exists(path + "-wal"));
  // The file itself is lost; the pages the log holds over it are all that is left.
  testing::WriteFile(path, std::string(fs::file_size(path), '\x5a'));

  std::vector<std::string> reports;
  HistoryStore history([&](const std::string& line) { reports.push_back(line); });
  for (int i = 0; i < kOld; ++i) history.ConsultaHistorico(HashOf(i), KindOf(i));
  EXPECT_EQ(reports.size(), 1u);
  const std::string kept = Kept();
  EXPECT_TRUE(fs::exists(kept + "-wal"));
  EXPECT_FALSE(fs::exists(path + "-wal"));
  for (int i = kOld; i < kOld + kNew; ++i) {
    EXPECT_TRUE(history.ConsultaHistorico(HashOf(i), KindOf(i))) << i;
  }
}

// A crash leaves in the write-ahead log the pages of a record still pending, or of one taken
// back (the portal refused the file), beside the committed ones. When the file is later found
// damaged, the repair keeps the committed rows and never that record: its file was not
// delivered, and must still be sent.
enum class Crash { kWithARecordPending, kAfterARecordWasTakenBack };
enum class Repair { kRepairHistory, kThroughALookUp };

class CrashThenDamageTest : public DamagedHistoryTest,
                            public ::testing::WithParamInterface<std::tuple<Crash, Repair>> {};

TEST_P(CrashThenDamageTest, TheRepairKeepsOnlyWhatWasCommitted) {
  const auto [crash, repair] = GetParam();
  // Enough rows for a key index of three levels, whose root (page 3) the commits below leave
  // alone, so that SQLite reads it from the file.
  constexpr int kOld = 8000, kNew = 5;
  Fill(kOld);
  ASSERT_TRUE(testing::RunInDyingChild([&, crash = crash] {
    auto* crashing = new HistoryStore;  // never closed
    for (int i = kOld; i < kOld + kNew; ++i) crashing->GravaHistorico(HashOf(i), KindOf(i));
    if (crash == Crash::kWithARecordPending) {
      new PendingRecord(crashing->Reserve(kHash, kNFe));
    } else {
      PendingRecord refused = crashing->Reserve(kHash, kNFe);
    }
    crashing->ConsultaHistorico(HashOf(0), KindOf(0));
  }));
  const std::string path = dir_ / kHistoryFileName;
  ASSERT_NE(testing::ReadFile(path + "-wal").find(kHash), std::string::npos)
      << "the record's page is not in the log: the test shows nothing";
  std::string bytes = testing::ReadFile(path);
  for (size_t i = 2 * 4096; i < 3 * 4096; ++i) bytes[i] ^= 0x5a;
  testing::WriteFile(path, bytes);

  std::vector<std::string> reports;
  if (repair == Repair::kRepairHistory) {
    EXPECT_EQ(RepairHistory(kHistoryFileName).salvaged, static_cast<size_t>(kOld + kNew));
  } else {
    HistoryStore history([&](const std::string& line) { reports.push_back(line); });
    EXPECT_TRUE(history.ConsultaHistorico(HashOf(kOld), KindOf(kOld)));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("NOVO HISTÓRICO COM " + std::to_string(kOld + kNew) +
                              " REGISTROS RECUPERADOS."),
              std::string::npos)
        << reports[0];
    EXPECT_FALSE(history.ConsultaHistorico(kHash, kNFe));
  }
  const std::vector<std::string> rows = Rows(path);
  EXPECT_EQ(rows.size(), static_cast<size_t>(kOld + kNew));
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const std::string& row) { return row.starts_with(kHash); }),
            0);
}

INSTANTIATE_TEST_SUITE_P(
    Each, CrashThenDamageTest,
    ::testing::Combine(::testing::Values(Crash::kWithARecordPending,
                                         Crash::kAfterARecordWasTakenBack),
                       ::testing::Values(Repair::kRepairHistory, Repair::kThroughALookUp)),
    [](const ::testing::TestParamInfo<std::tuple<Crash, Repair>>& info) {
      return std::string(std::get<0>(info.param) == Crash::kWithARecordPending ? "Pending"
                                                                               : "TakenBack") +
             (std::get<1>(info.param) == Repair::kRepairHistory ? "_RepairHistory"
                                                                : "_ThroughALookUp");
    });

// Damage found as the history is opened: the file put aside is the one found, byte for byte,
// with its write-ahead log beside it, and the log's committed rows carry over.
TEST_F(DamagedHistoryTest, DamageFoundAtOpeningLeavesTheFileAndItsLogAsFound) {
  constexpr int kOld = 3000, kNew = 3;
  Fill(kOld);
  ASSERT_TRUE(testing::RunInDyingChild([&] {
    auto* crashing = new HistoryStore;  // never closed
    for (int i = kOld; i < kOld + kNew; ++i) crashing->GravaHistorico(HashOf(i), KindOf(i));
  }));
  const std::string path = dir_ / kHistoryFileName;
  // Page 1 past the file's header: the schema cannot be read.
  std::string bytes = testing::ReadFile(path);
  for (size_t i = 100; i < 4096; ++i) bytes[i] ^= 0x5a;
  testing::WriteFile(path, bytes);
  const std::string log = testing::ReadFile(path + "-wal");

  std::vector<std::string> reports;
  HistoryStore history([&](const std::string& line) { reports.push_back(line); });
  EXPECT_TRUE(history.ConsultaHistorico(HashOf(kOld), KindOf(kOld)));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("HISTÓRICO DANIFICADO: ")) << reports[0];
  const std::string kept = Kept();
  EXPECT_TRUE(testing::ReadFile(kept) == bytes);
  ASSERT_TRUE(fs::exists(kept + "-wal"));
  EXPECT_TRUE(testing::ReadFile(kept + "-wal") == log);
  EXPECT_TRUE(fs::exists(kept + "-shm"));
  for (int i = kOld; i < kOld + kNew; ++i) {
    EXPECT_TRUE(history.ConsultaHistorico(HashOf(i), KindOf(i))) << i;
  }
  EXPECT_EQ(Rows(dir_ / kHistoryFileName).size(), static_cast<size_t>(kOld + kNew));
}

// An empty history starts afresh, and says so: what was delivered before will be delivered
// again. A missing one (the first start) is no news. An empty file whose write-ahead log holds
// committed pages is no empty history: SQLite would drop that log, so it is repaired instead.
TEST_F(DamagedHistoryTest, AnEmptyHistoryStartsAfreshAndSaysSo) {
  const std::string path = dir_ / kHistoryFileName;
  std::vector<std::string> reports;
  {
    HistoryStore history([&](const std::string& line) { reports.push_back(line); });
    history.GravaHistorico(kHash, kNFe);
  }
  EXPECT_TRUE(reports.empty());

  fs::resize_file(path, 0);
  // A log with no committed frame, as a run that crashed before its first commit leaves it.
  testing::WriteFile(path + "-wal", std::string(32, '\0'));
  HistoryStore history([&](const std::string& line) { reports.push_back(line); });
  EXPECT_FALSE(history.ConsultaHistorico(kHash, kNFe));
  EXPECT_EQ(reports,
            std::vector<std::string>{"HISTÓRICO VAZIO: " + JoinPath(dir_.path(), kHistoryFileName) +
                                     ". NOVO HISTÓRICO; OS ARQUIVOS JÁ ENVIADOS SERÃO "
                                     "ENVIADOS NOVAMENTE."});
  history.GravaHistorico(kHash, kNFe);
  EXPECT_TRUE(history.ConsultaHistorico(kHash, kNFe));
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(DamagedHistoryTest, AnEmptyFileWithCommittedPagesInItsLogIsRepaired) {
  constexpr int kOld = 100, kNew = 3;
  Fill(kOld);
  ASSERT_TRUE(testing::RunInDyingChild([&] {
    auto* crashing = new HistoryStore;  // never closed
    for (int i = kOld; i < kOld + kNew; ++i) crashing->GravaHistorico(HashOf(i), KindOf(i));
  }));
  const std::string path = dir_ / kHistoryFileName;
  fs::resize_file(path, 0);
  const std::string log = testing::ReadFile(path + "-wal");

  std::vector<std::string> reports;
  HistoryStore history([&](const std::string& line) { reports.push_back(line); });
  for (int i = kOld; i < kOld + kNew; ++i) {
    EXPECT_TRUE(history.ConsultaHistorico(HashOf(i), KindOf(i))) << i;
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(
      reports[0].starts_with("HISTÓRICO DANIFICADO: " + JoinPath(dir_.path(), kHistoryFileName) +
                             " (Erro SQL: o arquivo está vazio, mas "))
      << reports[0];
  const std::string kept = Kept();
  EXPECT_EQ(fs::file_size(kept), 0u);
  EXPECT_TRUE(testing::ReadFile(kept + "-wal") == log);
}

TEST_F(DamagedHistoryTest, ARepairThatCannotFinishLeavesTheFileWhereItWas) {
  testing::WriteFile(dir_ / kHistoryFileName, std::string(4096, 'x'));
  struct NoRename : EnvWrapper {
    NoRename() : EnvWrapper(Env::Default()) {}
    int RenameFile(const std::string&, const std::string&) override { return EBUSY; }
  } no_rename;
  {
    ScopedEnv scoped(&no_rename);
    EXPECT_THROW(history_.ConsultaHistorico(kHash, kNFe), DatabaseError);
  }
  EXPECT_TRUE(testing::ReadFile(dir_ / kHistoryFileName) == std::string(4096, 'x'));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(history_.ConsultaHistorico(kHash, kNFe));  // repaired once it can be
}

}  // namespace
}  // namespace velarix
