/*
 * Checks that MetricsDelegate hooks do nothing by default and that a failed ORVIK_ASSERT reports
 * its id, logs one kError line, yields false and carries on. A gmock subclass catches
 * RecordAssertionId and RecordAssertion. SetUp installs a fresh recording log provider before each
 * test, so provider_ holds only that test's lines. Subscribe and SilencedSite give the macro fixed
 * sites with known ids.
 */
#include "client/common/metrics_delegate.h"

#include <csignal>
#include <cstdlib>
#include <memory>

#include "client/base/assert.h"
#include "client/base/logging.h"
#include "client/base/testing/recording_provider.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class MockMetricsDelegate : public MetricsDelegate {
 public:
  MOCK_METHOD(void, RecordAssertionId, (uint32_t id), (override));
  MOCK_METHOD(void, RecordAssertion, (const Location& location), (override));
};

class MetricsDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = test::ResetLoggerWithRecordingProvider();
  }

  std::shared_ptr<test::RecordingProvider> provider_;
};

// Calls base-class hooks, including the first and last reserved ones, to show that they run
// without effect and that break_on_assertion starts false.
TEST_F(MetricsDelegateTest, DefaultsDoNothing) {
  MetricsDelegate delegate;
  EXPECT_FALSE(delegate.break_on_assertion);
  delegate.RecordAssertionId(7);
  delegate.RecordAssertion(Location("F", "f.cc", 1, LogLevel::kFine));
  delegate.ReservedHook01(1);
  delegate.ReservedHook71(1);
}

// Yields the macro's value: false only for an empty topic, which is also the only case that
// reports id 0x1234.
bool Subscribe(MetricsDelegate* delegate, const std::string& topic) {
  if (!ORVIK_ASSERT(delegate, 0x1234u, !topic.empty())) return false;
  return true;
}

TEST_F(MetricsDelegateTest, FailedAssertionReportsLogsAndGoesOn) {
  MockMetricsDelegate delegate;
  EXPECT_CALL(delegate, RecordAssertionId(0x1234u)).Times(1);
  EXPECT_CALL(delegate, RecordAssertion).Times(0);
  EXPECT_TRUE(Subscribe(&delegate, "topic"));
  // Only this call fails the assertion, so exactly one id report and one log line are expected;
  // the line ends with the enclosing function's name and the condition's text.
  EXPECT_FALSE(Subscribe(&delegate, ""));
  const auto lines = provider_->lines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_EQ(lines[0].level, LogLevel::kError);
  EXPECT_THAT(lines[0].text,
              EndsWith(":Subscribe Assertion failed: !topic.empty()"));
}

void SilencedSite(MetricsDelegate* delegate) {
  ORVIK_ASSERT(delegate, 77u, 1 + 1 == 3);
}

TEST_F(MetricsDelegateTest, IdIsReportedEvenWhenTheLineIsSuppressed) {
  // Setting kNone for this file suppresses the log line, but the delegate call does not depend on
  // the log threshold, so id 77 is still reported.
  Logger::SetSeverityForFile("metrics_delegate_test", LogLevel::kNone);
  MockMetricsDelegate delegate;
  EXPECT_CALL(delegate, RecordAssertionId(77u)).Times(1);
  SilencedSite(&delegate);
  EXPECT_THAT(provider_->lines(), IsEmpty());
}

TEST_F(MetricsDelegateTest, NoDelegateStillLogs) {
  // A null delegate skips the id report and the break check but still writes the log line.
  EXPECT_FALSE(Subscribe(nullptr, ""));
  EXPECT_THAT(provider_->lines(), SizeIs(1));
}

TEST_F(MetricsDelegateTest, BreaksOnlyWhenTheDelegateAsks) {
  MetricsDelegate delegate;
  // The global flag does not govern delegate sites. It is never cleared, so
  // it is set in a child process only: later failed assertions of this
  // binary would trap otherwise.
  EXPECT_EXIT(
      {
        SetBreakOnAssert();
        Subscribe(&delegate, "");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // With the delegate's own flag set, the failed assertion stops with SIGTRAP, which EXPECT_EXIT
  // observes in a child process.
  delegate.break_on_assertion = true;
  EXPECT_EXIT(Subscribe(&delegate, ""), ::testing::KilledBySignal(SIGTRAP), "");
}

}  // namespace
}  // namespace orvik
