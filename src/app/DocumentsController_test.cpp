// The "Documentos" decisions without any window: tables of run events for the lists and the
// notices, the controller over a real journal file, and real runs against a loopback portal where
// a delivery or a resend must really happen.
#include "app/DocumentsController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "app/SettingsController.h"
#include "config/Settings.h"
#include "history/HistoryStore.h"
#include "platform/CodePage.h"
#include "platform/Path.h"
#include "platform/Sha1.h"
#include "testing/LoopbackPortal.h"
#include "testing/MainThreadQueueForTest.h"
#include "testing/TempDir.h"
#include "testing/app/AppTestSupport.h"
#include "testing/app/ControllerPorts.h"

namespace velarix {
namespace {

namespace fs = std::filesystem;
using testing::BrasiliaClock;

// Every time in these tests is Unix milliseconds, so one minute is 60 * 1000 = 60,000 and a step
// written kT0 + n * kMinute lands n minutes after the clock's default.
constexpr int64_t kMinute = 60 * 1000;
// ScopedEnv in the fixtures installs this clock, so every expected text formats times from kT0 in
// its zone: at(91) prints as 16:03, 91 minutes after 14:32.
constexpr int64_t kT0 = BrasiliaClock::kDefaultMs;  // 13/12/2026 14:32
// Report copies this folder and kNfce only as strings into the rows' walks, so the list and notice
// tests create neither folder on disk.
constexpr char kNfe[] = "/notas/nfe";
constexpr char kNfce[] = "/notas/nfce";
// The view test expects this destination on a row 0 refusal, so it has to equal what
// UploadEndpoints gives for row 0's folder kind.
constexpr char kEndpoint[] = "api/docs/nfenfce/upload";
// A 44-digit access key, used in file names, in document contents and in searches; the search test
// keeps a near twin whose last four digits differ.
const std::string kKey = "35261299999999000199550010000001231000001234";

// Joins with the platform's separator, so expected paths match the ones the controller builds and
// shows.
std::string In(const char* folder, const std::string& name) { return JoinPath(folder, name); }

// A refusal built the way a run reports one; the defaults give the reason "portal inacessível
// (Connection refused)" that the notices and PrepareRun expect.
DocumentEvent Refused(int row, const std::string& path, int64_t at,
                      UploadFailure failure = UploadFailure::kUnreachable,
                      const std::string& detail = "Connection refused") {
  DocumentEvent event;
  event.kind = DocumentEvent::Kind::kNotAccepted;
  event.row = row;
  event.path = path;
  // The row must index WatchedFolders; the destination follows that folder's kind, so rows 0 and 1
  // may get different endpoints.
  event.endpoint = UploadEndpoints[WatchedFolders[static_cast<size_t>(row)].kind];
  // The fingerprint is the SHA-1 of the path alone: each path gets its own stable fingerprint, and
  // the same path in a later run gets the same one.
  event.fingerprint = Sha1Hex(path);
  event.at_ms = at;
  event.failure = failure;
  // With 0 in the first place, the reason carries no HTTP part: the view test gets "resposta não
  // aceita (msg \"103\")", while a real run's answer gives "HTTP 200, msg".
  event.detail = {0, detail};
  // The reason is derived through FailureReason, as for a real run, so expected texts follow its
  // wording.
  event.reason = FailureReason(failure, event.detail);
  return event;
}

// A malformed event has no endpoint, fingerprint or failure; the default reason is the parser text
// that the notices and the lists quote.
DocumentEvent Malformed(int row, const std::string& path, int64_t at,
                        const std::string& reason = "linha 1, coluna 4: Premature end of data") {
  DocumentEvent event;
  event.kind = DocumentEvent::Kind::kMalformed;
  event.row = row;
  event.path = path;
  event.at_ms = at;
  event.reason = reason;
  return event;
}

// Starts from a refusal so the delivery keeps the same endpoint and fingerprint, then clears every
// failure field so nothing of a refusal remains.
DocumentEvent Delivered(int row, const std::string& path, int64_t at) {
  DocumentEvent event = Refused(row, path, at);
  event.kind = DocumentEvent::Kind::kDelivered;
  event.failure = UploadFailure::kNone;
  event.detail = {};
  event.reason.clear();
  return event;
}

// How far a row's walk went: kComplete met every file; kEndedEarly stopped partway; kUnset has no
// folder (empty path); kMissing names a folder that does not exist.
enum Walk { kComplete, kEndedEarly, kUnset, kMissing };

// A run's report: its events, and how far it went through the rows given.
RunReport Report(int64_t at, std::vector<DocumentEvent> events,
                 std::map<int, std::pair<std::string, Walk>> rows) {
  // Counts and the last delivery are derived from the events, so a table step only lists events
  // and the report agrees with them as a real run's would.
  RunReport report;
  report.started_ms = at;
  // started and ended are the same instant; the tests pass ended_ms as now_ms, and the summary's
  // "Última execução" shows the end.
  report.ended_ms = at;
  for (const DocumentEvent& event : events) {
    if (event.kind == DocumentEvent::Kind::kNotAccepted) ++report.not_accepted;
    if (event.kind == DocumentEvent::Kind::kMalformed) ++report.invalid;
    if (event.kind == DocumentEvent::Kind::kDelivered) {
      ++report.sent;
      // Later deliveries overwrite earlier ones, so the report names the last delivered event in
      // the list's order.
      report.last_delivered = event.path;
      report.last_delivered_ms = event.at_ms;
    }
  }
  report.documents = std::move(events);
  // Only the rows listed are marked reached; any other row keeps RowWalk's defaults, which the
  // tables use as a row the run never reached.
  for (const auto& [row, walk] : rows) {
    RowWalk& r = report.rows[static_cast<size_t>(row)];
    r.reached = true;
    // An unset row walks the empty path, whatever folder the table names for it.
    r.path = walk.second == kUnset ? "" : walk.first;
    // The folder exists for both complete and early-ended walks; only kComplete marks the walk
    // whole, which is what lets a list lose entries the walk did not meet.
    r.exists = walk.second == kComplete || walk.second == kEndedEarly;
    r.complete = walk.second == kComplete;
  }
  return report;
}

using Waiting = std::tuple<int, std::string, int, int64_t>;  // row, path, tries, since
using Bad = std::pair<int, std::string>;                     // row, path

// since is made relative to kT0 so the tables can write 0 or 4 * kMinute; rows come out in the
// map's key order.
std::vector<Waiting> WaitingOf(const DocumentsState& state) {
  std::vector<Waiting> waiting;
  for (const auto& [key, w] : state.waiting) {
    waiting.emplace_back(w.row, w.path, w.tries, w.since_ms - kT0);
  }
  return waiting;
}

// Keys come out in the map's sorted order, which is why the test sorts its expected list before
// comparing.
std::vector<Bad> MalformedOf(const DocumentsState& state) {
  std::vector<Bad> malformed;
  for (const auto& [key, m] : state.malformed) malformed.push_back(key);
  return malformed;
}

// Each test gets its own clock through ScopedEnv, so ShownTime and "today" follow clock_.now_ms,
// which a test may move before opening the window.
class DocumentsTest : public ::testing::Test {
 protected:
  BrasiliaClock clock_;
  // Declared after clock_, so it is built after the clock it points to and destroyed before it.
  ScopedEnv scoped_env_{&clock_};
};

// What each list holds after each run, from the run's events and how far its walk went.
TEST_F(DocumentsTest, WhatEachListHoldsAfterEachRun) {
  // a, b and c sit in row 0's folder, d in row 1's, and e in a subfolder of row 0.
  const std::string a = In(kNfe, "a.xml"), b = In(kNfe, "b.xml"), c = In(kNfe, "c.xml"),
                    d = In(kNfce, "d.xml"), e = In(kNfe, "sub/e.xml");
  // Every step applies to the same state, so each one's expectations rest on the steps before it;
  // reordering them changes what a step should find.
  const struct {
    const char* name;
    RunReport report;
    std::vector<Waiting> waiting;
    std::vector<Bad> malformed;
  } steps[] = {
      {"a refused, b malformed",
       Report(kT0, {Refused(0, a, kT0), Malformed(0, b, kT0)}, {{0, {kNfe, kComplete}}}),
       {{0, a, 1, 0}},
       {{0, b}}},
      {"a refused again: one more try, the same since",
       Report(kT0 + kMinute,
              {Refused(0, a, kT0 + kMinute, UploadFailure::kNotAccepted, "msg \"103\""),
               Malformed(0, b, kT0 + kMinute)},
              {{0, {kNfe, kComplete}}}),
       {{0, a, 2, 0}},
       {{0, b}}},
      {"a walk that ended early keeps what it did not meet",
       Report(kT0 + 2 * kMinute, {}, {{0, {kNfe, kEndedEarly}}}),
       {{0, a, 2, 0}},
       {{0, b}}},
      {"a whole walk that met neither: both gone (removed, mended)",
       Report(kT0 + 3 * kMinute, {}, {{0, {kNfe, kComplete}}}),
       {},
       {}},
      {"rows apart",
       Report(kT0 + 4 * kMinute,
              {Refused(0, c, kT0 + 4 * kMinute), Malformed(1, d, kT0 + 4 * kMinute)},
              {{0, {kNfe, kComplete}}, {1, {kNfce, kComplete}}}),
       {{0, c, 1, 4 * kMinute}},
       {{1, d}}},
      {"a waiting file rewritten malformed moves; a row not reached keeps its own",
       Report(kT0 + 5 * kMinute, {Malformed(0, c, kT0 + 5 * kMinute)}, {{0, {kNfe, kComplete}}}),
       {},
       {{0, c}, {1, d}}},
      {"an unset row has nothing",
       Report(kT0 + 6 * kMinute, {}, {{1, {"", kUnset}}}),
       {},
       {{0, c}}},
      {"e waits in a subfolder",
       Report(kT0 + 7 * kMinute, {Refused(0, e, kT0 + 7 * kMinute)}, {{0, {kNfe, kEndedEarly}}}),
       {{0, e, 1, 7 * kMinute}},
       {{0, c}}},
      {"delivered in a walk that then ended early: gone all the same",
       Report(kT0 + 8 * kMinute, {Delivered(0, e, kT0 + 8 * kMinute)}, {{0, {kNfe, kEndedEarly}}}),
       {},
       {{0, c}}},
      {"the row's folder changed to one that is missing: nothing of the old one stays",
       Report(kT0 + 9 * kMinute, {}, {{0, {"/outra", kMissing}}}),
       {},
       {}},
  };
  DocumentsState state;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The report's end time is passed as now, as RunEnded would pass it after a real run.
    ApplyRun(state, step.report, step.report.ended_ms);
    EXPECT_EQ(WaitingOf(state), step.waiting);
    std::vector<Bad> expected = step.malformed;
    // The state orders malformed files by row, then path, so {0, c} comes before {1, d} whatever
    // order a step lists them in.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(MalformedOf(state), expected);
  }
  // The last delivery was e at eight minutes; the two later runs deliver nothing and so leave both
  // fields as they were.
  EXPECT_EQ(state.last_acceptance_ms, kT0 + 8 * kMinute);
  EXPECT_EQ(state.last_delivered, e);
}

// Each notice once, for as long as what it tells stands, and again once it stood fixed.
TEST_F(DocumentsTest, NoticesComeOnceAndClearWhenFixed) {
  // e lies in row 1's folder, so its certificate refusals and its waiting belong to row 1.
  const std::string a = In(kNfe, "a.xml"), b = In(kNfe, "b.xml"), c = In(kNfe, "c.xml"),
                    d = In(kNfe, "d.xml"), e = In(kNfce, "e.xml");
  // Minutes after kT0, giving each step's time; at(61) prints as 15:33.
  const auto at = [](int minutes) { return kT0 + minutes * kMinute; };
  // A certificate refusal for e in row 1; the tests repeat it to see that only the first one in a
  // run of refusals makes a notice.
  const auto refused_certificate = [&](int minutes) {
    return Refused(1, e, at(minutes), UploadFailure::kCertificateRefused,
                   "the certificate has expired");
  };
  // Worked hour: a first fails at at(0); at at(59) it has waited 59 minutes, no notice; at at(61)
  // it has waited 61 of the 60 in kStalledNoticeMs with nothing accepted, so the notice comes and
  // names 14:32.
  const struct {
    const char* name;
    RunReport report;
    std::vector<std::string> notices;
  } steps[] = {
      {"a waits", Report(at(0), {Refused(0, a, at(0))}, {{0, {kNfe, kComplete}}}), {}},
      {"59 minutes on", Report(at(59), {Refused(0, a, at(59))}, {{0, {kNfe, kComplete}}}), {}},
      {"an hour with nothing accepted",
       Report(at(61), {Refused(0, a, at(61))}, {{0, {kNfe, kComplete}}}),
       {"Documentos aguardando o portal: 1 documento aguarda há mais de uma hora, sem nenhum envio "
        "aceito desde 13/12/2026 14:32. Último motivo: portal inacessível (Connection refused)."}},
      {"still waiting: said already",
       Report(at(90), {Refused(0, a, at(90))}, {{0, {kNfe, kComplete}}}),
       {}},
      {"deliveries resume",
       Report(at(91), {Delivered(0, a, at(91))}, {{0, {kNfe, kComplete}}}),
       {"Envios retomados: O portal voltou a aceitar documentos: 1 enviado às 13/12/2026 16:03."}},
      {"a malformed file",
       Report(at(92), {Malformed(0, b, at(92))}, {{0, {kNfe, kComplete}}}),
       {"Arquivo XML inválido: b.xml: linha 1, coluna 4: Premature end of data"}},
      {"it again, and two more",
       Report(at(93),
              {Malformed(0, b, at(93)), Malformed(0, c, at(93), "arquivo vazio"),
               Malformed(0, d, at(93))},
              {{0, {kNfe, kComplete}}}),
       {"2 arquivos XML inválidos: Entre eles c.xml: arquivo vazio"}},
      {"fixed, then broken again", Report(at(94), {}, {{0, {kNfe, kComplete}}}), {}},
      {"broken again",
       Report(at(95), {Malformed(0, d, at(95))}, {{0, {kNfe, kComplete}}}),
       {"Arquivo XML inválido: d.xml: linha 1, coluna 4: Premature end of data"}},
      {"the certificate refused",
       Report(at(100), {refused_certificate(100)}, {{1, {kNfce, kComplete}}}),
       {"Certificado do portal recusado: certificado recusado (the certificate has expired). Os "
        "documentos aguardam até que o certificado do portal seja aceito."}},
      {"refused again: said already",
       Report(at(101), {refused_certificate(101)}, {{1, {kNfce, kComplete}}}),
       {}},
      {"the certificate accepted, the portal down",
       Report(at(102), {Refused(1, e, at(102))}, {{1, {kNfce, kComplete}}}),
       {}},
      {"refused once more",
       Report(at(103), {refused_certificate(103)}, {{1, {kNfce, kComplete}}}),
       {"Certificado do portal recusado: certificado recusado (the certificate has expired). Os "
        "documentos aguardam até que o certificado do portal seja aceito."}},
      {"e has waited 52 minutes",
       Report(at(152), {refused_certificate(152)}, {{1, {kNfce, kComplete}}}),
       {}},
      {"an hour since e's first failure, after the last acceptance",
       Report(at(160), {refused_certificate(160)}, {{1, {kNfce, kComplete}}}),
       {"Documentos aguardando o portal: 1 documento aguarda há mais de uma hora, sem nenhum envio "
        "aceito desde 13/12/2026 16:12. Último motivo: certificado recusado (the certificate has "
        "expired)."}},
      {"e removed: nothing waits, the notice stands no more, silently",
       Report(at(153), {}, {{1, {kNfce, kComplete}}}),
       {}},
  };
  DocumentsState state;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const RunOutcome outcome = ApplyRun(state, step.report, step.report.ended_ms);
    std::vector<std::string> notices;
    for (const Notice& notice : outcome.notices)
      notices.push_back(notice.title + ": " + notice.text);
    EXPECT_EQ(notices, step.notices);
  }
  // After the last step nothing waits and no certificate refusal stands, so neither notice stands
  // any more.
  EXPECT_FALSE(state.stalled_noticed);
  EXPECT_FALSE(state.certificate_noticed);
}

