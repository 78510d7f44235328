#include "run/FileKnowledge.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/Path.h"
#include "platform/Sha1.h"
#include "run/Fingerprint.h"
#include "run/ThreadTransmissao.h"
#include "testing/ClockEnv.h"
#include "testing/RunScene.h"
#include "testing/SettlingEnv.h"

namespace velarix {
namespace {

namespace fs = std::filesystem;
using namespace velarix::testing;

constexpr char kOther[] = "<?xml version=\"1.0\"?><NFe><infNFe Id=\"2\"/></NFe>";  // same size
constexpr int64_t kSecond = 1'000'000'000;
constexpr char kOwner[] = "velarix de teste";  // what the tests' knowledge is written for

int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Counts the opens of each ".xml" file by name: an examination or an upload.
class OpenCounter : public SettlingEnv {
 public:
  // Whether the file systems keep their files' numbers until the next start: so by default,
  // wherever the tests' files are.
  bool KeepsFileIdentities(const std::string& path) override {
    return keeps_identities && LocalFileSystem(path);
  }
  bool keeps_identities = true;

  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    if (path.ends_with(".xml")) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++opens_[fs::path(FsPath(path)).filename().string()];
    }
    return SettlingEnv::OpenForRead(path, mode, reason);
  }
  // The opens since the last call.
  std::map<std::string, int> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(opens_, {});
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> opens_;
};

// Runs that keep knowledge, on a clock that runs ahead of the files' times, so that every file
// written by the test is old enough to be trusted unless a test makes it recent. Each run comes
// after the changes made before it were reported (nfe/marker is changed to tell).
class KnownRunTest : public ::testing::Test, protected RunScene {
 protected:
  KnownRunTest() {
    knowledge_store_.KeepOnDisk(KeptAt(), kOwner);
    knowledge_ = &knowledge_store_;
    dir_ = root_ / "nfe";
    MakeDirs(JoinNative(dir_, "marker"));
    SetFolder(kNFe, dir_);
  }
  // Where the knowledge is kept between the program's starts.
  std::string KeptAt() const { return JoinPath(cwd_, FileKnowledge::kKnowledgeFile); }
  // The program ends, writing what it knows, and starts again as a program for owner.
  void Restart(const char* owner = kOwner) {
    knowledge_store_.Keep();
    knowledge_store_ = FileKnowledge();
    knowledge_store_.KeepOnDisk(KeptAt(), owner);
  }
  void Settle() { opens_.Settle(markers_); }
  void Run() {
    Settle();
    ScopedEnv scoped(&clock_);
    RunOnce();
    now_ns_ += 10 * kSecond;
  }
  std::string Path(const std::string& name) const { return JoinNative(dir_, name); }

  int64_t now_ns_ = WallClockNs() + 10 * kSecond;
  OpenCounter opens_;  // outlives the watches it gave, which the knowledge holds
  ClockEnv clock_{&opens_, [this] { return now_ns_; }};
  FileKnowledge knowledge_store_;
  std::string dir_;
  std::vector<std::string> markers_{JoinNative(root_ / "nfe", "marker")};  // one a watched folder
};

// One change between two runs, and whether the second run must read the file.
struct ChangeCase {
  const char* name;
  const char* first;                                   // a.xml's content for the first run
  std::function<void(const std::string& dir)> change;  // between the runs
  const char* read;                                    // the file the second run must read, if any
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ChangeTest : public KnownRunTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, IsReadAgainExactlyWhenItMayDiffer) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "made while the program was not running" : "made while it ran");
    const ChangeCase& c = GetParam();
    fs::remove_all(FsPath(dir_));
    MakeDirs(JoinNative(dir_, "marker"));
    WriteFile(Path("a.xml"), c.first);
    Run();
    opens_.Take();
    const size_t uploads = Uploads().size();
    if (restart) knowledge_store_.Keep();
    c.change(dir_);
    if (restart) Restart();
    Run();
    std::map<std::string, int> expected;
    if (c.read[0] != '\0') expected[c.read] = 1;
    if (Uploads().size() > uploads) ++expected[c.read];  // the upload reads it once more
    EXPECT_EQ(opens_.Take(), expected);
    // Once read again, it is known again, by a later start too.
    Run();
    Restart();
    Run();
    EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{}));
  }
}

