#include "app/win32/WindowQueue.h"

#include "app/Dialogs.h"
#include "platform/Error.h"

namespace velarix {
namespace {

constexpr wchar_t kClassName[] = L"Velarix.WindowQueue";
constexpr UINT kRunMessage = WM_APP + 1;

}  // namespace

WindowQueue::WindowQueue() : thread_(GetCurrentThreadId()) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &WindowQueue::Procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  // A second queue finds the class registered already.
  RegisterClassExW(&window_class);
  // A message-only window: never shown, never enumerated with the program's windows.
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            window_class.hInstance, nullptr);
  if (window_ == nullptr)
    throw Error("Não é possível criar a janela de mensagens da linha de execução da janela");
}

WindowQueue::~WindowQueue() { DestroyWindow(window_); }

void WindowQueue::RunAndWait(const std::function<void()>& fn) {
  // A SendMessage into one's own thread would be a plain call anyway; saying so keeps it clear.
  if (GetCurrentThreadId() == thread_) {
    RunHandler(fn);
    return;
  }
  SendMessageW(window_, kRunMessage, 0, reinterpret_cast<LPARAM>(&fn));
}

LRESULT CALLBACK WindowQueue::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunMessage) {
    RunHandler(*reinterpret_cast<const std::function<void()>*>(lparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace velarix