// Sets the current directory to the settings folder, so a journaled controller writes its journal
// file there and each test starts with none.
class DocumentsJournalTest : public DocumentsTest {
 protected:
  // settings_ is declared before cwd_ and so is built first; this initializer depends on that
  // order.
  DocumentsJournalTest() : cwd_(settings_.dir().path()) {}
  testing::ExampleSettings settings_;
  testing::ScopedCurrentDir cwd_;
  testing::FakeNotifier notifier_;
  testing::FakeDocumentsWindow window_;
  testing::FakeDialogs dialogs_;
  ScopedDialogs scoped_dialogs_{&dialogs_};
};

// The lists and the notices' standing survive the program's restart, so that nothing is said
// twice; the settings key turns the notices off, not what they stand for.
TEST_F(DocumentsJournalTest, ListsAndNoticesSurviveARestart) {
  const std::string a = In(kNfe, "a.xml"), b = In(kNfe, "b.xml"), c = In(kNfe, "c.xml");
  const RunReport first =
      Report(kT0, {Refused(0, a, kT0), Malformed(0, b, kT0)}, {{0, {kNfe, kComplete}}});
  {
    // Journaled, with no run to start; the block's end destroys it, so the next controller must
    // read everything back from the file.
    DocumentsController documents(true, {});
    documents.SetNotifier(&notifier_);
    documents.RunEnded(first, kT0);
    // The one notice is b's malformed file; a has waited zero minutes.
    EXPECT_EQ(notifier_.notices.size(), 1u);
  }
  DocumentsController restarted(true, {});
  restarted.SetNotifier(&notifier_);
  // State() loads the journal on this first request; a keeps its try count and its since from
  // before the restart.
  EXPECT_EQ(WaitingOf(restarted.State()), (std::vector<Waiting>{{0, a, 1, 0}}));
  EXPECT_EQ(MalformedOf(restarted.State()), (std::vector<Bad>{{0, b}}));
  testing::MainThreadQueueForTest unused;
  TThreadTransmissao worker(&unused);
  // The worker learns the tries, the last reason and the malformed reasons from the journal; a run
  // needs them to count tries on from 1.
  restarted.PrepareRun(worker);
  EXPECT_EQ(worker.Known.waiting.at({0, a}).tries, 1);
  EXPECT_EQ(worker.Known.waiting.at({0, a}).reason, "portal inacessível (Connection refused)");
  EXPECT_EQ(worker.Known.malformed.at({0, b}), "linha 1, coluna 4: Premature end of data");
  // a's since is still kT0 from the journal, so at 61 minutes the hour has passed; b is met again,
  // but its notice still stands from before the restart, so only the hour's notice comes.
  restarted.RunEnded(
      Report(kT0 + 61 * kMinute, {Refused(0, a, kT0 + kMinute), Malformed(0, b, kT0)},
             {{0, {kNfe, kComplete}}}),
      kT0 + 61 * kMinute);
  ASSERT_EQ(notifier_.notices.size(), 2u);  // the hour's, not the malformed file's again
  EXPECT_TRUE(notifier_.notices[1].starts_with("Documentos aguardando o portal"))
      << notifier_.notices[1];

  // Notices are turned off through the settings file, read at this run's end; their standing is
  // updated all the same.
  testing::WriteFile(settings_.path(), "[AVISOS]\nNotificacoes=0\n");
  // a is delivered, which clears the stalled standing; the walk ended early, so b stays and c is
  // added without a notice.
  restarted.RunEnded(
      Report(kT0 + 62 * kMinute, {Delivered(0, a, kT0 + 62 * kMinute), Malformed(0, c, kT0)},
             {{0, {kNfe, kEndedEarly}}}),
      kT0 + 62 * kMinute);
  EXPECT_EQ(notifier_.notices.size(), 2u);
  EXPECT_FALSE(restarted.State().stalled_noticed);  // what stood is cleared all the same
  EXPECT_EQ(MalformedOf(restarted.State()), (std::vector<Bad>{{0, b}, {0, c}}));

  // The journal removed meanwhile: the next write puts back everything the controller holds.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(testing::FsPath(settings_.dir() / (std::string(kJournalFileName) + suffix)),
               ignored);
  }
  // A system that keeps a file it has open cannot remove it, and then this part of the test cannot
  // run.
  if (fs::exists(testing::FsPath(settings_.dir() / kJournalFileName))) {
    GTEST_SKIP() << "the system keeps an open file";
  }
  // A run with no events and no rows; the write that follows finds a fresh journal and writes back
  // all the controller holds, so b and c return.
  restarted.RunEnded(Report(kT0 + 63 * kMinute, {}, {}), kT0 + 63 * kMinute);
  DocumentJournal reader(DocumentJournal::Access::kRead);
  EXPECT_EQ(reader.Malformed().size(), 2u);
}