void Rewrite(const std::string& path, const char* content) {
  // Same size, and the old modification time put back: only the change time tells.
  const auto modified = fs::last_write_time(FsPath(path));
  WriteFile(path, content);
  fs::last_write_time(FsPath(path), modified);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeTest,
    ::testing::Values(
        ChangeCase{"Unchanged", kWellFormed, [](const std::string&) {}, ""},
        ChangeCase{"UnchangedMalformed", "<a><b></a>", [](const std::string&) {}, ""},
        // A rename moves the change time: the file is read once more, as anything renamed.
        ChangeCase{"Renamed", kWellFormed,
                   [](const std::string& d) {
                     MakeDirs(JoinNative(d, "sub"));
                     fs::rename(FsPath(JoinNative(d, "a.xml")), FsPath(JoinNative(d, "sub/b.xml")));
                   },
                   "b.xml"},
        ChangeCase{"RewrittenInPlaceSameSizeSameTime", kWellFormed,
                   [](const std::string& d) { Rewrite(JoinNative(d, "a.xml"), kOther); }, "a.xml"},
        ChangeCase{"ReplacedByRename", kWellFormed,
                   [](const std::string& d) {
                     WriteFile(JoinNative(d, "novo.tmp"), kWellFormed);
                     fs::rename(FsPath(JoinNative(d, "novo.tmp")), FsPath(JoinNative(d, "a.xml")));
                   },
                   "a.xml"},
        ChangeCase{"Grown", kWellFormed,
                   [](const std::string& d) {
                     Env::Default()->AppendToFile(JoinNative(d, "a.xml"), "\n");
                   },
                   "a.xml"},
        ChangeCase{"MalformedThenMended", "<a><b></a>",
                   [](const std::string& d) { Rewrite(JoinNative(d, "a.xml"), "<a><b/></a>"); },
                   "a.xml"},
        ChangeCase{"New", kWellFormed,
                   [](const std::string& d) { WriteFile(JoinNative(d, "b.xml"), kOther); },
                   "b.xml"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// A malformed file gone through from memory is not read, yet its run still says why it is
// malformed: the reason is kept beside the verdict, and goes when the file changes.
TEST_F(KnownRunTest, AMalformedFileKnownFromMemoryStillSaysWhy) {
  WriteFile(Path("bad.xml"), "<a><b></a>");
  Run();
  opens_.Take();
  for (bool restart : {false, true}) {
    if (restart) Restart();  // and by a later start of the program
    Run();
    EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{}));
    ASSERT_EQ(report_.documents.size(), 1u);
    EXPECT_EQ(report_.documents[0].reason,
              "linha 1, coluna 11: Opening and ending tag mismatch: b line 1 and a");
  }
  Rewrite(Path("bad.xml"), "<a>");
  Run();
  ASSERT_EQ(report_.documents.size(), 1u);
  EXPECT_EQ(report_.documents[0].reason,
            "linha 1, coluna 4: Premature end of data in tag a line 1");
  EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{{"bad.xml", 1}}));
}

// "Reenviar": the record goes as the run's own commit, so only that content is examined and sent
// again; every other file keeps what the knowledge learned of it and is neither read nor looked
// up, and the log says who asked.
TEST_F(KnownRunTest, AResendSendsThatFileAgainAndVoidsNothingElse) {
  WriteFile(Path("a.xml"), kWellFormed);
  WriteFile(Path("sub/b.xml"), kOther);
  Run();
  Run();  // from memory now
  ASSERT_EQ(Uploads().size(), 2u);
  opens_.Take();
  resend_ = {{kNFe, Path("sub/b.xml"), Sha1Hex(kOther), UploadEndpoints[0]}};
  Run();
  resend_.clear();
  ASSERT_EQ(Uploads().size(), 3u);
  EXPECT_EQ(Uploads().back().file_name, "b.xml");
  EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{{"b.xml", 2}}));
  EXPECT_EQ(report_.resent.size(), 1u);
  EXPECT_EQ(HistoryRows().size(), 2u);
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      Info("TThreadTransmissao.Execute",
                           "ARQUIVO: " + Path("sub/b.xml") + " REENVIO PEDIDO PELO USUÁRIO.")),
            lines.end());
  Run();
  EXPECT_EQ(Uploads().size(), 3u);
  EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{}));
}

