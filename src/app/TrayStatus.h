// What the notification-area icon tells at a glance: a run in progress, or how the last run
// ended, from the run's own report.
#pragma once

#include <string>

#include "platform/Env.h"
#include "run/RunReport.h"

namespace velarix {

struct TrayStatus {
  // The icon's tooltip, UTF-8, lines separated by "\n". It fits the 127 UTF-16 units of a
  // Windows tooltip while the four counts together take at most 15 digits.
  std::string text;
  // The icon carries a badge: the last run that ended had errors or uploads not accepted.
  bool badge = false;
  bool operator==(const TrayStatus&) const = default;
};

// Before any run has ended.
TrayStatus FirstStatus();
// During a run; the badge of the run before it stays.
TrayStatus RunningStatus(bool badge);
// After a run that ended at ended: the time, the counts and, when uploads were not accepted,
// why the last one was not, with its time. time_separator stands between hours and minutes.
TrayStatus LastRunStatus(const RunReport& report, const LocalTime& ended, char time_separator);

// The words for a failure kind, as the tooltip shows them ("portal inacessível", ...).
const char* FailureWords(UploadFailure failure);

}  // namespace velarix