// The window's view: the summary's lines and every row's fields, as the shells show them.
TEST_F(DocumentsJournalTest, TheViewSaysWhereEachDocumentIs) {
  // b's name starts with the key, so its row gets the access key from the name alone.
  const std::string a = In(kNfe, "a.xml"), b = In(kNfe, kKey + "-nfe.xml");
  {
    // Two confirmed deliveries written before the controller exists: one a day before kT0, one a
    // minute after it carrying kKey.
    DocumentJournal journal;
    journal.AddDelivery({0, kT0 - 24 * 60 * kMinute, 12, "api/docs/nfe/upload",
                         In("/notas/compras", "ontem.xml"), "ff", "", 0});
    journal.AddDelivery({0, kT0 + kMinute, 0, kEndpoint, In(kNfe, "hoje.xml"), "ee", kKey, 0});
    journal.ConfirmDeliveries();
  }
  DocumentsController documents(true, {});
  documents.SetWindow(&window_);
  RunReport report =
      Report(kT0 + 2 * kMinute,
             {Refused(0, a, kT0 + 2 * kMinute, UploadFailure::kNotAccepted, "msg \"103\""),
              Malformed(0, b, kT0 + 2 * kMinute)},
             {{0, {kNfe, kComplete}}});
  // One error, so the summary's last run ends with "1 erro".
  report.errors = 1;
  documents.RunEnded(report, kT0 + 2 * kMinute);
  // The window was never opened, so the run's end shows it nothing.
  EXPECT_EQ(window_.views, 0);  // closed: nothing to show
  // Opened at 14:35: only the 14:33 delivery is today, giving "Enviados hoje: 1"; yesterday's at
  // 14:32 is not counted.
  clock_.now_ms = kT0 + 3 * kMinute;
  documents.OpenDocuments();
  EXPECT_EQ(window_.fronts, 1);
  const DocumentsView& view = window_.view;
  EXPECT_EQ(
      view.summary.lines,
      (std::vector<std::string>{
          "Último envio: 13/12/2026 14:33 — hoje.xml", "Enviados hoje: 1", "Aguardando: 1",
          "Inválidos: 1",
          "Última execução: 13/12/2026 14:34: 0 enviados, 1 não aceito, 1 inválido, 1 erro"}));
  ASSERT_EQ(view.List(DocumentList::kWaiting).size(), 1u);
  const DocumentRow& waiting = view.List(DocumentList::kWaiting)[0];
  EXPECT_EQ(waiting.folder, "NF-e");
  EXPECT_EQ(waiting.path, a);
  EXPECT_EQ(waiting.name, "a.xml");
  EXPECT_EQ(waiting.endpoint, kEndpoint);
  EXPECT_EQ(waiting.reason, "resposta não aceita (msg \"103\")");
  // a's first failure was at kT0 + 2 minutes, which prints as 14:34.
  EXPECT_EQ(waiting.since, "13/12/2026 14:34");
  EXPECT_EQ(waiting.tries, 1);
  EXPECT_EQ(waiting.last_try, "13/12/2026 14:34");
  ASSERT_EQ(view.List(DocumentList::kMalformed).size(), 1u);
  EXPECT_EQ(view.List(DocumentList::kMalformed)[0].access_key, kKey);  // from its name
  EXPECT_EQ(view.List(DocumentList::kMalformed)[0].reason,
            "linha 1, coluna 4: Premature end of data");
  // Newest first: today's delivery comes before yesterday's.
  ASSERT_EQ(view.List(DocumentList::kDelivered).size(), 2u);
  const DocumentRow& newest = view.List(DocumentList::kDelivered)[0];
  EXPECT_EQ(newest.name, "hoje.xml");
  EXPECT_EQ(newest.since, "13/12/2026 14:33");
  EXPECT_EQ(newest.access_key, kKey);
  EXPECT_EQ(view.List(DocumentList::kDelivered)[1].folder, "NF-e Entrada");
  EXPECT_EQ(view.List(DocumentList::kDelivered)[1].since, "12/12/2026 14:32");

  // While open, each run's end shows the lists as they are, its deliveries before those shown;
  // closed, they are dropped.
  {
    // Writes the delivery as a run would, before RunEnded, since the window reads new deliveries
    // from the journal.
    DocumentJournal journal;
    journal.AddDelivery({0, kT0 + 4 * kMinute, 0, kEndpoint, a, "aa", "", 0});
    journal.ConfirmDeliveries();
  }
  // While the window is open, the run's end shows it again; the new delivery is put before the two
  // already shown.
  documents.RunEnded(
      Report(kT0 + 4 * kMinute, {Delivered(0, a, kT0 + 4 * kMinute)}, {{0, {kNfe, kComplete}}}),
      kT0 + 4 * kMinute);
  EXPECT_EQ(window_.views, 2);
  EXPECT_TRUE(window_.view.List(DocumentList::kWaiting).empty());
  ASSERT_EQ(window_.view.List(DocumentList::kDelivered).size(), 3u);
  EXPECT_EQ(window_.view.List(DocumentList::kDelivered)[0].path, a);
  EXPECT_EQ(window_.view.List(DocumentList::kDelivered)[1].name, "hoje.xml");
  // kT0 + 4 minutes prints as 14:36.
  EXPECT_EQ(window_.view.summary.lines[0], "Último envio: 13/12/2026 14:36 — a.xml");
  // Closing drops the view, so later runs have nothing to refresh.
  documents.CloseDocuments();
  EXPECT_TRUE(documents.View().List(DocumentList::kDelivered).empty());
  documents.RunEnded(Report(kT0 + 5 * kMinute, {}, {}), kT0 + 5 * kMinute);
  // The run after closing shows the window nothing, so its count stays 2.
  EXPECT_EQ(window_.views, 2);
}

