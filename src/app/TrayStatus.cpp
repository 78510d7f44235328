#include "app/TrayStatus.h"

#include <cstdio>

namespace velarix {
namespace {

std::string HoursMinutes(const LocalTime& t, char separator) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d%c%02d", t.hour % 100, separator, t.minute % 100);
  return text;
}

}  // namespace

const char* FailureWords(UploadFailure failure) {
  switch (failure) {
    case UploadFailure::kUnreachable:
      return "portal inacessível";
    case UploadFailure::kCertificateRefused:
      return "certificado recusado";
    case UploadFailure::kNoAnswerInTime:
      return "sem resposta a tempo";
    case UploadFailure::kInterrupted:
      return "conexão interrompida";
    case UploadFailure::kProxyRefused:
      return "proxy recusou";
    case UploadFailure::kNotAccepted:
    case UploadFailure::kNone:
      break;
  }
  return "resposta não aceita";
}

TrayStatus FirstStatus() { return {"Velarix", false}; }

TrayStatus RunningStatus(bool badge) { return {"Velarix — executando…", badge}; }

TrayStatus LastRunStatus(const RunReport& report, const LocalTime& ended, char time_separator) {
  TrayStatus status;
  status.text = "Velarix — última execução " + HoursMinutes(ended, time_separator) + "\n";
  status.text += "Enviados " + std::to_string(report.sent) + ", não aceitos " +
                 std::to_string(report.not_accepted) + ", inválidos " +
                 std::to_string(report.invalid) + ", erros " + std::to_string(report.errors);
  if (report.not_accepted > 0) {
    status.text += "\nFalha às " + HoursMinutes(report.last_failure_time, time_separator) + ": " +
                   FailureWords(report.last_failure);
  }
  status.badge = report.errors > 0 || report.not_accepted > 0;
  return status;
}

}  // namespace velarix
