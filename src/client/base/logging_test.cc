/*
 * Tests for the logging layer: level names, call-site locations, the file-name pattern matcher,
 * per-file severity overrides, line formatting and redaction, and the logger's lifecycle across
 * Initialize and Cleanup. Most tests use a fixture that installs a fresh recording provider before
 * each test and resets it afterwards, so overrides and thresholds set in one test never reach the
 * next. Text written to a provider is compared against ThreadPrefix() plus the expected body. A
 * companion reference matcher, MatchByRules, is checked against MatchFilePattern on every short
 * pattern and subject.
 */
#include "client/base/logging.h"

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/base/current_thread.h"
#include "client/base/execution_context.h"
#include "client/base/instrumentation.h"
#include "client/base/location.h"
#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Every written line begins with the writing thread's id in brackets and a space, e.g. "[12] ", so
// expectations are built on this prefix.
std::string ThreadPrefix() {
  return "[" + std::to_string(CurrentThreadId()) + "] ";
}

// provider_ holds the fixture's reference to the recording provider, and tests read captured lines
// through it. TearDown resets the logger again so settings changed by a test are discarded.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = test::ResetLoggerWithRecordingProvider();
  }
  void TearDown() override { test::ResetLoggerWithRecordingProvider(); }

  std::shared_ptr<test::RecordingProvider> provider_;
};

TEST(LogLevelTest, Names) {
  EXPECT_STREQ(LogLevelName(LogLevel::kFine), "FINE");
  EXPECT_STREQ(LogLevelName(LogLevel::kInfo), "INFO");
  EXPECT_STREQ(LogLevelName(LogLevel::kError), "ERROR");
  EXPECT_STREQ(LogLevelName(LogLevel::kNone), "NONE");
  EXPECT_STREQ(LogLevelName(LogLevel::kUnassigned), "UNASSIGNED");
  // A value outside the named levels gets an empty name, not a crash or a null pointer.
  EXPECT_STREQ(LogLevelName(static_cast<LogLevel>(7)), "");
}

TEST(LocationTest, ToStringJoinsFileLineAndFunction) {
  EXPECT_EQ(Location("Schedule", "timer.cc", 105, LogLevel::kInfo).ToString(),
            "timer.cc:105:Schedule");
  EXPECT_EQ(Location("Run", "a.cc", -3, LogLevel::kInfo).ToString(),
            "a.cc:-3:Run");
  // A default-constructed Location formats as an empty string, with no colons.
  EXPECT_EQ(Location().ToString(), "");
}

TEST(LocationTest, BaseNameKeepsWhatFollowsTheLastSeparator) {
  EXPECT_STREQ(internal::BaseName("src/client/base/timer.cc"), "timer.cc");
  EXPECT_STREQ(internal::BaseName("c:\\src\\timer.cc"), "timer.cc");
  EXPECT_STREQ(internal::BaseName("mixed\\dir/timer.cc"), "timer.cc");
  EXPECT_STREQ(internal::BaseName("timer.cc"), "timer.cc");
}

TEST(LocationTest, FromHereNamesTheSiteOnce) {
  const Location* first = nullptr;
  for (int i = 0; i < 2; ++i) {
    // ORVIK_FROM_HERE yields a reference to one object per site, so both loop passes see the same
    // address. Its file name is the base name, and its function is gtest's TestBody.
    const Location& here = ORVIK_FROM_HERE;
    if (first == nullptr) first = &here;
    EXPECT_EQ(&here, first);
  }
  EXPECT_STREQ(first->file_name, "logging_test.cc");
  EXPECT_STREQ(first->function_name, "TestBody");
  EXPECT_GT(first->line_number, 0);
}

struct PatternCase {
  const char* pattern;
  const char* subject;
  bool matches;
};

