// The benchmark: a run of the real worker over a generated corpus, beside the physical floor of
// checking and fingerprinting the same files.
//
//   bench [--files N] [--dir DIR] [--keep] [--seed S] [--full-rounds N] [--delivered]
//         [--rtt MS[,MS...] [--rate MBIT] [--link-files N] [--in-flight N[,N...]] [--tls12]
//          [--link-only]]
//
// N files (default 20000) are written under a new folder in DIR (default $TMPDIR or /tmp),
// removed at the end unless --keep. Then, in this order and in this process: the floor; a first
// run, in which every well-formed file is new and is uploaded to an in-process loopback portal
// and recorded in the history; three times in turn, the floor again and a steady run, in which
// every file has been delivered (the fastest floor and the fastest steady run are reported); the
// cost of one upload on a new connection and of one durable INSERT into a table of N rows (with
// the write-ahead log the history uses, and with the rollback journal for comparison). Each
// pass starts after sync(), so that none pays for the writing back of the one before. One table
// follows, and, as the last line, the same figures as JSON.
//
// The runs keep what they learned between them, as the program does (FileKnowledge), on disk too
// (KnowledgeFile): so a steady
// run reads nothing and, where the kernel reports changes, lists nothing either. It is set beside
// a stat-only walk of the same trees and beside a steady run that lists every directory (the one
// the program makes every ten minutes, and every run where changes are not reported), all three
// taken in turns, kSteadyRounds times; and beside a steady run that keeps no knowledge, the full
// examination of every file (--full-rounds times, default 3; 0 leaves it out). Then the program
// starts again, kSteadyRounds times: the first run of a program that reads what the last one kept
// (set beside the stat-only walk too), the knowledge file's size and the time to read it. A run's
// processor
// time over 30 s is the share of one core it takes at one run every 30 s; the program's share
// counts nineteen steady runs and one that lists everything in each ten minutes. With
// --delivered the history is filled with every file's fingerprint before the first run, which
// then uploads nothing: the first run after the program starts over a store already delivered,
// and a way to reach the steady runs of a million files without a million uploads.
//
// With --rtt, first runs over an emulated link follow (LinkBench.h): for each round trip given,
// --link-files new documents of about 10 KB delivered over http and https, to a portal that
// keeps connections alive and to one that closes after every answer, with each number of uploads
// in flight given by --in-flight (default 1,8), across a link of --rate Mbit/s (default 20); with
// --tls12 the https portal speaks TLS 1.2 at most, as SChannel's client does. Each
// prints its milliseconds, round trips and processor time per file, and a JSON line before the
// last one. --link-only leaves the loopback measurements out.
//
// Exits 0 when the runs did what they must (every well-formed file delivered once, every
// malformed one reported in every run), whatever the times.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Corpus.h"
#include "CountingPortal.h"
#include "Floor.h"
#include "LinkBench.h"
#include "RunLog.h"
#include "app/DocumentsController.h"
#include "config/Settings.h"
#include "config/WatchedFolders.h"
#include "history/DocumentJournal.h"
#include "log/Log.h"
#include "run/FileKnowledge.h"
#include "run/Fingerprint.h"
#include "run/KnowledgeFile.h"
#include "run/ThreadTransmissao.h"
#include "upload/PortalSession.h"

namespace velarix::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSteadyRounds = 3;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Options {
  uint64_t files = 20000;
  std::string dir;
  bool keep = false;
  uint32_t seed = 1;
  LinkOptions link;  // no round trip given: no link runs
  bool link_only = false;
  int full_rounds = 3;
  bool delivered = false;
  int first_rounds = 1;
  uint64_t kept_deliveries = 100000;
};

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(
      stderr,
      "bench: %s\nusage: bench [--files N] [--dir DIR] [--keep] [--seed S] [--full-rounds N]\n"
      "             [--delivered] [--first-rounds N] [--kept-deliveries N]\n"
      "             [--rtt MS[,MS...] [--rate MBIT] [--link-files N] [--in-flight N[,N...]]\n"
      "              [--tls12] [--link-only]]\n",
      problem);
  std::exit(2);
}

uint64_t Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') Usage("not a number");
  return n;
}

