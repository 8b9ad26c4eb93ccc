/*
 * Tests the logging core. Covered areas include line prefixes, LogRecord defaults, routing to
 * stderr, truncation of long text, errno handling, minloglevel, sinks, per-severity counters,
 * verbosity, log_backtrace_at and the candidate log directories. Death tests cover the fatal
 * paths. The fixture sets TZ to UTC, so prefix times from a fixed instant come out the same on
 * every machine, and it restores the routing and prefix flags after each test. LoggingDeathTest
 * only renames the fixture so death tests are grouped by name.
 */
#include "base/logging.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/flags/flag.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "base/logging_setup.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

ABSL_DECLARE_FLAG(bool, log_prefix);
ABSL_DECLARE_FLAG(int32_t, minloglevel);
ABSL_DECLARE_FLAG(std::string, log_backtrace_at);

namespace base_logging {

class LogRecordTestPeer {
 public:
  // Writes the record's thread id field directly, so prefix tests can use fixed ids.
  static void SetThreadId(LogRecord& record, uint32_t id) {
    record.thread_id_ = id;
  }
};

}  // namespace base_logging

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Keeps the routing flags and the local time zone of one test.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset makes the C library pick up the new TZ at once.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // Copying the default variables back restores whatever logging_setup.cc read from the
    // environment.
    FLAGS_logtostderr = FLAGS_logtostderr_default;
    FLAGS_alsologtostderr = FLAGS_alsologtostderr_default;
    FLAGS_stderrthreshold = FLAGS_stderrthreshold_default;
    absl::SetFlag(&FLAGS_log_prefix, true);
    absl::SetFlag(&FLAGS_minloglevel, 0);
  }
};

struct Sent {
  std::string sink;
  std::string text;
  LogSeverity severity;
};

class RecordingSink : public LogSink {
 public:
  RecordingSink(std::string name, std::vector<Sent>* log)
      : name_(std::move(name)), log_(log) {}
  void Send(const LogRecord& record) override {
    // Every RecordingSink appends to one shared vector, so the order of deliveries across sinks
    // can be checked.
    log_->push_back({name_, std::string(record.text()), record.severity()});
  }

 private:
  std::string name_;
  std::vector<Sent>* log_;
};

std::vector<std::string> SinkNames(const std::vector<Sent>& sent) {
  std::vector<std::string> names;
  for (const Sent& s : sent) names.push_back(s.sink);
  return names;
}

absl::Time December12At22_09_15_000123() {
  // A fixed instant whose 123 microseconds show in the prefix as ".000123".
  return absl::FromCivil(absl::CivilSecond(2026, 12, 12, 22, 9, 15),
                         absl::UTCTimeZone()) +
         absl::Microseconds(123);
}

TEST_F(LoggingTest, LinePrefix) {
  struct Case {
    LogSeverity severity;
    int32_t line;
    uint32_t thread_id;
    const char* expected;
  };
  // The thread id is right-aligned in seven columns, and 12345678 widens the field. The base name
  // is taken after the last slash or backslash. A negative line yields an empty prefix.
  const Case cases[] = {
      {WARNING, 112, 4242, "W1212 22:09:15.000123    4242 run.x:112] "},
      {INFO, 7, 7, "I1212 22:09:15.000123       7 run.x:7] "},
      {ERROR, 1, 12345678, "E1212 22:09:15.000123 12345678 run.x:1] "},
      {INFO, -1, 7, ""},
  };
  for (const Case& c : cases) {
    LogRecord record("some/dir\\run.x", c.line, c.severity,
                     December12At22_09_15_000123());
    base_logging::LogRecordTestPeer::SetThreadId(record, c.thread_id);
    // Streaming the line names the failing case.
    EXPECT_EQ(BuildLinePrefix(record), c.expected) << c.line;
  }
  LogRecord record("run.x", 112, WARNING, December12At22_09_15_000123());
  // With log_prefix off, the prefix is empty even for a valid line.
  absl::SetFlag(&FLAGS_log_prefix, false);
  EXPECT_EQ(BuildLinePrefix(record), "");
}

TEST_F(LoggingTest, RecordNames) {
  LogRecord empty;
  EXPECT_EQ(empty.line(), 0);
  EXPECT_EQ(empty.verbosity(), -1);
  EXPECT_EQ(empty.local_time().tm_mday, 1);
  // Severity 9 clamps to ERROR and -4 to INFO. A null file name gives an empty full name.
  LogRecord null_name(nullptr, 3, 9, absl::Now());
  EXPECT_EQ(null_name.full_filename(), "");
  EXPECT_EQ(null_name.severity(), ERROR);
  LogRecord windows("c:\\src\\a/b\\c.cc", 3, -4, absl::Now());
  EXPECT_EQ(windows.base_filename(), "c.cc");
  EXPECT_EQ(windows.severity(), INFO);
}