// A file the history no longer has goes out again, whoever changed the history, while the
// program ran or while it was not running.
TEST_F(KnownRunTest, AHistoryDeletedOrRestoredSendsWhatItLacks) {
  WriteFile(Path("a.xml"), kWellFormed);
  Run();
  const std::string history = JoinPath(cwd_, kHistoryFileName);
  const std::string backup = root_ / "backup.db";
  fs::copy_file(FsPath(history), FsPath(backup));

  // Restored from a backup that lacks what came after it: that goes out again; a is only looked
  // up.
  std::map<std::string, int> after_backup;  // read to be checked, and to be sent
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restored while the program was not running" : "restored while it ran");
    const std::string name = restart ? "c.xml" : "b.xml";
    WriteFile(Path(name), restart ? "<c/>" : kOther);
    after_backup[name] = 2;
    Run();
    opens_.Take();
    const size_t uploads = Uploads().size();
    if (restart) knowledge_store_.Keep();
    WriteFile(history, ReadFile(backup));  // written over in place: the same file
    if (restart) Restart();
    Run();
    EXPECT_EQ(Uploads().size(), uploads + after_backup.size());
    EXPECT_EQ(opens_.Take(), after_backup);
  }

  // Deleted by hand: all are read and go out again, and are known again after.
  fs::remove(FsPath(history));
  Run();
  EXPECT_EQ(HistoryRows().size(), 3u);
  EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{{"a.xml", 2}, {"b.xml", 2}, {"c.xml", 2}}));
  const size_t uploads = Uploads().size();
  Run();
  EXPECT_EQ(Uploads().size(), uploads);
  EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{}));
}

// What changed is written as the run that changed it ends, but not more often than every few
// minutes while runs go on; the program's end writes the rest. Runs that change nothing write
// nothing.
TEST_F(KnownRunTest, WrittenWhenItChangedAtMostEveryFewMinutesAndAtTheEnd) {
  auto identity = [this] {
    FileStatus status;
    EXPECT_TRUE(Env::Default()->Stat(KeptAt(), &status));
    return status.id;
  };
  WriteFile(Path("a.xml"), kWellFormed);
  Run();
  const FileId first = identity();
  Run();
  EXPECT_EQ(identity(), first);  // nothing changed
  WriteFile(Path("b.xml"), kOther);
  Run();
  const std::string before_b = ReadFile(KeptAt());
  EXPECT_EQ(identity(), first);  // too soon
  now_ns_ += FileKnowledge::kKeepEveryNs;
  Run();
  EXPECT_NE(identity(), first);
  EXPECT_NE(ReadFile(KeptAt()), before_b);
  WriteFile(Path("c.xml"), "<c/>");
  Run();
  Restart();
  opens_.Take();
  Run();
  EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{}));
  EXPECT_EQ(Uploads().size(), 3u);
}

// A program killed while it wrote what it knows leaves the file it had written before, which the
// next start goes by, and a temporary file beside it, which goes.
TEST_F(KnownRunTest, AWriteCutShortLeavesTheFileBeforeAndWhatItLeftGoes) {
  WriteFile(Path("a.xml"), kWellFormed);
  Run();
  knowledge_store_.Keep();
  const std::string cut = KeptAt() + ".a1B2c3";
  WriteFile(cut, ReadFile(KeptAt()).substr(0, 40));
  Restart();
  opens_.Take();
  Run();
  EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{}));
  EXPECT_FALSE(fs::exists(FsPath(cut)));
  EXPECT_TRUE(fs::exists(FsPath(KeptAt())));
}

// Knowledge that cannot be trusted whole is not trusted at all: the first run after the start
// examines every file, as the first run ever does, with the same lines, and the file is replaced.
struct UntrustedCase {
  const char* name;
  std::function<void(const std::string& kept)> change;  // made to the file while stopped
  const char* owner = kOwner;
  bool keeps_identities = true;  // the files' file system, for the program
};

