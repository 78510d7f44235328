/*
 * Checks IsUtf8 against a table of texts, each given with its expected answer and a label.
 * Well-formed cases run from empty through four-byte and boundary characters. Malformed cases
 * cover Windows-1252 accents, cut-short, overlong, surrogate and out-of-range sequences.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"

namespace velarix {
namespace {

TEST(IsUtf8Test, TellsUtf8FromTheCodePagesOfAccentedText) {
  const struct {
    const char* what;
    std::string text;
    bool utf8;
  } cases[] = {
      {"nothing", "", true},
      {"ASCII", "C:\\Notas\\NF-e", true},
      {"Saída as Notepad saves it",
       "C:\\Notas\\Sa\xC3\xAD"
       "da NFC-e",
       true},
      {"Ã, € and a 4-byte character", "N\xC3\x83O EXISTE \xE2\x82\xAC \xF0\x9F\x93\x84", true},
      {"either side of the surrogates, U+10FFFF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", true},
      {"Saída in Windows-1252",
       "C:\\Notas\\Sa\xED"
       "da NFC-e",
       false},
      {"Ação in Windows-1252: two leads in a row", "A\xE7\xE3o", false},
      {"a lead at the very end", "Jos\xE9", false},
      {"a two-byte sequence cut short", "\xC3", false},
      {"a three-byte one", "\xE2\x82", false},
      {"a continuation byte with no lead", "\x80", false},
      {"an overlong \"/\"", "\xC0\xAF", false},
      {"an overlong three-byte form", "\xE0\x80\xAF", false},
      {"an overlong four-byte form", "\xF0\x80\x80\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lead no character has", "\xF5\x80\x80\x80", false},
      {"UTF-16's byte-order mark", "\xFF\xFE", false},
      {"é in UTF-8, then in Windows-1252", "\xC3\xA9\xE9", false},
  };
  // EXPECT keeps going after a failure, so every case is checked, and the label printed with a
  // failure names the case.
  for (const auto& c : cases) EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.what;
}

}  // namespace
}  // namespace velarix