// Search: any part of the file name, letter case aside and accents as typed, or the access key
// as a printed document writes it; the selection keeps each list's order.
TEST_F(DocumentsTest, SearchFindsANamePartOrAnAccessKey) {
  DocumentsView view;
  const auto row = [](std::string name, std::string key = {}) {
    DocumentRow r;
    r.name = std::move(name);
    r.access_key = std::move(key);
    return r;
  };
  // Lists 0 and 1 are searched by name only; list 2 also has keys; a row's key may come from its
  // name or apart from it.
  view.lists[0] = {row("NFe-123.xml"), row("Nota Fiscal ÇÃO.xml"), row("outra.xml")};
  view.lists[1] = {row("nfe-1234-quebrada.xml")};
  view.lists[2] = {row("sem-chave-no-nome.xml", kKey), row(kKey + "-nfe.xml", kKey),
                   row("x.xml", "35261299999999000199550010000001231000009999")};
  const struct {
    const char* text;
    std::vector<size_t> rows[3];
  } cases[] = {
      {"", {{0, 1, 2}, {0}, {0, 1, 2}}},
      {"  ", {{0, 1, 2}, {0}, {0, 1, 2}}},
      {"nfe-123", {{0}, {0}, {}}},
      {"NFE-123", {{0}, {0}, {}}},
      {"fiscal ção", {{1}, {}, {}}},
      {"FISCAL ÇÃO", {{1}, {}, {}}},
      {"fiscal cao", {{}, {}, {}}},  // accents as typed
      {kKey.c_str(), {{}, {}, {0, 1}}},
      {"3526 1299 9999 9900 0199 5500 1000 0001 2310 0000 1234", {{}, {}, {0, 1}}},
      {"1234", {{}, {0}, {1}}},  // a part of a name; a key only whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DocumentSelection selection = SearchDocuments(view, c.text);
    // Expected: "1234" matches list 2 row 1 through its name, which holds the key, but not row 0,
    // whose key is only matched whole; row 2's key ends in 9999, so the spaced key misses it.
    for (size_t list = 0; list < 3; ++list) EXPECT_EQ(selection.rows[list], c.rows[list]) << list;
  }
}

