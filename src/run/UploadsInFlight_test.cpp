// Runs over kept connections and with several uploads in flight: what the portal, the log and
// the history see stays what one upload at a time gives.
#include "run/UploadsInFlight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/Sha1.h"
#include "testing/FaultInjectionEnv.h"
#include "testing/RunScene.h"
#include "testing/SqliteFaults.h"

namespace velarix {
namespace {

using namespace velarix::testing;
using Connections = LoopbackPortal::Connections;

// Asks the worker to stop when the walk opens its nth document for the check.
struct StopAtFile : EnvWrapper {
  StopAtFile(Thread* worker, int nth) : EnvWrapper(Env::Default()), worker(worker), nth(nth) {}
  std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                            std::string* reason) override {
    if (mode == OpenMode::kCheck && path.ends_with(".xml") && ++files == nth) {
      worker->RequestStop();
    }
    return EnvWrapper::OpenForRead(path, mode, reason);
  }
  Thread* worker;
  int nth;
  int files = 0;
};

class InFlightTest : public ::testing::Test, protected RunScene {
 protected:
  // A folder of `count` documents with contents of their own, in the listing's order.
  std::vector<std::string> Documents(const std::string& dir, int count) {
    for (int i = 0; i < count; ++i) {
      WriteFile(dir + "/n" + std::to_string(i) + ".xml", "<n" + std::to_string(i) + "/>");
    }
    return ListingOrder(dir);
  }

  // How many times the portal received each file name.
  std::map<std::string, int> Received() {
    std::map<std::string, int> received;
    for (const Sent& s : Uploads()) ++received[s.file_name];
    return received;
  }

  // Runs Execute on this thread, as the program's worker would, with a stop asked for by the
  // Env when it wants.
  struct Worker : TThreadTransmissao {
    using TThreadTransmissao::Execute;
    using TThreadTransmissao::TThreadTransmissao;
  };
};

// One connection carries the whole run, and is closed when the run ends; a run that meets a
// connection reset in the middle of an answer records nothing for that file, and the next run
// sends it once.
TEST_F(InFlightTest, ARunKeepsItsConnectionAndAResetFileIsSentOnceMoreNextRun) {
  std::string dir = root_ / "nfe";
  std::vector<std::string> order = Documents(dir, 3);
  SetFolder(kNFe, dir);
  portal_.SetConnections(Connections::kKeepAlive);
  RunOnce();
  EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(dir, {Delivered(JoinNative(dir, order[0])),
                                                      Delivered(JoinNative(dir, order[1])),
                                                      Delivered(JoinNative(dir, order[2]))})}}));
  EXPECT_EQ(portal_.ConnectionCount(), 1);
  EXPECT_TRUE(portal_.WaitForOpenConnections(0));

  // The second upload of the next run goes on the connection the first one kept, and is cut.
  WriteFile(dir + "/x.xml", "<x/>");
  WriteFile(dir + "/y.xml", "<y/>");
  portal_.SetConnections(Connections::kResetMidAnswer);
  RunOnce();
  EXPECT_EQ(HistoryRows().size(), 4u);
  portal_.SetConnections(Connections::kKeepAlive);
  RunOnce();
  EXPECT_EQ(HistoryRows().size(), 5u);
  std::map<std::string, int> received = Received();
  EXPECT_EQ(received["x.xml"] + received["y.xml"], 3) << "the cut one twice, the other once";
  RunOnce();
  EXPECT_EQ(Uploads().size(), 6u);
}

// The portal closes each kept connection just as the next upload takes it (the close is still
// on its way, so the race is lost every time): each document goes once more on a new
// connection, and the run delivers all of them, reporting nothing as interrupted.
TEST_F(InFlightTest, AKeptConnectionClosedAsItIsTakenCostsNoDocument) {
  std::string dir = root_ / "nfe";
  std::vector<std::string> order = Documents(dir, 3);
  SetFolder(kNFe, dir);
  portal_.SetConnections(Connections::kCloseWhileIdle);
  FaultInjectionEnv env;
  env.HideSocketInput(true);
  {
    ScopedEnv scoped(&env);
    RunOnce();
  }
  EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(dir, {Delivered(JoinNative(dir, order[0])),
                                                      Delivered(JoinNative(dir, order[1])),
                                                      Delivered(JoinNative(dir, order[2]))})}}));
  EXPECT_EQ(report_.not_accepted, 0u);
  EXPECT_EQ(HistoryRows().size(), 3u);
  std::map<std::string, int> received = Received();
  EXPECT_EQ(received.size(), 3u);
  for (const auto& [name, times] : received) EXPECT_EQ(times, 1) << name;
}

