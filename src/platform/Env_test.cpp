#include "platform/Env.h"

#include <gtest/gtest.h>

namespace velarix {
namespace {

TEST(EnvTest, SeparatorOfALocalePatternIsOneAsciiPunctuationCharacterOrTheFallback) {
  struct Case {
    const char* pattern;
    char fallback;
    char expected;
  } cases[] = {
      {"%d/%m/%Y", '/', '/'},
      {"%d.%m.%Y", '/', '.'},
      {"%Y-%m-%d", '/', '-'},
      {"%Y. %m. %d.", '/', '.'},
      {"%Od/%Om/%Oy", '/', '/'},
      {"%e-%m-%Y", '/', '-'},
      {"%D", '.', '/'},
      {"%F", '/', '-'},
      {"%T", '.', ':'},
      {"%H:%M:%S", '.', ':'},
      {"%H.%M.%S", ':', '.'},
      {"%I:%M:%S %p", '.', ':'},
      {"%r", ':', ':'},
      {"%Hh%M", ':', ':'},
      {"%d %m %Y", '/', '/'},
      {"%d//%m", '/', '/'},
      {"", '/', '/'},
      {"%", ':', ':'},
      // Multi-byte separators of Japanese, Chinese and Korean settings.
      {"%Y年%m月%d日", '/', '/'},
      {"%H時%M分%S秒", ':', ':'},
      {"%Y년 %m월 %d일", '/', '/'},
      {"%H시 %M분 %S초", ':', ':'},
      {"%Y\xA6\x7E%m", '/', '/'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PatternSeparator(c.pattern, c.fallback), c.expected) << c.pattern;
  }
}

TEST(EnvTest, ScopedEnvReplacesAndRestores) {
  struct FixedClock : EnvWrapper {
    FixedClock() : EnvWrapper(Env::Default()) {}
    LocalTime Now() override { return {2026, 12, 9, 14, 5, 7}; }
  } clock;
  {
    ScopedEnv scoped(&clock);
    EXPECT_EQ(Env::Current()->Now().second, 7);
  }
  EXPECT_EQ(Env::Current(), Env::Default());
}

}  // namespace
}  // namespace velarix
