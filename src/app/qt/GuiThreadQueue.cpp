#include "app/qt/GuiThreadQueue.h"

#include <QThread>
#include <chrono>
#include <thread>

#include "app/Dialogs.h"

namespace velarix {

void GuiThreadQueue::RunAndWait(const std::function<void()>& fn) {
  // A blocking queued call into one's own thread would wait for itself forever.
  if (QThread::currentThread() == thread()) {
    RunHandler(fn);
    return;
  }
  if (closed_.load()) {
    // The process is ending under this thread; it must not call into Qt as Qt is torn down.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  QMetaObject::invokeMethod(
      this, [&fn] { RunHandler(fn); }, Qt::BlockingQueuedConnection);
}

}  // namespace velarix
