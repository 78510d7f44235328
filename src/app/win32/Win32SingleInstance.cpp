#include "app/win32/Win32SingleInstance.h"

#include <cstdint>
#include <cwchar>

#include "platform/Path.h"
#include "platform/WideText_win32.h"

namespace velarix {

namespace {

// path made absolute and normalised, in capitals: Windows names a file the same in any case.
std::wstring Comparable(const std::string& path) {
  std::wstring wide = Utf8ToWide(AbsolutePath(path));
  if (!wide.empty()) CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return wide;
}

}  // namespace

std::wstring InstanceName(const std::string& settings_path) {
  const std::wstring path = Comparable(settings_path);
  // A kernel object's name takes no backslash and a class name is short: the path's FNV-1a hash.
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t unit : path) {
    hash ^= static_cast<std::uint16_t>(unit);
    hash *= 1099511628211ull;
  }
  wchar_t name[40];
  std::swprintf(name, sizeof(name) / sizeof(name[0]), L"Velarix.%016llx",
                static_cast<unsigned long long>(hash));
  return name;
}

std::wstring ExitRequestName(const std::string& program_folder) {
  std::wstring folder = Comparable(program_folder);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return L"Velarix.Exit:" + folder;
}

UINT ActivationMessage() {
  static const UINT message = RegisterWindowMessageW(L"Velarix.Activate");
  return message;
}

Win32SingleInstance::~Win32SingleInstance() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

SingleInstance::Outcome Win32SingleInstance::HandOver(const std::string& key,
                                                      std::chrono::milliseconds wait,
                                                      bool show_window) {
  if (mutex_ != nullptr) CloseHandle(mutex_);
  name_ = InstanceName(key);
  // Local: one agent per settings file in each session.
  const std::wstring mutex_name = L"Local\\" + name_;
  mutex_ = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (mutex_ == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return Outcome::kFirst;
  return ActivateFirst(wait, show_window) ? Outcome::kHandedOver : Outcome::kNoAnswer;
}

bool Win32SingleInstance::ActivateFirst(std::chrono::milliseconds wait, bool show_window) const {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(wait.count());
  for (;;) {
    if (HWND window = FindWindowW(name_.c_str(), nullptr)) {
      if (show_window) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        // Only the foreground process may hand the foreground on; this one just started, so it
        // is.
        AllowSetForegroundWindow(process);
      }
      // WM_NULL only asks the window to answer.
      DWORD_PTR answer = 0;
      return SendMessageTimeoutW(window, show_window ? ActivationMessage() : WM_NULL, 0, 0,
                                 SMTO_ABORTIFHUNG, 5000, &answer) != 0;
    }
    if (GetTickCount64() >= deadline) return false;
    Sleep(50);
  }
}

}  // namespace velarix
