/*
 * Checks the platform environment's behaviour that holds on every system: separators drawn from
 * locale patterns, stamp files, status and listings of files, paths deeper than PATH_MAX, local
 * time against the clock, calendar dates from day counts, and a substitute environment. Each test
 * makes its files in a fresh TempDir and reaches the system through Env::Current() or
 * Env::Default(). Most results are checked against a second source: Stat of the same path, the
 * standard system clock, or Now() taken on both sides of a call.
 */
#include "platform/Env.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <tuple>

#include <chrono>
#include <cstdlib>
#include <map>

#include "platform/CivilDate.h"
#include "testing/DeepFolder.h"
#include "testing/TempDir.h"

namespace velarix {
namespace {

// The cases show the rule: a letter such as the "h" in "%Hh%M", a space, a doubled "//", an empty
// or cut-off pattern and a multi-byte separator all give the fallback. A pattern such as "%D" or
// "%T" gives its own separator, whatever the fallback.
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

// The stamp is the file system's own time of a write, made after everything written before it,
// on a file system that stamps with this computer's clock.
TEST(EnvTest, StampFileGivesTheFileSystemsTimeOfAWrite) {
  testing::TempDir dir;
  Env* env = Env::Current();
  testing::WriteFile(dir / "before.xml", "<a/>");
  FileStatus before, stamp, again;
  ASSERT_TRUE(env->Stat(dir / "before.xml", &before));
  // The stamp lands on the same device as the file written before it, so both carry times from one
  // file system's clock.
  ASSERT_TRUE(env->StampFile(dir / ".relogio", &stamp));
  EXPECT_EQ(stamp.kind, EntryKind::kFile);
  EXPECT_EQ(stamp.id.device, before.id.device);
  EXPECT_GE(stamp.modified_ns, before.modified_ns);
  // Stamping an existing file writes into it again, keeping its id, and its time never goes back.
  ASSERT_TRUE(env->StampFile(dir / ".relogio", &again));
  EXPECT_EQ(again.id, stamp.id);
  EXPECT_GE(again.modified_ns, stamp.modified_ns);
  // A missing parent folder is not created; the stamp just fails.
  EXPECT_FALSE(env->StampFile(testing::JoinNative(dir.path(), "missing/.relogio"), &again));
  EXPECT_TRUE(env->LocalFileSystem(dir.path()));
  EXPECT_TRUE(env->LocalFileSystem(dir / "before.xml"));
  const int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The wall clock is held to one second of system_clock, but the file system's stamp only to
  // sixty.
  EXPECT_LT(std::llabs(env->WallClockNs() - wall), 1'000'000'000);
  EXPECT_LT(std::llabs(again.modified_ns - wall), 60'000'000'000);
}

// The system takes at most PATH_MAX bytes of path in one call; longer ones are reached in pieces
// (on Windows through the extended path form).
TEST(EnvTest, PathsLongerThanTheSystemTakesInOneCallWork) {
  testing::TempDir dir;
  // Every path used below is at least PATH_MAX + 1000 bytes long, so each call must reach it in
  // pieces.
  testing::DeepFolder deep(dir.path(), PATH_MAX + 1000);
  Env* env = Env::Current();
  const std::string sub = testing::JoinNative(deep.path(), "sub");
  const std::string file = testing::JoinNative(sub, "a.xml");
  EXPECT_EQ(env->CreateDirectory(sub), 0);
  EXPECT_TRUE(env->DirectoryExists(sub));
  EXPECT_EQ(env->AppendToFile(file, "<a/>"), 0);
  FileStatus status;
  ASSERT_TRUE(env->Stat(file, &status));
  EXPECT_EQ(status.kind, EntryKind::kFile);
  EXPECT_EQ(status.size, 4u);
  std::string reason;
  std::unique_ptr<DirectoryListing> listing = env->OpenDirectory(sub, &reason);
  ASSERT_NE(listing, nullptr) << reason;
  int listed = 0;
  // Only "a.xml" is counted, so "." and ".." or any other entry leave the count at one.
  for (DirEntry entry; listing->Next(&entry);) listed += entry.name == "a.xml" ? 1 : 0;
  EXPECT_EQ(listed, 1);
  std::string contents;
  EXPECT_TRUE(ReadWholeFile(file, &contents, &reason)) << reason;
  EXPECT_EQ(contents, "<a/>");
  EXPECT_EQ(env->DeleteFile(file), 0);
  EXPECT_FALSE(env->Stat(file, &status));
  // A missing parent gives false rather than an error.
  EXPECT_FALSE(env->DirectoryExists(testing::JoinNative(deep.path(), "missing/sub")));
}

// The listing describes a regular file as a status call would, without opening it; any change
// of the file gives another version.
TEST(EnvTest, TheListingDescribesRegularFiles) {
  testing::TempDir dir;
  Env* env = Env::Current();
  const std::string file = dir / "a.xml";
  testing::WriteFile(file, "<a/>");
  testing::MakeDirs(dir / "sub");
  // Keeps only the entries that Describe accepts, keyed by name.
  auto describe = [&] {
    std::map<std::string, FileVersion> described;
    std::string reason;
    std::unique_ptr<DirectoryListing> listing = env->OpenDirectory(dir.path(), &reason);
    EXPECT_NE(listing, nullptr) << reason;
    for (DirEntry entry; listing != nullptr && listing->Next(&entry);) {
      FileVersion version;
      if (listing->Describe(&version)) described[entry.name] = version;
    }
    return described;
  };
  const std::map<std::string, FileVersion> before = describe();
  ASSERT_EQ(before.size(), 1u);  // neither the folders nor "." and ".."
  const FileVersion& version = before.at("a.xml");
  FileStatus status;
  ASSERT_TRUE(env->Stat(file, &status));
  EXPECT_EQ(version.id, status.id);
  EXPECT_EQ(version.size, 4u);
  EXPECT_EQ(version.modified_ns, status.modified_ns);
  EXPECT_EQ(version.changed_ns, status.changed_ns);
  // 1.6e9 seconds as nanoseconds: a count in seconds or in coarser ticks would fall far below this
  // bound.
  EXPECT_GT(version.modified_ns, int64_t{1'600'000'000} * 1'000'000'000);  // since 1970
  // An unchanged file gives an equal version on a second listing.
  EXPECT_EQ(describe(), before);

  // Appending one byte keeps the id and moves the size from 4 to 5.
  ASSERT_EQ(env->AppendToFile(file, "\n"), 0);
  const FileVersion after = describe().at("a.xml");
  EXPECT_EQ(after.id, version.id);
  EXPECT_EQ(after.size, 5u);
}

// A kept moment shows as the local time the clock showed then: the zone's rules, both ways.
TEST(EnvTest, LocalTimeAtAgreesWithTheClock) {
  Env* env = Env::Default();
  // Now() is read before and after, and the two readings must share a second for the comparison to
  // mean anything.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const LocalTime before = env->Now();
    // Nanoseconds divided by 1,000,000 give the milliseconds that LocalTimeAt takes.
    const LocalTime at = env->LocalTimeAt(env->WallClockNs() / 1000000);
    const LocalTime after = env->Now();
    if (before.second != after.second) continue;  // a second ticked between: look again
    EXPECT_EQ(
        std::tie(at.year, at.month, at.day, at.hour, at.minute, at.second),
        std::tie(before.year, before.month, before.day, before.hour, before.minute, before.second));
    return;
  }
  FAIL() << "the clock never stood still for a look";
}

// Days before 1970, leap days and the turn of a century.
TEST(CivilDateTest, DaysSince1970AreTheirCalendarDates) {
  // 11016 is 2000-02-29 because 2000 is a leap year, while 2100 is not: day 47540 is Feb 28 and
  // 47541 is Mar 1. Day -719468 reaches 0000-03-01.
  const std::tuple<int64_t, int, int, int> cases[] = {
      {0, 1970, 1, 1},       {-1, 1969, 12, 31},   {-719468, 0, 3, 1},
      {10956, 1999, 12, 31}, {11016, 2000, 2, 29}, {19782, 2024, 2, 29},
      {20800, 2026, 12, 13}, {47540, 2100, 2, 28}, {47541, 2100, 3, 1},
  };
  for (const auto& [days, year, month, day] : cases) {
    const CivilDate date = CivilDateOfDay(days);
    EXPECT_EQ(std::make_tuple(date.year, date.month, date.day), std::make_tuple(year, month, day))
        << days;
  }
}

TEST(EnvTest, ScopedEnvReplacesAndRestores) {
  // Only Now is overridden; every other call goes on to Env::Default() through EnvWrapper.
  struct FixedClock : EnvWrapper {
    FixedClock() : EnvWrapper(Env::Default()) {}
    LocalTime Now() override { return {2026, 12, 9, 14, 5, 7}; }
  } clock;
  {
    // While scoped lives, Env::Current() returns the fixed clock, which gives second 7.
    ScopedEnv scoped(&clock);
    EXPECT_EQ(Env::Current()->Now().second, 7);
  }
  // Leaving the scope restores the default environment.
  EXPECT_EQ(Env::Current(), Env::Default());
}

}  // namespace
}  // namespace velarix
