#include "app/win32/Program.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Dialogs.h"
#include "app/FolderPicker.h"
#include "app/ProgramLifetime.h"
#include "app/StartupShortcut.h"
#include "app/win32/DocumentsWindow.h"
#include "app/win32/SettingsDialog.h"
#include "app/win32/Win32.h"
#include "app/win32/Win32Dialogs.h"
#include "app/win32/Win32SingleInstance.h"
#include "log/AppFolders.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/WideText_win32.h"

namespace velarix {
namespace {

// COM in a single-threaded apartment on the window thread for the life of the program: the
// shell's folder dialog needs it.
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

class Win32ProgramShell : public ProgramShell {
 public:
  // A box's modal loop ends at the quit message, and leaves it for the loops around it.
  void EndModalLoops() override { PostQuitMessage(EXIT_SUCCESS); }
};

// The program's command line after its name, as the C runtime would split it.
std::vector<std::string> CommandLineArguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(words[i]));
  LocalFree(words);
  return arguments;
}

int RunMessageLoop(TFSettingsDialog& window, Win32DocumentsWindow& documents) {
  MSG message;
  BOOL got = 0;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    if (window.PreTranslateMessage(message) || documents.PreTranslateMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return got == 0 ? static_cast<int>(message.wParam) : EXIT_FAILURE;
}

}  // namespace

CommonControlsVersion LoadedCommonControlsVersion() {
  CommonControlsVersion version;
  HMODULE library = GetModuleHandleW(L"comctl32.dll");
  wchar_t path[MAX_PATH];
  if (library == nullptr || GetModuleFileNameW(library, path, MAX_PATH) == 0) return version;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return version;
  std::vector<unsigned char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path, 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
    return version;
  }
  version.major = HIWORD(info->dwFileVersionMS);
  version.minor = LOWORD(info->dwFileVersionMS);
  return version;
}

bool Windows95Family() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  // Only the platform id is read, which no compatibility shim changes.
  return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

int RunProgram() {
  // An answer on the command line, to the console the program was started from: no window, no
  // lock, nothing of the agent's.
  const std::vector<std::string> arguments = CommandLineArguments();
  if (const std::optional<int> status = RunCommandLine(arguments)) return *status;
  const ComApartment com;
  Win32Dialogs dialogs;
  const ScopedDialogs scoped_dialogs(&dialogs);
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_TAB_CLASSES | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);
  const CommonControlsVersion version = LoadedCommonControlsVersion();
  FixStartupPickerFacts(PickerFactsFor(Windows95Family(), version.major, version.minor));

  Win32ProgramShell shell;
  ProgramLifetime lifetime(shell, arguments);
  Win32SingleInstance instance;
  // The installer's Startup shortcut is the start at login.
  StartupShortcut start_at_login(Env::Current()->ExecutablePath());
  if (const std::optional<int> status =
          lifetime.Start(RunningAppFolders(), instance, &start_at_login)) {
    return *status;
  }

  std::unique_ptr<TFSettingsDialog> window;
  // The "Documentos" window and the notices are the documents' controller's: the tray menu's
  // item and a click on a notice open the window, closing it lets the lists go.
  std::unique_ptr<Win32DocumentsWindow> documents;
  try {
    window = std::make_unique<TFSettingsDialog>(instance.WindowClass());
    documents = std::make_unique<Win32DocumentsWindow>(window->Controller().Documents());
  } catch (const Error& error) {
    return lifetime.FailStart(error.what());
  }
  SettingsController& controller = window->Controller();
  const DocumentsInUse documents_in_use(controller, *documents, *window->TrayIcon1);
  documents->SetClosed([&controller] { controller.Documents().CloseDocuments(); });
  window->SetNoticeClicked([&controller] { controller.NoticeClick(); });
  window->SetOpenDocuments([&controller] { controller.DocumentsItemClick(); });
  int status = EXIT_SUCCESS;
  if (lifetime.WindowBuilt(controller)) status = RunMessageLoop(*window, *documents);
  return lifetime.End(status);
}

}  // namespace velarix
