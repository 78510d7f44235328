// clang-format off
#include "platform/Windows_win32.h"
// clang-format on

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string_view>

#include "platform/Error.h"
#include "platform/ShellLink_win32.h"
#include "platform/WideText_win32.h"

namespace velarix {
namespace {

// COM for the length of one call, on a thread that may or may not have it already: the window
// thread keeps a single-threaded apartment for the whole program, a test's thread has none.
class ComForCall {
 public:
  ComForCall() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComForCall() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComForCall(const ComForCall&) = delete;
  ComForCall& operator=(const ComForCall&) = delete;

 private:
  // RPC_E_CHANGED_MODE: a multithreaded apartment is there already, which serves as well.
  HRESULT result_;
};

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* operator->() const { return p_; }
  T** Out() { return &p_; }
  void** OutVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

std::string Text(HRESULT result) { return SystemErrorText(static_cast<int>(result)); }

}  // namespace

std::string StartupFolder() {
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Startup, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    CoTaskMemFree(folder);
    throw Error("Não é possível encontrar a pasta Inicializar: " + Text(result));
  }
  std::string path = WideToUtf8(folder);
  CoTaskMemFree(folder);
  return path;
}

bool ReadShellLink(const std::string& path, ShellLink* link) {
  const std::wstring wide = WidePath(path);
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  const ComForCall com;
  ComPtr<IShellLinkW> shell_link;
  ComPtr<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              shell_link.OutVoid())) ||
      FAILED(shell_link->QueryInterface(IID_IPersistFile, file.OutVoid())) ||
      FAILED(file->Load(wide.c_str(), STGM_READ))) {
    return false;
  }
  // The longest path a shortcut keeps, with room for the terminator.
  wchar_t buffer[INFOTIPSIZE + 1] = {};
  // The raw path: a shortcut written by the installer and one written here read the same.
  if (FAILED(shell_link->GetPath(buffer, INFOTIPSIZE, nullptr, SLGP_RAWPATH))) return false;
  link->target = WideToUtf8(buffer);
  buffer[0] = L'\0';
  link->arguments =
      SUCCEEDED(shell_link->GetArguments(buffer, INFOTIPSIZE)) ? WideToUtf8(buffer) : "";
  buffer[0] = L'\0';
  link->working_folder =
      SUCCEEDED(shell_link->GetWorkingDirectory(buffer, INFOTIPSIZE)) ? WideToUtf8(buffer) : "";
  buffer[0] = L'\0';
  int index = 0;
  link->icon =
      SUCCEEDED(shell_link->GetIconLocation(buffer, INFOTIPSIZE, &index)) ? WideToUtf8(buffer) : "";
  link->icon_index = index;
  return true;
}

void WriteShellLink(const std::string& path, const ShellLink& link) {
  const ComForCall com;
  ComPtr<IShellLinkW> shell_link;
  ComPtr<IPersistFile> file;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    shell_link.OutVoid());
  if (SUCCEEDED(result)) result = shell_link->SetPath(Utf8ToWide(link.target).c_str());
  if (SUCCEEDED(result)) result = shell_link->SetArguments(Utf8ToWide(link.arguments).c_str());
  if (SUCCEEDED(result)) {
    result = shell_link->SetWorkingDirectory(Utf8ToWide(link.working_folder).c_str());
  }
  if (SUCCEEDED(result) && !link.icon.empty()) {
    result = shell_link->SetIconLocation(Utf8ToWide(link.icon).c_str(), link.icon_index);
  }
  if (SUCCEEDED(result)) result = shell_link->QueryInterface(IID_IPersistFile, file.OutVoid());
  if (SUCCEEDED(result)) result = file->Save(WidePath(path).c_str(), TRUE);
  if (FAILED(result)) throw Error("Unable to write to " + path + ": " + Text(result));
}

}  // namespace velarix
