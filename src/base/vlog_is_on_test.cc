/*
 * Tests glob matching, the mapping from file names to module levels, cache refresh after a change,
 * level clamping, the burst clock filter and the BASE_VLOG macros. Flags and module entries are
 * shared by the whole process and entries are never removed, so each test uses file and pattern
 * names that earlier patterns do not match. LevelOf and IsOn start from an unset site, so every
 * call recomputes.
 */
#include "base/vlog_is_on.h"

#include <chrono>
#include <cstring>
#include <string>

#include "absl/flags/declare.h"
#include "absl/flags/flag.h"
#include "gtest/gtest.h"
#include "platform/testing/fake_clock.h"

ABSL_DECLARE_FLAG(int32_t, v);
ABSL_DECLARE_FLAG(std::string, vmodule);
ABSL_DECLARE_FLAG(uint64_t, vlog_burst);

namespace base {
namespace {

// The level a fresh statement in `file` gets; kVlogNoModuleLevel when no
// pattern matches.
int32_t LevelOf(const char* file) {
  VlogSite site{kVlogSiteUnset};
  return VlogSiteLevel(&site, file, std::strlen(file));
}

// Unlike LevelOf, this falls back to --v on no match and applies the burst filter.
bool IsOn(int32_t level, const char* file) {
  VlogSite site{kVlogSiteUnset};
  return VlogSiteIsOn(&site, level, file, std::strlen(file));
}

bool Glob(const std::string& pattern, const std::string& subject) {
  return VlogGlobMatch(pattern.data(), pattern.size(), subject.data(),
                       subject.size());
}

TEST(VlogTest, GlobMatch) {
  const struct {
    const char* pattern;
    const char* subject;
    bool matches;
  } cases[] = {
      {"a*", "a", true},         {"a*", "abc", true},
      {"*", "", true},           {"", "", true},
      {"", "a", false},          {"a?c", "abc", true},
      {"a?c", "ac", false},      {"*b", "", false},
      {"a**", "a", true},        {"*/foo", "x/y/foo", true},
      {"f*o*r", "foobar", true}, {"f*o*r", "foobaz", false},
      {"ab", "abc", false},      {"a\\b", "a\\b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Glob(c.pattern, c.subject), c.matches)
        << c.pattern << " ~ " << c.subject;
  }
}

TEST(VlogTest, GlobWithManyStarsReturnsAtOnce) {
  // Trying every split of seven stars over 200 characters would take a very long time; the single
  // backtrack point lets the test return at once.
  EXPECT_FALSE(Glob("*a*a*a*a*a*a*b", std::string(200, 'a')));
  EXPECT_TRUE(Glob("*a*a*a*a*a*a*b", std::string(200, 'a') + "b"));
}

TEST(VlogTest, GlobalVerbosity) {
  EXPECT_TRUE(IsOn(0, "dir/anything.cc"));
  EXPECT_FALSE(IsOn(1, "dir/anything.cc"));
  absl::SetFlag(&FLAGS_v, 2);
  EXPECT_TRUE(IsOn(2, "dir/anything.cc"));
  EXPECT_FALSE(IsOn(3, "dir/anything.cc"));
  absl::SetFlag(&FLAGS_v, 0);
}

TEST(VlogTest, ModulePatterns) {
  // These entries stay in place for the tests that follow.
  absl::SetFlag(&FLAGS_vmodule, "foo=2,dir/bar=3,*/baz=4");
  const struct {
    const char* file;
    int32_t level;
  } cases[] = {
      {"dir/foo.x", 2},
      {"foo-inl.y", 2},
      {"foo.pb.x", 2},
      {"foobar.x", kVlogNoModuleLevel},
      {"dir/bar.x", 3},
      {"other/dir/bar.x", kVlogNoModuleLevel},
      {"dir/baz.cc", 4},
      {"a/b/baz.cc", 4},
      {"baz.cc", kVlogNoModuleLevel},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelOf(c.file), c.level) << c.file;
}

TEST(VlogTest, NewerPatternsSitNearerTheHead) {
  absl::SetFlag(&FLAGS_vmodule, "go?=1,g*=2");
  // "g*" is the newer entry, so it is checked first and wins over "go?".
  EXPECT_EQ(LevelOf("goo.x"), 2);
}

TEST(VlogTest, PatternCoveredByAnOlderOneIsNotAdded) {
  absl::SetFlag(&FLAGS_vmodule, "h*=1");
  // "h*" covers "hoo", so the call returns 1 and adds no entry; "hoo" therefore still gets 1.
  EXPECT_EQ(SetModuleVerbosity("hoo", 3, 2), 1);
  EXPECT_EQ(LevelOf("hoo.x"), 1);
  // An exact pattern updates its entry and returns the old level.
  EXPECT_EQ(SetModuleVerbosity("h*", 2, 5), 1);
  EXPECT_EQ(LevelOf("hoo.x"), 5);
  // Malformed pieces are skipped.
  absl::SetFlag(&FLAGS_vmodule, "k=x,noequals,m= 3");
  // "k=x" has a level that does not parse and is skipped; "m= 3" parses with its space and sets m
  // to 3.
  EXPECT_EQ(LevelOf("k.cc"), kVlogNoModuleLevel);
  EXPECT_EQ(LevelOf("m.cc"), 3);
}

TEST(VlogTest, CachedSiteFollowsChanges) {
  VlogSite site{kVlogSiteUnset};
  const char file[] = "dir/cached.cc";
  EXPECT_FALSE(VlogSiteIsOn(&site, 3, file, sizeof(file) - 1));
  // The generation bump makes the word cached at the first check stale, so the next check
  // recomputes the level as 3.
  SetModuleVerbosity("cached", 6, 3);
  EXPECT_TRUE(VlogSiteIsOn(&site, 3, file, sizeof(file) - 1));
}

TEST(VlogTest, LevelsBeyondSixteenBitsAreClamped) {
  SetModuleVerbosity("qhuge", 5, 100000);
  SetModuleVerbosity("qtiny", 5, -100000);
  EXPECT_EQ(LevelOf("qhuge.cc"), 32767);
  // The clamp stops at -32767, not -32768, which would read as no match and fall back to --v.
  EXPECT_EQ(LevelOf("qtiny.cc"), -32767);
  EXPECT_TRUE(IsOn(32767, "qhuge.cc"));
  EXPECT_FALSE(IsOn(0, "qtiny.cc"));
}

TEST(VlogTest, BurstFiltersByMillisecond) {
  orvik::test::ScopedFakeClock clock;
  // A multiple of 2^15 ms, so the offsets below are the low bits.
  constexpr std::chrono::milliseconds kSecond(1600000000000);
  const struct {
    uint64_t burst;
    int64_t micros_into_second;
    bool allowed;
  } cases[] = {
      // 0xf: on for the one millisecond in sixteen whose low bits are set.
      {0xf, 0, false},
      {0xf, 14999, false},
      {0xf, 15000, true},
      {0xf, 15999, true},
      {0xf, 16000, false},
      {0xf, 30999, false},
      {0xf, 31000, true},
      // 0xd: on for two milliseconds in sixteen.
      {0xd, 12999, false},
      {0xd, 13000, true},
      {0xd, 14000, false},
      {0xd, 15000, true},
      {0xd, 16000, false},
      // 0x1: every other millisecond.
      {0x1, 0, false},
      {0x1, 1000, true},
      {0x1, 2500, false},
  };
  for (const auto& c : cases) {
    absl::SetFlag(&FLAGS_vlog_burst, c.burst);
    // 15000 microseconds is 15 ms, low bits 1111, which passes 0xf; 16000 is 16 ms, low bits 0000,
    // which does not.
    clock.SetWallTime(kSecond +
                      std::chrono::microseconds(c.micros_into_second));
    EXPECT_EQ(IsOn(0, "burst.cc"), c.allowed)
        << std::hex << c.burst << std::dec << " at " << c.micros_into_second
        << " us";
  }
  // Without a burst the time does not matter.
  absl::SetFlag(&FLAGS_vlog_burst, 0);
  clock.SetWallTime(kSecond);
  EXPECT_TRUE(IsOn(0, "burst.cc"));
}

TEST(VlogTest, VlogStatementCarriesItsLevel) {
  // The pattern is matched against the base name from this file's __FILE__.
  SetModuleVerbosity("vlog_is_on_test", 15, 2);
  struct LevelSink : LogSink {
    void Send(const LogRecord& r) override { levels.push_back(r.verbosity()); }
    std::vector<int> levels;
  } sink;
  RegisterLogSink(&sink);
  ::testing::internal::CaptureStderr();
  for (int level : {1, 2, 3}) BASE_VLOG(level) << "level " << level;
  const std::string out = ::testing::internal::GetCapturedStderr();
  UnregisterLogSink(&sink);
  // Levels 1 and 2 reach the sink; level 3 is above the module level 2, so it reaches neither the
  // sink nor stderr.
  EXPECT_EQ(sink.levels, (std::vector<int>{1, 2}));
  EXPECT_EQ(out.find("level 3"), std::string::npos);
  EXPECT_TRUE(BASE_VLOG_IS_ON(2));
  EXPECT_FALSE(BASE_VLOG_IS_ON(3));
}

}  // namespace
}  // namespace base