TEST_F(LoggingTest, RoutingToStandardError) {
  struct Case {
    bool logtostderr;
    bool alsologtostderr;
    int32_t threshold;
    LogSeverity severity;
    bool written;
  };
  // When either to-stderr flag is set, any severity is written. Otherwise a line is written only
  // at or above the threshold: WARNING under threshold ERROR is dropped, and ERROR under threshold
  // 3 is dropped.
  const Case cases[] = {
      {true, false, ERROR, INFO, true},      {false, true, ERROR, INFO, true},
      {false, false, ERROR, WARNING, false}, {false, false, ERROR, ERROR, true},
      {false, false, INFO, INFO, true},      {false, false, 3, ERROR, false},
  };
  for (const Case& c : cases) {
    FLAGS_logtostderr = c.logtostderr;
    FLAGS_alsologtostderr = c.alsologtostderr;
    FLAGS_stderrthreshold = c.threshold;
    ::testing::internal::CaptureStderr();
    // The temporary is destroyed at the end of the full expression, which writes the line before
    // the capture ends.
    LogStatement("dir/file.cc", 10, c.severity).stream() << "routed";
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("routed\n") != std::string::npos, c.written)
        << c.logtostderr << c.alsologtostderr << c.threshold << c.severity;
  }
}

TEST_F(LoggingTest, LineFormatAndPrefixSwitches) {
  ::testing::internal::CaptureStderr();
  // The expected text shows the stream prints a bool as a word and hex with a "0x" base.
  BASE_LOG(WARNING) << "flag " << true << " hex " << std::hex << 255;
  // Both WithoutPrefix and a negative line print only the bare text.
  LogStatement("x.cc", 5, INFO).WithoutPrefix().stream() << "bare";
  LogStatement("x.cc", -1, INFO).stream() << "no line";
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, MatchesRegex("W[0-9]{4} [0-9:.]{15} +[0-9]+ "
                                "logging_test.cc:[0-9]+\\] flag true hex "
                                "0xff\nbare\nno line\n"));
}

TEST_F(LoggingTest, TextBeyondTheBufferIsCut) {
  ::testing::internal::CaptureStderr();
  // The first message, 15000 characters, fits whole. In the second, 14999 'b' plus "c" reach
  // 15000, so "d", "e" and every 'f' are cut.
  LogStatement("x.cc", -1, INFO).stream() << std::string(15000, 'a');
  LogStatement("x.cc", -1, INFO).stream()
      << std::string(14999, 'b') << "cd" << 'e' << std::string(100, 'f');
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            std::string(15000, 'a') + "\n" + std::string(14999, 'b') + "c\n");
}

TEST_F(LoggingTest, ErrnoTextAndErrnoKept) {
  ::testing::internal::CaptureStderr();
  errno = ENOENT;
  // PLOG appends ": <strerror text> [<errno>]", and errno still holds ENOENT afterwards.
  BASE_PLOG(ERROR) << "open";
  EXPECT_EQ(errno, ENOENT);
  // Reset so later tests do not inherit ENOENT.
  errno = 0;
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, EndsWith(std::string("] open: ") + std::strerror(ENOENT) +
                            " [2]\n"));
}

TEST_F(LoggingTest, BelowMinLogLevelIsDropped) {
  // With minloglevel at WARNING, an INFO line is neither written nor counted.
  absl::SetFlag(&FLAGS_minloglevel, WARNING);
  const int32_t before = LogMessageCount(INFO);
  ::testing::internal::CaptureStderr();
  BASE_LOG(INFO) << "dropped";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(LogMessageCount(INFO), before);
}

