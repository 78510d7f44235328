// Renders the program's windows, built from the real widgets, to PNGs for the documentation:
// velarix_screenshot <settings.png> [<documents.png>]: the settings window, and the "Documentos"
// window over sample rows. Runs on any Qt platform, the offscreen one included.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>

#include "app/qt/DocumentsDialog.h"
#include "app/qt/SettingsDialog.h"
#include "config/Settings.h"
#include "log/Diretory.h"
#include "log/Log.h"
#include "testing/app/DocumentsSampleRows.h"

namespace {

// A run that does nothing: the picture needs the window, not a transmission.
class IdleRun : public velarix::TThreadTransmissao {
 public:
  using TThreadTransmissao::TThreadTransmissao;

 protected:
  void Execute() override {}
};

constexpr char kSampleSettings[] =
    "[DATA]\n"
    "nfenfce_upload_xml_1=/srv/fiscal/nfe/autorizadas\n"
    "events_upload_nfenfce_xml_1=/srv/fiscal/nfe/eventos\n"
    "inutilization_upload_nfenfce_xml_1=/srv/fiscal/nfe/inutilizadas\n"
    "[WEBSERVICE]\n"
    "Url=http://127.0.0.1:8080/\n";

// The picture asks nothing of the controller.
class NoRequests : public velarix::DocumentsRequests {
 public:
  void OpenDocuments() override {}
  void SearchDocuments(const std::string&) override {}
  void OpenContainingFolder(velarix::DocumentList, std::size_t) override {}
  void CopyDocumentPath(velarix::DocumentList, std::size_t) override {}
  void ResendDocument(std::size_t) override {}
  void CopyList(velarix::DocumentList) override {}
  void SaveListAsCsv(velarix::DocumentList) override {}
  void TestPortal() override {}
};

bool Save(QWidget& window, const char* path) {
  window.show();
  QApplication::processEvents();
  if (window.grab().save(QString::fromLocal8Bit(path), "PNG")) return true;
  std::fprintf(stderr, "velarix_screenshot: cannot write %s\n", path);
  return false;
}

// An office's afternoon: a portal that refused a few documents, three malformed files, the
// deliveries of the last weeks, the waiting ones shown.
bool SaveDocumentsWindow(const char* path) {
  constexpr int64_t kAfternoon = 1797172320000;  // 13/12/2026 14:32
  velarix::DocumentsView view = velarix::testing::SampleDocumentsView(9, 3, 412, kAfternoon);
  view.summary.lines.push_back("Portal: http://portal.tessaly.com.br/");
  view.summary.lines.push_back("Proxy: http://proxy.escritorio.local:3128 (variável https_proxy)");
  NoRequests requests;
  velarix::DocumentsDialog window(requests);
  window.resize(1100, 520);
  window.ShowView(view, velarix::testing::SelectAll(view));
  window.Lists->setCurrentIndex(static_cast<int>(velarix::DocumentList::kWaiting));
  return Save(window, path);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: velarix_screenshot <settings.png> [<documents.png>]\n");
    return 2;
  }
  // Nothing beside the real executable is touched: settings and log go to a scratch folder.
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  const std::string folder = scratch.path().toStdString();
  const std::string settings = folder + "/velarix.ini";
  if (FILE* file = std::fopen(settings.c_str(), "wb")) {
    std::fputs(kSampleSettings, file);
    std::fclose(file);
  }
  velarix::SetSettingsFilePath(settings);
  velarix::TLog::ResetForTesting(new velarix::TDiretory(folder + "/"));

  velarix::TFSettingsDialog window(
      [](velarix::MainThreadQueue* queue,
         const std::string&) -> std::unique_ptr<velarix::TThreadTransmissao> {
        return std::make_unique<IdleRun>(queue);
      });
  const bool saved = Save(window, argv[1]) && (argc < 3 || SaveDocumentsWindow(argv[2]));
  // Let the idle run's completion arrive before the window goes.
  window.StopRun(std::chrono::seconds(5));
  return saved ? 0 : 1;
}
