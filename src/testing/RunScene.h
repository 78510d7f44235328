// A whole transmission run over real folders, a real settings file, a real history file and a
// loopback portal, for the run's end-to-end and fault tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "config/IniFile.h"
#include "config/Settings.h"
#include "history/HistoryStore.h"
#include "log/Log.h"
#include "platform/CodePage.h"
#include "platform/Path.h"
#include "run/ThreadTransmissao.h"
#include "testing/LoopbackPortal.h"
#include "testing/MainThreadQueueForTest.h"
#include "testing/TempDir.h"

namespace velarix::testing {

namespace fs = std::filesystem;

constexpr char kWellFormed[] = "<?xml version=\"1.0\"?><NFe><infNFe Id=\"1\"/></NFe>";

// Row numbers of WatchedFolders by their role, for readability.
enum Row { kNFe = 0, kNFCe = 1, kCTe = 2, kNFeCompras = 12 };

struct Sent {
  std::string target, file_name, bytes;
  bool operator==(const Sent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Sent& s) {
  return out << "{" << s.target << ", " << s.file_name << ", " << s.bytes.size() << " bytes}";
}

constexpr char kFolder[] = "TThreadTransmissao.ProcessaPasta";
constexpr char kWalk[] = "TThreadTransmissao.TransmiteXMLs";

inline std::string Info(const char* origin, const std::string& message) {
  return std::string("INFO-Class: ") + origin + "-mensagem: " + message;
}
inline std::string Erro(const char* origin, const std::string& message) {
  return std::string("ERRO-Class: ") + origin + "-mensagem: " + message;
}
inline std::string Delivered(const std::string& path) {
  return Info(kWalk, "ARQUIVO: " + path + " ENVIADO.");
}
inline std::string Invalid(const std::string& path) {
  return Erro(kWalk, "ARQUIVO: " + path + " XML INVÁLIDO.");
}
// The line that says why a file is malformed, written when the run did not know it already.
inline std::string InvalidBecause(const std::string& path, const std::string& reason) {
  return Erro(kWalk, "ARQUIVO: " + path + " XML INVÁLIDO: " + reason + ".");
}
// The line of an upload not accepted, written when the run did not know it already.
inline std::string NotAccepted(const std::string& path, const std::string& reason) {
  return Erro(kWalk, "ARQUIVO: " + path + " NÃO ACEITO: " + reason + ".");
}

// The lines a run writes: for every row its given lines, or those of an unset key.
inline std::vector<std::string> Expected(const std::map<int, std::vector<std::string>>& rows) {
  std::vector<std::string> lines;
  for (int row = 0; row < 13; ++row) {
    auto it = rows.find(row);
    if (it != rows.end()) {
      lines.insert(lines.end(), it->second.begin(), it->second.end());
    } else {
      lines.push_back(Info(kFolder, "PROCESSANDO :"));
      lines.push_back(Erro(kFolder, "PASTA:  - NÃO EXISTE."));
    }
  }
  return lines;
}
inline std::vector<std::string> Folder(const std::string& path,
                                       std::vector<std::string> inside = {}) {
  std::vector<std::string> lines = {Info(kFolder, "PROCESSANDO :" + path),
                                    Info(kFolder, "PASTA: " + path)};
  lines.insert(lines.end(), inside.begin(), inside.end());
  return lines;
}

// The names of a folder's entries in the file system's own order, dot names left out.
inline std::vector<std::string> ListingOrder(const std::string& dir) {
  std::vector<std::string> names;
  std::string reason;
  auto listing = Env::Default()->OpenDirectory(dir, &reason);
  DirEntry entry;
  while (listing != nullptr && listing->Next(&entry)) {
    if (entry.name[0] != '.') names.push_back(entry.name);
  }
  return names;
}

// The folders, files and portal of one test; RunOnce() performs one whole run, and the log file's
// lines are read back without their time stamps.
class RunScene {
 public:
  RunScene() : cwd_(root_ / "cwd") {
    MakeDirs(root_ / "app");
    MakeDirs(root_ / "cwd");
    SetSettingsFilePath(root_ / "velarix.ini");
    folders_ = std::make_unique<TDiretory>(root_ / "app/");
    TLog::ResetForTesting(folders_.get());
    cwd_scope_ = std::make_unique<ScopedCurrentDir>(cwd_);
  }
  ~RunScene() {
    cwd_scope_.reset();
    TLog::ResetForTesting(nullptr);
    SetSettingsFilePath("");
  }

  // Sets the folder of a WatchedFolders row in the settings file.
  void SetFolder(int row, const std::string& path) {
    FolderSettings values = LoadFolderSettings();
    values[row] = path;
    SaveFolderSettings(values);
  }

  // Sets Conexoes, the uploads a run keeps in flight, in the settings file.
  void SetUploadsInFlight(int count) {
    ASSERT_EQ(
        IniFile(SettingsFilePath()).WriteString("WEBSERVICE", "Conexoes", std::to_string(count)),
        0);
  }

  // Runs one Execute on a worker thread, its completion handler on this thread as the window's
  // would be, and returns once the worker is gone with everything it held (the history's
  // connection among them), so that what a test looks at next is settled. The base URL is the
  // loopback portal's unless one is given.
  void RunOnce(std::optional<std::string> base_url = std::nullopt) {
    MainThreadQueueForTest queue;
    auto worker = std::make_unique<TThreadTransmissao>(&queue, knowledge_);
    bool completed = false;
    worker->SetOnTerminate([&](Thread* t) {
      completed = true;
      fatal_error_ = t->FatalError();
      report_ = worker->Report();
    });
    worker->BaseUrl = base_url.value_or(portal_.BaseUrl());
    worker->KeepJournal = keep_journal_;
    worker->Known = known_;
    worker->Resend = resend_;
    worker->Start();
    ASSERT_EQ(queue.Pump(), 1);
    ASSERT_TRUE(completed);
    worker->WaitFor();
  }

  // The log's lines so far, in UTF-8, each without its "dd/mm/yyyy hh:nn:ss-" prefix.
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::string log_dir = root_ / "app//LOG/";
    if (!fs::exists(FsPath(log_dir))) return lines;
    for (const auto& entry : fs::directory_iterator(FsPath(log_dir))) {
      std::string text = FromCodePage(ReadFile(entry.path().string()));
      size_t start = 0;
      for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start + 20, end - start - 20));
      }
    }
    return lines;
  }

  std::vector<Sent> Uploads() {
    std::vector<Sent> sent;
    for (const auto& u : portal_.Uploads()) sent.push_back({u.target, u.file_name, u.file_bytes});
    return sent;
  }

  // (fingerprint, endpoint) pairs of the history file in the current directory.
  std::set<std::pair<std::string, std::string>> HistoryRows() {
    std::set<std::pair<std::string, std::string>> rows;
    sqlite3* db = nullptr;
    std::string path = JoinPath(cwd_, kHistoryFileName);
    if (!fs::exists(FsPath(path))) return rows;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT hash, pasta FROM Arquivos", -1, &stmt, nullptr);
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      rows.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
  }

  TempDir root_;
  std::string cwd_;
  std::unique_ptr<TDiretory> folders_;
  std::unique_ptr<ScopedCurrentDir> cwd_scope_;
  LoopbackPortal portal_;
  std::string fatal_error_;
  RunReport report_;                    // of the last run
  FileKnowledge* knowledge_ = nullptr;  // what RunOnce's workers keep between runs, when set
  // Given to each worker RunOnce makes.
  bool keep_journal_ = false;
  KnownDocuments known_;
  std::vector<ResendRequest> resend_;
};

}  // namespace velarix::testing