TEST(MatchFilePatternTest, Table) {
  // Each case feeds MatchFilePattern one pattern and subject, and the streamed text names the
  // failing pair.
  const PatternCase cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "timer", true},
      {"*", "*", true},
      {"*", "*x", false},  // a leading '*' in the subject is literal first
      {"timer", "timer", true},
      {"timer", "time", false},
      {"timer", "timers", false},
      {"time?", "timer", true},
      {"time?", "time", false},
      {"?", "", false},
      {"a*", "a", true},
      {"a*", "abc", true},
      {"a**", "a", false},
      {"a*c", "abc", true},
      {"a*c", "abbbc", true},
      {"a*c", "ac", true},
      {"a*?", "a", false},
      {"a*c", "abd", false},
      {"*er", "timer", true},
      {"*er", "timex", false},
      {"t*m*r", "timer", true},
      {"x", "", false},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(MatchFilePattern(c.pattern, c.subject), c.matches)
        << "pattern \"" << c.pattern << "\" subject \"" << c.subject << "\"";
  }
}

// The matcher's rules, written as directly (and as slowly) as they read:
// walk both together, and at an inner '*' try the rest of the pattern
// against every non-empty remaining suffix, longest first.
bool MatchByRules(std::string_view pattern, std::string_view subject) {
  // An empty pattern matches only an empty subject.
  if (pattern.empty()) return subject.empty();
  for (size_t i = 0;; ++i) {
    if (i == subject.size()) {
      // Reaching the subject's end matches only when exactly one '*' is left in the pattern: "a*"
      // matches "a", but "a**" and "a*?" do not.
      return pattern.size() - i == 1 && pattern[i] == '*';
    }
    // A '*' is first compared as a literal, so "*" against "*x" matches the star and then fails on
    // length rather than reaching the wildcard branch.
    if (pattern[i] == '?' || pattern[i] == subject[i]) {
      if (i + 1 == pattern.size()) return i + 1 == subject.size();
      continue;
    }
    if (pattern[i] != '*') return false;
    // A trailing '*' takes whatever of the subject is left.
    if (i + 1 == pattern.size()) return true;
    // Each try leaves a non-empty suffix (start < size), so an inner '*' never lets the rest match
    // against an empty subject.
    for (size_t start = i; start < subject.size(); ++start) {
      if (MatchByRules(pattern.substr(i + 1), subject.substr(start))) {
        return true;
      }
    }
    return false;
  }
}

TEST(MatchFilePatternTest, AgreesWithTheRulesOnEveryShortPattern) {
  // Every pattern and subject of up to four characters over these letters.
  const std::string pattern_letters = "ab*?";
  const std::string subject_letters = "ab*";
  auto all_strings = [](const std::string& letters) {
    std::vector<std::string> strings = {""};
    // strings grows level by level, with [begin, end) holding the strings of the previous length.
    // Four letters give 1+4+16+64+256 = 341 patterns, and three give 121 subjects: 41261 pairs.
    // Subjects leave out '?' so it is only ever a pattern wildcard.
    for (size_t begin = 0, length = 1; length <= 4; ++length) {
      const size_t end = strings.size();
      for (size_t i = begin; i < end; ++i) {
        for (char letter : letters) strings.push_back(strings[i] + letter);
      }
      begin = end;
    }
    return strings;
  };
  for (const std::string& pattern : all_strings(pattern_letters)) {
    for (const std::string& subject : all_strings(subject_letters)) {
      ASSERT_EQ(MatchFilePattern(pattern, subject),
                MatchByRules(pattern, subject))
          << "pattern \"" << pattern << "\" subject \"" << subject << "\"";
    }
  }
}

