#include "platform/Thread.h"

#include <system_error>
#include <vector>

#include "platform/Error.h"

namespace velarix {

namespace {

// The threads that free themselves: each hands its std::thread over here as its last step, so
// that someone joins it (a detached thread may still be running its clean-up when the process
// exits). Never destroyed: it may hold threads when static objects are torn down.
struct SelfFreeing {
  std::mutex mutex;
  std::condition_variable ended_one;
  int running = 0;                 // started and not yet handed over; guarded by mutex
  std::vector<std::thread> ended;  // handed over, not yet joined; guarded by mutex

  static SelfFreeing& Get() {
    static SelfFreeing* const registry = new SelfFreeing;
    return *registry;
  }

  // Joins the threads that have handed themselves over; they are at most a few steps from
  // their end.
  void JoinEnded() {
    std::vector<std::thread> joining;
    {
      std::lock_guard<std::mutex> lock(mutex);
      joining.swap(ended);
    }
    for (std::thread& thread : joining) thread.join();
  }
};

}  // namespace

Thread::Thread(MainThreadQueue* main_thread) : main_thread_(main_thread) {}

Thread::~Thread() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread::Start() {
  SelfFreeing& self_freeing = SelfFreeing::Get();
  if (free_on_terminate_) {
    self_freeing.JoinEnded();  // the threads of earlier runs do not pile up
    std::lock_guard<std::mutex> lock(self_freeing.mutex);
    ++self_freeing.running;
  }
  std::lock_guard<std::mutex> lock(start_mutex_);
  try {
    thread_ = std::thread(&Thread::Run, this);
  } catch (const std::system_error& e) {
    if (free_on_terminate_) {
      std::lock_guard<std::mutex> registry_lock(self_freeing.mutex);
      --self_freeing.running;
    }
    throw Error(e.what());
  }
}

void Thread::JoinSelfFreeing() {
  SelfFreeing& self_freeing = SelfFreeing::Get();
  {
    std::unique_lock<std::mutex> lock(self_freeing.mutex);
    self_freeing.ended_one.wait(lock, [&] { return self_freeing.running == 0; });
  }
  self_freeing.JoinEnded();
}

void Thread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

bool Thread::WaitForBodyEnd(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(body_mutex_);
  return body_ended_signal_.wait_for(lock, bound, [this] { return body_ended_; });
}

void Thread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    fatal_error_ = e.what();
  } catch (...) {
    fatal_error_ = "erro desconhecido";
  }
  {
    std::lock_guard<std::mutex> lock(body_mutex_);
    body_ended_ = true;
  }
  body_ended_signal_.notify_all();
  if (on_terminate_) {
    auto notify = [this] { on_terminate_(this); };
    if (main_thread_ != nullptr) {
      main_thread_->RunAndWait(notify);
    } else {
      notify();
    }
  }
  if (free_on_terminate_) {
    { std::lock_guard<std::mutex> lock(start_mutex_); }  // Start() has stored thread_
    SelfFreeing& self_freeing = SelfFreeing::Get();
    {
      std::lock_guard<std::mutex> lock(self_freeing.mutex);
      self_freeing.ended.push_back(std::move(thread_));
      --self_freeing.running;
    }
    self_freeing.ended_one.notify_all();
    delete this;
  }
}

}  // namespace velarix
