#include "app/win32/TrayIcon.h"

#include <algorithm>
#include <cwchar>

#include "platform/WideText_win32.h"

namespace velarix {
namespace {

constexpr UINT kIconId = 1;

}  // namespace

std::wstring TrayTooltip(const std::string& text) {
  constexpr std::size_t kRoom = sizeof(NOTIFYICONDATAW::szTip) / sizeof(wchar_t) - 1;
  std::wstring tip = Utf8ToWide(text);
  if (tip.size() > kRoom) {
    std::size_t end = kRoom;
    // Half of a surrogate pair would show as a broken character.
    if (tip[end - 1] >= 0xD800 && tip[end - 1] <= 0xDBFF) --end;
    tip.resize(end);
  }
  return tip;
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
  const std::wstring tip = TrayTooltip(status_.text);
  std::copy(tip.begin(), tip.end(), data.szTip);
  data.szTip[tip.size()] = L'\0';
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

}  // namespace velarix