// Many stars once took time exponential in their number and a frame per
// star: run where a context's small stack would show the depth.
TEST(MatchFilePatternTest, ManyStarsAreCheapAndShallow) {
  // Forty 'a's. The patterns ending in "b" must fail and those ending in "a" or "*" must succeed,
  // and 4000 stars must not need 4000 frames.
  const std::string subject(40, 'a');
  ExecutionContextPool pool;
  std::vector<bool> results;
  pool.Run(ORVIK_FROM_HERE, [&](ExecutionContext*) {
    std::string alternating;
    for (int i = 0; i < 10; ++i) alternating += "*a";
    results.push_back(MatchFilePattern(alternating + "*b", subject));
    results.push_back(MatchFilePattern(alternating + "*", subject));
    results.push_back(MatchFilePattern(std::string(4000, '*') + "b", subject));
    results.push_back(MatchFilePattern(std::string(4000, '*') + "a", subject));
  });
  EXPECT_EQ(results, (std::vector<bool>{false, true, false, true}));
}

TEST_F(LoggingTest, OverridesAreTriedInOrderAndTheLastMatchWins) {
  // Both overrides match "timex", and the later "timer" one is the last match for "timer.cc".
  Logger::SetSeverityForFile("time*", LogLevel::kFine);
  Logger::SetSeverityForFile("timer", LogLevel::kError);
  std::shared_ptr<Logger> logger = GetLogger();
  EXPECT_EQ(logger->GetSeverityForFile("timer.cc"), LogLevel::kError);
  EXPECT_EQ(logger->GetSeverityForFile("timex.cc"), LogLevel::kFine);
  // "timer" does not match "timer.test" (as "timer" fails against "timers" in the table), so
  // getting kError here shows the name is compared only up to its first '.'.
  EXPECT_EQ(logger->GetSeverityForFile("timer.test.cc"), LogLevel::kError);
  EXPECT_EQ(logger->GetSeverityForFile("buffer.cc"), LogLevel::kInfo);
  EXPECT_EQ(logger->GetSeverityForFile(nullptr), LogLevel::kInfo);
  // A Location built without a severity takes the one the logger picks for its file.
  EXPECT_EQ(Location("Schedule", "timer.cc", 1).severity, LogLevel::kError);

  // A second entry for a pattern is added, not replaced; clearing removes
  // every entry with exactly that pattern and leaves the others.
  Logger::SetSeverityForFile("time*", LogLevel::kNone);
  // The newer "time*" entry is now the last match, so kNone replaces kFine.
  EXPECT_EQ(logger->GetSeverityForFile("timex.cc"), LogLevel::kNone);
  Logger::ClearSeverityForFile("time*");
  EXPECT_EQ(logger->GetSeverityForFile("timex.cc"), LogLevel::kInfo);
  EXPECT_EQ(logger->GetSeverityForFile("timer.cc"), LogLevel::kError);
}

TEST_F(LoggingTest, AcceptedSeverityIsTheDefaultThreshold) {
  EXPECT_EQ(Logger::GetSeverity(), LogLevel::kInfo);
  Logger::SetSeverity(LogLevel::kError);
  EXPECT_EQ(Logger::GetSeverity(), LogLevel::kError);
  // With no override matching "any", a new Location takes the global threshold.
  EXPECT_EQ(Location("F", "any.cc", 1).severity, LogLevel::kError);
}

void LogAtEveryLevel() {
  ORVIK_LOG_FINE("fine %d", 1);
  ORVIK_LOG_INFO("info %d", 2);
  ORVIK_LOG_ERROR("error %d", 3);
}

// Under the default kInfo threshold the FINE line is dropped. Kept lines carry "file:line:function
// message".
TEST_F(LoggingTest, DefaultSettingsDropFineLines) {
  LogAtEveryLevel();
  const auto lines = provider_->lines();
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_EQ(lines[0].level, LogLevel::kInfo);
  EXPECT_THAT(lines[0].text, HasSubstr("logging_test.cc:"));
  EXPECT_THAT(lines[0].text, HasSubstr(":LogAtEveryLevel info 2"));
  EXPECT_EQ(lines[1].level, LogLevel::kError);
  EXPECT_THAT(lines[1].text, HasSubstr(" error 3"));
}

void FineSiteReachedEarly() { ORVIK_LOG_FINE("early"); }
void FineSiteReachedLate() { ORVIK_LOG_FINE("late"); }

