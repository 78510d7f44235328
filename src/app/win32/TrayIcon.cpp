#include "app/win32/TrayIcon.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/WideText_win32.h"

namespace velarix {
namespace {

constexpr UINT kIconId = 1;

// Cuts text to at most room units, never between the halves of a surrogate pair (half of one
// would show as a broken character).
void CutTo(std::wstring& text, std::size_t room) {
  if (text.size() <= room) return;
  std::size_t end = room;
  if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
  text.resize(end);
}

template <std::size_t N>
void CopyInto(wchar_t (&field)[N], const std::wstring& text) {
  const std::size_t size = std::min(text.size(), N - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size), field);
  field[size] = L'\0';
}

}  // namespace

std::wstring TrayTooltip(const std::string& text) {
  constexpr std::size_t kRoom = sizeof(NOTIFYICONDATAW::szTip) / sizeof(wchar_t) - 1;
  std::wstring tip = Utf8ToWide(text);
  CutTo(tip, kRoom);
  return tip;
}

std::wstring FitNoticeText(const std::string& text, std::size_t room) {
  std::wstring wide = Utf8ToWide(text);
  if (wide.size() <= room) return wide;
  CutTo(wide, room - 1);
  return wide + L"\u2026";
}

TrayIcon::TrayIcon(HWND owner, UINT callback_message, HICON plain, HICON badged)
    : owner_(owner), callback_message_(callback_message), plain_(plain), badged_(badged) {}

TrayIcon::~TrayIcon() { Delete(); }

NOTIFYICONDATAW TrayIcon::Data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = owner_;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = callback_message_;
  data.hIcon = status_.badge ? badged_ : plain_;
  CopyInto(data.szTip, TrayTooltip(status_.text));
  return data;
}

bool TrayIcon::Add() {
  NOTIFYICONDATAW data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  // After Explorer restarted the old icon is gone; otherwise it is replaced.
  if (added_) Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  return added_;
}

void TrayIcon::Show(const TrayStatus& status) {
  status_ = status;
  if (!added_) return;
  NOTIFYICONDATAW data = Data(NIF_ICON | NIF_TIP);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TrayIcon::Delete() {
  if (!added_) return;
  NOTIFYICONDATAW data = Data(0);
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

void TrayIcon::ShowNotice(const std::string& title, const std::string& text) {
  if (!added_) return;
  NOTIFYICONDATAW data = Data(NIF_INFO);
  CopyInto(data.szInfoTitle, FitNoticeText(title, std::size(data.szInfoTitle) - 1));
  CopyInto(data.szInfo, FitNoticeText(text, std::size(data.szInfo) - 1));
  // A balloon with no text would take the one shown down instead.
  if (data.szInfo[0] == L'\0') CopyInto(data.szInfo, L" ");
  // Quiet hours and presentations are the user's to keep: the notice waits for them to end.
  data.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
  // Read only by Windows XP, which would otherwise take the balloon away at once.
  data.uTimeout = 10000;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

}  // namespace velarix
