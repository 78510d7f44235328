/*
 * Tests TLog and TDiretory on the real file system through LogEnv, an Env wrapper that fixes the
 * clock and the separators, can replay directory listings in name order or make them fail, and
 * records each deletion. The LogTest fixture gives each test a temporary application folder with a
 * TDiretory over it, and installs LogEnv for that test's duration. TearDown resets the
 * process-wide TLog so that GetInstance tests leave nothing behind. The cases cover file naming,
 * line format and escaping, the daily file, pruning to thirty files in listing order, write
 * failures that are swallowed, and creation failures that throw.
 */
#include "log/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "log/Diretory.h"
#include "platform/CodePage.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
namespace fs = std::filesystem;

// A fixed clock and chosen separators over the real file system. The listing can be given a
// fixed order (by name, either way) and made to fail; deletions are recorded.
class LogEnv : public EnvWrapper {
 public:
  // kFileSystem passes the real listing through untouched. The other two read it whole, sort it by
  // name and replay it, so that which files pruning deletes is predictable.
  enum class Order { kFileSystem, kByName, kByNameReversed };

  LogEnv() : EnvWrapper(Env::Default()) {}

  LocalTime Now() override { return now; }
  char DateSeparator() override { return date_separator; }
  char TimeSeparator() override { return time_separator; }

  std::unique_ptr<DirectoryListing> OpenDirectory(const std::string& path,
                                                  std::string* reason) override {
    listed.push_back(path);
    // fail_listing makes both of PruneLogFiles' listings fail, and it must then leave the folder
    // as it is.
    if (fail_listing) {
      *reason = "Input/output error";
      return nullptr;
    }
    std::unique_ptr<DirectoryListing> real = target()->OpenDirectory(path, reason);
    // A real listing that fails comes back with its null and its reason whatever order was asked
    // for, so sorting only ever sees a listing that opened.
    if (real == nullptr || order == Order::kFileSystem) return real;
    std::vector<DirEntry> entries;
    DirEntry entry;
    while (real->Next(&entry)) entries.push_back(entry);
    // Plain byte order: '.' sorts before the digits, and upper case before lower. By name the
    // order is ".old.txt", "01.txt" … "30.txt", "NOTES.TXT", "notes.log", and reversed it is the
    // opposite.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    if (order == Order::kByNameReversed) std::reverse(entries.begin(), entries.end());
    return std::make_unique<FixedListing>(std::move(entries));
  }

  int DeleteFile(const std::string& path) override {
    // Recorded before the real delete, so an attempt that fails (a folder named like a log file)
    // still counts.
    deleted.push_back(path);
    return target()->DeleteFile(path);
  }

  int AppendToFile(const std::string& path, std::string_view data) override {
    // A nonzero append_error stands in for the write's result without touching the disk.
    return append_error != 0 ? append_error : target()->AppendToFile(path, data);
  }

  // 9 December 2024, 14:05:07, which gives the file name "09122024140507.txt" that most tests
  // expect.
  LocalTime now{2024, 12, 9, 14, 5, 7};
  char date_separator = '/';
  char time_separator = ':';
  Order order = Order::kFileSystem;
  bool fail_listing = false;
  int append_error = 0;
  std::vector<std::string> listed;
  std::vector<std::string> deleted;

 private:
  class FixedListing : public DirectoryListing {
   public:
    explicit FixedListing(std::vector<DirEntry> entries) : entries_(std::move(entries)) {}
    bool Next(DirEntry* entry) override {
      // next_ counts the entries already handed out; false once all are given.
      if (next_ == entries_.size()) return false;
      *entry = entries_[next_++];
      return true;
    }

   private:
    std::vector<DirEntry> entries_;
    size_t next_ = 0;
  };
};

class LogTest : public ::testing::Test {
 protected:
  // The singleton may have been made over folders_, which dies with the fixture.
  // ResetForTesting(nullptr) deletes it and sends the next GetInstance back to
  // TDiretory::GetInstance().
  void TearDown() override { TLog::ResetForTesting(nullptr); }

