#include "app/qt/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <cstring>

namespace velarix {
namespace {

struct ButtonText {
  const char* context;  // the platform theme that asks for the text
  const char* source;
  const char* text;  // UTF-8
};

// The generic theme asks for these, the GNOME theme for its own with mnemonics.
constexpr ButtonText kButtonTexts[] = {
    {"QPlatformTheme", "&Yes", "&Sim"}, {"QPlatformTheme", "&No", "&Não"},
    {"QPlatformTheme", "OK", "OK"},     {"QPlatformTheme", "Cancel", "Cancelar"},
    {"QGnomeTheme", "&OK", "&OK"},      {"QGnomeTheme", "&Cancel", "&Cancelar"},
};

}  // namespace

QString Translations::ButtonTexts::translate(const char* context, const char* source,
                                             const char* /*disambiguation*/, int /*n*/) const {
  if (context == nullptr || source == nullptr) return {};
  for (const ButtonText& entry : kButtonTexts) {
    if (std::strcmp(entry.context, context) == 0 && std::strcmp(entry.source, source) == 0) {
      return QString::fromUtf8(entry.text);
    }
  }
  return {};
}

QString Translations::QtTranslationsFolder() {
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

Translations::Translations(const QLocale& locale, const QString& folder) {
  // Installed later, Qt's own texts are asked first.
  QCoreApplication::installTranslator(&buttons_);
  if (qt_.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    qt_installed_ = QCoreApplication::installTranslator(&qt_);
  }
}

Translations::~Translations() {
  if (qt_installed_) QCoreApplication::removeTranslator(&qt_);
  QCoreApplication::removeTranslator(&buttons_);
}

}  // namespace velarix
