// What one run did, gathered from its own events as they happen: the counts and the last upload
// that the portal did not accept, for the status the window shows between runs, and each
// document's fate, for the "Documentos" window and its notices.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/WatchedFolders.h"
#include "platform/Env.h"
#include "upload/PortalSession.h"

namespace velarix {

// A watched folder's row of WatchedFolders and a file's path in it: how the run names a
// document. The same file under two rows (the same folder configured twice) is two documents.
using DocumentKey = std::pair<int, std::string>;

// One document's fate in a run.
struct DocumentEvent {
  enum class Kind : uint8_t {
    kDelivered,    // accepted and recorded (reported only for one that was listed before)
    kNotAccepted,  // an upload that did not end in an acceptance
    kMalformed,    // failed the XML check
  };
  Kind kind = Kind::kDelivered;
  int row = 0;  // of WatchedFolders
  std::string path;
  std::string endpoint;     // not for a malformed file
  std::string fingerprint;  // not for a malformed file
  std::string access_key;   // 44 digits from the file's name or its content, or empty
  int64_t at_ms = 0;        // Unix time
  UploadFailure failure = UploadFailure::kNone;  // not accepted: why
  UploadDetail detail;                           // not accepted: what came back
  // Not accepted: FailureReason's words; malformed: the check's (XmlProblem::Text).
  std::string reason;
  bool operator==(const DocumentEvent&) const = default;
};

// How far a run went through a watched folder's row.
struct RowWalk {
  bool reached = false;   // the run came to the row
  std::string path;       // its folder, as the settings file gave it
  bool exists = false;    // the folder was there, and its walk began
  bool complete = false;  // its walk went through the whole tree: what it did not meet is gone
  bool operator==(const RowWalk&) const = default;
};

// A delivery the user asked to be made again (the "Documentos" window's "Reenviar").
struct ResendRequest {
  int row = 0;
  std::string path;
  std::string fingerprint;
  std::string endpoint;
  bool operator==(const ResendRequest&) const = default;
};

// What the run is told of the documents before it starts, so that its log says a document's
// failure once, not in every run.
struct KnownDocuments {
  struct Waiting {
    std::string reason;  // the words of its last failure, as the log said them
    int tries = 0;       // uploads tried so far
  };
  std::map<DocumentKey, Waiting> waiting;
  std::map<DocumentKey, std::string> malformed;  // the check's reason, as the log said it
};

struct RunReport {
  unsigned sent = 0;          // accepted by the portal and recorded ("ENVIADO.")
  unsigned not_accepted = 0;  // uploads that did not end in an acceptance, whatever the cause
  unsigned invalid = 0;       // files that failed the XML check ("XML INVÁLIDO.")
  // Every other ERRO line but an unset folder's: a folder whose walk ended in an error, a
  // configured folder that does not exist or cannot be listed, a history that was repaired.
  unsigned errors = 0;
  std::string last_error;  // the text of the last of those lines, without "ERRO: "
  UploadFailure last_failure = UploadFailure::kNone;  // why the last upload was not accepted
  LocalTime last_failure_time;                        // and when

  int64_t started_ms = 0;  // Unix time; 0 for a run that never began
  int64_t ended_ms = 0;
  // Every upload not accepted and every malformed file, in walk order; of the deliveries only
  // those of documents that were waiting or malformed (KnownDocuments), since the journal keeps
  // every one.
  std::vector<DocumentEvent> documents;
  std::array<RowWalk, WatchedFolders.size()> rows;
  std::string last_delivered;  // the path of the run's last delivery
  int64_t last_delivered_ms = 0;
  std::vector<ResendRequest> resent;  // carried out at the run's start
  bool journal_failed = false;        // a write of the deliveries' journal failed

  void NoteNotAccepted(UploadFailure why, const LocalTime& when) {
    ++not_accepted;
    last_failure = why;
    last_failure_time = when;
  }
  void NoteError(std::string text) {
    ++errors;
    last_error = std::move(text);
  }
};

}  // namespace velarix