  // Names 01.txt, 02.txt, ... in the log folder.
  void MakeLogFiles(int count) {
    testing::MakeDirs(dir_ / "LOG");
    for (int i = 1; i <= count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%02d.txt", i);
      WriteFile(dir_ / "LOG/" + name, "old\r\n");
    }
  }

  std::set<std::string> LogFolderNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "LOG")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  TempDir dir_;
  // Ends in the platform separator, as TDiretory expects. log_dir_ below is the same plain
  // concatenation TDiretory makes, so expected paths compare as exact strings.
  std::string application_dir_ = dir_.path() + PathSeparator();
  TDiretory folders_{application_dir_};
  LogEnv env_;
  // Declared after env_, so env_ exists before it is installed and is still alive when it is
  // removed; Now() and the separators come from env_ for the whole test.
  ScopedEnv scoped_{&env_};
  std::string log_dir_ = application_dir_ + "/LOG/";
};

TEST_F(LogTest, LogFolderIsFormedByPlainConcatenationAndCreatedOnDemand) {
  EXPECT_EQ(folders_.ApplicationDir(), application_dir_);
  // LOG must be absent before the first GetLogDir, which creates it. The second call takes the
  // folder-already-there branch.
  EXPECT_FALSE(fs::exists(dir_ / "LOG"));
  EXPECT_EQ(folders_.GetLogDir(), log_dir_);
  EXPECT_TRUE(fs::is_directory(dir_ / "LOG"));
  EXPECT_EQ(folders_.GetLogDir(), log_dir_);  // already there: fine
}

TEST(DiretoryTest, ProcessWideObjectSitsInTheExecutablesFolder) {
  std::string executable = Env::Default()->ExecutablePath();
  ASSERT_TRUE(fs::is_regular_file(testing::FsPath(executable))) << executable;
  // The expected folder is the executable path up to and including its last separator; the same
  // object comes back on every call.
  EXPECT_EQ(TDiretory::GetInstance().ApplicationDir(),
            executable.substr(0, executable.rfind(PathSeparator()) + 1));
  EXPECT_EQ(&TDiretory::GetInstance(), &TDiretory::GetInstance());
}

TEST_F(LogTest, FileNameIsTheCreationTimeAndTheFileComesWithTheFirstLine) {
  const std::pair<LocalTime, const char*> cases[] = {
      {{2024, 12, 9, 14, 5, 7}, "09122024140507.txt"},
      {{2025, 1, 31, 0, 0, 0}, "31012025000000.txt"},
      {{999, 7, 1, 23, 59, 59}, "01070999235959.txt"},
  };
  // %04d pads the year 999 to "0999", giving "01070999235959.txt". Construction fixes the name but
  // creates no file; the first line does.
  for (const auto& [time, name] : cases) {
    env_.now = time;
    TLog log(&folders_);
    EXPECT_EQ(log.FileName(), name);
    EXPECT_FALSE(fs::exists(log_dir_ + name));
    // Same day, so Write does not call StartFile and the name stays.
    env_.now.hour = 23;  // a later line of the same day does not move the file
    log.Info("T.Op", "x");
    EXPECT_TRUE(fs::exists(log_dir_ + name));
    EXPECT_EQ(log.FileName(), name);
  }
}