// The early site is first reached under kInfo and keeps dropping FINE even after the threshold is
// lowered. Only the late site, first reached after the change, writes a line.
TEST_F(LoggingTest, SitesKeepTheThresholdOfTheirFirstArrival) {
  FineSiteReachedEarly();
  Logger::SetSeverity(LogLevel::kFine);
  FineSiteReachedEarly();
  FineSiteReachedLate();
  const auto lines = provider_->lines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0].text, HasSubstr(":FineSiteReachedLate late"));
}

int CountingArgument(int* evaluations) {
  ++*evaluations;
  return 0;
}

// A dropped statement must not evaluate its arguments, so the counter stays at 0.
TEST_F(LoggingTest, SuppressedStatementsDoNotEvaluateTheirArguments) {
  int evaluations = 0;
  ORVIK_LOG_FINE("%d", CountingArgument(&evaluations));
  EXPECT_EQ(evaluations, 0);
  EXPECT_THAT(provider_->lines(), IsEmpty());
}

// Write takes a va_list, so this variadic wrapper builds one for the tests.
void WriteLine(LogLevel level, const Location* location, const char* format,
               ...) {
  va_list args;
  va_start(args, format);
  GetLogger()->Write(level, location, format, args);
  va_end(args);
}

TEST_F(LoggingTest, LineFormats) {
  const Location with_line("Schedule", "timer.cc", 105, LogLevel::kFine);
  const Location without_line("Schedule", "timer.cc", 0, LogLevel::kFine);
  WriteLine(LogLevel::kInfo, &with_line, "m%d", 1);
  WriteLine(LogLevel::kError, &without_line, "m%d", 2);
  WriteLine(LogLevel::kFine, nullptr, "m%d", 3);
  WriteLine(LogLevel::kInfo, nullptr, "%s", "");
  const auto lines = provider_->lines();
  ASSERT_THAT(lines, SizeIs(4));
  EXPECT_EQ(lines[0].text, ThreadPrefix() + "timer.cc:105:Schedule m1");
  EXPECT_EQ(lines[1].text, ThreadPrefix() + "timer.cc:Schedule m2");
  EXPECT_EQ(lines[2].text, ThreadPrefix() + "m3");
  EXPECT_EQ(lines[3].text, ThreadPrefix());
  // Write passes the level on without filtering.
  EXPECT_EQ(lines[2].level, LogLevel::kFine);
}

// 5000 characters plus "|" arrive untruncated.
TEST_F(LoggingTest, LongMessagesArriveWhole) {
  const std::string message(5000, 'x');
  WriteLine(LogLevel::kInfo, nullptr, "%s|", message.c_str());
  const auto lines = provider_->lines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_EQ(lines[0].text, ThreadPrefix() + message + "|");
}

TEST_F(LoggingTest, MessagesAreRedactedButPrefixesAreNot) {
  // The keywords in the location's file and function names stay as they are; only the message is
  // redacted. The 26-letter secret becomes "<Redacted>" plus 16 spaces.
  const Location odd("access_token=fn", "client_id=x.cc", 7, LogLevel::kFine);
  WriteLine(LogLevel::kInfo, &odd, "GET /a?access_token=%s&b=1",
            "abcdefghijklmnopqrstuvwxyz");
  const auto lines = provider_->lines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_EQ(lines[0].text,
            ThreadPrefix() +
                "client_id=x.cc:7:access_token=fn GET /a?access_token="
                "<Redacted>                &b=1");
}

TEST_F(LoggingTest, HugeSecretIsRedactedWhole) {
  const std::string secret(10 * 1024 * 1024, 's');
  WriteLine(LogLevel::kInfo, nullptr, "refresh_token=%s end", secret.c_str());
  const auto lines = provider_->lines();
  ASSERT_THAT(lines, SizeIs(1));
  const std::string expected = ThreadPrefix() + "refresh_token=<Redacted>" +
                               std::string(secret.size() - 10, ' ') + " end";
  // EXPECT_EQ would print both ten-mebibyte strings, so only the boolean is checked.
  EXPECT_TRUE(lines[0].text == expected);  // too long to print on failure
}

