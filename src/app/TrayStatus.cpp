/*
 * Builds the tray icon's tooltip text and badge for three moments: before any run, during a run
 * and after one. Each status starts from a title line. AddLine then appends the other lines in
 * order of importance, each only while it still fits kTooltipUnits as Utf16Units counts them, so a
 * later line may be dropped or shortened but an earlier one never is. HoursMinutes and
 * DeliveriesLine format times with the separators the caller passes.
 */
#include "app/TrayStatus.h"

#include <cstdio>

namespace velarix {
namespace {

std::string HoursMinutes(const LocalTime& t, char separator) {
  char text[8];
  // Each field is reduced modulo 100 to two digits, so "HH:MM" plus its terminator (6 bytes) fits
  // text.
  std::snprintf(text, sizeof text, "%02d%c%02d", t.hour % 100, separator, t.minute % 100);
  return text;
}

std::string DeliveriesLine(const TrayDeliveries& deliveries, char date_separator,
                           char time_separator) {
  if (!deliveries.known) return {};
  std::string when;
  // A delivery from an earlier day gets "DD/MM " before its time, e.g. "08/12 17:30"; today's
  // shows the time alone.
  if (!deliveries.last_today) {
    char day[16];
    std::snprintf(day, sizeof day, "%02d%c%02d ", deliveries.last.day % 100, date_separator,
                  deliveries.last.month % 100);
    when = day;
  }
  when += HoursMinutes(deliveries.last, time_separator);
  return "Último envio " + when + "; hoje " + std::to_string(deliveries.today);
}

// The byte length of the longest start of text that takes at most units UTF-16 units and ends at
// a character's end.
std::size_t FittingBytes(const std::string& text, std::size_t units) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A four-byte sequence lies beyond the first plane and takes a surrogate pair, two units;
    // every other sequence takes one.
    const std::size_t cost = length == 4 ? 2 : 1;
    // Stops before a character that would pass the limit, so none is split: with 3 units and "ab"
    // followed by a four-byte character, the result is 2.
    if (used + cost > units) return i;
    used += cost;
    i += length;
  }
  return text.size();
}

// Adds line below text when it fits the tooltip; short, when given, is tried next; with cut, what
// fits of the line is taken, ended by "…", when enough of it does to be worth reading.
void AddLine(std::string& text, const std::string& line, const std::string& short_line = {},
             bool cut = false) {
  const std::size_t used = Utf16Units(text) + 1;  // and the line break
  // With no room left even for the line break, nothing is added; this also keeps room from
  // underflowing.
  if (used >= kTooltipUnits) return;
  const std::size_t room = kTooltipUnits - used;
  if (Utf16Units(line) <= room) {
    text += "\n" + line;
  } else if (!short_line.empty() && Utf16Units(short_line) <= room) {
    text += "\n" + short_line;
  } else if (cut && room >= 16) {
    // One unit is kept for "…": a text of 100 units leaves room 26, so 25 units of the line are
    // taken and the ellipsis makes 26.
    text += "\n" + line.substr(0, FittingBytes(line, room - 1)) + "…";
  }
}

}  // namespace

std::size_t Utf16Units(const std::string& text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

TrayStatus FirstStatus() { return {"Velarix", false}; }

TrayStatus RunningStatus(bool badge, const TrayDeliveries& deliveries, char date_separator,
                         char time_separator) {
  // The badge passes through unchanged, so one set by the previous run stays while this run goes
  // on.
  TrayStatus status{"Velarix — executando…", badge};
  if (const std::string line = DeliveriesLine(deliveries, date_separator, time_separator);
      !line.empty()) {
    AddLine(status.text, line);
  }
  return status;
}

TrayStatus LastRunStatus(const RunReport& report, const LocalTime& ended, char time_separator,
                         const TrayDeliveries& deliveries, char date_separator) {
  TrayStatus status;
  status.text = "Velarix — última execução " + HoursMinutes(ended, time_separator);
  // Zero counts say nothing, and the room is short.
  std::string counts = "Enviados " + std::to_string(report.sent);
  if (report.not_accepted > 0) counts += ", não aceitos " + std::to_string(report.not_accepted);
  if (report.invalid > 0) counts += ", inválidos " + std::to_string(report.invalid);
  if (report.errors > 0) counts += ", erros " + std::to_string(report.errors);
  AddLine(status.text, counts);
  if (const std::string line = DeliveriesLine(deliveries, date_separator, time_separator);
      !line.empty()) {
    AddLine(status.text, line);
  }
  // The failure line with its time is tried first, then the shorter one without it; it is never
  // cut.
  if (report.not_accepted > 0) {
    const std::string words = FailureWords(report.last_failure);
    AddLine(status.text,
            "Falha às " + HoursMinutes(report.last_failure_time, time_separator) + ": " + words,
            "Falha: " + words);
  }
  if (report.errors > 0 && !report.last_error.empty()) {
    AddLine(status.text, "Erro: " + report.last_error, {}, /*cut=*/true);
  }
  // Invalid files alone never set the badge.
  status.badge = report.errors > 0 || report.not_accepted > 0;
  return status;
}

}  // namespace velarix