TEST_F(LogTest, LinesCarryTimestampLevelOriginAndMessageEndedByCrLf) {
  TLog log(&folders_);
  log.Info("TForm1.FormCreate", "INICIANDO APLICAÇÃO");
  // Write reads the time and the separators afresh for each line. Even an empty origin and message
  // still give a full line.
  env_.now = {2024, 12, 9, 3, 4, 5};
  env_.date_separator = '-';
  env_.time_separator = '.';
  log.Erro("TThreadTransmissao.ProcessaPasta", "ERRO: Cannot open file \"/x/a.xml\". Busy");
  log.Info("", "");

  // In the platform's code page: Windows-1252 on Windows, UTF-8 on Linux.
  EXPECT_EQ(ReadFile(log_dir_ + "09122024140507.txt"),
            ToCodePage("09/12/2024 14:05:07-INFO-Class: TForm1.FormCreate-mensagem: INICIANDO "
                       "APLICAÇÃO\r\n"
                       "09-12-2024 03.04.05-ERRO-Class: TThreadTransmissao.ProcessaPasta-mensagem: "
                       "ERRO: Cannot open file \"/x/a.xml\". Busy\r\n"
                       "09-12-2024 03.04.05-INFO-Class: -mensagem: \r\n"));
}

// A file name may hold any byte but "/" and NUL: written as it is, one holding a line break
// would forge a line of its own.
TEST_F(LogTest, ControlCharactersAreWrittenEscapedSoAnEventIsOneLine) {
  TLog log(&folders_);
  log.Info("T.Op",
           "ARQUIVO: /n/a.xml\r\n09/12/2024 14:05:07-INFO-Class: T.Op-mensagem: x.xml ENVIADO.");
  // NUL is appended separately because a literal would end there. Tab, bell, DEL and NUL become
  // \xHH, while the backslash-n already in the text is printable and passes through unchanged.
  log.Info("T.Op", std::string("tab\tbell\adel\x7f nul") + '\0' + " ção\\n");
  EXPECT_EQ(ReadFile(log_dir_ + log.FileName()),
            ToCodePage("09/12/2024 14:05:07-INFO-Class: T.Op-mensagem: ARQUIVO: /n/a.xml\\r\\n"
                       "09/12/2024 14:05:07-INFO-Class: T.Op-mensagem: x.xml ENVIADO.\r\n"
                       "09/12/2024 14:05:07-INFO-Class: T.Op-mensagem: tab\\x09bell\\x07del\\x7F "
                       "nul\\x00 ção\\n\r\n"));
}

// An agent that runs for months starts a file a day, pruned as at a start.
TEST_F(LogTest, TheFirstLineOfANewDayStartsANewFile) {
  // 29 old files: at construction the count is 29, below 30, so nothing goes; the first line then
  // makes the 30th file.
  MakeLogFiles(29);
  env_.order = LogEnv::Order::kByName;
  TLog log(&folders_);
  log.Info("T.Op", "day one");
  env_.now = {2024, 12, 9, 23, 59, 59};
  log.Info("T.Op", "still day one");
  EXPECT_EQ(LogFolderNames().size(), 30u);
  // The date changes, so StartFile names "10122024000001.txt" and prunes. The count is 30 (29 old
  // files plus day one's), so 30 − 29 = 1 file goes: the first by name, "01.txt".
  env_.now = {2024, 12, 10, 0, 0, 1};
  log.Info("T.Op", "day two");
  env_.now = {2024, 12, 10, 8, 0, 0};
  log.Info("T.Op", "later on day two");

  EXPECT_EQ(log.FileName(), "10122024000001.txt");
  EXPECT_EQ(ReadFile(log_dir_ + "09122024140507.txt"),
            "09/12/2024 14:05:07-INFO-Class: T.Op-mensagem: day one\r\n"
            "09/12/2024 23:59:59-INFO-Class: T.Op-mensagem: still day one\r\n");
  EXPECT_EQ(ReadFile(log_dir_ + "10122024000001.txt"),
            "10/12/2024 00:00:01-INFO-Class: T.Op-mensagem: day two\r\n"
            "10/12/2024 08:00:00-INFO-Class: T.Op-mensagem: later on day two\r\n");
  // Thirty files again: one old file went, the first the listing gave.
  EXPECT_EQ(LogFolderNames().size(), 30u);
  EXPECT_EQ(env_.deleted, std::vector<std::string>{log_dir_ + "/01.txt"});
}

