// Helpers for the Win32 shell's tests: the window thread's messages handled until a condition
// holds, and a window that records what a dialog's callback sends it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/win32/Win32.h"

namespace velarix::testing {

// Handles this thread's messages until done() holds or timeout has passed; returns done().
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return done();
    MsgWaitForMultipleObjectsEx(0, nullptr,
                                static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20)),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// Handles the messages already waiting, and those they cause, for a little while.
inline void PumpFor(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
}

// A stand-in for the shell's folder-browse dialog: a hidden window that records the requests
// the callback sends it (BFFM_SETSELECTIONW and BFFM_ENABLEOK) in the order they came.
class RecordingDialogWindow {
 public:
  RecordingDialogWindow() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Velarix.TestBrowseDialog";
    RegisterClassExW(&window_class);
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                              nullptr, window_class.hInstance, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~RecordingDialogWindow() { DestroyWindow(window_); }
  RecordingDialogWindow(const RecordingDialogWindow&) = delete;
  RecordingDialogWindow& operator=(const RecordingDialogWindow&) = delete;

  HWND handle() const { return window_; }

  // "select <path>" for a selection made by path, "ok on" / "ok off".
  std::vector<std::wstring> requests;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<RecordingDialogWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == BFFM_SETSELECTIONW) {
      self->requests.push_back(wparam ? L"select " +
                                            std::wstring(reinterpret_cast<const wchar_t*>(lparam))
                                      : L"select an item");
      return 0;
    }
    if (self != nullptr && message == BFFM_ENABLEOK) {
      self->requests.push_back(lparam ? L"ok on" : L"ok off");
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
};

}  // namespace velarix::testing