// ReutilizarConexoes=0: the portal offers to keep each connection, and the run closes every one
// after its answer.
TEST_F(InFlightTest, ReutilizarConexoesZeroClosesEveryConnectionAfterItsAnswer) {
  std::string dir = root_ / "nfe";
  Documents(dir, 3);
  SetFolder(kNFe, dir);
  ASSERT_EQ(IniFile(SettingsFilePath()).WriteString("WEBSERVICE", "ReutilizarConexoes", "0"), 0);
  portal_.SetConnections(Connections::kKeepAlive);
  RunOnce();
  EXPECT_EQ(HistoryRows().size(), 3u);
  EXPECT_EQ(Uploads().size(), 3u);
  EXPECT_EQ(portal_.ConnectionCount(), 3);
}

TEST_F(InFlightTest, AStopEndsTheRunAfterItsFileWithEveryConnectionClosed) {
  std::string dir = root_ / "nfe";
  Documents(dir, 3);
  SetFolder(kNFe, dir);
  portal_.SetConnections(Connections::kKeepAlive);
  Worker worker(nullptr);
  worker.BaseUrl = portal_.BaseUrl();
  StopAtFile env(&worker, 2);
  ScopedEnv scoped(&env);
  worker.Execute();
  EXPECT_EQ(Uploads().size(), 2u);
  EXPECT_EQ(HistoryRows().size(), 2u);
  EXPECT_TRUE(portal_.WaitForOpenConnections(0)) << "the run's connection outlived it";
}

// The oldest upload's answer is slow: the next ones go meanwhile, up to Conexoes at once, but
// their records and lines wait for it, and the log reads as if the files had gone one by one, an
// invalid file's line in its place.
TEST_F(InFlightTest, ASlowAnswerHoldsBackLaterRecordsButNotLaterUploads) {
  std::string dir = root_ / "nfe";
  for (int i = 0; i < 8; ++i) {
    WriteFile(dir + "/n" + std::to_string(i) + ".xml",
              i == 3 ? "<quebrado>" : "<n" + std::to_string(i) + "/>");
  }
  std::vector<std::string> order = ListingOrder(dir);
  std::vector<std::string> inside;
  std::string first_sent;
  for (const std::string& name : order) {
    if (name == "n3.xml") {
      inside.push_back(Invalid(JoinNative(dir, name)));
      inside.push_back(
          InvalidBecause(JoinNative(dir, name),
                         "linha 1, coluna 11: Premature end of data in tag quebrado line 1"));
    } else {
      inside.push_back(Delivered(JoinNative(dir, name)));
      if (first_sent.empty()) first_sent = name;
    }
  }
  SetFolder(kNFe, dir);
  SetUploadsInFlight(4);
  portal_.SetConnections(Connections::kKeepAlive);
  portal_.HoldAnswersTo(first_sent);
  std::thread watcher([&] {
    // Four uploads in flight, the first one held: none of them is recorded or logged yet.
    EXPECT_TRUE(portal_.WaitForUploads(4));
    EXPECT_FALSE(portal_.WaitForUploads(5, 300)) << "more than Conexoes in flight";
    EXPECT_TRUE(HistoryRows().empty());
    std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.ends_with(" ENVIADO."); }),
              0);
    portal_.ReleaseHeldAnswers();
  });
  RunOnce();
  watcher.join();
  EXPECT_EQ(LogLines(), Expected({{kNFe, Folder(dir, inside)}}));
  EXPECT_EQ(Uploads().size(), 7u);
  EXPECT_EQ(HistoryRows().size(), 7u);
  EXPECT_GT(portal_.ConnectionCount(), 1);
}

