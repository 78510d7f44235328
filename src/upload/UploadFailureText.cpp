#include "upload/UploadFailureText.h"

namespace velarix {
namespace {

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5 ? 4
                                                     : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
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

std::string FailureReason(UploadFailure failure, const UploadDetail& detail) {
  std::string reason = FailureWords(failure);
  if (detail.status != 0) {
    reason += " (HTTP " + std::to_string(detail.status);
    if (!detail.text.empty())
      reason += (detail.text.starts_with("msg ") ? ", " : ": ") + detail.text;
    return reason + ")";
  }
  if (!detail.text.empty()) reason += " (" + detail.text + ")";
  return reason;
}

std::string ReadableLine(std::string_view bytes, std::size_t max_bytes) {
  std::string utf8;
  if (ValidUtf8(bytes)) {
    utf8.assign(bytes);
  } else {
    for (char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        utf8 += c;
      } else {
        utf8 += static_cast<char>(0xC0 | (byte >> 6));
        utf8 += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
  }
  std::string line;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = Utf8Length(utf8, i);
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      if (line.size() + length > max_bytes) break;
      line.append(utf8, i, length);
    }
    i += length;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : line.substr(first);
}

}  // namespace velarix
