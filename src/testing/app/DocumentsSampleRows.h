// Believable rows for the "Documentos" window, without a journal or a run: NF-e, CT-e and MDF-e
// file names holding 44-digit access keys, the reasons a portal or the XML check gives, times a
// minute apart. For the windows' tests (many rows at once) and for the documentation's picture.
// Free of any toolkit and of GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/DocumentsView.h"
#include "platform/CivilDate.h"

namespace velarix::testing {

// "dd/mm/yyyy hh:mm" of a Unix time in ms, in UTC (enough for samples).
inline std::string SampleTime(int64_t ms) {
  const int64_t minutes = ms / 60000;
  const CivilDate date = CivilDateOfDay(minutes / (24 * 60));
  const int minute_of_day = static_cast<int>(minutes % (24 * 60));
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d", date.day, date.month, date.year,
                minute_of_day / 60, minute_of_day % 60);
  return text;
}

// The access key of the n-th sample document of a model ("55" NF-e, "57" CT-e, "58" MDF-e): state
// 35, December 2026, one issuer, series 1, number n.
inline std::string SampleKey(std::size_t n, const char* model) {
  char key[64];
  std::snprintf(key, sizeof key, "352612%s%s001%09zu1%08zu%zu", "12345678000190", model,
                n % 1000000000, (n * 7919 + 13) % 100000000, n % 10);
  return key;
}

struct SampleFolder {
  const char* label;
  const char* path;
  const char* endpoint;
  const char* model;
  const char* suffix;
};

inline const SampleFolder& SampleFolderOf(std::size_t n) {
  static const SampleFolder folders[] = {
      {"NF-e", "/srv/fiscal/nfe/autorizadas", "api/docs/nfenfce/upload", "55", "-nfe.xml"},
      {"NFC-e", "/srv/fiscal/nfce/autorizadas", "api/docs/nfenfce/upload", "65", "-nfce.xml"},
      {"CT-e", "/srv/fiscal/cte/autorizados", "api/docs/cte/upload", "57", "-cte.xml"},
      {"NF-e", "/srv/fiscal/nfe/autorizadas", "api/docs/nfenfce/upload", "55", "-nfe.xml"},
      {"MDF-e", "/srv/fiscal/mdfe", "api/docs/mdfe/upload", "58", "-mdfe.xml"},
  };
  return folders[n % (sizeof folders / sizeof folders[0])];
}

inline DocumentRow SampleRow(std::size_t n, int64_t at_ms) {
  const SampleFolder& folder = SampleFolderOf(n);
  DocumentRow row;
  row.folder = folder.label;
  row.access_key = SampleKey(n, folder.model);
  row.name = row.access_key + folder.suffix;
  row.path = std::string(folder.path) + "/2026-12/" + row.name;
  row.endpoint = folder.endpoint;
  row.since_ms = at_ms;
  row.since = SampleTime(at_ms);
  return row;
}

// A view with waiting, malformed and delivered rows (the deliveries newest first), the newest at
// now_ms; its summary as the controller might word it.
inline DocumentsView SampleDocumentsView(std::size_t waiting, std::size_t malformed,
                                         std::size_t delivered, int64_t now_ms) {
  static const char* const refusals[] = {
      "resposta não aceita (HTTP 500: Internal Server Error)",
      "portal inacessível (Connection refused)",
      "resposta não aceita (HTTP 200, msg \"103\")",
      "sem resposta a tempo (o portal não respondeu em 90 s)",
  };
  static const char* const checks[] = {
      "linha 12, coluna 5: Opening and ending tag mismatch: infNFe line 3 and NFe",
      "linha 1, coluna 1: Start tag expected, '<' not found",
      "linha 87, coluna 14: Premature end of data in tag det line 80",
  };
  constexpr int64_t kMinute = 60000;
  DocumentsView view;
  auto& waiting_rows = view.lists[static_cast<std::size_t>(DocumentList::kWaiting)];
  auto& malformed_rows = view.lists[static_cast<std::size_t>(DocumentList::kMalformed)];
  auto& delivered_rows = view.lists[static_cast<std::size_t>(DocumentList::kDelivered)];
  waiting_rows.reserve(waiting);
  for (std::size_t i = 0; i < waiting; ++i) {
    DocumentRow row = SampleRow(1000000 + i, now_ms - static_cast<int64_t>(90 + i) * kMinute);
    row.reason = refusals[i % 4];
    row.tries = 1 + static_cast<int>((i * 5) % 17);
    row.last_try_ms = now_ms - static_cast<int64_t>(i % 3) * kMinute;
    row.last_try = SampleTime(row.last_try_ms);
    waiting_rows.push_back(std::move(row));
  }
  malformed_rows.reserve(malformed);
  for (std::size_t i = 0; i < malformed; ++i) {
    DocumentRow row = SampleRow(2000000 + i, now_ms - static_cast<int64_t>(240 + 7 * i) * kMinute);
    row.reason = checks[i % 3];
    row.endpoint.clear();
    // A malformed file may hold no readable key, and its name need not either.
    if (i % 3 == 1) {
      row.access_key.clear();
      row.name = "nota_" + std::to_string(4180 + i) + ".xml";
      row.path = "/srv/fiscal/nfe/autorizadas/2026-12/" + row.name;
    }
    malformed_rows.push_back(std::move(row));
  }
  delivered_rows.reserve(delivered);
  for (std::size_t i = 0; i < delivered; ++i) {
    delivered_rows.push_back(SampleRow(i, now_ms - static_cast<int64_t>(2 + i) * kMinute));
  }

  DocumentsSummary& summary = view.summary;
  summary.waiting = waiting;
  summary.malformed = malformed;
  summary.sent_today = delivered < 38 ? delivered : 38;
  if (delivered > 0) {
    summary.last_delivery_ms = delivered_rows.front().since_ms;
    summary.last_delivery = delivered_rows.front().since + " — " + delivered_rows.front().name;
  } else {
    summary.last_delivery = "nenhuma";
  }
  summary.last_run = SampleTime(now_ms) + ": " + std::to_string(delivered < 3 ? delivered : 3) +
                     " enviados, " + std::to_string(waiting) + " não aceitos, " +
                     std::to_string(malformed) + " inválidos, 0 erros";
  summary.lines = {
      "Último envio: " + summary.last_delivery,
      "Enviados hoje: " + std::to_string(summary.sent_today),
      "Aguardando: " + std::to_string(waiting),
      "Inválidos: " + std::to_string(malformed),
      "Última execução: " + summary.last_run,
  };
  return view;
}

// Every row of every list, in list order.
inline DocumentSelection SelectAll(const DocumentsView& view) {
  DocumentSelection selection;
  for (std::size_t l = 0; l < kDocumentListCount; ++l) {
    selection.rows[l].resize(view.lists[l].size());
    for (std::size_t i = 0; i < view.lists[l].size(); ++i) selection.rows[l][i] = i;
  }
  return selection;
}

}  // namespace velarix::testing