// A copy of a file whose upload is in flight waits for its outcome, and so does the walk behind
// it: the copy is then recorded already, so it is neither sent twice nor made to fail on the
// history's key.
TEST_F(InFlightTest, ACopyOfAFileInFlightWaitsForItsOutcome) {
  std::string dir = root_ / "nfe";
  WriteFile(dir + "/a.xml", "<mesmo/>");
  WriteFile(dir + "/b.xml", "<mesmo/>");
  WriteFile(dir + "/c.xml", "<outro/>");
  std::vector<std::string> order = ListingOrder(dir);
  std::vector<std::string> copies;
  size_t second_copy = 0;  // where the second copy lies in the listing
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == "c.xml") continue;
    copies.push_back(order[i]);
    second_copy = i;
  }
  SetFolder(kNFe, dir);
  SetUploadsInFlight(4);
  portal_.HoldAnswersTo(copies[0]);
  std::thread watcher([&] {
    // Everything before the second copy went; it waits, and so does whatever lies behind it.
    EXPECT_TRUE(portal_.WaitForUploads(second_copy));
    EXPECT_FALSE(portal_.WaitForUploads(second_copy + 1, 300));
    portal_.ReleaseHeldAnswers();
  });
  RunOnce();
  watcher.join();
  EXPECT_EQ(Received(), (std::map<std::string, int>{{copies[0], 1}, {"c.xml", 1}}));
  EXPECT_EQ(HistoryRows().size(), 2u);
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("ERRO: ") != l.npos; }),
            0);
}

// An error of the walk with uploads in flight: no new upload goes, those in flight come back
// and are recorded and logged, then the error's line; the next run sends the rest, each once.
TEST_F(InFlightTest, AnErrorLetsTheUploadsInFlightFinishBeforeItsLine) {
  std::string dir = root_ / "nfe";
  std::vector<std::string> order = Documents(dir, 6);
  SetFolder(kNFe, dir);
  SetUploadsInFlight(4);
  portal_.SetConnections(Connections::kKeepAlive);
  portal_.HoldAnswersTo(order[0]);
  const std::string victim = JoinNative(dir, order[3]);
  struct RefuseOne : EnvWrapper {
    RefuseOne() : EnvWrapper(Env::Default()) {}
    std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                              std::string* reason) override {
      if (path == victim) {
        *reason = "Permission denied";
        return nullptr;
      }
      return EnvWrapper::OpenForRead(path, mode, reason);
    }
    std::string victim;
  } env;
  env.victim = victim;
  {
    ScopedEnv scoped(&env);
    std::thread watcher([&] {
      EXPECT_TRUE(portal_.WaitForUploads(3));
      portal_.ReleaseHeldAnswers();
    });
    RunOnce();
    watcher.join();
  }
  EXPECT_EQ(LogLines(),
            Expected({{kNFe, Folder(dir, {Delivered(JoinNative(dir, order[0])),
                                          Delivered(JoinNative(dir, order[1])),
                                          Delivered(JoinNative(dir, order[2])),
                                          Erro(kFolder, "ERRO: Cannot open file \"" + victim +
                                                            "\". Permission denied")})}}));
  EXPECT_EQ(HistoryRows().size(), 3u);
  RunOnce();
  EXPECT_EQ(HistoryRows().size(), 6u);
  std::map<std::string, int> received = Received();
  EXPECT_EQ(received.size(), 6u);
  for (const auto& [name, times] : received) EXPECT_EQ(times, 1) << name;
}

// An upload that cannot be made (another program changed the file after its check) is found on
// an upload's own thread: nothing new goes after it, what is in flight is recorded and logged
// before the error's line, and nothing the portal accepted is sent again.
TEST_F(InFlightTest, AnUploadThatCannotBeMadeEndsTheFolderAndLosesNothing) {
  std::string dir = root_ / "nfe";
  std::vector<std::string> order = Documents(dir, 8);
  SetFolder(kNFe, dir);
  SetUploadsInFlight(4);
  portal_.SetConnections(Connections::kKeepAlive);
  const std::string changed = JoinNative(dir, order[1]);
  struct RewriteBeforeUpload : EnvWrapper {
    RewriteBeforeUpload() : EnvWrapper(Env::Default()) {}
    std::unique_ptr<ReadableFile> OpenForRead(const std::string& path, OpenMode mode,
                                              std::string* reason) override {
      if (mode == OpenMode::kExclusive && path == changed) {
        std::ofstream(path, std::ios::trunc) << "<mudado/>";
      }
      return EnvWrapper::OpenForRead(path, mode, reason);
    }
    std::string changed;
  } env;
  env.changed = changed;
  {
    ScopedEnv scoped(&env);
    RunOnce();
  }
  std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 27u);
  const std::string error = Erro(kFolder, "ERRO: Cannot open file \"" + changed +
                                              "\". O arquivo está em uso por outro programa, que o "
                                              "alterou depois de verificado");
  // The folder's lines end with the error, every accepted upload logged before it.
  EXPECT_EQ(lines[lines.size() - 25], error);
  const auto delivered = static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [](const std::string& l) { return l.ends_with(" ENVIADO."); }));
  EXPECT_EQ(delivered, HistoryRows().size());
  EXPECT_EQ(delivered, Uploads().size());
  EXPECT_LT(delivered, 8u);

  RunOnce();
  EXPECT_EQ(HistoryRows().size(), 8u);
  std::map<std::string, int> received = Received();
  EXPECT_EQ(received.size(), 8u);
  for (const auto& [name, times] : received) EXPECT_EQ(times, 1) << name;
  EXPECT_EQ(HistoryRows().count({Sha1Hex("<mudado/>"), "api/docs/nfenfce/upload"}), 1u);
}