void PrintTo(const UntrustedCase& c, std::ostream* out) { *out << c.name; }

class UntrustedKnowledgeTest : public KnownRunTest,
                               public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedKnowledgeTest, IsIgnoredWholeAndReplaced) {
  const UntrustedCase& c = GetParam();
  opens_.keeps_identities = c.keeps_identities;
  WriteFile(Path("a.xml"), kWellFormed);
  WriteFile(Path("bad.xml"), "<a><b></a>");
  Run();
  opens_.Take();
  knowledge_store_.Keep();
  c.change(KeptAt());
  Restart(c.owner);
  auto run_lines = [this] {
    const size_t before = LogLines().size();
    Run();
    const std::vector<std::string> lines = LogLines();
    return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
  };
  const std::vector<std::string> after_start = run_lines();
  const std::map<std::string, int> all{{"a.xml", 1}, {"bad.xml", 1}};
  EXPECT_EQ(opens_.Take(), all);
  EXPECT_EQ(run_lines(), after_start);  // a run that went by what it knew
  EXPECT_EQ(Uploads().size(), 1u);
  Restart(c.owner);
  Run();
  EXPECT_EQ(opens_.Take(), c.keeps_identities ? decltype(all){} : all);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedKnowledgeTest,
    ::testing::Values(
        UntrustedCase{"Missing", [](const std::string& kept) { fs::remove(FsPath(kept)); }},
        UntrustedCase{"Empty", [](const std::string& kept) { WriteFile(kept, ""); }},
        UntrustedCase{"CutShort",
                      [](const std::string& kept) {
                        fs::resize_file(FsPath(kept), fs::file_size(FsPath(kept)) - 1);
                      }},
        UntrustedCase{"OneByteChanged",
                      [](const std::string& kept) {
                        std::string bytes = ReadFile(kept);
                        bytes[bytes.size() / 2] ^= 1;
                        WriteFile(kept, bytes);
                      }},
        UntrustedCase{"WrittenByAnotherVersion", [](const std::string&) {}, "velarix 0.0.1"},
        UntrustedCase{"FilesOnAFileSystemThatNumbersThemAnewAtEachMount", [](const std::string&) {},
                      kOwner, false}),
    [](const ::testing::TestParamInfo<UntrustedCase>& info) {
      return std::string(info.param.name);
    });

// Another program changes the history while a run goes on, once the run has reached its second
// folder: the run's own commits, if it made any, do not hide the change, and what the history
// lost goes out again in the next run.
struct HistoryChange {
  const char* name;
  bool recording;  // the run sends a file of its own before the change
  bool replace;    // a backup that lacks every row moved over the history, instead of a's row
                   // deleted in place
  std::vector<std::string> sent_again;
};

void PrintTo(const HistoryChange& c, std::ostream* out) { *out << c.name; }

class HistoryChangeTest : public KnownRunTest,
                          public ::testing::WithParamInterface<HistoryChange> {};

