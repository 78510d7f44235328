/*
 * Tests Thread's lifecycle with Probe, a subclass that counts live instances through a shared
 * atomic, records the body's thread id and can throw from Execute. MainThreadQueueForTest plays
 * the window thread: Pump, called on the test thread, runs the handler the worker queued. The
 * cases cover the handler's thread and error text, self-deletion, joining self-freeing threads,
 * nothing running before Start, and the handler running on the worker when there is no queue.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/Error.h"
#include "testing/MainThreadQueueForTest.h"

namespace velarix {
namespace {

using testing::MainThreadQueueForTest;

class Probe : public Thread {
 public:
  // alive rises here and falls in the destructor, so zero means every Probe made has been
  // destroyed.
  Probe(MainThreadQueue* queue, bool fail, std::atomic<int>* alive)
      : Thread(queue), fail_(fail), alive_(alive) {
    ++*alive_;
  }
  ~Probe() override { --*alive_; }
  std::thread::id body_thread;

 protected:
  void Execute() override {
    body_thread = std::this_thread::get_id();
    // Run catches this Error, and its message becomes FatalError for the handler.
    if (fail_) throw Error("boom");
  }

 private:
  bool fail_;
  std::atomic<int>* alive_;
};

TEST(ThreadTest, CompletionRunsOnTheMainThreadOnEveryEndingThenTheObjectFreesItself) {
  for (bool fail : {false, true}) {
    MainThreadQueueForTest queue;
    std::atomic<int> alive{0};
    auto* probe = new Probe(&queue, fail, &alive);
    probe->SetFreeOnTerminate(true);
    std::thread::id handler_thread;
    std::string error;
    bool body_was_other_thread = false;
    probe->SetOnTerminate([&](Thread* t) {
      handler_thread = std::this_thread::get_id();
      error = t->FatalError();
      body_was_other_thread = static_cast<Probe*>(t)->body_thread != handler_thread;
    });
    probe->Start();
    // One Pump runs the single queued handler on this thread while the worker waits for it to
    // return.
    ASSERT_EQ(queue.Pump(), 1);
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
    EXPECT_TRUE(body_was_other_thread);
    EXPECT_EQ(error, fail ? "boom" : "");
    // The object frees itself right after the handler has returned.
    for (int i = 0; i < 5000 && alive.load() != 0; ++i) {
      // Deletion happens on the worker after the handler returns, so the test polls up to 5000
      // times at 1 ms, about five seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(alive.load(), 0);
  }
}

// What a self-freeing thread does after its handler (freeing its object, here slowly) is over
// before JoinSelfFreeing returns: the program's exit must not leave it running.
TEST(ThreadTest, SelfFreeingThreadsAreJoinedWithTheirObjectsFreed) {
  class SlowToFree : public Probe {
   public:
    SlowToFree(MainThreadQueue* queue, std::atomic<int>* alive) : Probe(queue, false, alive) {}
    // The slow destructor keeps the worker busy after its handler has returned, and
    // JoinSelfFreeing must wait that out.
    ~SlowToFree() override { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
  };
  MainThreadQueueForTest queue;
  std::atomic<int> alive{0};
  for (int i = 0; i < 2; ++i) {
    auto* worker = new SlowToFree(&queue, &alive);
    worker->SetFreeOnTerminate(true);
    worker->SetOnTerminate([](Thread*) {});
    worker->Start();
    ASSERT_EQ(queue.Pump(), 1);
  }
  Thread::JoinSelfFreeing();
  // ~Probe runs after the sleep in ~SlowToFree, so zero shows that both objects were fully
  // destroyed before JoinSelfFreeing returned.
  EXPECT_EQ(alive.load(), 0);
}

TEST(ThreadTest, NothingRunsBeforeStart) {
  std::atomic<int> alive{0};
  {
    // Never started, so the destructor finds no joinable thread and the handler never runs.
    Probe probe(nullptr, false, &alive);
    bool ran = false;
    probe.SetOnTerminate([&](Thread*) { ran = true; });
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(alive.load(), 0);
}

TEST(ThreadTest, WithoutAQueueTheHandlerRunsOnTheWorker) {
  std::atomic<int> alive{0};
  Probe probe(nullptr, false, &alive);
  std::thread::id handler_thread;
  probe.SetOnTerminate([&](Thread*) { handler_thread = std::this_thread::get_id(); });
  probe.Start();
  // With no queue the handler runs on the worker inside Run, so once WaitFor has joined the
  // thread, handler_thread is set.
  probe.WaitFor();
  EXPECT_EQ(handler_thread, probe.body_thread);
  // The stop flag starts false and changes only through RequestStop.
  EXPECT_FALSE(probe.StopRequested());
  probe.RequestStop();
  EXPECT_TRUE(probe.StopRequested());
}

}  // namespace
}  // namespace velarix
