#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Windows_win32.h"

namespace velarix {
namespace {

// The tests run with Windows-1252, the code page of Portuguese Windows (cmake/wine-run.sh).
class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 1252";
  }
};

TEST_F(CodePageTest, PortugueseTextGoesToWindows1252AndBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Notas Fiscais\\A\xC3\xA7\xC3\xA3o", "C:\\Notas Fiscais\\A\xE7\xE3o"},  // Ação
      {"INICIANDO APLICA\xC3\x87\xC3\x83O", "INICIANDO APLICA\xC7\xC3O"},          // ÇÃ
      {"N\xC3\x83O EXISTE \xE2\x82\xAC", "N\xC3O EXISTE \x80"},                    // Ã €
      {"", ""},
  };
  for (const auto& [utf8, ansi] : cases) {
    bool complete = false;
    EXPECT_EQ(ToCodePage(utf8, &complete), ansi) << utf8;
    EXPECT_TRUE(complete) << utf8;
    EXPECT_EQ(FromCodePage(ansi), utf8) << utf8;
  }
}

TEST_F(CodePageTest, WhatTheCodePageCannotHoldBecomesAQuestionMark) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC5\x81\xC3\xB3\x64\xC5\xBA.xml",
       "?\xF3"
       "d?.xml"},                          // Łódź: Ł and ź are not in 1252
      {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},  // 日本
      {"\xE2\x88\x95", "?"},               // a division slash, not turned into a look-alike "/"
      {"\xFF\xFE", "??"},                  // not UTF-8 at all
  };
  for (const auto& [utf8, ansi] : cases) {
    bool complete = true;
    EXPECT_EQ(ToCodePage(utf8, &complete), ansi) << utf8;
    EXPECT_FALSE(complete) << utf8;
  }
}

}  // namespace
}  // namespace velarix
