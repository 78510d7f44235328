/*
 * Helpers that the shell's windows share for sizing and drawing: the window's dpi, scaling from
 * the 96-dpi layout, the program icon, the window font and the registration of window classes.
 * Each call stands alone; the only state kept is the GetDpiForWindow lookup, cached once per
 * process in a function-local static.
 */
#include "app/win32/Win32Window.h"

#include "app/WindowLayout.h"
#include "platform/Error.h"
#include "platform/WideText_win32.h"

namespace velarix {

unsigned WindowDpi(HWND window) {
  // Windows 10's per-window dpi; earlier systems have one dpi for the whole desktop.
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Looked up at run time, so the program still loads where user32 has no such export; the static
  // resolves it once. The cast goes through a plain function pointer to change FARPROC into the
  // exact signature.
  static const auto get_dpi_for_window =
      reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi_for_window != nullptr) {
    // A 0 from GetDpiForWindow falls through to the desktop's dpi.
    if (const UINT dpi = get_dpi_for_window(window); dpi != 0) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // Where the screen reports no positive dpi, the layout's own dpi is used, so scaling leaves
  // sizes as they are.
  return dpi > 0 ? static_cast<unsigned>(dpi) : kLayoutDpi;
}

int ScaledToDpi(int pixels, unsigned dpi) {
  // MulDiv multiplies and then divides with rounding; for example, 10 px at 144 dpi gives 10 × 144
  // / 96 = 15.
  return MulDiv(pixels, static_cast<int>(dpi), kLayoutDpi);
}

HICON LoadAppIcon(int id, int size) {
  auto* icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
  // The fallback is copied so that the caller can destroy it exactly as it would destroy a loaded
  // icon.
  return icon != nullptr ? icon : CopyIcon(LoadIconW(nullptr, IDI_APPLICATION));
}

HFONT CreateWindowFont(unsigned dpi) {
  // A negative height asks for a character height of points × dpi / 72 pixels; for example, a
  // 9-point face at 96 dpi is 12 px.
  return CreateFontW(-MulDiv(kFontPoints, static_cast<int>(dpi), 72), 0, 0, 0, FW_NORMAL, FALSE,
                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Utf8ToWide(kFontFace).c_str());
}

std::wstring WindowText(HWND window) {
  // The extra element leaves room for the terminating null that GetWindowTextW writes; the resize
  // then keeps only the characters actually copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, int background) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = GetSysColorBrush(background);
  window_class.lpszClassName = name;
  // A class already registered earlier in the process counts as success; any other failure throws.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw Error("Não é possível registrar a classe da janela");
  }
}

}  // namespace velarix
