#include "app/win32/Program.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Dialogs.h"
#include "app/FolderPicker.h"
#include "app/win32/SettingsDialog.h"
#include "app/win32/SingleInstance.h"
#include "app/win32/Win32.h"
#include "app/win32/Win32Dialogs.h"
#include "config/Settings.h"
#include "log/Log.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"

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

void ReportStartFailure(const std::string& message) {
  try {
    TLog::GetInstance().Erro("RunProgram", message);
  } catch (const Error&) {
    // The box still tells the user.
  }
  Dialogs::Current()->ShowError(message);
}

int RunMessageLoop(TFSettingsDialog& window) {
  MSG message;
  BOOL got = 0;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    if (window.PreTranslateMessage(message)) continue;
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
  const ComApartment com;
  Win32Dialogs dialogs;
  const ScopedDialogs scoped_dialogs(&dialogs);
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_TAB_CLASSES | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&controls);
  const CommonControlsVersion version = LoadedCommonControlsVersion();
  FixStartupPickerFacts(PickerFactsFor(Windows95Family(), version.major, version.minor));

  const SingleInstance instance(SettingsFilePath());
  if (!instance.First()) {
    if (instance.ActivateFirst(std::chrono::seconds(10))) return EXIT_SUCCESS;
    ReportStartFailure(
        "O Velarix já está em execução com este arquivo de configuração, mas não respondeu; "
        "esta cópia não será iniciada.");
    return EXIT_FAILURE;
  }

  int status = EXIT_SUCCESS;
  std::unique_ptr<TFSettingsDialog> built;
  try {
    built = std::make_unique<TFSettingsDialog>(instance.WindowClass());
  } catch (const Error& error) {
    ReportStartFailure(error.what());
    return EXIT_FAILURE;
  }
  {
    TFSettingsDialog& window = *built;
    window.ListenForExitRequests(
        ExitRequestName(std::string(FolderPart(Env::Current()->ExecutablePath()))));
    window.ShowFirst();
    status = RunMessageLoop(window);
    // A loop that ended otherwise than through Sair1Click still gives the run its chance.
    if (!window.StopRun(window.Controller().Quitting() ? std::chrono::milliseconds(0)
                                                       : kExitWait)) {
      // The worker outlived the wait: tearing the window and the services down beneath it
      // would crash it mid-file. Every file and database write it makes is complete on its own.
      std::_Exit(status);
    }
  }
  return status;
}

}  // namespace velarix
