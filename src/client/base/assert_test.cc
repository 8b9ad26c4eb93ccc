/*
 * Tests the delegate-free assertion against a recording log provider that SetUp installs for each
 * test. A failing check must log one kError line ending in the expression, and the caller must go
 * on. A file threshold of kNone silences it. Only SetBreakOnAssert makes MaybeBreakOnAssert trap.
 * An escaped-exception report must still reach standard error when the provider throws.
 */
#include "client/base/assert.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "client/base/instrumentation.h"
#include "client/base/logging.h"
#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class AssertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = test::ResetLoggerWithRecordingProvider();
  }

  std::shared_ptr<test::RecordingProvider> provider_;
};

// The refuse-and-return pattern from assert.h: offset 1 with size 2 passes silently, while 3 with
// size 2 logs and yields false.
bool CheckOffset(int offset, int size) {
  if (!ORVIK_ASSERT_NO_DELEGATE(offset <= size)) return false;
  return true;
}

TEST_F(AssertTest, FailureLogsTheExpressionAndGoesOn) {
  EXPECT_TRUE(CheckOffset(1, 2));
  EXPECT_THAT(provider_->lines(), IsEmpty());
  EXPECT_FALSE(CheckOffset(3, 2));
  const auto lines = provider_->lines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_EQ(lines[0].level, LogLevel::kError);
  EXPECT_THAT(lines[0].text, HasSubstr(" assert_test.cc:"));
  EXPECT_THAT(lines[0].text, HasSubstr(":CheckOffset "));
  EXPECT_THAT(lines[0].text, EndsWith("Assertion failed: offset <= size"));
}

void SilencedSite() { ORVIK_ASSERT_NO_DELEGATE(false); }

TEST_F(AssertTest, ThresholdAboveErrorLogsNothing) {
  // With this file's threshold at kNone, above kError, LogAssertionFailure skips the log for the
  // site below.
  Logger::SetSeverityForFile("assert_test", LogLevel::kNone);
  SilencedSite();
  EXPECT_THAT(provider_->lines(), IsEmpty());
}

TEST_F(AssertTest, BreaksOnlyWhenAsked) {
  MaybeBreakOnAssert();  // flag off: returns
  // EXPECT_EXIT runs the block in a child process, so the process-wide flag is set only there and
  // stays off for later tests.
  EXPECT_EXIT(
      {
        SetBreakOnAssert();
        MaybeBreakOnAssert();
      },
      ::testing::KilledBySignal(SIGTRAP), "");
}

// A log provider may be application code that throws as well; reporting an
// escaped exception must not let the provider's own exception out.
TEST_F(AssertTest, EscapedExceptionReportSurvivesAThrowingProvider) {
  class ThrowingProvider : public test::RecordingProvider {
   public:
    void Log(LogLevel, std::unique_ptr<char[]>) override {
      throw std::runtime_error("provider failed");
    }
  };
  auto provider = std::make_shared<ThrowingProvider>();
  Instrumentation::Initialize(provider);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW({
    try {
      throw std::runtime_error("task failed");
    } catch (...) {
      internal::ReportEscapedException("Task", ORVIK_FROM_HERE);
    }
  });
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(stderr_text, HasSubstr("task failed"));
  EXPECT_THAT(stderr_text, HasSubstr("assert_test.cc"));
}

}  // namespace
}  // namespace orvik
