// TrayIcon1: the program's icon in the notification area, its tooltip the status of the runs.
#pragma once

#include <cstddef>
#include <string>

#include "app/DocumentsView.h"
#include "app/TrayStatus.h"
#include "app/win32/Win32.h"

namespace velarix {

// text as a notification-area tooltip takes it: UTF-16, at most 127 units (the room of szTip
// before its terminator), cut before a character that would not fit whole.
std::wstring TrayTooltip(const std::string& text);
// text in UTF-16 within room units, a longer one cut before a whole character and ended with
// "…", so that a notice cut short says so.
std::wstring FitNoticeText(const std::string& text, std::size_t room);

// Notices are the icon's balloons; a click on one comes to the owner as the callback message
// with NIN_BALLOONUSERCLICK.
class TrayIcon : public Notifier {
 public:
  // Clicks on the icon come to owner as callback_message, the mouse message in lparam.
  TrayIcon(HWND owner, UINT callback_message, HICON plain, HICON badged);
  ~TrayIcon() override;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Puts the icon in the notification area with the status last shown; also after Explorer
  // restarted, when the icon it had is gone. True when the icon is there.
  bool Add();
  // Shows status on the icon, and remembers it for Add.
  void Show(const TrayStatus& status);
  // Takes the icon away.
  void Delete();
  bool Added() const { return added_; }
  // The balloon, with the information icon. Without the icon in the notification area there is
  // nowhere to show it, and it is dropped: the "Documentos" window keeps what it told.
  void ShowNotice(const std::string& title, const std::string& text) override;

 private:
  NOTIFYICONDATAW Data(UINT flags) const;

  HWND owner_;
  UINT callback_message_;
  HICON plain_;
  HICON badged_;
  TrayStatus status_;
  bool added_ = false;
};

}  // namespace velarix
