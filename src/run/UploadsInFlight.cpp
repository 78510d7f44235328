/*
 * Sends uploads on a pool of worker threads while their results, and the log steps queued between
 * them, are settled on the caller's thread in the order they were added. Entries wait in a deque
 * with rising ids. Worker threads take the first upload not yet started, and SettleFront pops
 * finished entries from the front only. With a capacity of 1 there is no queue and no thread.
 * Finish or FinishAfterError must drain the queue first, since the destructor only joins the
 * threads.
 */
#include "run/UploadsInFlight.h"

#include <algorithm>
#include <system_error>

#include "platform/Error.h"

namespace velarix {

UploadsInFlight::UploadsInFlight(int capacity, Send send, Settle settle)
    : capacity_(std::max(capacity, 1)), send_(std::move(send)), settle_(std::move(settle)) {}

UploadsInFlight::~UploadsInFlight() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void UploadsInFlight::Add(Upload upload) {
  if (capacity_ == 1) {
    Entry entry;
    entry.is_upload = true;
    entry.result = send_(upload);
    entry.upload = std::move(upload);
    settling_ = true;
    // Done clears settling_ even when SettleEntry throws.
    struct Done {
      bool& settling;
      ~Done() { settling = false; }
    } done{settling_};
    SettleEntry(entry);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Settles whatever is already finished, without blocking, before the capacity check.
  SettleFront(lock, false);
  while (in_flight_ >= capacity_) SettleFront(lock, true);
  if (first_error_) std::rethrow_exception(first_error_);
  if (threads_.empty()) {
    try {
      // One thread per slot, started only once the first upload is queued.
      for (int i = 0; i < capacity_; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error& e) {
      throw Error(e.what());
    }
  }
  Entry& entry = entries_.emplace_back();
  entry.id = next_id_++;
  entry.is_upload = true;
  entry.upload = std::move(upload);
  ++in_flight_;
  work_.notify_one();
}

void UploadsInFlight::Add(std::function<void()> line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A line called from inside a settle runs at once, in that entry's place; with nothing queued
    // there is nothing to keep order behind.
    if (!settling_ && !entries_.empty()) {
      Entry& entry = entries_.emplace_back();
      entry.id = next_id_++;
      entry.line = std::move(line);
      return;
    }
  }
  line();
}

bool UploadsInFlight::WaitFor(const std::string& fingerprint, const std::string& endpoint) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.is_upload && e.upload.fingerprint == fingerprint && e.upload.endpoint == endpoint;
  });
  if (same == entries_.end()) return false;
  const uint64_t id = same->id;
  while (!entries_.empty() && entries_.front().id <= id) SettleFront(lock, true);
  return true;
}

void UploadsInFlight::ThrowIfFailed() {
  if (capacity_ == 1) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (first_error_) std::rethrow_exception(first_error_);
}

void UploadsInFlight::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!entries_.empty()) SettleFront(lock, true);
}

void UploadsInFlight::FinishAfterError() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!entries_.empty()) {
    try {
      SettleFront(lock, true);
    } catch (...) {
      // The entry is settled as far as it could be; the caller reports its own error.
    }
  }
  // Cleared so that a later Add does not rethrow this error.
  first_error_ = nullptr;
}

void UploadsInFlight::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto next = entries_.end();
    work_.wait(lock, [&] {
      next = std::find_if(entries_.begin(), entries_.end(),
                          [](const Entry& e) { return e.is_upload && !e.started; });
      return ending_ || next != entries_.end();
    });
    if (ending_) return;
    // emplace_back on a deque keeps references valid, and the front is popped only once it is
    // finished.
    Entry& entry = *next;  // stays where it is until this thread marks it finished
    entry.started = true;
    lock.unlock();
    Result result = send_(entry.upload);
    lock.lock();
    entry.result = std::move(result);
    entry.finished = true;
    if (entry.result.error && !first_error_) first_error_ = entry.result.error;
    finished_.notify_all();
  }
}

void UploadsInFlight::SettleFront(std::unique_lock<std::mutex>& lock, bool wait) {
  while (!entries_.empty()) {
    Entry& front = entries_.front();
    if (front.is_upload && !front.finished) {
      if (!wait) return;
      finished_.wait(lock, [&front] { return front.finished; });
    }
    // Only the first front entry is waited for; later ones are settled only if already finished.
    wait = false;
    Entry entry = std::move(front);
    entries_.pop_front();
    // in_flight_ also counts uploads that are finished but not yet settled, so they still take a
    // slot.
    if (entry.is_upload) --in_flight_;
    // Settling writes to the history and the log: the upload threads need not wait for that.
    settling_ = true;
    // Unlocked so that the workers can store results while Settle writes.
    lock.unlock();
    try {
      SettleEntry(entry);
    } catch (...) {
      lock.lock();
      settling_ = false;
      throw;
    }
    lock.lock();
    settling_ = false;
  }
}

void UploadsInFlight::SettleEntry(Entry& entry) {
  if (!entry.is_upload) return entry.line();
  // Uploads that could not be made are rethrown here, so Settle only sees the ones that came back.
  if (entry.result.error) std::rethrow_exception(entry.result.error);
  settle_(entry.upload, entry.result);
}

}  // namespace velarix