// A list as the clipboard and a spreadsheet get it, of the rows the search kept.
TEST_F(DocumentsTest, CopiedAndSavedListsKeepEveryFieldIntact) {
  // A name beginning with "=" and fields holding ";" and quotes test the CSV quoting that keeps a
  // spreadsheet from reading a cell as a formula or splitting it.
  DocumentsView view;
  DocumentRow tricky;
  tricky.folder = "NF-e";
  tricky.path = "/n/=SOMA(1;2).xml";
  tricky.name = "=SOMA(1;2).xml";
  tricky.reason = "resposta não aceita (HTTP 200, msg \"103\")";
  tricky.since = "13/12/2026 14:32";
  tricky.tries = 3;
  tricky.last_try = "13/12/2026 15:00";
  tricky.access_key = kKey;
  tricky.endpoint = kEndpoint;
  DocumentRow plain = tricky;
  // A tab in a name would split a field; the CSV below shows it turned into a space.
  plain.name = "plain\tname.xml";
  plain.access_key.clear();
  view.lists[0] = {tricky, plain};
  DocumentSelection selection;
  // Only row 0 is selected, so the text has the title line and one row, tab-separated and ending
  // in LF.
  selection.rows[0] = {0};
  EXPECT_EQ(
      ListAsText(view, selection, DocumentList::kWaiting),
      "Pasta\tArquivo\tMotivo\tDesde\tTentativas\tÚltima tentativa\tChave de acesso\tDestino\t"
      "Caminho\n"
      "NF-e\t=SOMA(1;2).xml\tresposta não aceita (HTTP 200, msg \"103\")\t13/12/2026 14:32\t3\t"
      "13/12/2026 15:00\t" +
          kKey + "\tapi/docs/nfenfce/upload\t/n/=SOMA(1;2).xml\n");
  // Rows come out in the selection's order, plain first; quotes inside a quoted field are doubled,
  // the name gets a leading "'", and the key is written as ="..." so its 44 digits stay as text.
  selection.rows[0] = {1, 0};
  EXPECT_EQ(
      ListAsCsv(view, selection, DocumentList::kWaiting),
      "\xEF\xBB\xBFPasta;Arquivo;Motivo;Desde;Tentativas;Última tentativa;Chave de acesso;"
      "Destino;Caminho\r\n"
      "NF-e;plain name.xml;\"resposta não aceita (HTTP 200, msg \"\"103\"\")\";13/12/2026 14:32;"
      "3;13/12/2026 15:00;;api/docs/nfenfce/upload;\"/n/=SOMA(1;2).xml\"\r\n"
      "NF-e;\"'=SOMA(1;2).xml\";\"resposta não aceita (HTTP 200, msg \"\"103\"\")\";"
      "13/12/2026 14:32;3;13/12/2026 15:00;=\"" +
          kKey + "\";api/docs/nfenfce/upload;\"/n/=SOMA(1;2).xml\"\r\n");
}

