/*
 * Carries out the program's dialogs on Windows: message boxes through MessageBoxW, and the folder
 * picker through SHBrowseForFolderW. PickFolder takes a buffer from the shell allocator and fills
 * a BROWSEINFOW whose lParam points at the caller's path string. While the dialog runs, the
 * thread's other windows are disabled and critical-error boxes are off. The dialog's notifications
 * reach BrowseCallback, which turns the item or typed name into UTF-8 and leaves the decision to
 * PickFolderCallback; its requests go back to the dialog through BrowseDialogWindow.
 */
#include "app/win32/Win32Dialogs.h"

#include <exception>
#include <memory>

#include "app/FolderPicker.h"
#include "platform/CodePage.h"
#include "platform/WideText_win32.h"

namespace velarix {
namespace {

// The portable picker code names these values itself, so they must equal the shell's:
// notifications reach PickFolderCallback unchanged and BrowseFlags' result goes into ulFlags as
// is. A mismatch stops the build.
static_assert(kBffmInitialized == BFFM_INITIALIZED && kBffmSelChanged == BFFM_SELCHANGED &&
              kBffmValidateFailedA == BFFM_VALIDATEFAILEDA &&
              kBffmValidateFailedW == BFFM_VALIDATEFAILEDW);
static_assert(kBifReturnOnlyFsDirs == BIF_RETURNONLYFSDIRS && kBifEditBox == BIF_EDITBOX &&
              kBifValidate == BIF_VALIDATE && kBifNewDialogStyle == BIF_NEWDIALOGSTYLE);

// The owner of a box: the window the user is working in, so the box stays in front of it. With
// none (the window is hidden) the box stands alone but still keeps the thread's windows from
// taking input.
UINT ShowBox(const std::string& text, UINT style) {
  HWND owner = GetActiveWindow();
  // With no owner, a task-modal box disables all of the thread's top-level windows itself, and the
  // set-foreground flag brings the ownerless box forward.
  if (owner == nullptr) style |= MB_TASKMODAL | MB_SETFOREGROUND;
  return static_cast<UINT>(
      MessageBoxW(owner, Utf8ToWide(text).c_str(), Utf8ToWide(kApplicationTitle).c_str(), style));
}

// Releases the allocator that SHGetMalloc handed out once PickFolder returns.
struct ReleaseMalloc {
  void operator()(IMalloc* malloc) const { malloc->Release(); }
};
using Allocator = std::unique_ptr<IMalloc, ReleaseMalloc>;

// Memory from the shell's allocator, given back to it.
class ShellMemory {
 public:
  // malloc must outlive this object. In PickFolder the Allocator is declared before each
  // ShellMemory, so it is destroyed after them.
  ShellMemory(IMalloc* malloc, void* memory) : malloc_(malloc), memory_(memory) {}
  ~ShellMemory() {
    if (memory_ != nullptr) malloc_->Free(memory_);
  }
  ShellMemory(const ShellMemory&) = delete;
  ShellMemory& operator=(const ShellMemory&) = delete;
  void* get() const { return memory_; }

 private:
  IMalloc* malloc_;
  void* memory_;
};

// For its lifetime, the system shows no critical-error boxes (a drive without a disk, for
// example); the destructor puts back the mode that was in force before.
class CriticalErrorsOff {
 public:
  CriticalErrorsOff() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  ~CriticalErrorsOff() { SetErrorMode(previous_); }
  CriticalErrorsOff(const CriticalErrorsOff&) = delete;
  CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;

