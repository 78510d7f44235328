#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Thread.h"
#include "testing/MainThreadQueueForTest.h"

namespace velarix {
namespace {

// A library's per-thread state (OpenSSL's error queue, say) is freed by the thread's own
// clean-up, after the body, the handler and the object: the program's exit must wait for that
// too, or the leak checker finds it still allocated.
struct SlowThreadCleanUp {
  std::atomic<bool>* done = nullptr;
  ~SlowThreadCleanUp() {
    if (done == nullptr) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done->store(true);
  }
};
thread_local SlowThreadCleanUp slow_clean_up;

class UsesThreadState : public Thread {
 public:
  UsesThreadState(MainThreadQueue* queue, std::atomic<bool>* done) : Thread(queue), done_(done) {}

 protected:
  void Execute() override { slow_clean_up.done = done_; }

 private:
  std::atomic<bool>* done_;
};

TEST(ThreadTest, SelfFreeingThreadsAreJoinedWithTheirThreadsCleanUp) {
  testing::MainThreadQueueForTest queue;
  std::atomic<bool> cleaned_up[2] = {false, false};
  for (std::atomic<bool>& done : cleaned_up) {
    auto* worker = new UsesThreadState(&queue, &done);
    worker->SetFreeOnTerminate(true);
    worker->SetOnTerminate([](Thread*) {});
    worker->Start();
    ASSERT_EQ(queue.Pump(), 1);
  }
  Thread::JoinSelfFreeing();
  EXPECT_TRUE(cleaned_up[0].load());
  EXPECT_TRUE(cleaned_up[1].load());
}

}  // namespace
}  // namespace velarix