TEST_P(HistoryChangeTest, WhatTheHistoryLostGoesOutAgain) {
  const HistoryChange& c = GetParam();
  const std::string history = JoinPath(cwd_, kHistoryFileName);
  const std::string backup = root_ / "backup.db";
  const std::string nfce = root_ / "nfce";
  WriteFile(Path("a.xml"), kWellFormed);
  Run();
  MakeDirs(JoinNative(nfce, "marker"));
  markers_.push_back(JoinNative(nfce, "marker"));
  SetFolder(kNFCe, nfce);  // followed from the run below on, which needs no settling
  ASSERT_EQ(Uploads().size(), 1u);
  fs::copy_file(FsPath(history), FsPath(backup));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(backup.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM Arquivos", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  if (c.recording) WriteFile(Path("b.xml"), kOther);

  struct ChangeOnReachingTheSecondFolder : EnvWrapper {
    explicit ChangeOnReachingTheSecondFolder(Env* target) : EnvWrapper(target) {}
    bool DirectoryExists(const std::string& path) override {
      if (path == folder && !made) {
        made = true;
        if (replace) {
          std::error_code error;
          fs::rename(FsPath(backup), FsPath(history), error);
          refused = static_cast<bool>(error);  // Windows keeps a file in use from being replaced
        } else {
          sqlite3* db = nullptr;
          EXPECT_EQ(sqlite3_open(history.c_str(), &db), SQLITE_OK);
          const std::string row = "DELETE FROM Arquivos WHERE hash = '" + a_hash + "'";
          EXPECT_EQ(sqlite3_exec(db, row.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
          EXPECT_EQ(sqlite3_changes(db), 1);
          sqlite3_close(db);
        }
      }
      return EnvWrapper::DirectoryExists(path);
    }
    std::string folder, history, backup, a_hash;
    bool replace = false, made = false, refused = false;
  } changing(&clock_);
  changing.folder = nfce;
  changing.history = history;
  changing.backup = backup;
  changing.a_hash = CalculaHash(Path("a.xml"));
  changing.replace = c.replace;
  Settle();
  {
    ScopedEnv scoped(&changing);
    RunOnce();
    now_ns_ += 10 * kSecond;
  }
  ASSERT_TRUE(changing.made);
  if (changing.refused) GTEST_SKIP() << "the system keeps the history in use from being replaced";
  ASSERT_EQ(Uploads().size(), c.recording ? 2u : 1u);
  const size_t before = Uploads().size();
  Run();
  std::vector<std::string> sent;
  for (size_t i = before; i < Uploads().size(); ++i) sent.push_back(Uploads()[i].file_name);
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, c.sent_again);
  Run();
  EXPECT_EQ(Uploads().size(), before + c.sent_again.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryChangeTest,
    ::testing::Values(HistoryChange{"RowDeletedDuringARunThatOnlyReads", false, false, {"a.xml"}},
                      HistoryChange{"RowDeletedDuringARunThatRecords", true, false, {"a.xml"}},
                      HistoryChange{
                          "BackupMovedOverDuringARunThatRecords", true, true, {"a.xml", "b.xml"}}),
    [](const ::testing::TestParamInfo<HistoryChange>& info) {
      return std::string(info.param.name);
    });

// A file another program still has open for writing when it is checked keeps no verdict: that
// program may go on writing it in ways the file's times need not show (through a memory
// mapping). It is checked again in every run until the program lets go, and known from then on.
TEST_F(KnownRunTest, AFileStillOpenForWritingIsCheckedAgainUntilLetGo) {
  WriteFile(Path("a.xml"), "<a><b></a>");
  {
    std::ofstream writer(FsPath(Path("a.xml")), std::ios::app);
    ASSERT_TRUE(writer.is_open());
    Run();
    Run();
    EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{{"a.xml", 2}}));
  }
  Run();
  Run();
  EXPECT_EQ(opens_.Take(), (std::map<std::string, int>{{"a.xml", 1}}));
  EXPECT_EQ(report_.invalid, 1u);
}

// The one difference knowledge makes: a file known and unchanged is not opened, so another
// program holding it no longer ends the folder's walk; a new file that cannot be opened still
// does, with the same line as ever.
TEST_F(KnownRunTest, OnlyAFileThatMustBeReadCanBeRefused) {
  WriteFile(Path("a.xml"), kWellFormed);
  Run();
  struct Refusing : EnvWrapper {
    explicit Refusing(Env* target) : EnvWrapper(target) {}
    std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                              std::string* reason) override {
      if (path.ends_with(".xml")) {
        *reason = "Sharing violation";
        return nullptr;
      }
      return EnvWrapper::OpenForRead(path, mode, reason);
    }
  } refusing(&clock_);
  ScopedEnv scoped(&refusing);
  auto run_lines = [&] {
    const size_t before = LogLines().size();
    now_ns_ += 10 * kSecond;
    Settle();
    RunOnce();
    std::vector<std::string> lines = LogLines();
    return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
  };
  EXPECT_EQ(run_lines(), Expected({{kNFe, Folder(dir_)}}));
  WriteFile(Path("b.xml"), kOther);
  EXPECT_EQ(
      run_lines(),
      Expected({{kNFe, Folder(dir_, {Erro(kFolder, "ERRO: Cannot open file \"" + Path("b.xml") +
                                                       "\". Sharing violation")})}}));
}

