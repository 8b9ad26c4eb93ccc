/*
 * Tests the start-up sequence, the small queries beside it, the initializer registry's require
 * path and the report of calls made before start-up ends. Because the sequence may run only once
 * per process, each full start-up runs in a death-test child that prints what it needs and exits,
 * and the parent matches the child's stderr. The before-init report is driven through the two
 * action flags and through allow-list tables set for testing, with a module initializer that makes
 * reports while it is running.
 */
#include "base/init_korvane.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/flags/flag.h"
#include "base/before_init_report.h"
#include "base/init_state.h"
#include "base/korvaneinit.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

ABSL_DECLARE_FLAG(int32_t, v);

// Empty by default; the TEST_TMPDIR test expects start-up to fill it from that variable.
BASE_DEFINE_V1_FLAG(string, datadir, "", "where data lives");

namespace base {

// Only declared so the REQUIRE macro below can name its object; requiring it by hand is expected
// to be fatal.
BASE_DECLARE_MODULE_INITIALIZER(command_line_flags_parsed);

namespace {

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// Each start-up runs in a child: the sequence runs once per process.
}  // namespace
// The arguments are taken by value so that data() yields writable char pointers, which start-up
// may rearrange when it removes the flags it knows. The closing exit(0) gives EXPECT_EXIT the exit
// code it waits for.
void RunStartUp(std::vector<std::string> args, bool with_root_change = true) {
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  int argc = static_cast<int>(pointers.size());
  char** argv = pointers.data();
  // The default goes through the root and user step; passing false skips it and also passes a null
  // usage text.
  if (with_root_change) {
    InitKorvane("usage text", &argc, &argv, true);
  } else {
    InitKorvaneWithoutRootChange(nullptr, &argc, &argv, true);
  }
  // The tests expect "0" here even after --silent_init, so start-up leaves the flag false when it
  // is done; state 2 is AFTER_INIT_KORVANE.
  std::fprintf(stderr, "silent_init after: %d state: %d\n", FLAGS_silent_init,
               GetInitKorvaneState());
  std::exit(0);
}
namespace {

TEST(InitKorvaneDeathTest, StartUpReport) {
  // The regex needs the report lines in this order; each ".*" only lets other text come between
  // them. The nice level is reported, not applied.
  EXPECT_EXIT(RunStartUp({"prog", "a", "--nice_priority_level=5", "--v=1"}),
              ExitedWithCode(0),
              "\\] Linux version [^\n]*\n"
              ".*Running on Linux.  No attempt to set nice to 5\n"
              ".*\\] Command line arguments:\n"
              ".*\\] argv\\[0\\]: 'prog'\n"
              ".*\\] argv\\[1\\]: 'a'\n"
              ".*\\] argv\\[2\\]: '--nice_priority_level=5'\n"
              ".*\\] Process id [0-9]+\n"
              ".*\\] Current working directory /.*\n"
              ".*\\]  as //src/bindings:orvik\n"
              ".*\\] Build tool: .*\n"
              ".*\\] Build target: .*\n"
              "silent_init after: 0 state: 2\n$");
}

TEST(InitKorvaneDeathTest, SilentInitQuietsTheSequence) {
  // The anchors allow nothing but the child's own line, so --silent_init quiets every report line,
  // the uid ones included.
  EXPECT_EXIT(RunStartUp({"prog", "--silent_init", "--uid=alice", "--v=1"}),
              ExitedWithCode(0), "^silent_init after: 0 state: 2\n$");
}

TEST(InitKorvaneDeathTest, RootAndUserLines) {
  // Without --gid, the group line names the same value as the uid.
  EXPECT_EXIT(RunStartUp({"prog", "--uid=alice", "--v=1", "--chroot=/jail"}),
              ExitedWithCode(0),
              "No attempt to chroot to /jail\n.*No attempt to change to "
              "group alice\n.*No attempt to setuid to user alice\n");
  // With --gid set to empty, the setuid line still comes before the command-line report.
  EXPECT_EXIT(RunStartUp({"prog", "--uid=alice", "--gid=", "--v=1"}),
              ExitedWithCode(0),
              "No attempt to setuid to user alice\n.*Command line");
  EXPECT_EXIT(RunStartUp({"prog", "--silent_init"}, false), ExitedWithCode(0),
              "^silent_init after: 0 state: 2\n$");
}

// The variable must be set before start-up runs, since the data directory is read from it while
// start-up runs.
void StartUpInTestTmpdir() {
  setenv("TEST_TMPDIR", "/tmp/somewhere", 1);
  std::string program = "prog", silent = "--silent_init";
  char* pointers[] = {program.data(), silent.data()};
  int argc = 2;
  char** argv = pointers;
  InitKorvane(nullptr, &argc, &argv, true);
  std::fprintf(stderr, "datadir %s start %s\n", FLAGS_datadir.c_str(),
               StartTimeText().c_str());
  std::exit(0);
}

// StartTimeText must look like ctime output: weekday, month, a day padded to two places, hh:mm:ss
// and a four-digit year.
TEST(InitKorvaneDeathTest, TestTmpdirSetsDatadir) {
  EXPECT_EXIT(
      StartUpInTestTmpdir(), ExitedWithCode(0),
      "datadir /tmp/somewhere start [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} "
      "[0-9:]{8} [0-9]{4}\n");
}

// The marker shows in the death output that the hook ran at the end of the first start-up.
void Hook() { std::fputs("post-init hook\n", stderr); }

TEST(InitKorvaneDeathTest, SecondCallHookAndEarlyRequire) {
  // The second call finds state 2 where it needs 0 (BEFORE_INIT_KORVANE) and dies after the hook's
  // line.
  EXPECT_DEATH(
      {
        SetPostInitHook(Hook);
        int argc = 1;
        std::string name = "prog";
        char* pointers[] = {name.data()};
        char** argv = pointers;
        InitKorvane(nullptr, &argc, &argv, true);
        InitKorvane(nullptr, &argc, &argv, true);
      },
      "post-init hook\n.*Check failed: previous_init_korvane_state == "
      "BEFORE_INIT_KORVANE \\(2 vs. 0\\)");
  // The hook may be set only once per process.
  EXPECT_DEATH(
      {
        SetPostInitHook(Hook);
        SetPostInitHook(Hook);
      },
      "SetPostInitHook\\(\\) called twice");
  // This module initializer belongs to the start-up sequence itself, so requiring it directly is
  // fatal.
  EXPECT_DEATH(
      REQUIRE_MODULE_INITIALIZED(command_line_flags_parsed),
      "Can't call REQUIRE_MODULE_INITIALIZED\\(command_line_flags_parsed\\): "
      "InitKorvane does it for you.");
}

// Traced cases: "#DEV" gives build 0 with sub_build -1, "#7.4" gives 7 and 4, and no "#" leaves
// both at -1. A version that opens the text, or a negative part, fails. The last row fails yet
// keeps 1, 2 and 0, so a false return can leave fields filled.
TEST(InitKorvaneTest, KernelVersionLines) {
  const struct {
    const char* text;
    bool parsed;
    int major, minor, patch, build, sub_build;
  } cases[] = {
      {"Linux version 4.15.0 x #3 SMP", true, 4, 15, 0, 3, 0},
      {"Linux version 6.1.0-18-amd64 (gcc) #1 SMP Debian", true, 6, 1, 0, 1, 0},
      {"Linux version 2.6 #DEV", true, 2, 6, 0, 0, -1},
      {"Linux version 3.2.1 #7.4", true, 3, 2, 1, 7, 4},
      {"Linux version 3.2.1", true, 3, 2, 1, -1, -1},
      {"4.15.0 at the start", false, -1, -1, -1, -1, -1},
      {"no dots here", false, -1, -1, -1, -1, -1},
      {"", false, -1, -1, -1, -1, -1},
      {"v 1.-2.3", false, -1, -1, -1, -1, -1},
      {"v 1.2 #what", false, 1, 2, 0, -1, -1},
  };
  for (const auto& c : cases) {
    KernelVersion version;
    EXPECT_EQ(ParseKernelVersion(c.text, &version), c.parsed) << c.text;
    EXPECT_EQ(
        std::vector<int>({version.major, version.minor, version.patch,
                          version.build, version.sub_build}),
        std::vector<int>({c.major, c.minor, c.patch, c.build, c.sub_build}))
        << c.text;
  }
  // An empty path yields this placeholder text rather than a file's contents.
  EXPECT_EQ(ReadKernelVersion("").text,
            "<The kernel version is not available on this platform>");
  EXPECT_EQ(ReadKernelVersion("/no/such/file").major, -1);
  KernelVersion version;
  // Reads the running host's kernel, so it only checks for success and a positive major.
  EXPECT_TRUE(GetKernelVersion(&version));
  EXPECT_GT(version.major, 0);
}

// StartTimeText is empty because no start-up ran in this process. The empty mode text is accepted
// like the named modes.
TEST(InitKorvaneTest, SmallQueries) {
  EXPECT_TRUE(IsInitThread());
  for (const char* mode : {"", "all", "none", "startup", "executable",
                           "executable-hot", "executable-all"}) {
    EXPECT_TRUE(ValidateModeText(mode)) << mode;
  }
  EXPECT_FALSE(ValidateModeText("some"));
  std::string dir;
  EXPECT_TRUE(GetCurrentDirectoryString(&dir));
  EXPECT_FALSE(dir.empty());
  EXPECT_EQ(StartTimeText(), "");
}

// The report is run in children: a FATAL one ends the process.
void Report(const std::string& what, int first, int second) {
  // The first flag is the call's own action and the second is the one for grandfathered callers;
  // setting both on each call makes every report independent of the one before.
  FLAGS_temp_bad_calls_before_init_korvane_returns_action = first;
  FLAGS_temp_grandfathered_bad_calls_before_init_korvane_returns_action =
      second;
  ReportCallBeforeInitDone(what);
}

// Reports only in the test below, not inside the start-up children.
bool g_report_from_initializer = false;

// Every start-up child would also run this module initializer, so the global switch keeps those
// runs silent.
KorvaneInitializer allowed_initializer("module", "allowed_init", [] {
  if (!g_report_from_initializer) return;
  Report("open file", 0, 2);
  Report("open file", 0, 2);
  Report("RPC", 1, 2);
});

// The three tables feed the allow-list lookups checked at the end: "RemoteCall" under other_init
// gives 1, and "open file" under zeta gives 2.
TEST(BeforeInitReportTest, Actions) {
  SetAllowListsForTesting({{"other_init", 1}},
                          {{"zeta", 2}, {"allowed_init", 1}}, {});
  ::testing::internal::CaptureStderr();
  // Action 0 prints nothing; action 1 logs at INFO with an empty running set and a stack trace,
  // and the regex matches that single report.
  Report("quiet", 0, 0);
  Report("open file", 1, -1);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, ::testing::MatchesRegex(
                       "I.*\\] open file: InitKorvane\\(\\) has not finished "
                       "yet.  .*    Initializers running: \\{  \\}   Stack "
                       "trace:\n(    @ [^\n]*\n)+\n"));

