// What the notification-area icon tells at a glance: a run in progress, or how the last run
// ended, from the run's own report, and what stays true between runs: when the last delivery was
// and how many documents went today.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/Env.h"
#include "run/RunReport.h"
#include "upload/UploadFailureText.h"

namespace velarix {

// A Windows tooltip holds this many UTF-16 units; every status fits it.
inline constexpr std::size_t kTooltipUnits = 127;

struct TrayStatus {
  // The icon's tooltip, UTF-8, lines separated by "\n", at most kTooltipUnits UTF-16 units.
  std::string text;
  // The icon carries a badge: the last run that ended had errors or uploads not accepted.
  bool badge = false;
  bool operator==(const TrayStatus&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const TrayStatus& status) {
    return out << "{\"" << status.text << "\", " << (status.badge ? "badge" : "no badge") << "}";
  }
};

// The deliveries the tooltip keeps between runs.
struct TrayDeliveries {
  bool known = false;       // a delivery is known
  LocalTime last;           // the last one's local time
  bool last_today = false;  // it was today
  std::size_t today = 0;    // documents delivered today
  bool operator==(const TrayDeliveries&) const = default;
};

// Before any run has ended.
TrayStatus FirstStatus();
// During a run; the badge of the run before it stays, and so do the deliveries' line.
TrayStatus RunningStatus(bool badge, const TrayDeliveries& deliveries = {},
                         char date_separator = '/', char time_separator = ':');
// After a run that ended at ended: the time, the counts that are not zero (what was sent always),
// the deliveries' line, and then, as far as they fit, why the last upload was not accepted and
// what the last error was. The separators stand between day and month and between hours and
// minutes.
TrayStatus LastRunStatus(const RunReport& report, const LocalTime& ended, char time_separator,
                         const TrayDeliveries& deliveries = {}, char date_separator = '/');

// The UTF-16 units of a UTF-8 text, as a Windows tooltip counts them.
std::size_t Utf16Units(const std::string& text);

}  // namespace velarix
