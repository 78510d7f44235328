// The uploads of one watched folder that are on their way to the portal, and what waits behind
// them. Up to `capacity` uploads go at once, each on a thread of its own, while everything the
// run owes for them (the history's record, the "ENVIADO." line, the counts) and every log line
// that came after them is settled on the run's own thread, in walk order: the log and the
// history read exactly as if the files had been sent one at a time. With a capacity of 1 nothing
// is queued: each upload runs and is settled at once on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/WatchedFolders.h"
#include "history/HistoryStore.h"
#include "platform/Env.h"
#include "upload/PortalSession.h"

namespace velarix {

class UploadsInFlight {
 public:
  struct Upload {
    DocumentKind kind = 0;  // the endpoint it goes to
    std::string path;
    std::string fingerprint;  // the fingerprint the file was checked with
    std::string endpoint;     // the endpoint path the record goes under
    PendingRecord record;     // reserved before the upload goes
    std::string access_key;   // the document's, or empty
  };
  struct Result {
    bool accepted = false;
    UploadFailure failure = UploadFailure::kNone;
    UploadDetail detail;       // what came back with a failure
    LocalTime when;            // when the answer (or the failure) came
    int64_t when_ms = 0;       // the same, as Unix time
    std::exception_ptr error;  // the upload could not be made (the file cannot be read)
  };
  // Sends one upload; runs on an upload thread (the caller's, with a capacity of 1) and must not
  // throw: what fails goes into Result::error.
  using Send = std::function<Result(const Upload&)>;
  // Settles one upload that came back without an error; runs on the caller's thread, in walk
  // order. What it throws leaves the call that settled it.
  using Settle = std::function<void(Upload&, const Result&)>;

  UploadsInFlight(int capacity, Send send, Settle settle);
  // Lets whatever is still in flight finish without settling it (its records are dropped), then
  // ends the threads. Call Finish or FinishAfterError first.
  ~UploadsInFlight();
  UploadsInFlight(const UploadsInFlight&) = delete;
  UploadsInFlight& operator=(const UploadsInFlight&) = delete;

  // Sends upload, after settling what has come back; while `capacity` uploads are in flight,
  // waits for the oldest first. Throws the error of an upload that failed (ThrowIfFailed) and
  // whatever Settle throws; upload is then neither sent nor queued.
  void Add(Upload upload);
  // A log line (or any step that must keep its place in walk order): done at once when nothing
  // is in flight, otherwise once everything queued before it is settled.
  void Add(std::function<void()> line);
  // When an upload of fingerprint to endpoint is queued, settles everything up to and including it
  // and returns true, so that the caller can ask the history afresh. Throws as Add does.
  bool WaitFor(const std::string& fingerprint, const std::string& endpoint);
  // Throws the error of the first upload that could not be made, once it is known: no new upload
  // should go after it.
  void ThrowIfFailed();
  // Waits for everything queued and settles it in order. Throws as Add does; call
  // FinishAfterError then.
  void Finish();
  // After an error: waits for everything still queued and settles what came back, so that no
  // file the portal accepted goes unrecorded; errors of its own are swallowed, as the caller's
  // error is the one to report. Never throws.
  void FinishAfterError() noexcept;

 private:
  struct Entry {
    uint64_t id = 0;  // rises in walk order
    bool is_upload = false;
    Upload upload;
    std::function<void()> line;
    bool started = false;
    bool finished = false;
    Result result;
  };

  void Work();
  // Settles the front entries that are ready; with wait, waits for the front one first. Throws
  // what settling throws; the entry is gone then.
  void SettleFront(std::unique_lock<std::mutex>& lock, bool wait);
  void SettleEntry(Entry& entry);

  const int capacity_;
  const Send send_;
  const Settle settle_;
  std::vector<std::thread> threads_;  // started with the first upload, capacity > 1 only

  std::mutex mutex_;
  std::condition_variable work_;      // an upload to send, or the end
  std::condition_variable finished_;  // an upload came back
  // Guarded by mutex_:
  std::deque<Entry> entries_;  // in walk order
  int in_flight_ = 0;          // uploads queued and not settled
  bool ending_ = false;
  std::exception_ptr first_error_;  // of an upload that could not be made
  uint64_t next_id_ = 0;
  // The caller's thread is settling an entry: a line added meanwhile belongs there, not at the
  // back. Only the caller's thread reads or writes it.
  bool settling_ = false;
};

}  // namespace velarix