TEST_F(LoggingTest, LinesGoToStandardErrorWhenTheProviderHasDied) {
  // After the fixture drops its reference, the line goes to standard error with a trailing newline
  // that provider lines lack.
  provider_.reset();
  ::testing::internal::CaptureStderr();
  WriteLine(LogLevel::kInfo, nullptr, "to stderr %d", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            ThreadPrefix() + "to stderr 1\n");
}

TEST_F(LoggingTest, AnEmptyProviderSendsLinesToStandardError) {
  // A null provider sends lines to standard error, and the earlier provider receives nothing.
  Instrumentation::Initialize(nullptr);
  ::testing::internal::CaptureStderr();
  WriteLine(LogLevel::kInfo, nullptr, "plain");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            ThreadPrefix() + "plain\n");
  EXPECT_THAT(provider_->lines(), IsEmpty());
}

TEST_F(LoggingTest, InitializeAgainReplacesTheProvider) {
  auto second = std::make_shared<test::RecordingProvider>();
  Instrumentation::Initialize(second);
  WriteLine(LogLevel::kInfo, nullptr, "to second");
  EXPECT_THAT(provider_->lines(), IsEmpty());
  EXPECT_THAT(second->lines(), SizeIs(1));
}

constexpr char kAfterCleanupWarning[] =
    "WARNING: Orvik logger is being used after Cleanup!\n";

// After Cleanup, GetSeverity, the Location constructor and LogPrintf each print the warning once,
// which gives three copies. Severity reads kUnassigned, new sites fall back to kFine, and the line
// is dropped.
TEST_F(LoggingTest, AfterCleanupEveryUseWarnsAndIsDropped) {
  Logger::SetSeverity(LogLevel::kError);
  Instrumentation::Cleanup();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Logger::GetSeverity(), LogLevel::kUnassigned);
  EXPECT_EQ(Location("F", "late.cc", 1).severity, LogLevel::kFine);
  LogPrintf(LogLevel::kError, nullptr, "dropped");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(kAfterCleanupWarning) + kAfterCleanupWarning +
                kAfterCleanupWarning);
  EXPECT_THAT(provider_->lines(), IsEmpty());

  // A new Initialize makes a fresh logger.
  Instrumentation::Initialize(provider_);
  // The kError set before Cleanup is gone, and the fresh logger starts at kInfo.
  EXPECT_EQ(Logger::GetSeverity(), LogLevel::kInfo);
  LogPrintf(LogLevel::kInfo, nullptr, "back");
  EXPECT_THAT(provider_->lines(), SizeIs(1));
}

// Initialize and Cleanup may race with logging threads: a line in flight
// keeps its logger alive, so nothing touches freed memory (run under the
// address sanitizer to see it).
TEST_F(LoggingTest, CleanupWhileOtherThreadsLog) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // Four writers log and set the severity in a loop while the main thread cycles Cleanup and
  // Initialize 200 times. Lines written while no logger exists are dropped with a warning.
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      while (!stop.load()) {
        LogPrintf(LogLevel::kInfo, nullptr, "access_token=%d", 12345);
        Logger::SetSeverity(LogLevel::kInfo);
      }
    });
  }
  ::testing::internal::CaptureStderr();  // after-Cleanup warnings
  for (int i = 0; i < 200; ++i) {
    Instrumentation::Cleanup();
    Instrumentation::Initialize(provider_);
  }
  stop.store(true);
  for (std::thread& writer : writers) writer.join();
  ::testing::internal::GetCapturedStderr();
  for (const auto& line : provider_->lines()) {
    // Any line that did reach the provider was redacted. The five-digit value is cut to "<Red".
    EXPECT_THAT(line.text, HasSubstr("access_token=<Red"));
  }
}

}  // namespace
}  // namespace orvik
