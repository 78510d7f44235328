// The completion of a run reaches the window thread through a blocking SendMessage from the
// worker. The window thread handles sent messages inside every loop it runs, its own, a message
// box's and the folder picker's, so a run also completes while one of those is open.
#pragma once

#include <functional>

#include "app/win32/Win32.h"
#include "platform/Thread.h"

namespace velarix {

class WindowQueue : public MainThreadQueue {
 public:
  // Made on the window thread, whose messages then carry the calls.
  WindowQueue();
  ~WindowQueue() override;
  WindowQueue(const WindowQueue&) = delete;
  WindowQueue& operator=(const WindowQueue&) = delete;

  // On the window thread itself fn runs at once; from any other thread it runs on the window
  // thread while the caller waits. Either way through RunHandler.
  void RunAndWait(const std::function<void()>& fn) override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  DWORD thread_;
  HWND window_;
};

}  // namespace velarix