 private:
  UINT previous_;
};

// Passes PickFolderCallback's requests to the dialog as messages. SendMessageW returns only after
// the dialog has handled them, so the wide string in SetSelection lives long enough.
class BrowseDialogWindow : public BrowseDialogRequests {
 public:
  explicit BrowseDialogWindow(HWND dialog) : dialog_(dialog) {}
  void SetSelection(const std::string& path) override {
    const std::wstring wide = Utf8ToWide(path);
    SendMessageW(dialog_, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  void EnableOk(bool enable) override {
    SendMessageW(dialog_, BFFM_ENABLEOK, 0, enable ? TRUE : FALSE);
  }

 private:
  HWND dialog_;
};

// EnumThreadWindows callback. It records only the windows it disables itself, so a window that was
// hidden or already disabled is left as it was afterwards. Returning TRUE keeps the enumeration
// going.
BOOL CALLBACK DisableOne(HWND window, LPARAM list) {
  if (IsWindowVisible(window) && IsWindowEnabled(window)) {
    EnableWindow(window, FALSE);
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  }
  return TRUE;
}

}  // namespace

void Win32Dialogs::ShowMessage(const std::string& text) { ShowBox(text, MB_OK); }

void Win32Dialogs::ShowError(const std::string& text) { ShowBox(text, MB_OK | MB_ICONSTOP); }

bool Win32Dialogs::AskYesNo(const std::string& question) {
  MessageBeep(MB_ICONQUESTION);
  return ShowBox(question, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Returns false when the allocator or buffer cannot be had, when the user cancels, or when the
// chosen item has no file-system path. On true, path holds the chosen folder in UTF-8.
bool Win32Dialogs::PickFolder(std::string& path, const std::string& title) {
  IMalloc* shell_malloc = nullptr;
  if (FAILED(SHGetMalloc(&shell_malloc)) || shell_malloc == nullptr) return false;
  const Allocator allocator(shell_malloc);
  // MAX_PATH units is the size that both pszDisplayName and SHGetPathFromIDListW expect.
  const ShellMemory buffer(shell_malloc, shell_malloc->Alloc(MAX_PATH * sizeof(wchar_t)));
  if (buffer.get() == nullptr) return false;

  PrepareStartingPath(path);
  const std::wstring wide_title = Utf8ToWide(title);
  BROWSEINFOW info{};
  info.hwndOwner = GetActiveWindow();
  info.pszDisplayName = static_cast<wchar_t*>(buffer.get());
  info.lpszTitle = wide_title.c_str();
  info.ulFlags = BrowseFlags(StartupPickerFacts());
  info.lpfn = &BrowseCallback;
  // BrowseCallback reads this as the starting path, so path must stay as it is until the dialog
  // closes.
  info.lParam = reinterpret_cast<LPARAM>(&path);

  // Destroyed in reverse: the error mode comes back first, then the windows take input again.
  const DisabledThreadWindows disabled;
  const CriticalErrorsOff no_critical_error_boxes;
  const ShellMemory item(shell_malloc, SHBrowseForFolderW(&info));
  if (item.get() == nullptr) return false;
  // An item without a file-system path would leave only its display name in the buffer.
  wchar_t* text = static_cast<wchar_t*>(buffer.get());
  if (!SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(item.get()), text)) return false;
  path = WideToUtf8(text);
  return true;
}

int CALLBACK BrowseCallback(HWND dialog, UINT notification, LPARAM argument, LPARAM data) {
  // No exception may cross the shell's dialog.
  try {
    const std::string& start = *reinterpret_cast<const std::string*>(data);
    std::optional<std::string> text;
    // Only these three notifications carry a path or a name. For any other, text stays nullopt.
    switch (notification) {
      case BFFM_SELCHANGED:
        text = FileSystemPath(reinterpret_cast<PCIDLIST_ABSOLUTE>(argument));
        break;
      case BFFM_VALIDATEFAILEDW:
        text = WideToUtf8(reinterpret_cast<const wchar_t*>(argument));
        break;
      case BFFM_VALIDATEFAILEDA:
        // The A form of the typed name comes in the system code page.
        text = FromCodePage(reinterpret_cast<const char*>(argument));
        break;
      default:
        break;
    }
    BrowseDialogWindow requests(dialog);
    return PickFolderCallback(requests, notification, text, start);
  } catch (const std::exception& e) {
    Dialogs::Current()->ShowError(e.what());
  } catch (...) {
    Dialogs::Current()->ShowError("Erro desconhecido");
  }
  return 0;
}

std::optional<std::string> FileSystemPath(PCIDLIST_ABSOLUTE item) {
  wchar_t path[MAX_PATH] = {};
  // A null item, such as a cleared selection, counts as having no path.
  if (item == nullptr || !SHGetPathFromIDListW(item, path)) return std::nullopt;
  return WideToUtf8(path);
}

DisabledThreadWindows::DisabledThreadWindows() {
  EnumThreadWindows(GetCurrentThreadId(), &DisableOne, reinterpret_cast<LPARAM>(&disabled_));
}

DisabledThreadWindows::~DisabledThreadWindows() {
  for (HWND window : disabled_) {
    // IsWindow skips windows that were destroyed while they were disabled.
    if (IsWindow(window)) EnableWindow(window, TRUE);
  }
}

}  // namespace velarix