  g_report_from_initializer = true;
  ::testing::internal::CaptureStderr();
  // Running the initializer now puts allowed_init in the running set, so its reports are matched
  // against the allow lists.
  RequireInitializer(allowed_initializer);
  const std::string charged = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(charged, HasSubstr("E"));
  EXPECT_THAT(charged, HasSubstr("{ allowed_init }   grandfathered: "
                                 "allowed_init  Stack trace:\n"));
  // Charged once; the remote call only looks at its own table.
  EXPECT_EQ(charged.find("grandfathered"), charged.rfind("grandfathered"));
  // The RPC report still appears in its plain form.
  EXPECT_THAT(charged, HasSubstr("] RPC: InitKorvane() has not finished yet."));
  EXPECT_EQ(AllowListDefaultAction("open file", "zeta"), 2);
  EXPECT_EQ(AllowListDefaultAction("RPC", "zeta"), -1);
  EXPECT_EQ(AllowListDefaultAction("RemoteCall", "other_init"), 1);
}

TEST(BeforeInitReportDeathTest, FatalForUnlistedCalls) {
  // With no allow-list entry, each of these actions ends the child with a FATAL report.
  for (int action : {-1, 3, 7}) {
    EXPECT_DEATH(Report("write file", action, -1),
                 "F.*write file: InitKorvane\\(\\) has not finished yet.");
  }
}

TEST(BeforeInitReportDeathTest, NothingAfterStartUp) {
  // Once the state is AFTER_INIT_KORVANE, a report prints nothing at all, even with action 3.
  EXPECT_EXIT(
      {
        SetInitKorvaneState(AFTER_INIT_KORVANE);
        Report("late", 3, 3);
        std::exit(0);
      },
      ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace base
