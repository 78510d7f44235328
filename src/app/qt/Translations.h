// Qt's own texts (standard buttons, the edit fields' menu) in the user's language. The window is
// Portuguese, so the standard buttons read "Sim", "Não", "OK" and "Cancelar" wherever Qt has no
// translation of its own.
#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

namespace velarix {

class Translations {
 public:
  // Installs Qt's translations for locale found in folder, over the Portuguese button texts, for
  // the lifetime of this object. Needs the application object.
  explicit Translations(const QLocale& locale = QLocale::system(),
                        const QString& folder = QtTranslationsFolder());
  ~Translations();
  Translations(const Translations&) = delete;
  Translations& operator=(const Translations&) = delete;

  // Where Qt's own translation files are installed.
  static QString QtTranslationsFolder();

 private:
  class ButtonTexts : public QTranslator {
   public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override;
  };

  ButtonTexts buttons_;
  QTranslator qt_;
  bool qt_installed_ = false;
};

}  // namespace velarix