TEST_F(LogTest, TwoStartsInTheSameSecondShareOneFile) {
  // Both writers are created in the same second, so they compute the same name and append to one
  // file in turn.
  TLog first(&folders_);
  first.Info("A", "one");
  TLog second(&folders_);
  second.Info("B", "two");
  EXPECT_EQ(ReadFile(log_dir_ + first.FileName()),
            "09/12/2024 14:05:07-INFO-Class: A-mensagem: one\r\n"
            "09/12/2024 14:05:07-INFO-Class: B-mensagem: two\r\n");
}

TEST_F(LogTest, CreationPrunesSurplusTextFilesInListingOrder) {
  using Order = LogEnv::Order;
  struct Case {
    const char* what;
    int counted;
    bool dot_file;
    Order order;
    std::vector<std::string> expected_deleted;
  };
  // 45 counted: 45 − 29 = 16 go. A dot file is never counted but can still be deleted. By name it
  // is listed first and goes in place of "01.txt"; reversed it comes last and "30.txt" goes.
  // "NOTES.TXT" and "notes.log" never match the case-sensitive "*.txt".
  const Case cases[] = {
      {"29 files stay", 29, false, Order::kByName, {}},
      {"30: the first listed goes", 30, false, Order::kByName, {"01.txt"}},
      {"30: the first listed goes, whatever its name",
       30,
       false,
       Order::kByNameReversed,
       {"30.txt"}},
      {"45: sixteen go",
       45,
       false,
       Order::kByName,
       {"01.txt", "02.txt", "03.txt", "04.txt", "05.txt", "06.txt", "07.txt", "08.txt", "09.txt",
        "10.txt", "11.txt", "12.txt", "13.txt", "14.txt", "15.txt", "16.txt"}},
      {"a dot file is not counted", 29, true, Order::kByName, {}},
      {"a dot file listed first is deleted in place of a counted one",
       30,
       true,
       Order::kByName,
       {".old.txt"}},
      {"a dot file listed last stays", 30, true, Order::kByNameReversed, {"30.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "LOG");
    MakeLogFiles(c.counted);
    if (c.dot_file) WriteFile(dir_ / "LOG/.old.txt", "");
    WriteFile(dir_ / "LOG/notes.log", "mine");
    WriteFile(dir_ / "LOG/NOTES.TXT", "mine too");
    std::set<std::string> before = LogFolderNames();
    env_.order = c.order;
    env_.deleted.clear();

    // Construction alone prunes; the writer's own file does not exist yet, so it is not counted.
    TLog log(&folders_);

    std::vector<std::string> expected_paths;
    std::set<std::string> expected_names = before;
    for (const std::string& name : c.expected_deleted) {
      // Deleted paths are folder + "/" + name, and the folder already ends in "/".
      expected_paths.push_back(log_dir_ + "/" + name);  // the doubled "/" is kept
      expected_names.erase(name);
    }
    EXPECT_EQ(env_.deleted, expected_paths);
    EXPECT_EQ(LogFolderNames(), expected_names);
  }
}

TEST_F(LogTest, AfterPruningTheNewFileMakesThirty) {
  // 40 files: construction deletes 40 − 29 = 11, leaving 29, and the first line makes the 30th.
  MakeLogFiles(40);
  TLog log(&folders_);
  log.Info("T.Op", "first line");
  std::set<std::string> names = LogFolderNames();
  EXPECT_EQ(names.size(), 30u);
  EXPECT_EQ(names.count(log.FileName()), 1u);
}

TEST_F(LogTest, PruningShrugsOffFailures) {
  MakeLogFiles(31);
  // A folder ending in ".txt" matches and is counted, giving 32 entries in all.
  testing::MakeDirs(dir_ / "LOG/00.txt");  // listed first, counted, cannot be deleted
  env_.order = LogEnv::Order::kByName;
  env_.fail_listing = true;
  PruneLogFiles(log_dir_);
  EXPECT_EQ(LogFolderNames().size(), 32u);

  env_.fail_listing = false;
  // Count 32, so three attempts. "00.txt" comes first by name and its delete fails, but that still
  // uses up one of the three, so only "01.txt" and "02.txt" go, leaving 30.
  PruneLogFiles(log_dir_);
  // Three to delete: the folder refuses, the next two go.
  EXPECT_EQ(env_.deleted.size(), 3u);
  EXPECT_TRUE(fs::is_directory(dir_ / "LOG/00.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "LOG/01.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "LOG/02.txt"));
  EXPECT_EQ(LogFolderNames().size(), 30u);
}

TEST_F(LogTest, AVanishedLogFolderIsMadeAgainByTheNextLine) {
  TLog log(&folders_);
  log.Info("T.Op", "before");
  // Write asks GetLogDir on every line, so the folder is made again. The line written before the
  // removal is gone with it.
  fs::remove_all(dir_ / "LOG");
  log.Info("T.Op", "after");
  EXPECT_EQ(ReadFile(log_dir_ + log.FileName()),
            "09/12/2024 14:05:07-INFO-Class: T.Op-mensagem: after\r\n");
}

TEST_F(LogTest, ALineThatCannotBeWrittenIsDroppedQuietly) {
  TLog log(&folders_);
  // The file's place taken by a folder.
  testing::MakeDirs(log_dir_ + log.FileName());
  // The append fails and the failure is swallowed, leaving the folder untouched.
  EXPECT_NO_THROW(log.Info("T.Op", "lost"));
  EXPECT_TRUE(fs::is_empty(log_dir_ + log.FileName()));
  fs::remove(log_dir_ + log.FileName());

  // The folder's place taken by a file.
  fs::remove_all(dir_ / "LOG");
  WriteFile(dir_ / "LOG", "");
  // GetLogDir throws IoError inside Write's try, so nothing is written.
  EXPECT_NO_THROW(log.Erro("T.Op", "lost"));
  EXPECT_EQ(ReadFile(dir_ / "LOG"), "");
  fs::remove(dir_ / "LOG");

  // The write itself failing.
  env_.append_error = EIO;
  EXPECT_NO_THROW(log.Info("T.Op", "lost"));
  env_.append_error = 0;
  // A failed line leaves the writer usable for the next one.
  log.Info("T.Op", "kept");
  EXPECT_EQ(ReadFile(log_dir_ + log.FileName()),
            "09/12/2024 14:05:07-INFO-Class: T.Op-mensagem: kept\r\n");
}

TEST_F(LogTest, GetInstanceFailsWhileLogIsAFileAndWorksOnceItIsGone) {
  WriteFile(dir_ / "LOG", "in the way");
  // Points GetInstance at the fixture's folders_ instead of the executable's folder.
  TLog::ResetForTesting(&folders_);
  // A failed construction stores nothing, so each call builds and fails again.
  EXPECT_THROW(TLog::GetInstance(), IoError);
  EXPECT_THROW(TLog::GetInstance(), IoError);  // tried again, failing again

  fs::remove(dir_ / "LOG");
  TLog& log = TLog::GetInstance();
  // Once LOG is out of the way, creation succeeds and every later call returns that same object.
  EXPECT_EQ(&TLog::GetInstance(), &log);
  EXPECT_TRUE(fs::is_directory(dir_ / "LOG"));
  log.Info("TForm1.FormCreate", "INICIANDO APLICAÇÃO");
  EXPECT_EQ(ReadFile(log_dir_ + "09122024140507.txt"),
            ToCodePage("09/12/2024 14:05:07-INFO-Class: TForm1.FormCreate-mensagem: INICIANDO "
                       "APLICAÇÃO\r\n"));
}

}  // namespace
}  // namespace velarix