TEST_F(LoggingTest, SinksInOrder) {
  std::vector<Sent> sent;
  RecordingSink a("a", &sent), b("b", &sent), extra("extra", &sent);
  // Sinks added on the statement run first, then registered sinks in registration order.
  // Registering a twice makes it receive twice.
  RegisterLogSink(&a);
  RegisterLogSink(&b);
  RegisterLogSink(&a);
  ::testing::internal::CaptureStderr();
  LogStatement("x.cc", 1, WARNING).AddSink(&extra).stream() << "one";
  EXPECT_THAT(SinkNames(sent), ElementsAre("extra", "a", "b", "a"));
  EXPECT_EQ(sent[0].text, "one");
  EXPECT_EQ(sent[0].severity, WARNING);

  sent.clear();
  // Removes one of a's two registrations, leaving b then a.
  UnregisterLogSink(&a);
  LogStatement("x.cc", 1, INFO).stream() << "two";
  EXPECT_THAT(SinkNames(sent), ElementsAre("b", "a"));

  sent.clear();
  // SetOnlySink delivers to that one sink and skips stderr. RouteToSink(nullptr, false) sends the
  // line nowhere.
  LogStatement("x.cc", 1, ERROR).SetOnlySink(&extra).stream() << "only";
  LogStatement("x.cc", 1, ERROR).RouteToSink(nullptr, false).stream()
      << "nowhere";
  EXPECT_THAT(SinkNames(sent), ElementsAre("extra"));
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, HasSubstr("one\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("only")));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("nowhere")));
  // Removes a's remaining registration, so later tests start with no sinks.
  UnregisterLogSink(&a);
  UnregisterLogSink(&b);
}

// Logs from inside Send: the nested statement must not recurse into the
// sinks, only write its bare text.
class NestingSink : public LogSink {
 public:
  // Send counts first and then logs, so a nested call into Send would show as a count above 1.
  void Send(const LogRecord&) override {
    ++sends;
    BASE_LOG(INFO) << "nested";
  }
  int sends = 0;
};

TEST_F(LoggingTest, LoggingInsideASinkWritesBareText) {
  NestingSink sink;
  RegisterLogSink(&sink);
  const int32_t before = LogMessageCount(INFO);
  ::testing::internal::CaptureStderr();
  BASE_LOG(INFO) << "outer";
  const std::string out = ::testing::internal::GetCapturedStderr();
  UnregisterLogSink(&sink);
  EXPECT_EQ(sink.sends, 1);
  // The outer line is prefixed and newline-terminated. The nested text is bare, without a newline,
  // and is not counted.
  EXPECT_THAT(out, EndsWith("] outer\nnested"));
  EXPECT_EQ(LogMessageCount(INFO), before + 1);
}

TEST_F(LoggingTest, CountsClampTheSeverity) {
  // Keeps these lines off stderr, since even ERROR is below threshold 3.
  FLAGS_logtostderr = false;
  FLAGS_stderrthreshold = 3;
  const int32_t errors = LogMessageCount(ERROR);
  const int32_t error_bytes = LogByteCount(ERROR);
  const int32_t infos = LogMessageCount(INFO);
  // Severity 7 is counted as ERROR and -1 as INFO; the 4 in the byte check below is the length of
  // "1234".
  LogStatement("dir/seven.cc", 1, 7).stream() << "1234";
  LogStatement("dir/minus.cc", 1, -1).stream() << "x";
  EXPECT_EQ(LogMessageCount(7), errors + 1);
  EXPECT_EQ(LogMessageCount(ERROR), errors + 1);
  EXPECT_EQ(LogByteCount(ERROR), error_bytes + 4 + 8 + 30);
  EXPECT_EQ(LogMessageCount(-1), infos + 1);
}

TEST_F(LoggingTest, VerbosityAndLocation) {
  std::vector<Sent> sent;
  struct LevelSink : LogSink {
    void Send(const LogRecord& r) override {
      levels.push_back(r.verbosity());
      files.push_back(std::string(r.base_filename()) + ":" +
                      std::to_string(r.line()));
    }
    std::vector<int> levels;
    std::vector<std::string> files;
  } sink;
  // -1 is kept, -5 becomes 0, and 0 and 3 are kept. SetLocation replaces the file and line given
  // to the constructor.
  for (int level : {-1, -5, 0, 3}) {
    LogStatement("a.cc", 1, INFO)
            .SetOnlySink(&sink)
            .SetVerbosity(level)
            .SetLocation("dir/b.cc", 9)
            .stream()
        << "v";
  }
  EXPECT_THAT(sink.levels, ElementsAre(-1, 0, 0, 3));
  EXPECT_EQ(sink.files[0], "b.cc:9");
}

// Logs "traced" and returns the line it logged at.
int LogAtTheBacktraceLine() {
  // Equals the line of the BASE_LOG below only while the two lines stay adjacent.
  const int line = __LINE__ + 1;
  BASE_LOG(INFO) << "traced";
  return line;
}

TEST_F(LoggingTest, BacktraceAtKeyedByBaseName) {
  ::testing::internal::CaptureStderr();
  // This first call is captured only to learn the line; its output is thrown away.
  const int kBacktraceLine = LogAtTheBacktraceLine();
  ::testing::internal::GetCapturedStderr();
  ActivateBacktraceAt();
  const struct {
    std::string value;
    bool traced;
  } cases[] = {
      {"logging_test.cc:" + std::to_string(kBacktraceLine), true},
      {"base/logging_test.cc:" + std::to_string(kBacktraceLine), false},
      {"logging_test.cc:" + std::to_string(kBacktraceLine + 1), false},
      {"logging_test.cc", false},
      {"logging_test.cc:x", false},
  };
  for (const auto& c : cases) {
    absl::SetFlag(&FLAGS_log_backtrace_at, c.value);
    ::testing::internal::CaptureStderr();
    LogAtTheBacktraceLine();
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(" (stacktrace:\n    @ 0x") != std::string::npos,
              c.traced)
        << c.value << "\n"
        << out;
  }
  // Cleared so other tests are not traced.
  absl::SetFlag(&FLAGS_log_backtrace_at, "");
}

