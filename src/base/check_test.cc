/*
 * Tests the check helpers. It pins the exact failure texts of the comparison and string checks,
 * including char, null and embedded-nul operands, and the firing pattern of each occasional-log
 * counter. It also checks that the check macros evaluate their arguments once and leave a
 * following else alone. Death tests pin the full FATAL lines and the quiet variant's exit status.
 * Failure texts are compared as strings, with "<holds>" marking a check that passed.
 */
#include "base/check.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Frees the helper's result, which the caller owns, and maps null (the check held) to "<holds>",
// which no failure text in these cases equals.
std::string Take(std::string* text) {
  std::unique_ptr<std::string> owned(text);
  return owned ? *owned : "<holds>";
}

// Each row calls an Impl template directly. The char 200 row shows the unsigned byte even where
// char is signed. The embedded-nul row needs the explicit length 14 to keep the nul in the
// expected text. The pointer row keeps only the first 14 characters because the address text
// varies.
TEST(CheckTest, ComparisonFailureTexts) {
  const char* const null_text = nullptr;
  // Only the address of x is printed, as the non-null operand.
  int x = 0;
  const struct {
    std::string actual;
    std::string expected;
  } cases[] = {
      {Take(CheckEQImpl(1, 2, "a == b")), "a == b (1 vs. 2)"},
      {Take(CheckEQImpl(int64_t{-5}, int64_t{-5}, "e")), "<holds>"},
      {Take(CheckLTImpl(uint64_t{9}, uint64_t{3}, "u < v")), "u < v (9 vs. 3)"},
      {Take(CheckEQImpl(true, false, "t")), "t (1 vs. 0)"},
      {Take(CheckEQImpl(1.5f, 2.0f, "f")), "f (1.5 vs. 2)"},
      {Take(CheckEQImpl('a', static_cast<char>(200), "c")),
       "c ('a' vs. char value 200)"},
      {Take(CheckEQImpl(static_cast<signed char>(-3),
                        static_cast<signed char>('x'), "s")),
       "s (signed char value -3 vs. 'x')"},
      {Take(CheckNEImpl(static_cast<unsigned char>(10),
                        static_cast<unsigned char>(10), "u")),
       "u (unsigned char value 10 vs. unsigned char value 10)"},
      {Take(CheckEQImpl(std::string("a\0b", 3), std::string("ab"), "s")),
       std::string("s (a\0b vs. ab)", 14)},
      {Take(CheckEQImpl(null_text, "z", "p")), "p ((null) vs. z)"},
      {Take(CheckEQImpl(static_cast<const void*>(nullptr),
                        static_cast<const void*>(&x), "v"))
           .substr(0, 14),
       "v ((null) vs. "},
      {Take(CheckGEImpl(1, 2, "g")), "g (1 vs. 2)"},
      {Take(CheckGTImpl(2, 2, "g")), "g (2 vs. 2)"},
      {Take(CheckLEImpl(3, 2, "l")), "l (3 vs. 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(CheckTest, StringChecks) {
  const char* same = "same";
  // The array gives a second pointer to equal text, so these rows separate content from pointer
  // comparison: StringsEqual(same, copy) holds and StringsDiffer(same, copy) fails. Null against
  // "" fails because null equals only null.
  char copy[] = "same";
  const struct {
    std::string actual;
    std::string expected;
  } cases[] = {
      {Take(CheckStringsEqual(nullptr, nullptr, "e")), "<holds>"},
      {Take(CheckStringsEqual(nullptr, "", "e")), "e ( vs. )"},
      {Take(CheckStringsEqual(same, copy, "e")), "<holds>"},
      {Take(CheckStringsEqual("a", "b", "e")), "e (a vs. b)"},
      {Take(CheckStringsDiffer(same, same, "d")), "d (same vs. same)"},
      {Take(CheckStringsDiffer(nullptr, nullptr, "d")), "d ( vs. )"},
      {Take(CheckStringsDiffer(nullptr, "x", "d")), "<holds>"},
      {Take(CheckStringsDiffer(same, copy, "d")), "d (same vs. same)"},
      {Take(CheckStringsEqualIgnoringCase("AbC", "aBc", "i")), "<holds>"},
      {Take(CheckStringsDifferIgnoringCase("AbC", "aBc", "i")),
       "i (AbC vs. aBc)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// Returns the 1-based numbers of the calls the counter allowed, so expected patterns read like the
// header's comments.
template <typename Counter, typename Arg>
std::vector<int> AllowedCalls(Counter& counter, Arg arg, int calls) {
  std::vector<int> allowed;
  for (int i = 1; i <= calls; ++i) {
    if (counter.Allows(arg)) allowed.push_back(i);
  }
  return allowed;
}

TEST(CheckTest, OccasionalCounters) {
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  EveryNthCounter every0, every1, every3;
  // n = 0 must neither divide by zero nor fire.
  EXPECT_THAT(AllowedCalls(every0, 0u, 5), IsEmpty());
  EXPECT_THAT(AllowedCalls(every1, 1u, 3), ElementsAre(1, 2, 3));
  EXPECT_THAT(AllowedCalls(every3, 3u, 8), ElementsAre(1, 4, 7));
  FirstNCounter first0, first2;
  EXPECT_THAT(AllowedCalls(first0, 0u, 3), IsEmpty());
  EXPECT_THAT(AllowedCalls(first2, 2u, 5), ElementsAre(1, 2));
  PowerOfTwoCounter powers;
  EXPECT_THAT(AllowedCalls(powers, 0u, 17), ElementsAre(1, 2, 4, 8, 16));
  // Huge and infinite intervals saturate instead of wrapping into the past.
  for (double seconds : {3600.0, 1e300, HUGE_VAL}) {
    // For 3600 seconds, 1e300 and HUGE_VAL only the first of three calls passes. The last two
    // values overflow the cycle count and must saturate rather than give a deadline in the past.
    IntervalCounter interval;
    EXPECT_THAT(AllowedCalls(interval, seconds, 3), ElementsAre(1));
  }
}

TEST(CheckTest, ZeroIntervalAllowsOnceTheClockMoved) {
  IntervalCounter interval;
  EXPECT_TRUE(interval.Allows(0));
  int allowed = 0;
  // The second call may land on the same cycle count and be refused. The loop retries up to 1000
  // times, stops at the first allowed call and expects exactly one.
  for (int i = 0; i < 1000 && allowed == 0; ++i) allowed += interval.Allows(0);
  EXPECT_EQ(allowed, 1);
}

TEST(CheckTest, MacrosPassWithoutSideEffects) {
  int evaluated = 0;
  // The condition must run exactly once, and the streamed text must not be built when the
  // condition holds.
  BASE_CHECK(++evaluated == 1) << "never built";
  // The operands are bound by reference into CheckEQImpl, so ++evaluated runs once here too.
  BASE_CHECK_EQ(++evaluated, 2);
  BASE_CHECK_STREQ("x", "x");
  int value = 5;
  int* p = BASE_CHECK_NOTNULL(&value);
  EXPECT_EQ(*p, 5);
  EXPECT_EQ(evaluated, 2);
  // The if is never taken, so each of the five iterations reaches the else. The total of 7 holds
  // only if that else binds to the outer if and not to the macro's inner one.
  for (int i = 0; i < 5; ++i) {
    if (i < 0)
      BASE_LOG_EVERY_N(INFO, 2) << "never";
    else
      ++evaluated;  // the macro must not swallow this else
  }
  EXPECT_EQ(evaluated, 7);
}

TEST(CheckDeathTest, FailureMessages) {
  const char* null_pointer = nullptr;
  int one = 1, two = 2;
  // Each regex pins the message after the location prefix. A plain check shows the condition and
  // any streamed text, a comparison appends the operand values, and a null string in STREQ prints
  // as nothing.
  EXPECT_DEATH(BASE_CHECK(one == two) << "extra",
               "check_test.cc:[0-9]+\\] Check failed: one == two extra\n");
  EXPECT_DEATH(BASE_CHECK_EQ(one, two),
               "\\] Check failed: one == two \\(1 vs. 2\\) \n");
  EXPECT_DEATH(BASE_CHECK_STREQ(null_pointer, ""),
               "\\] Check failed: null_pointer == \"\" \\( vs. \\) \n");
  EXPECT_DEATH(BASE_CHECK_NOTNULL(null_pointer),
               "check_test.cc:[0-9]+\\] Check failed: 'null_pointer' Must be "
               "non-null \n");
  // The quiet variant must exit with status 1, and its output must end with this line.
  EXPECT_EXIT(BASE_QCHECK(one == two), ::testing::ExitedWithCode(1),
              "Check failed: one == two \n$");
}

TEST(CheckTest, EnumCastError) {
  ::testing::internal::CaptureStderr();
  LogEnumCastError(-7);
  // Matches the severity letter, the location the function logs under and the exact text written
  // to stderr.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex(
                  "E.* logging:112\\] enum_cast error for value -7\n"));
}

}  // namespace
}  // namespace base