TEST_F(KnownRunTest, TreesThatLeaveTheSettingsAreForgotten) {
  WriteFile(Path("a.xml"), kWellFormed);
  WriteFile(Path("b.xml"), kOther);
  Run();
  EXPECT_EQ(knowledge_store_.Files(), 2u);
  SetFolder(kNFe, "");
  Run();
  EXPECT_EQ(knowledge_store_.Files(), 0u);
  EXPECT_EQ(knowledge_store_.MemoryBytes(), 0u);
}

// The log, the requests and the history of a sequence of runs are those of the same sequence
// without knowledge.
TEST(KnownRunSequence, EqualsTheSameRunsWithoutKnowledge) {
  struct Outcome {
    std::vector<std::string> lines;
    std::vector<Sent> uploads;
    std::set<std::pair<std::string, std::string>> history;
    int opens = 0;
  };
  auto play = [](bool keep) {
    RunScene scene;
    OpenCounter opens;
    const auto clock = [] { return WallClockNs() + 1000 * kSecond; };
    const std::string kept = JoinPath(scene.cwd_, FileKnowledge::kKnowledgeFile);
    FileKnowledge knowledge;
    knowledge.KeepOnDisk(kept, "velarix");
    if (keep) scene.knowledge_ = &knowledge;
    Outcome outcome;
    const std::string dir = scene.root_ / "nfe";
    auto at = [&](const std::string& name) { return JoinNative(dir, name); };
    auto run = [&] {
      opens.Settle({at("marker"), scene.root_ / "nfce/marker"});
      ClockEnv clocked(&opens, clock);
      ScopedEnv scoped(&clocked);
      scene.RunOnce();
      for (const auto& [name, n] : opens.Take()) outcome.opens += n;
    };
    WriteFile(at("a.xml"), kWellFormed);
    WriteFile(at("bad.xml"), "<a><b></a>");
    WriteFile(at("sub/c.xml"), "<c/>");
    WriteFile(at("copia.xml"), kWellFormed);  // the same content as a
    WriteFile(scene.root_ / "nfce/x.xml", kWellFormed);
    MakeDirs(at("marker"));
    MakeDirs(scene.root_ / "nfce/marker");
    scene.SetFolder(kNFe, dir);
    scene.SetFolder(kNFCe, scene.root_ / "nfce");
    run();
    run();
    WriteFile(at("e.xml"), "<e/>");
    Rewrite(at("a.xml"), kOther);
    fs::rename(FsPath(at("sub/c.xml")), FsPath(at("sub/c2.xml")));
    run();
    WriteFile(at("sub/novo/g.xml"), "<g/>");
    WriteFile(at("sub/ruim.xml"), "<r>");
    run();
    // The program ends and starts again.
    knowledge.Keep();
    knowledge = FileKnowledge();
    knowledge.KeepOnDisk(kept, "velarix");
    WriteFile(at("novo.tmp"), "<d/>");
    fs::rename(FsPath(at("novo.tmp")), FsPath(at("copia.xml")));
    fs::remove(FsPath(at("e.xml")));
    Rewrite(at("bad.xml"), "<a><b/></a>");
    run();
    fs::remove(FsPath(JoinPath(scene.cwd_, kHistoryFileName)));
    fs::remove_all(FsPath(at("sub/novo")));
    run();
    WriteFile(at("f.xml"), "<f>");
    run();
    run();
    for (std::string line : scene.LogLines()) {
      for (size_t pos = line.find(scene.root_.path()); pos != std::string::npos;
           pos = line.find(scene.root_.path())) {
        line.replace(pos, scene.root_.path().size(), "<root>");
      }
      outcome.lines.push_back(line);
    }
    outcome.uploads = scene.Uploads();
    outcome.history = scene.HistoryRows();
    return outcome;
  };
  const Outcome full = play(false);
  const Outcome known = play(true);
  EXPECT_EQ(known.lines, full.lines);
  EXPECT_EQ(known.uploads, full.uploads);
  EXPECT_EQ(known.history, full.history);
  // The first run and the one after the history's deletion read everything either way.
  EXPECT_LT(known.opens, full.opens * 2 / 3);
}

}  // namespace
}  // namespace velarix