// The controller's requests over the view it showed: a path to the clipboard, a list to a file.
TEST_F(DocumentsJournalTest, RowActionsActOnTheRowsShown) {
  const std::string a = In(kNfe, "a.xml"), b = In(kNfe, "b.xml");
  DocumentsController documents(true, {});
  documents.SetWindow(&window_);
  // A report with no rows still puts both refusals in the waiting list, a then b; no walk removes
  // anything.
  documents.RunEnded(Report(kT0, {Refused(0, a, kT0), Refused(0, b, kT0 + 1)}, {}), kT0);
  // Searched while closed: the text is kept and applied when the window opens.
  documents.SearchDocuments("B.XML");  // closed: kept for the opening
  documents.OpenDocuments();
  EXPECT_EQ(window_.selection.rows[0], std::vector<size_t>{1});
  // Row numbers index the list as shown, not the selection: row 1 is b.
  documents.CopyDocumentPath(DocumentList::kWaiting, 1);
  EXPECT_EQ(window_.clipboard, b);
  // A row past the list's end does nothing, so the clipboard keeps b.
  documents.CopyDocumentPath(DocumentList::kWaiting, 7);  // no such row: nothing
  EXPECT_EQ(window_.clipboard, b);
  // Copies only the selected rows, so a does not appear.
  documents.CopyList(DocumentList::kWaiting);
  EXPECT_NE(window_.clipboard.find("\nNF-e\tb.xml\t"), std::string::npos) << window_.clipboard;
  EXPECT_EQ(window_.clipboard.find("a.xml"), std::string::npos);

  // No file was chosen, so nothing is written; the name offered has the list and today's date from
  // the clock.
  documents.SaveListAsCsv(DocumentList::kWaiting);  // cancelled
  EXPECT_EQ(window_.suggested, std::vector<std::string>{"velarix-aguardando-2026-12-13.csv"});
  window_.save_as = settings_.dir() / "lista.csv";
  documents.SaveListAsCsv(DocumentList::kWaiting);
  // The saved file is exactly the CSV of the view and selection now shown.
  EXPECT_EQ(testing::ReadFile(window_.save_as),
            ListAsCsv(documents.View(), documents.Selection(), DocumentList::kWaiting));
  // A folder that does not exist: the write fails and the error box names the path.
  window_.save_as = settings_.dir() / "nao/existe/lista.csv";
  documents.SaveListAsCsv(DocumentList::kWaiting);
  ASSERT_EQ(dialogs_.errors.size(), 1u);
  EXPECT_TRUE(dialogs_.errors[0].starts_with("Não foi possível gravar " + window_.save_as + ": "))
      << dialogs_.errors[0];
}