// The pieces of a comma-separated list.
std::vector<std::string> List(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    pieces.push_back(text.substr(start, comma - start));
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  const char* tmp = std::getenv("TMPDIR");
  options.dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--files" && has_value) {
      options.files = Number(argv[++i]);
      if (options.files == 0) Usage("--files must be at least 1");
    } else if (arg == "--dir" && has_value) {
      options.dir = argv[++i];
    } else if (arg == "--seed" && has_value) {
      options.seed = static_cast<uint32_t>(Number(argv[++i]));
    } else if (arg == "--full-rounds" && has_value) {
      options.full_rounds = static_cast<int>(std::min<uint64_t>(100, Number(argv[++i])));
    } else if (arg == "--delivered") {
      options.delivered = true;
    } else if (arg == "--first-rounds" && has_value) {
      options.first_rounds = static_cast<int>(std::clamp<uint64_t>(Number(argv[++i]), 1, 10));
    } else if (arg == "--kept-deliveries" && has_value) {
      options.kept_deliveries = std::max<uint64_t>(1, Number(argv[++i]));
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--rtt" && has_value) {
      options.link.round_trips_ms.clear();
      for (const std::string& n : List(argv[++i])) {
        options.link.round_trips_ms.push_back(static_cast<double>(Number(n.c_str())));
      }
    } else if (arg == "--rate" && has_value) {
      options.link.rate_bits_per_second = static_cast<double>(Number(argv[++i])) * 1e6;
      if (options.link.rate_bits_per_second <= 0) Usage("--rate must be at least 1");
    } else if (arg == "--link-files" && has_value) {
      options.link.files = Number(argv[++i]);
      if (options.link.files == 0) Usage("--link-files must be at least 1");
    } else if (arg == "--in-flight" && has_value) {
      options.link.in_flight.clear();
      for (const std::string& n : List(argv[++i])) {
        uint64_t in_flight = Number(n.c_str());
        if (in_flight < 1 || in_flight > 8) Usage("--in-flight takes numbers from 1 to 8");
        options.link.in_flight.push_back(static_cast<int>(in_flight));
      }
    } else if (arg == "--tls12") {
      options.link.tls12_only = true;
    } else if (arg == "--link-only") {
      options.link_only = true;
    } else {
      Usage(("unknown option " + arg).c_str());
    }
  }
  if (options.link_only && options.link.round_trips_ms.empty()) Usage("--link-only needs --rtt");
  return options;
}

double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Processor seconds of this process so far, every thread's.
double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct RunFigures {
  double seconds = 0;
  double cpu_seconds = 0;
  LogCounts log;
  uint64_t uploads = 0;
  double portal_seconds = 0;
  std::string fatal_error;
};

// What the program's controller tells each run of the documents it already knows (the malformed
// ones, whose reasons the log has said), so that the runs log as the program's do.
KnownDocuments known_documents;

RunFigures Run(CountingPortal& portal, const std::string& log_path, uint64_t log_offset,
               FileKnowledge* knowledge, bool journal = true) {
  RunFigures figures;
  uint64_t uploads_before = portal.Uploads();
  double busy_before = portal.BusySeconds();
  TThreadTransmissao worker(nullptr, knowledge);
  worker.BaseUrl = portal.BaseUrl();
  worker.KeepJournal = journal;
  worker.Known = known_documents;
  const double cpu_before = ProcessorSeconds();
  Clock::time_point start = Clock::now();
  worker.Start();
  worker.WaitFor();
  figures.seconds = SecondsSince(start);
  figures.cpu_seconds = ProcessorSeconds() - cpu_before;
  figures.fatal_error = worker.FatalError();
  figures.uploads = portal.Uploads() - uploads_before;
  figures.portal_seconds = portal.BusySeconds() - busy_before;
  figures.log = CountLog(log_path, log_offset);
  for (const DocumentEvent& event : worker.Report().documents) {
    if (event.kind == DocumentEvent::Kind::kMalformed) {
      known_documents.malformed[{event.row, event.path}] = event.reason;
    }
  }
  return figures;
}

// Removes a database file and the files SQLite keeps beside it.
void RemoveDatabase(const std::string& path) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path + suffix, ignored);
  }
}

