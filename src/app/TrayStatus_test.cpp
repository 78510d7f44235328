/*
 * Checks the tooltip statuses against exact texts. Reports and deliveries are built by two small
 * helpers and fed through table-driven cases, each traced by name. One test covers each failure's
 * words, one the 127-unit limit with the lines dropped or cut in priority order, and one a run in
 * progress.
 */
#include "app/TrayStatus.h"

#include <gtest/gtest.h>

namespace velarix {
namespace {

// Everything not passed stays empty: no failure, a default time, no error text.
RunReport Report(unsigned sent, unsigned not_accepted, unsigned invalid, unsigned errors,
                 UploadFailure last = UploadFailure::kNone, LocalTime when = {},
                 std::string last_error = {}) {
  RunReport report;
  report.sent = sent;
  report.not_accepted = not_accepted;
  report.invalid = invalid;
  report.errors = errors;
  report.last_failure = last;
  report.last_failure_time = when;
  report.last_error = std::move(last_error);
  return report;
}

// A known delivery; today says whether its date is omitted from the line.
TrayDeliveries Delivered(LocalTime last, bool today, std::size_t count) {
  return {true, last, today, count};
}

TEST(TrayStatus, LastRunGivesItsEndCountsDeliveriesAndWhatWentWrong) {
  // The seconds are dropped: ended reads "14:05".
  const LocalTime ended{2024, 12, 9, 14, 5, 7};
  const LocalTime failed{2024, 12, 9, 9, 4, 55};
  const TrayDeliveries none;
  const TrayDeliveries today = Delivered({2024, 12, 9, 14, 3, 0}, true, 57);
  // A delivery on the day before ended, so its line carries "08/12".
  const TrayDeliveries yesterday = Delivered({2024, 12, 8, 17, 30, 0}, false, 0);
  const struct {
    const char* name;
    RunReport report;
    TrayDeliveries deliveries;
    char separator;
    const char* text;
    bool badge;
  } cases[] = {
      {"a quiet run before any delivery", Report(0, 0, 0, 0), none, ':',
       "Velarix — última execução 14:05\nEnviados 0", false},
      {"a quiet run keeps today's deliveries", Report(0, 0, 0, 0), today, ':',
       "Velarix — última execução 14:05\nEnviados 0\nÚltimo envio 14:03; hoje 57", false},
      {"the last delivery before today has its date", Report(0, 0, 0, 0), yesterday, ':',
       "Velarix — última execução 14:05\nEnviados 0\nÚltimo envio 08/12 17:30; hoje 0", false},
      {"invalid files alone carry no badge", Report(3, 0, 2, 0), today, ':',
       "Velarix — última execução 14:05\nEnviados 3, inválidos 2\nÚltimo envio 14:03; hoje 57",
       false},
      {"an erroring folder says why", Report(1, 0, 1, 1, {}, {}, "PASTA: /srv/x - NÃO EXISTE."),
       today, ':',
       "Velarix — última execução 14:05\nEnviados 1, inválidos 1, erros 1\nÚltimo envio 14:03; "
       "hoje 57\nErro: PASTA: /srv/x - NÃO EXISTE.",
       true},
      {"the portal down", Report(0, 4, 0, 0, UploadFailure::kUnreachable, failed), today, ':',
       "Velarix — última execução 14:05\nEnviados 0, não aceitos 4\nÚltimo envio 14:03; hoje "
       "57\nFalha às 09:04: portal inacessível",
       true},
      {"the locale's separators", Report(0, 1, 0, 0, UploadFailure::kNotAccepted, failed),
       yesterday, '.',
       "Velarix — última execução 14.05\nEnviados 0, não aceitos 1\nÚltimo envio 08-12 17.30; "
       "hoje 0\nFalha às 09.04: resposta não aceita",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayStatus status =
        LastRunStatus(c.report, ended, c.separator, c.deliveries, c.separator == '.' ? '-' : '/');
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.badge, c.badge);
  }
}

TEST(TrayStatus, EachFailureHasItsOwnWords) {
  const struct {
    UploadFailure failure;
    const char* words;
  } cases[] = {
      {UploadFailure::kUnreachable, "portal inacessível"},
      {UploadFailure::kCertificateRefused, "certificado recusado"},
      {UploadFailure::kNoAnswerInTime, "sem resposta a tempo"},
      {UploadFailure::kInterrupted, "conexão interrompida"},
      {UploadFailure::kNotAccepted, "resposta não aceita"},
      {UploadFailure::kProxyRefused, "proxy recusou"},
  };
  for (const auto& c : cases) {
    // Only the end is compared, since the failure line also holds a time.
    const TrayStatus status = LastRunStatus(Report(0, 1, 0, 0, c.failure), {}, ':');
    EXPECT_TRUE(status.text.ends_with(std::string(": ") + c.words)) << status.text;
  }
}

// A Windows tooltip holds 127 UTF-16 units: a busy first run of a large archive, with every kind
// of trouble, keeps what matters most (the counts, the deliveries) and says as much of the rest as
// fits: the failure without its time, the error cut short, or neither.
TEST(TrayStatus, FitsAWindowsTooltipKeepingWhatMattersMost) {
  const LocalTime late{2024, 12, 31, 23, 59, 59};
  // Far longer than any room left, so the error line can only be cut or left out.
  const std::string long_error =
      "Cannot open file \"/srv/notas/emitidas/2024/dezembro/35241299999999000199550010000123451"
      "000123456-nfe.xml\". Permission denied";
  // Header 31 units, huge counts 57. In the first case the timed failure (36) ends at 126 units
  // and the error finds no room. In the second the deliveries line (36) takes that place and the
  // failure is dropped. In the third the error line needs 94 units with room 48, so 47 are kept
  // plus "…", exactly 127.
  const struct {
    const char* name;
    RunReport report;
    TrayDeliveries deliveries;
    const char* ends;  // how the text ends
  } cases[] = {
      {"every count large, no deliveries",
       Report(99999, 9999, 999, 99, UploadFailure::kNoAnswerInTime, late, long_error),
       {},
       "\nFalha às 23:59: sem resposta a tempo"},
      {"and deliveries",
       Report(99999, 9999, 999, 99, UploadFailure::kNoAnswerInTime, late, long_error),
       Delivered({2024, 12, 30, 23, 59, 0}, false, 99999),
       "\nÚltimo envio 30/12 23:59; hoje 99999"},
      {"an error with characters beyond the first plane",
       Report(0, 0, 0, 1, {}, {},
              "PASTA: /srv/" + std::string(60, 'x') + "\xF0\x9F\x93\x81 - NÃO EXISTE."),
       Delivered(late, true, 1), "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayStatus status = LastRunStatus(c.report, late, ':', c.deliveries);
    // The limit itself, whatever lines were chosen.
    EXPECT_LE(Utf16Units(status.text), kTooltipUnits) << status.text;
    EXPECT_TRUE(status.text.ends_with(c.ends)) << status.text;
    // The counts line survives in every case, whatever else is dropped.
    EXPECT_NE(status.text.find("\nEnviados "), std::string::npos) << status.text;
  }
  // One sequence of each length the lead-byte test tells apart: only the four-byte one costs two
  // units, so the total is 5.
  EXPECT_EQ(Utf16Units("a\xC3\xA7\xE2\x80\xA6\xF0\x9F\x93\x81"), 5u);
}

TEST(TrayStatus, ARunInProgressKeepsTheDeliveriesLine) {
  // With the deliveries left at their default, no deliveries line is added.
  EXPECT_EQ(RunningStatus(true), (TrayStatus{"Velarix — executando…", true}));
  EXPECT_EQ(RunningStatus(false, Delivered({2024, 12, 9, 8, 1, 0}, true, 3)),
            (TrayStatus{"Velarix — executando…\nÚltimo envio 08:01; hoje 3", false}));
}

}  // namespace
}  // namespace velarix
