// Links the foundation library but names nothing in it: everything checked
// here is set up at load, by registrations no code refers to.

#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "absl/base/internal/raw_logging.h"
#include "absl/flags/reflection.h"
#include "gmock/gmock.h"
#include "google/protobuf/stubs/logging.h"
#include "gtest/gtest.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The hook set up at load turns Abseil's internal messages into prefixed lines with base file
// names. Severity 7 lies above FATAL and comes out as an E line, so an out-of-range severity does
// not end the process.
TEST(LoadTest, AbseilInternalMessagesBecomeLogLines) {
  ::testing::internal::CaptureStderr();
  absl::raw_logging_internal::internal_log_function(
      absl::LogSeverity::kWarning, "dir/inner.cc", 5, "inner warning");
  absl::raw_logging_internal::internal_log_function(
      static_cast<absl::LogSeverity>(7), "dir/inner.cc", 6, "clamped");
  const std::string out = ::testing::internal::GetCapturedStderr();
  // A letter, four digits of month and day, 15 characters of time with microseconds, a thread id
  // padded to 7, then the base name and line.
  EXPECT_THAT(out, MatchesRegex("W[0-9]{4} [0-9:.]{15} [ 0-9]{7} "
                                "inner.cc:5\\] inner warning\n"
                                "E.* inner.cc:6\\] clamped\n"));
}

TEST(LoadTest, ProtobufMessagesBecomeLogLines) {
  ::testing::internal::CaptureStderr();
  GOOGLE_LOG(WARNING) << "from protobuf";
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              MatchesRegex("W.* load_test.cc:[0-9]+\\] from protobuf\n"));
}

// Raw lines get a prefix whose date, hour and minute read zero, followed by a RAW: marker.
TEST(LoadTest, RawLinesCarryThePrefix) {
  ::testing::internal::CaptureStderr();
  ABSL_RAW_LOG(INFO, "raw line");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              MatchesRegex("I0000 00:00:[0-9]+\\.[0-9]{6} [ 0-9]{7} "
                           "load_test.cc:[0-9]+\\] RAW: raw line\n"));
}

TEST(LoadTest, FlagsAreRegistered) {
  for (const char* name :
       {"minloglevel", "log_prefix", "log_backtrace_at", "v", "vmodule",
        "vlog_burst", "dump_all_maps_on_failure"}) {
    // Each flag must be present in the registry through linking alone.
    EXPECT_NE(absl::FindCommandLineFlag(name), nullptr) << name;
  }
}

TEST(LoadTest, ProtobufFatalEndsTheProcess) {
  EXPECT_DEATH(GOOGLE_LOG(FATAL) << "protobuf fatal",
               "F.* load_test.cc:[0-9]+\\] protobuf fatal\n");
}

// Run in a child process with the environment under test.
TEST(LoadChild, LogInfo) {
  // Skipped in the normal run; RunChild starts the binary again with ORVIK_LOAD_CHILD set,
  // filtered to this test.
  if (std::getenv("ORVIK_LOAD_CHILD") == nullptr) GTEST_SKIP();
  absl::raw_logging_internal::internal_log_function(
      absl::LogSeverity::kInfo, "child.cc", 1, "child info");
}

std::string RunChild(const std::string& environment) {
  char self[PATH_MAX] = {};
  // readlink does not terminate its result; the zeroed buffer and the byte held back leave a
  // terminator.
  EXPECT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  // 2>&1 points the child's stderr at the pipe before 1>/dev/null discards its stdout, so only log
  // output is read.
  const std::string command = "env " + environment + " ORVIK_LOAD_CHILD=1 " +
                              self +
                              " --gtest_filter=LoadChild.LogInfo 2>&1 "
                              "1>/dev/null";
  FILE* child = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), child)) > 0) {
    out.append(buffer, read);
  }
  // pclose returns the child's wait status, zero when it exited with status 0.
  EXPECT_EQ(pclose(child), 0) << out;
  return out;
}

TEST(LoadTest, RoutingDefaultsFromTheEnvironment) {
  const struct {
    std::string environment;
    bool info_written;
    bool warned;
  } cases[] = {
      {"-u KORVANE_LOGTOSTDERR -u KORVANE_ALSOLOGTOSTDERR", true, false},
      {"KORVANE_LOGTOSTDERR=false", false, false},
      {"KORVANE_LOGTOSTDERR=0 KORVANE_ALSOLOGTOSTDERR=yes", true, false},
      {"KORVANE_LOGTOSTDERR=maybe", true, true},
      {"KORVANE_LOGTOSTDERR=0 KORVANE_ALSOLOGTOSTDERR=sometimes", false, true},
  };
  // With both variables unset, logtostderr stays on. false or 0 turn it off, and INFO, below the
  // ERROR threshold, is then dropped unless alsologtostderr is on. A value that does not parse
  // warns and keeps the default, so maybe still writes and sometimes leaves alsologtostderr off.
  for (const auto& c : cases) {
    const std::string out = RunChild(c.environment);
    EXPECT_EQ(out.find("child.cc:1] child info") != std::string::npos,
              c.info_written)
        << c.environment << "\n"
        << out;
    EXPECT_EQ(
        out.find("WARNING: error parsing env variable") != std::string::npos,
        c.warned)
        << c.environment << "\n"
        << out;
  }
}

}  // namespace
