/*
 * Tests RawLogPrefixHook in two ways: directly, through the Prefix helper, and end to end through
 * ABSL_RAW_LOG. The covered cases are the zero-date prefix, suppression of a prefix that does not
 * fit, silent_init, local time once a zone is set, and the stack dump on raw FATAL.
 * LocalTimeAfterInit sets the process-wide zone, so the zero-date expectations hold only for tests
 * that run before it.
 */
#include "base/raw_logging_hooks.h"

#include <string>

#include "absl/base/internal/raw_logging.h"
#include "base/init_state.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::MatchesRegex;

std::string Prefix(int32_t severity, const char* file, int line,
                   int size = 200) {
  // The array is always 200 bytes; a smaller size only shrinks what the hook is told it may use.
  char buffer[200] = {};
  char* cursor = buffer;
  int left = size;
  if (!RawLogPrefixHook(severity, file, line, &cursor, &left)) {
    // On suppression, the hook must leave both the cursor and the size untouched.
    EXPECT_EQ(cursor, buffer);
    EXPECT_EQ(left, size);
    return "<suppressed>";
  }
  // On success, the size must shrink by exactly the bytes written.
  EXPECT_EQ(left, size - (cursor - buffer));
  return std::string(buffer, cursor);
}

TEST(RawLoggingHooksTest, PrefixBeforeTheTimeZone) {
  const struct {
    int32_t severity;
    const char* letter;
  } cases[] = {{0, "I"}, {1, "W"}, {2, "E"}, {3, "F"}, {5, "U"}, {-1, "U"}};
  for (const auto& c : cases) {
    EXPECT_THAT(Prefix(c.severity, "dir\\sub/file.cc", 12),
                MatchesRegex(std::string(c.letter) +
                             "0000 00:00:[0-9]{10}\\.[0-9]{6} [ 0-9]{7} "
                             "file.cc:12\\] RAW: "));
  }
}

TEST(RawLoggingHooksTest, PrefixThatDoesNotFitSuppressesTheLine) {
  // 20 bytes cannot hold the whole prefix, so the hook reports suppression.
  EXPECT_EQ(Prefix(0, "file.cc", 12, 20), "<suppressed>");
}

TEST(RawLoggingHooksTest, RawLinesCarryThePrefix) {
  ::testing::internal::CaptureStderr();
  ABSL_RAW_LOG(INFO, "raw %d", 7);
  // silent_init drops the INFO line but not the WARNING.
  FLAGS_silent_init = true;
  ABSL_RAW_LOG(INFO, "silenced");
  ABSL_RAW_LOG(WARNING, "warned");
  FLAGS_silent_init = false;
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, MatchesRegex("I0000 00:00:[0-9]+\\.[0-9]{6} [ 0-9]{7} "
                                "raw_logging_hooks_test.cc:[0-9]+\\] RAW: "
                                "raw 7\nW.*\\] RAW: warned\n"));
}

TEST(RawLoggingHooksTest, LocalTimeAfterInit) {
  InitRawLogTimeZone();
  EXPECT_THAT(Prefix(0, "f.cc", 1),
              MatchesRegex("I[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} "
                           "[ 0-9]{7} f.cc:1\\] RAW: "));
  EXPECT_THAT(Prefix(0, "f.cc", 1),
              ::testing::Not(::testing::StartsWith("I0000 ")));
}

TEST(RawLoggingHooksDeathTest, RawFatalDumpsTheStack) {
  // The prefixed message comes first, then the frames written by the abort hook.
  EXPECT_DEATH(ABSL_RAW_LOG(FATAL, "fatal raw"),
               "F0000 .*\\] RAW: fatal raw\n    @ 0x[0-9a-f]{16}  ");
}

}  // namespace
}  // namespace base
