#include "app/TrayStatus.h"

#include <gtest/gtest.h>

namespace velarix {
namespace {

// UTF-16 units of a UTF-8 text, as a Windows tooltip counts them.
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

RunReport Report(unsigned sent, unsigned not_accepted, unsigned invalid, unsigned errors,
                 UploadFailure last = UploadFailure::kNone, LocalTime when = {}) {
  RunReport report;
  report.sent = sent;
  report.not_accepted = not_accepted;
  report.invalid = invalid;
  report.errors = errors;
  report.last_failure = last;
  report.last_failure_time = when;
  return report;
}

TEST(TrayStatus, LastRunGivesItsEndCountsAndWhyTheLastUploadFailed) {
  const LocalTime ended{2024, 12, 9, 14, 5, 7};
  const LocalTime failed{2024, 12, 9, 9, 4, 55};
  const struct {
    const char* name;
    RunReport report;
    char separator;
    const char* text;
    bool badge;
  } cases[] = {
      {"a quiet run", Report(0, 0, 0, 0), ':',
       "Velarix — última execução 14:05\nEnviados 0, não aceitos 0, inválidos 0, erros 0", false},
      {"invalid files alone carry no badge", Report(3, 0, 2, 0), ':',
       "Velarix — última execução 14:05\nEnviados 3, não aceitos 0, inválidos 2, erros 0", false},
      {"an erroring folder", Report(1, 0, 1, 1), ':',
       "Velarix — última execução 14:05\nEnviados 1, não aceitos 0, inválidos 1, erros 1", true},
      {"the portal down", Report(0, 4, 0, 0, UploadFailure::kUnreachable, failed), ':',
       "Velarix — última execução 14:05\nEnviados 0, não aceitos 4, inválidos 0, erros 0\n"
       "Falha às 09:04: portal inacessível",
       true},
      {"the locale's time separator", Report(0, 1, 0, 0, UploadFailure::kNotAccepted, failed), '.',
       "Velarix — última execução 14.05\nEnviados 0, não aceitos 1, inválidos 0, erros 0\n"
       "Falha às 09.04: resposta não aceita",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrayStatus status = LastRunStatus(c.report, ended, c.separator);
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
    const TrayStatus status = LastRunStatus(Report(0, 1, 0, 0, c.failure), {}, ':');
    EXPECT_TRUE(status.text.ends_with(std::string(": ") + c.words)) << status.text;
  }
}

// A Windows tooltip holds 127 UTF-16 units; a busy first run of a large archive must still fit.
TEST(TrayStatus, FitsAWindowsTooltip) {
  const TrayStatus status = LastRunStatus(
      Report(99999, 9999, 999, 99, UploadFailure::kNoAnswerInTime, {2024, 12, 31, 23, 59, 59}),
      {2024, 12, 31, 23, 59, 59}, ':');
  EXPECT_LE(Utf16Units(status.text), 127u) << status.text;
}

}  // namespace
}  // namespace velarix