// Bytes this process has read through the system's calls so far, from the disk or its cache.
uint64_t ReadBytes() {
  std::ifstream io("/proc/self/io");
  std::string line;
  while (std::getline(io, line)) {
    if (line.rfind("rchar:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Resident memory now, in MiB.
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// A "Documentos" window that keeps nothing of what it is shown, as the shells' tables show rows
// only as they are drawn.
class CountingWindow : public DocumentsWindow {
 public:
  void ShowView(const DocumentsView& view, const DocumentSelection& selection) override {
    rows = view.List(DocumentList::kDelivered).size();
    kept = selection.rows[static_cast<size_t>(DocumentList::kDelivered)].size();
  }
  void ShowInFront() override {}
  void CopyToClipboard(const std::string&) override {}
  std::string AskSavePath(const std::string&) override { return {}; }
  void ShowPortalCheckRunning(bool) override {}
  size_t rows = 0;
  size_t kept = 0;
};

struct DocumentsFigures {
  double load_s = 0;        // the window opened: the lists read and made ready
  double search_s = 0;      // a part of a file name
  double key_search_s = 0;  // an access key
  double view_mib = 0;      // resident memory the open window's lists took
  double left_mib = 0;      // and what stayed once it closed
};

// The controller's "Documentos" window over a journal that keeps `deliveries` deliveries (the
// last 90 days of a busy office), in folder: its opening, a search by name and by key.
DocumentsFigures MeasureDocuments(const std::string& folder, uint64_t deliveries,
                                  std::vector<std::string>* faults) {
  std::filesystem::create_directories(folder);
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  struct Back {
    std::string cwd;
    ~Back() { std::filesystem::current_path(cwd); }
  } back{cwd};
  { DocumentJournal(DocumentJournal::Access::kWrite).ConfirmDeliveries(); }
  sqlite3* db = nullptr;
  sqlite3_open(kJournalFileName, &db);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(db, &sqlite3_close);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO deliveries(at_ms, row, endpoint, path, fingerprint, access_key)"
                     " VALUES(?1, 0, 'api/docs/nfenfce/upload', ?2, ?3, ?4)",
                     -1, &insert, nullptr);
  const int64_t now = Env::Current()->WallClockNs() / 1000000;
  for (uint64_t i = 0; i < deliveries; ++i) {
    char key[96], path[256], hash[64];
    const auto n = static_cast<unsigned long long>(i % 1000000000);
    std::snprintf(key, sizeof key, "3524129999999900019955001%09llu1%09llu", n, n);
    std::snprintf(path, sizeof path, "/srv/notas/emitidas/2024/%02llu/%s-nfe.xml",
                  static_cast<unsigned long long>(i % 12 + 1), key);
    std::snprintf(hash, sizeof hash, "%040llu", n);
    sqlite3_bind_int64(insert, 1, now - static_cast<int64_t>((deliveries - i) * 60000));
    sqlite3_bind_text(insert, 2, path, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, hash, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, key, -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  closer.reset();
  { DocumentJournal(DocumentJournal::Access::kWrite).ConfirmDeliveries(); }

  DocumentsFigures figures;
  CountingWindow window;
  DocumentsController documents(true, {});
  documents.SetWindow(&window);
  const double before = ResidentMiB();
  Clock::time_point start = Clock::now();
  documents.OpenDocuments();
  figures.load_s = SecondsSince(start);
  figures.view_mib = ResidentMiB() - before;
  start = Clock::now();
  documents.SearchDocuments("000012345");
  figures.search_s = SecondsSince(start);
  const size_t by_name = window.kept;
  start = Clock::now();
  documents.SearchDocuments("352412999999990001995500100001234510000123 45");
  figures.key_search_s = SecondsSince(start);
  const size_t by_key = window.kept;
  documents.SearchDocuments("");
  documents.CloseDocuments();
  figures.left_mib = ResidentMiB() - before;
  const auto expect = [faults](const char* what, uint64_t got, uint64_t want) {
    if (got != want) {
      faults->push_back(std::string(what) + ": " + std::to_string(got) + ", expected " +
                        std::to_string(want));
    }
  };
  expect("documents: rows", window.rows, deliveries);
  expect("documents: found by name", by_name, deliveries > 12345 ? 1 : 0);
  expect("documents: found by key", by_key, deliveries > 12345 ? 1 : 0);
  return figures;
}

// Microseconds for one upload of `sample` on a new connection, as the worker makes it.
double UploadMicros(CountingPortal& portal, const std::string& sample, int times) {
  const std::string fingerprint = CalculaHash(sample);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < times; ++i) {
    if (!PortalSession(portal.BaseUrl()).EnviaArquivo(0, "QMTRAZ", sample, fingerprint)) {
      throw std::runtime_error("probe upload refused");
    }
  }
  return SecondsSince(start) * 1e6 / times;
}

// Microseconds for one INSERT committed by itself, durable (full synchronisation), into a table
// like the history's holding `rows` rows already, in the folder where the history lives: with
// SQLite's default rollback journal, or with the write-ahead log the history writes through.
double CommitMicros(const std::string& path, uint64_t rows, int times, bool write_ahead) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(db, &sqlite3_close);
  if (sqlite3_exec(db,
                   "CREATE TABLE Arquivos(hash TEXT NOT NULL, pasta TEXT NOT NULL, "
                   "PRIMARY KEY (hash, pasta))",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  if (write_ahead && sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr,
                                  nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Arquivos (hash, pasta) VALUES (?1, ?2)", -1, &insert,
                     nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> finalizer(insert, &sqlite3_finalize);
  // Fingerprints scattered like real ones, so each commit touches the pages a real one does.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto insert_one = [&] {
    char hash[41];
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::snprintf(hash, sizeof hash, "%016llx%024d", static_cast<unsigned long long>(state), 0);
    sqlite3_bind_text(insert, 1, hash, 40, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, UploadEndpoints[0], -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  };
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (uint64_t i = 0; i < rows; ++i) insert_one();
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  sync();
  Clock::time_point start = Clock::now();
  for (int i = 0; i < times; ++i) insert_one();
  return SecondsSince(start) * 1e6 / times;
}

// Microseconds for one delivery added to the journal of documents and committed, as a run adds
// it before the history's record, in folder: the journal's own cost of each delivery, which a
// first run on a busy machine cannot tell from its noise.
double JournalMicros(const std::string& folder, int times) {
  std::filesystem::create_directories(folder);
  DocumentJournal journal(DocumentJournal::Access::kWrite, {}, folder + "/" + kJournalFileName);
  journal.ConfirmDeliveries();
  Clock::time_point start = Clock::now();
  for (int i = 0; i < times; ++i) {
    char path[64], hash[48];
    std::snprintf(path, sizeof path, "/srv/notas/nfe/%08d-nfe.xml", i);
    std::snprintf(hash, sizeof hash, "%040d", i);
    journal.AddDelivery({0, 1, 0, UploadEndpoints[0], path, hash, "", 0});
  }
  return SecondsSince(start) * 1e6 / times;
}

// Records the fingerprint of every ".xml" file under each folder under its row's endpoint, in
// one transaction, as the history of a store delivered long ago.
void FillHistory(const std::string& history, const std::vector<std::string>& folders) {
  sqlite3* db = nullptr;
  if (sqlite3_open(history.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + history);
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(db, &sqlite3_close);
  if (sqlite3_exec(db,
                   "CREATE TABLE Arquivos(  hash TEXT NOT NULL,  pasta TEXT NOT NULL,  "
                   "CONSTRAINT Arquivos_PK PRIMARY KEY (hash, pasta)); BEGIN",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO Arquivos (hash, pasta) VALUES (?1, ?2)", -1,
                     &insert, nullptr);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> finalizer(insert, &sqlite3_finalize);
  for (size_t row = 0; row < folders.size(); ++row) {
    const char* endpoint = UploadEndpoints[WatchedFolders[row].kind];
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folders[row])) {
      if (!entry.is_regular_file() || entry.path().extension() != ".xml") continue;
      const std::string hash = CalculaHash(entry.path().string());
      sqlite3_bind_text(insert, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, endpoint, -1, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(insert);
    }
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void PrintRow(const char* name, uint64_t files, double mb, double seconds) {
  std::printf("%-12s %9llu %9.1f %9.3f %9.1f %9.1f\n", name, static_cast<unsigned long long>(files),
              mb, seconds, seconds * 1e6 / static_cast<double>(files), mb / seconds);
}

// The loopback measurements: the floor, the first run, the steady runs, one upload and one
// commit. Returns what the runs did wrong; *json_line gets the figures as JSON.
std::vector<std::string> MeasureLoopback(const Options& options, const std::string& root,
                                         const std::string& log_path, std::string* json_line) {
  std::printf("Writing %llu files under %s ...\n", static_cast<unsigned long long>(options.files),
              root.c_str());
  std::fflush(stdout);
  const std::string corpus_root = root + "/pastas";
  CorpusFigures corpus = WriteCorpus(corpus_root, options.files, options.seed);
  const Clock::time_point corpus_written = Clock::now();
  std::vector<std::string> folders;
  FolderSettings settings;
  for (size_t row = 0; row < WatchedFolders.size(); ++row) {
    folders.push_back(WatchedFolderPath(corpus_root, static_cast<int>(row)));
    settings[row] = folders.back();
  }
  std::filesystem::create_directories(root + "/cwd");
  std::filesystem::create_directories(root + "/probe");
  const std::string sample = root + "/probe/amostra.xml";
  WriteFile(sample, SampleDocument(options.files + 1, 8000));
  // Each pass starts with nothing left to write back, so none pays for the one before it.
  sync();
  FloorFigures floor = MeasureFloor(folders);

  SaveFolderSettings(settings);
  std::filesystem::current_path(root + "/cwd");  // where the history is created
  if (options.delivered) FillHistory(root + "/cwd/" + kHistoryFileName, folders);

  // A file is trusted only once its times are older than the granularity of the examination's
  // start: a corpus just written would be examined again by the next runs.
  const double corpus_age = SecondsSince(corpus_written);
  const double granularity = static_cast<double>(FileKnowledge::kGranularityNs) / 1e9;
  if (corpus_age < granularity + 0.1) {
    std::this_thread::sleep_for(std::chrono::duration<double>(granularity + 0.1 - corpus_age));
  }
  CountingPortal portal;
  // The first run without the journal of documents and with it, in turns, each from nothing
  // delivered (or from the same history, with --delivered); the fastest of each counts.
  const std::string history = root + "/cwd/" + kHistoryFileName;
  const std::string journal = root + "/cwd/" + kJournalFileName;
  if (options.delivered) std::filesystem::copy_file(history, history + ".cheio");
  const auto start_afresh = [&] {
    RemoveDatabase(history);
    RemoveDatabase(journal);
    if (options.delivered) std::filesystem::copy_file(history + ".cheio", history);
    known_documents = KnownDocuments();
    sync();
  };
  uint64_t log_offset = 0;
  RunFigures bare, first;
  bare.seconds = first.seconds = 1e300;
  std::vector<RunFigures> first_runs;  // both kinds, to check
  const std::string kept = root + "/cwd/" + FileKnowledge::kKnowledgeFile;
  const std::string owner = "velarix bench";
  const auto kept_on_disk = [&] {
    FileKnowledge knowledge;
    knowledge.KeepOnDisk(kept, owner);
    return knowledge;
  };
  FileKnowledge knowledge;  // the program's, kept from run to run
  for (int round = 0; round < options.first_rounds; ++round) {
    if (round > 0) start_afresh();
    FileKnowledge unused;
    first_runs.push_back(Run(portal, log_path, log_offset, &unused, /*journal=*/false));
    log_offset = first_runs.back().log.end;
    if (first_runs.back().seconds < bare.seconds) bare = first_runs.back();
    // The run with the journal comes last: the steady runs go on from its knowledge and history.
    start_afresh();
    std::filesystem::remove(kept);
    knowledge = kept_on_disk();
    first_runs.push_back(Run(portal, log_path, log_offset, &knowledge));
    log_offset = first_runs.back().log.end;
    if (first_runs.back().seconds < first.seconds) first = first_runs.back();
  }
  // On a shared machine one pass can take half as long again as the next for no reason of its
  // own, so the floor and the steady run are taken in turns, kSteadyRounds times, and the
  // fastest of each counts. Every steady run is checked. Files written within the time
  // granularity of the first run's start are examined once more by the next run, which the
  // fastest-of rule leaves out.
  std::vector<RunFigures> steady_runs, listing_runs, full_runs;
  FloorFigures stat_walk;
  stat_walk.seconds = 1e300;
  double stat_walk_cpu = 0;
  for (int round = 0; round < kSteadyRounds || round < options.full_rounds; ++round) {
    sync();
    if (round < kSteadyRounds) {
      floor.seconds = std::min(floor.seconds, MeasureFloor(folders).seconds);
      const double cpu_before = ProcessorSeconds();
      FloorFigures walk = MeasureStatWalk(folders);
      const double cpu = ProcessorSeconds() - cpu_before;
      if (walk.seconds < stat_walk.seconds) {
        stat_walk = walk;
        stat_walk_cpu = cpu;
      }
    }
    if (round < options.full_rounds) {
      full_runs.push_back(Run(portal, log_path, log_offset, nullptr));
      log_offset = full_runs.back().log.end;
    }
    if (round < kSteadyRounds) {
      knowledge.FollowChanges(false);
      listing_runs.push_back(Run(portal, log_path, log_offset, &knowledge));
      log_offset = listing_runs.back().log.end;
      knowledge.FollowChanges(true);
      // The run after one that listed everything goes through from memory what it listed.
      steady_runs.push_back(Run(portal, log_path, log_offset, &knowledge));
      log_offset = steady_runs.back().log.end;
    }
  }
  auto fastest = [](const std::vector<RunFigures>& runs) {
    if (runs.empty()) return RunFigures();
    return *std::min_element(
        runs.begin(), runs.end(),
        [](const RunFigures& a, const RunFigures& b) { return a.seconds < b.seconds; });
  };
  const RunFigures steady = fastest(steady_runs);
  const RunFigures listing = fastest(listing_runs);
  const RunFigures full = fastest(full_runs);
  // In each ten minutes at one run per 30 s: one run lists everything, the others follow changes.
  const double runs_per_listing = static_cast<double>(FileKnowledge::kListAllEveryNs) / 30e9;
  const double agent_cpu_per_run =
      (listing.cpu_seconds + (runs_per_listing - 1) * steady.cpu_seconds) / runs_per_listing;
  const double knowledge_bytes = static_cast<double>(knowledge.MemoryBytes());
  const uint64_t known_files = knowledge.Files();

  // The program ends and starts again over the delivered store, in turns with the stat-only
  // walk: its first run goes by what the last one kept.
  knowledge.Keep();
  knowledge = FileKnowledge();  // the program that wrote it has ended
  const double kept_bytes = static_cast<double>(std::filesystem::file_size(kept));
  double kept_read_s = 1e300;
  std::vector<RunFigures> restart_runs;
  uint64_t restart_read_bytes = UINT64_MAX;
  for (int round = 0; round < kSteadyRounds; ++round) {
    sync();
    {
      FileKnowledge loaded;
      Clock::time_point start = Clock::now();
      if (!KnowledgeFile::Read(kept, owner, &loaded)) {
        throw std::runtime_error("knowledge not read");
      }
      kept_read_s = std::min(kept_read_s, SecondsSince(start));
    }
    const double cpu_before = ProcessorSeconds();
    FloorFigures walk = MeasureStatWalk(folders);
    if (walk.seconds < stat_walk.seconds) {
      stat_walk = walk;
      stat_walk_cpu = ProcessorSeconds() - cpu_before;
    }
    FileKnowledge restarted = kept_on_disk();
    const uint64_t read_before = ReadBytes();
    restart_runs.push_back(Run(portal, log_path, log_offset, &restarted));
    restart_read_bytes = std::min(restart_read_bytes, ReadBytes() - read_before);
    log_offset = restart_runs.back().log.end;
  }
  const RunFigures restart = fastest(restart_runs);

  const int probes =
      static_cast<int>(std::min<uint64_t>(300, std::max<uint64_t>(50, options.files)));
  double busy_before = portal.BusySeconds();
  double upload_us = UploadMicros(portal, sample, probes);
  double portal_us = (portal.BusySeconds() - busy_before) * 1e6 / probes;
  sync();
  double journal_us = CommitMicros(root + "/cwd/probe-journal.db", corpus.files, probes, false);
  sync();
  double commit_us = CommitMicros(root + "/cwd/probe.db", corpus.files, probes, true);
  sync();
  const double journal_add_us = JournalMicros(root + "/journal-probe", probes);

  const uint64_t expected_uploads = options.delivered ? 0 : corpus.files - corpus.malformed;
  const double mb = static_cast<double>(corpus.bytes) / 1e6;
  const double steady_over_walk = steady.seconds / stat_walk.seconds;
  const double full_over_floor = full_runs.empty() ? 0 : full.seconds / floor.seconds;
  const double first_floor =
      floor.seconds + static_cast<double>(expected_uploads) * (upload_us + commit_us) / 1e6;
  const double first_over = first.seconds / first_floor;
  const double journal_over = first.seconds / bare.seconds;
  std::vector<std::string> faults;
  const DocumentsFigures documents =
      MeasureDocuments(root + "/documentos", options.kept_deliveries, &faults);
  const double peak = PeakResidentMiB();

  std::printf("\n%-12s %9s %9s %9s %9s %9s\n", "", "files", "MB", "seconds", "us/file", "MB/s");
  PrintRow("floor", floor.files, mb, floor.seconds);
  PrintRow("first, bare", corpus.files, mb, bare.seconds);
  PrintRow("first run", corpus.files, mb, first.seconds);
  PrintRow("stat walk", stat_walk.files, mb, stat_walk.seconds);
  PrintRow("steady run", corpus.files, mb, steady.seconds);
  PrintRow("listing run", corpus.files, mb, listing.seconds);
  PrintRow("restart run", corpus.files, mb, restart.seconds);
  if (!full_runs.empty()) PrintRow("full exam", corpus.files, mb, full.seconds);
  std::printf("\n%llu malformed, largest file %.1f KB\n",
              static_cast<unsigned long long>(corpus.malformed), corpus.largest / 1e3);
  std::printf("loopback upload, new TCP connection  %9.1f us/file (portal thread %.1f us of it)\n",
              upload_us, portal_us);
  std::printf(
      "durable INSERT, write-ahead log      %9.1f us/file (the history's; rollback "
      "journal %.1f us)\n",
      commit_us, journal_us);
  std::printf("portal thread in the first run       %9.1f us/upload, on its own thread\n",
              first.uploads == 0 ? 0.0 : first.portal_seconds * 1e6 / first.uploads);
  std::printf("steady / stat walk                    %9.2f (target <= 1.5)\n", steady_over_walk);
  std::printf("listing run / stat walk              %9.2f\n", listing.seconds / stat_walk.seconds);
  std::printf(
      "restart run / stat walk              %9.2f (target <= 2), %.0f bytes read (%.1f a file)\n",
      restart.seconds / stat_walk.seconds, static_cast<double>(restart_read_bytes),
      static_cast<double>(restart_read_bytes) / static_cast<double>(corpus.files));
  std::printf(
      "knowledge on disk                    %9.1f bytes/file (%.1f MiB), read in %.3f s (%.2f "
      "us/file)\n",
      kept_bytes / static_cast<double>(std::max<uint64_t>(known_files, 1)), kept_bytes / 1048576.0,
      kept_read_s, kept_read_s * 1e6 / static_cast<double>(std::max<uint64_t>(known_files, 1)));
  std::printf(
      "steady run, processor                %9.3f s, %.2f %% of a core at one run per 30 s\n",
      steady.cpu_seconds, steady.cpu_seconds / 30 * 100);
  std::printf(
      "listing run, processor               %9.3f s, %.2f %% of a core at one run per 30 s\n",
      listing.cpu_seconds, listing.cpu_seconds / 30 * 100);
  std::printf(
      "the agent, processor                 %9.3f s a run, %.2f %% of a core (one listing run in "
      "%.0f)\n",
      agent_cpu_per_run, agent_cpu_per_run / 30 * 100, runs_per_listing);
  std::printf(
      "stat walk, processor                 %9.3f s, %.2f %% of a core at one walk per 30 s\n",
      stat_walk_cpu, stat_walk_cpu / 30 * 100);
  if (!full_runs.empty()) {
    std::printf(
        "full exam, processor                 %9.3f s, %.2f %% of a core at one run per 30 s\n",
        full.cpu_seconds, full.cpu_seconds / 30 * 100);
    std::printf("full exam / floor                    %9.2f (target <= 1.3)\n", full_over_floor);
  }
  std::printf("knowledge kept                       %9.1f bytes/file (%llu files, %.1f MiB)\n",
              known_files == 0 ? 0.0 : knowledge_bytes / static_cast<double>(known_files),
              static_cast<unsigned long long>(known_files), knowledge_bytes / 1048576.0);
  std::printf("first / (floor + upload + commit)    %9.2f (target <= 1.3)\n", first_over);
  std::printf("first run, journal / none            %9.3f (target <= 1.05)\n", journal_over);
  std::printf(
      "journal, one delivery added           %9.1f us, %.1f %% of a first run's file\n",
      journal_add_us,
      first_runs.empty()
          ? 0.0
          : journal_add_us / (bare.seconds * 1e6 / static_cast<double>(corpus.files)) * 100);
  std::printf(
      "Documentos, %llu deliveries kept: open %.3f s (target <= 1), search by name %.1f ms, by "
      "key %.1f ms (target <= 100); its lists %.1f MiB while open, %.1f MiB left once closed\n",
      static_cast<unsigned long long>(options.kept_deliveries), documents.load_s,
      documents.search_s * 1e3, documents.key_search_s * 1e3, documents.view_mib,
      documents.left_mib);
  std::printf("peak resident memory (VmHWM)         %9.1f MiB\n", peak);

  // The figures mean nothing unless both runs did their whole job.
  const auto expect = [&faults](const char* what, uint64_t got, uint64_t want) {
    if (got != want) {
      faults.push_back(std::string(what) + ": " + std::to_string(got) + ", expected " +
                       std::to_string(want));
    }
  };
  expect("floor: files", floor.files, corpus.files);
  expect("floor: malformed", floor.malformed, corpus.malformed);
  for (const RunFigures& run : first_runs) {
    expect("first run: uploads", run.uploads, expected_uploads);
    expect("first run: ENVIADO lines", run.log.delivered, expected_uploads);
    expect("first run: XML INVÁLIDO lines", run.log.invalid, corpus.malformed);
    expect("first run: ERRO lines", run.log.errors, 0);
    if (!run.fatal_error.empty()) faults.push_back("first run ended: " + run.fatal_error);
  }
  std::vector<RunFigures> later_runs = steady_runs;
  later_runs.insert(later_runs.end(), listing_runs.begin(), listing_runs.end());
  later_runs.insert(later_runs.end(), full_runs.begin(), full_runs.end());
  later_runs.insert(later_runs.end(), restart_runs.begin(), restart_runs.end());
  expect("knowledge: files", known_files, corpus.files);
  for (const RunFigures& run : later_runs) {
    expect("steady run: uploads", run.uploads, 0);
    expect("steady run: ENVIADO lines", run.log.delivered, 0);
    expect("steady run: XML INVÁLIDO lines", run.log.invalid, corpus.malformed);
    expect("steady run: ERRO lines", run.log.errors, 0);
    if (!run.fatal_error.empty()) faults.push_back("steady run ended: " + run.fatal_error);
  }
  char json[3072];
  std::snprintf(
      json, sizeof json,
      "{\"files\":%llu,\"mb\":%.3f,\"malformed\":%llu,\"largest_kb\":%.1f,\"floor_s\":%.4f,"
      "\"first_bare_s\":%.4f,\"first_s\":%.4f,\"first_journal_over_bare\":%.4f,"
      "\"journal_add_us\":%.1f,\"stat_walk_s\":%."
      "4f,\"stat_walk_cpu_s\":%.4f,\"steady_s\":%.4f,\"steady_"
      "cpu_s\":%.4f,\"listing_s\":%.4f,\"listing_cpu_s\":%.4f,\"agent_share\":%.5f,"
      "\"full_s\":%.4f,\"full_cpu_s\":%.4f,\"upload_us\":%.1f,\"commit_us\":%.1f,"
      "\"journal_commit_us\":%.1f,"
      "\"portal_us\":%.1f,\"steady_over_stat_walk\":%.3f,\"full_over_floor\":%.3f,"
      "\"first_over_floor_upload_commit\":%.3f,\"knowledge_bytes_per_file\":%.1f,"
      "\"documents_kept\":%llu,\"documents_load_s\":%.4f,\"documents_search_ms\":%.2f,"
      "\"documents_key_search_ms\":%.2f,\"documents_view_mib\":%.1f,"
      "\"documents_left_mib\":%.1f,\"restart_s\":%.4f,\"restart_over_stat_walk\":%.3f,"
      "\"restart_read_bytes\":%llu,\"knowledge_file_bytes_per_file\":%.1f,"
      "\"knowledge_read_s\":%.4f,\"peak_rss_mb\":%.1f,\"ok\":%s}",
      static_cast<unsigned long long>(corpus.files), mb,
      static_cast<unsigned long long>(corpus.malformed), corpus.largest / 1e3, floor.seconds,
      bare.seconds, first.seconds, journal_over, journal_add_us, stat_walk.seconds, stat_walk_cpu,
      steady.seconds, steady.cpu_seconds, listing.seconds, listing.cpu_seconds,
      agent_cpu_per_run / 30, full.seconds, full.cpu_seconds, upload_us, commit_us, journal_us,
      portal_us, steady_over_walk, full_over_floor, first_over,
      known_files == 0 ? 0.0 : knowledge_bytes / static_cast<double>(known_files),
      static_cast<unsigned long long>(options.kept_deliveries), documents.load_s,
      documents.search_s * 1e3, documents.key_search_s * 1e3, documents.view_mib,
      documents.left_mib, restart.seconds, restart.seconds / stat_walk.seconds,
      static_cast<unsigned long long>(restart_read_bytes),
      kept_bytes / static_cast<double>(std::max<uint64_t>(known_files, 1)), kept_read_s, peak,
      faults.empty() ? "true" : "false");
  *json_line = json;
  return faults;
}

int Main(const Options& options) {
  std::string pattern = options.dir + "/velarix-bench-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error("cannot create a folder in " + options.dir + ": " +
                             std::strerror(errno));
  }
  const std::string root = name.data();
  struct Cleanup {
    const std::string& root;
    bool keep;
    std::string cwd = std::filesystem::current_path();
    ~Cleanup() {
      TLog::ResetForTesting(nullptr);
      SetSettingsFilePath("");
      std::filesystem::current_path(cwd);
      std::error_code ignored;
      if (!keep) std::filesystem::remove_all(root, ignored);
    }
  } cleanup{root, options.keep};

  SetSettingsFilePath(root + "/app/velarix.ini");
  std::filesystem::create_directories(root + "/app");
  TDiretory app_folders(root + "/app/");
  TLog::ResetForTesting(&app_folders);
  const std::string log_path = app_folders.GetLogDir() + TLog::GetInstance().FileName();

  std::vector<std::string> faults;
  std::vector<std::string> json_lines;
  if (!options.link_only) {
    json_lines.emplace_back();
    faults = MeasureLoopback(options, root, log_path, &json_lines.back());
  }
  if (!options.link.round_trips_ms.empty()) {
    std::vector<std::string> link_lines;
    for (std::string& fault : RunLinkBench(options.link, root, log_path, &link_lines)) {
      faults.push_back(std::move(fault));
    }
    // The loopback figures stay the last line.
    json_lines.insert(json_lines.begin(), link_lines.begin(), link_lines.end());
  }
  std::printf("\n");
  for (const std::string& fault : faults) std::printf("FAULT %s\n", fault.c_str());
  if (options.keep) std::printf("kept %s\n", root.c_str());
  for (const std::string& line : json_lines) std::printf("%s\n", line.c_str());
  return faults.empty() ? 0 : 1;
}

}  // namespace

}  // namespace velarix::bench

int main(int argc, char** argv) {
  velarix::bench::Options options = velarix::bench::ParseOptions(argc, argv);
  try {
    return velarix::bench::Main(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
}