TEST_F(LoggingTest, CandidateLogDirectoriesExist) {
  std::vector<std::string> dirs = {"stale"};
  CandidateLogDirectories(&dirs);
  ASSERT_FALSE(dirs.empty());
  // The checks are that the list is not empty, that it contains "/tmp/", and that every entry ends
  // with a slash.
  EXPECT_THAT(dirs, ::testing::Contains("/tmp/"));
  for (const std::string& dir : dirs) EXPECT_THAT(dir, EndsWith("/"));
}

using LoggingDeathTest = LoggingTest;

TEST_F(LoggingDeathTest, FatalPrintsTheStackAndAborts) {
  // Expects the prefixed line, then the check-failure header, then frames with 16-hex-digit
  // addresses.
  EXPECT_DEATH(BASE_LOG(FATAL) << "boom",
               "F[0-9]{4} [0-9:.]{15} +[0-9]+ logging_test.cc:[0-9]+\\] "
               "boom\n\\*\\*\\* Check failure stack trace: \\*\\*\\*\n"
               "    @ 0x[0-9a-f]{16}  ");
}

TEST_F(LoggingDeathTest, QuietFatalExitsWithoutAStack) {
  // QFATAL exits with code 1, and its output ends at the message with no stack.
  EXPECT_EXIT(BASE_LOG(QFATAL) << "quiet", ::testing::ExitedWithCode(1),
              "\\] quiet\n$");
}

TEST_F(LoggingDeathTest, FatalStatementEndsTheProcessWhenNotTerminating) {
  // With fatal-terminates off, the FATAL LogStatement writes "returned" and returns, while
  // BASE_LOG(FATAL) still ends the process.
  EXPECT_DEATH(
      {
        SetFatalTerminates(false);
        LogStatement("x.cc", 1, FATAL).stream() << "returned";
        BASE_LOG(FATAL) << "still ends";
      },
      "returned\n.*still ends\n$");
}

// A SIGABRT handler that calls only write and _exit. Exit code 3 tells this path apart from a
// plain abort.
void PrintFirstFatalAndExit(int) {
  static const char kMarker[] = "first fatal: ";
  write(2, kMarker, sizeof(kMarker) - 1);
  WriteFirstFatalMessage();
  write(2, "<end>", 5);
  _exit(3);
}

TEST_F(LoggingDeathTest, FirstFatalMessageIsKept) {
  const struct {
    std::string text;
    std::string kept;
  } cases[] = {
      {std::string(600, 'a'), std::string(510, 'a') + "\n"},
      {"ends in a newline\n", "ends in a newline\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          std::signal(SIGABRT, PrintFirstFatalAndExit);
          BASE_LOG(FATAL) << c.text;
        },
        ::testing::ExitedWithCode(3), "first fatal: " + c.kept + "<end>$");
  }
}

TEST_F(LoggingDeathTest, InternalFatalNeverReturns) {
  // Dies even with fatal-terminates off, and reports the base name and line passed in.
  EXPECT_DEATH(
      {
        SetFatalTerminates(false);
        ForwardInternalLogToLogStatement(FATAL, "dir/inner.cc", 42, "gone");
      },
      "inner.cc:42\\] gone\n$");
}

}  // namespace
}  // namespace base