// "Testar conexão" runs off the window thread, one check at a time, and shows every step in a box;
// the window names the portal in use, the proxy, and an address that holds from the next start.
TEST_F(DocumentsJournalTest, ThePortalCheckRunsAsideAndShowsEachStep) {
  testing::LoopbackPortal portal;
  // Port 1 on loopback, where no portal listens, so the check fails.
  const std::string closed = "http://127.0.0.1:1/";
  // The settings file names the loopback portal with no proxy; the second case tests against the
  // closed address while this file names another.
  testing::WriteFile(settings_.path(),
                     "[WEBSERVICE]\nUrl=" + portal.BaseUrl() + "\nProxy=nenhum\n");
  testing::MainThreadQueueForTest queue;
  DocumentsController documents(true, {});
  documents.SetWindow(&window_);
  // UsePortal has not been called, so there is nothing to check and nothing is shown.
  documents.TestPortal();  // no portal known yet
  EXPECT_FALSE(documents.PortalCheckRunning());
  EXPECT_TRUE(window_.checks_shown.empty());

  const struct {
    std::string in_force;
    bool ok;
    std::vector<std::string> portal_lines;
  } cases[] = {
      {portal.BaseUrl(), true, {"Portal: " + portal.BaseUrl(), "Proxy: nenhum"}},
      {closed,
       false,
       {"Portal: " + closed, "Proxy: nenhum",
        "O arquivo de configuração indica agora " + portal.BaseUrl() +
            ", que vale a partir do próximo início do Velarix."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_force);
    // The address the runs use; when it differs from the settings file, the summary adds a line
    // saying the new one holds from the next start.
    documents.UsePortal(&queue, c.in_force);
    documents.OpenDocuments();
    const std::vector<std::string>& lines = window_.view.summary.lines;
    ASSERT_GE(lines.size(), c.portal_lines.size());
    // The portal lines are the summary's last lines.
    std::vector<std::string> portal_lines(lines.end() - c.portal_lines.size(), lines.end());
    // The proxy's line says why there is none; its start is what counts here.
    portal_lines[1].resize(std::min(portal_lines[1].size(), c.portal_lines[1].size()));
    EXPECT_EQ(portal_lines, c.portal_lines);

    window_.checks_shown.clear();
    dialogs_.messages.clear();
    dialogs_.errors.clear();
    documents.TestPortal();
    // A second request while the first check runs is ignored: checks_shown gets only one true.
    documents.TestPortal();  // one at a time
    EXPECT_TRUE(documents.PortalCheckRunning());
    EXPECT_EQ(window_.checks_shown, std::vector<bool>{true});
    // The check's thread reports its end through the queue; only pumping it on this thread ends
    // the check and shows its box.
    ASSERT_EQ(queue.Pump(), 1);
    EXPECT_FALSE(documents.PortalCheckRunning());
    EXPECT_EQ(window_.checks_shown, (std::vector<bool>{true, false}));
    // A passing check shows a message, a failing one an error, and never both.
    const std::vector<std::string>& boxes = c.ok ? dialogs_.messages : dialogs_.errors;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(dialogs_.messages.size() + dialogs_.errors.size(), 1u);
    EXPECT_NE(boxes[0].find(c.in_force), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(c.ok ? "OK" : "FALHA"), std::string::npos) << boxes[0];
  }
  // The check sends requests without a file, so no document goes to the portal.
  for (const auto& request : portal.Uploads()) EXPECT_FALSE(request.has_file);  // never a document
  // Joins the check's thread while the portal and the queue in this test still exist.
  Thread::JoinSelfFreeing();
}

// The program as a whole: real runs against a loopback portal put each document where it belongs
// with its reason, "Reenviar" sends a delivered one once more, and the deliveries outlive the
// program.
class DocumentsRunTest : public DocumentsJournalTest {
 protected:
  DocumentsRunTest() {
    // Row 0's folder is "nfe" under the settings folder, and the portal is the loopback one;
    // ToCodePage writes the file in the code page the settings reader expects.
    testing::WriteFile(settings_.path(),
                       ToCodePage("[DATA]\nnfenfce_upload_xml_1=" + settings_.dir() / "nfe" +
                                  "\n[WEBSERVICE]\nUrl=" + portal_.BaseUrl() + "\n"));
  }
  // Stops a run still in progress before the portal, the queue and the fakes it uses are
  // destroyed.
  ~DocumentsRunTest() override {
    if (controller_) controller_->StopRun(std::chrono::seconds(30));
  }
  // Create starts the first run at once; pumping the queue once delivers its end.
  SettingsController& Create() {
    controller_ = std::make_unique<SettingsController>(window_main_, timer_, loop_, queue_);
    controller_->UseDocumentsWindow(&window_);
    controller_->UseNotifier(&notifier_);
    controller_->Create();
    EXPECT_EQ(queue_.Pump(), 1);  // the first run
    return *controller_;
  }
  // The button starts a run; its completion arrives through the queue, pumped here.
  void Run() {
    controller_->Button1Click();
    EXPECT_EQ(queue_.Pump(), 1);
  }
  std::string File(const std::string& name) { return settings_.dir() / ("nfe/" + name); }

  // Declared first and so destroyed last, after controller_, declared last, is gone.
  testing::LoopbackPortal portal_;
  testing::MainThreadQueueForTest queue_;
  testing::FakeWindow window_main_;
  testing::FakeTimer timer_;
  testing::FakeLoop loop_{queue_, window_main_};
  std::unique_ptr<SettingsController> controller_;
};

TEST_F(DocumentsRunTest, EachDocumentIsWhereItBelongsAndAResendSendsItOnceMore) {
  // The key sits in infNFe's Id, so the row gets it from the contents, not from the file name.
  const std::string doc = "<NFe><infNFe Id=\"NFe" + kKey + "\"/></NFe>";
  testing::WriteFile(File("recusado.xml"), doc);
  testing::WriteFile(File("quebrado.xml"), "<NFe>");
  // The portal answers msg 103, which is not accepted, so the first run leaves recusado.xml
  // waiting.
  portal_.SetAnswerBody("{\"msg\":\"103\"}");
  SettingsController& controller = Create();
  controller.DocumentsItemClick();
  EXPECT_EQ(window_.fronts, 1);
  ASSERT_EQ(window_.view.List(DocumentList::kWaiting).size(), 1u);
  EXPECT_EQ(window_.view.List(DocumentList::kWaiting)[0].reason,
            "resposta não aceita (HTTP 200, msg \"103\")");
  EXPECT_EQ(window_.view.List(DocumentList::kWaiting)[0].access_key, kKey);
  ASSERT_EQ(window_.view.List(DocumentList::kMalformed).size(), 1u);
  EXPECT_EQ(window_.view.List(DocumentList::kMalformed)[0].reason,
            "linha 1, coluna 6: Premature end of data in tag NFe line 1");
  // One notice, for quebrado.xml; a document refused once has not waited an hour.
  EXPECT_EQ(notifier_.notices,
            std::vector<std::string>{"Arquivo XML inválido: quebrado.xml: linha 1, coluna 6: "
                                     "Premature end of data in tag NFe line 1"});

  // msg 100 is accepted, so the next run delivers the waiting file.
  portal_.SetAnswerBody("{\"msg\":\"100\"}");
  Run();
  EXPECT_TRUE(window_.view.List(DocumentList::kWaiting).empty());
  ASSERT_EQ(window_.view.List(DocumentList::kDelivered).size(), 1u);
  EXPECT_EQ(window_.view.List(DocumentList::kDelivered)[0].path, File("recusado.xml"));
  // List 2 is the delivered one; the key found in the contents makes the row searchable.
  EXPECT_EQ(SearchDocuments(window_.view, kKey).rows[2], std::vector<size_t>{0});
  // Two tries: refused in the first run, accepted in the second.
  EXPECT_NE(
      settings_.LogText().find("ARQUIVO: " + File("recusado.xml") + " ENVIADO APÓS 2 TENTATIVAS."),
      std::string::npos);

  // "Reenviar", answered No, then Yes: the question names the file and the endpoint; the run
  // starts at once, and sends it once more.
  dialogs_.answer_yes = false;
  controller.Documents().ResendDocument(0);
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_TRUE(
      dialogs_.questions[0].starts_with("Reenviar recusado.xml para "
                                        "api/docs/nfenfce/upload?"))
      << dialogs_.questions[0];
  EXPECT_FALSE(controller.Running());
  dialogs_.answer_yes = true;
  // Answered Yes: the resend is recorded and start_run starts a run at once.
  controller.Documents().ResendDocument(0);
  EXPECT_TRUE(controller.Running());
  // Until that run ends, the row shows that the resend waits.
  EXPECT_EQ(window_.view.List(DocumentList::kDelivered)[0].reason,
            "reenvio pedido; vai na próxima execução");
  ASSERT_EQ(queue_.Pump(), 1);
  // Three uploads: the refusal, the delivery, and the resend.
  EXPECT_EQ(portal_.Uploads().size(), 3u);
  EXPECT_TRUE(controller.Documents().ResendsPending().empty());
  EXPECT_NE(settings_.LogText().find("ARQUIVO: " + File("recusado.xml") +
                                     " REENVIO PEDIDO PELO USUÁRIO."),
            std::string::npos);
  // The resend is a new delivery row, newest first with no reason; the older row says when the
  // resend was asked for.
  ASSERT_EQ(window_.view.List(DocumentList::kDelivered).size(), 2u);
  EXPECT_EQ(window_.view.List(DocumentList::kDelivered)[0].reason, "");
  EXPECT_TRUE(
      window_.view.List(DocumentList::kDelivered)[1].reason.starts_with("reenvio pedido em "));
  // A delivered file is not sent again by a plain run, so the count stays 3.
  Run();
  EXPECT_EQ(portal_.Uploads().size(), 3u);

  // A file that is gone cannot be sent again.
  fs::remove(testing::FsPath(File("recusado.xml")));
  // The file is gone: a message says so and no run starts.
  controller.Documents().ResendDocument(0);
  EXPECT_EQ(dialogs_.messages.back(),
            "O arquivo " + File("recusado.xml") + " não existe mais: não há o que reenviar.");
  EXPECT_FALSE(controller.Running());

  // The program restarted: the deliveries are there.
  ASSERT_TRUE(controller.StopRun(std::chrono::seconds(30)));
  controller_.reset();
  // Clears what the fake window recorded, so the counts below come from the new controller alone.
  window_ = testing::FakeDocumentsWindow();
  // Create starts its first run; the window then reads both deliveries from the journal.
  Create().DocumentsItemClick();
  EXPECT_EQ(window_.view.List(DocumentList::kDelivered).size(), 2u);
}

}  // namespace
}  // namespace velarix
