/*
 * Checks that Translations shows the Portuguese standard-button texts when Qt has no translation
 * for the locale, and that Qt's own file for the locale takes precedence when one exists. Shown
 * reads the texts from freshly built boxes, so each call reflects whichever translators are
 * installed at that moment. The first test also checks that destroying the object brings back Qt's
 * untranslated texts.
 */
#include "app/qt/Translations.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include "testing/TempDir.h"

namespace velarix {
namespace {

// Holds the four standard-button texts being compared. The defaulted == compares all four, so
// EXPECT_EQ fails if any one of them differs.
struct ButtonTexts {
  QString yes, no, ok, cancel;
  bool operator==(const ButtonTexts&) const = default;
};

// gtest finds this through argument lookup and prints a failed comparison as the four texts joined
// by " | ".
void PrintTo(const ButtonTexts& texts, std::ostream* out) {
  *out << (QStringList{texts.yes, texts.no, texts.ok, texts.cancel}.join(" | ").toStdString());
}

// What the program's boxes and the folder picker show.
ButtonTexts Shown() {
  // Both boxes are built anew on each call, so their texts come from the translators installed at
  // that moment.
  QMessageBox question(QMessageBox::Question, "Velarix", "?", QMessageBox::Yes | QMessageBox::No);
  QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  return {question.button(QMessageBox::Yes)->text(), question.button(QMessageBox::No)->text(),
          buttons.button(QDialogButtonBox::Ok)->text(),
          buttons.button(QDialogButtonBox::Cancel)->text()};
}

// These are the texts that Translations.cpp holds for the generic theme, with the mnemonic
// ampersands on Yes and No.
const ButtonTexts kPortuguese = {"&Sim", QString::fromUtf8("&Não"), "OK", "Cancelar"};

TEST(Translations, StandardButtonsArePortugueseWhereQtHasNoTranslation) {
  // Read before any Translations object exists, so the last check can show that destruction
  // restores these texts.
  const ButtonTexts untranslated = Shown();
  // This folder holds no qtbase file, so every locale falls back to the Portuguese texts.
  testing::TempDir empty;
  const struct {
    const char* locale;
    QString folder;
  } cases[] = {
      {"pt_BR", QString::fromStdString(empty.path())},
      {"en_US", QString::fromStdString(empty.path())},
      {"C", Translations::QtTranslationsFolder()},      // Qt has no file for it
      {"pt_PT", Translations::QtTranslationsFolder()},  // nor for this one
      {"en_US", Translations::QtTranslationsFolder()},  // its file, if any, leaves these alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " in " + c.folder.toStdString());
    // Each object lives for one pass of the loop, and its destructor removes both translators
    // before the next case installs its own.
    const Translations translations{QLocale(QString::fromLatin1(c.locale)), c.folder};
    EXPECT_EQ(Shown(), kPortuguese);
  }
  EXPECT_EQ(Shown(), untranslated);  // removed with the object
}

TEST(Translations, QtsOwnTranslationForTheUsersLanguageComesFirst) {
  const QString folder = Translations::QtTranslationsFolder();
  // The test is skipped rather than failed, because the German expectations depend on Qt's
  // installed files.
  if (!QFile::exists(folder + "/qtbase_de.qm") || !QFile::exists(folder + "/qtbase_pt_BR.qm")) {
    GTEST_SKIP() << "Qt's translations are not installed in " << folder.toStdString()
                 << " (scripts/deps.sh installs them)";
  }
  {
    // German has a qtbase file, which is installed after the Portuguese texts, so Qt consults it
    // first.
    const Translations translations{QLocale(QStringLiteral("de_DE")), folder};
    EXPECT_EQ(Shown(), (ButtonTexts{"&Ja", "&Nein", "OK", "Abbrechen"}));
  }
  // Even with Qt's pt_BR file loaded, the result is the Portuguese button texts.
  const Translations translations{QLocale(QStringLiteral("pt_BR")), folder};
  EXPECT_EQ(Shown(), kPortuguese);
}

}  // namespace
}  // namespace velarix