// A disk that fills with uploads on their way: a file goes only once its record is sure of room,
// so whatever the portal accepts is recorded, the rest waits for the next run, and nothing is
// sent twice.
TEST_F(InFlightTest, ADiskThatFillsSendsNoMoreThanCanBeRecorded) {
  std::string dir = root_ / "nfe";
  Documents(dir, 8);
  SetFolder(kNFe, dir);
  SetUploadsInFlight(8);
  ConsultaHistorico(std::string(40, '0'), 0);  // the history exists, with its table
  // Room for no record at all, then for some of them (at least one; how many depends on how
  // soon the portal answers, as a commit gives its room to the next record).
  struct Case {
    int64_t room;
    size_t at_least_sent;
  } cases[] = {{int64_t{16} << 10, 0}, {int64_t{1} << 20, 1}};
  for (const auto& [room, at_least_sent] : cases) {
    SCOPED_TRACE("free room " + std::to_string(room));
    const size_t lines_before = LogLines().size();
    {
      ScopedSqliteFault fault(SqliteFault::kNone);
      fault.LimitFreeRoom(room);
      RunOnce();
    }
    std::set<std::pair<std::string, std::string>> received;
    for (const Sent& s : Uploads()) received.emplace(Sha1Hex(s.bytes), s.target.substr(1));
    EXPECT_EQ(received, HistoryRows());
    EXPECT_GE(received.size(), at_least_sent);
    EXPECT_LT(received.size(), 8u);
    std::vector<std::string> lines = LogLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("ERRO: ") != std::string::npos;
    });
    ASSERT_NE(error, lines.end());
    EXPECT_NE(error->find("database or disk is full"), std::string::npos) << *error;
    EXPECT_EQ(error->find("COMMIT"), std::string::npos) << *error;
  }
  RunOnce();
  EXPECT_EQ(HistoryRows().size(), 8u);
  std::map<std::string, int> received = Received();
  EXPECT_EQ(received.size(), 8u);
  for (const auto& [name, times] : received) EXPECT_EQ(times, 1) << name;
}

// The stop request lets the uploads in flight come back, and records them.
TEST_F(InFlightTest, AStopWaitsForTheUploadsInFlight) {
  std::string dir = root_ / "nfe";
  std::vector<std::string> order = Documents(dir, 6);
  SetFolder(kNFe, dir);
  SetUploadsInFlight(4);
  portal_.HoldAnswersTo(order[0]);
  Worker worker(nullptr);
  worker.BaseUrl = portal_.BaseUrl();
  StopAtFile env(&worker, 3);
  ScopedEnv scoped(&env);
  std::thread watcher([&] {
    EXPECT_TRUE(portal_.WaitForUploads(3));
    portal_.ReleaseHeldAnswers();
  });
  worker.Execute();
  watcher.join();
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                Info(kFolder, "PROCESSANDO :" + dir), Info(kFolder, "PASTA: " + dir),
                Delivered(JoinNative(dir, order[0])), Delivered(JoinNative(dir, order[1])),
                Delivered(JoinNative(dir, order[2]))}));
  EXPECT_EQ(HistoryRows().size(), 3u);
}

}  // namespace
}  // namespace velarix
