/*
 * Exercises the initializer registry. KorvaneInitializer objects defined at namespace scope
 * register at load under a type name, and DeclareInitializerDependency adds edges between them.
 * The tests check that RunInitializers and RequireInitializer run initializers in name order with
 * dependencies first, and never run one twice. They also cover verbose lines and the running set,
 * late registration, cycle and duplicate failures, and a second thread waiting on another's run.
 * Initializers report through the shared Ran() list and g_running_seen, and advance fake time only
 * while a test points g_clock at its clock.
 */
#include "base/korvaneinit.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "absl/flags/declare.h"
#include "absl/flags/flag.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/init_state.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/testing/fake_clock.h"

ABSL_DECLARE_FLAG(int32_t, v);

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A function-local static is built on first use, so it exists whenever an initializer first
// appends to it, whatever order this file's statics are set up in.
std::vector<std::string>& Ran() {
  static std::vector<std::string> ran;
  return ran;
}

// The fake clock of the running test, through which initializers take time.
orvik::test::ScopedFakeClock* g_clock = nullptr;

// Does nothing unless a test has installed its fake clock, so initializers run outside such a test
// take no time.
void TakeMillis(int millis) {
  if (g_clock != nullptr) g_clock->Advance(std::chrono::milliseconds(millis));
}

std::set<std::string> RunningNow() {
  std::set<std::string> running;
  GetRunningInitializers(&running);
  return running;
}

// Registered out of order: the run is by name.
KorvaneInitializer order_c("test_order", "c", [] { Ran().push_back("c"); });
KorvaneInitializer order_a("test_order", "a", [] { Ran().push_back("a"); });
KorvaneInitializer order_b("test_order", "b", [] { Ran().push_back("b"); });
// z runs before a because a depends on it.
KorvaneInitializer order_z("test_order", "z", [] { Ran().push_back("z"); });
// Makes z a dependency of a, so a run of type test_order starts z before a even though z sorts
// last.
DeclareInitializerDependency a_after_z("test_order", "a", &order_a,
                                       {"z", &order_z});

// The empty type must run nothing, and the repeated run must not run anything again, so each name
// appears once: z for a's sake, then a, b and c by name.
TEST(KorvaneInitTest, RunsByNameDependenciesFirst) {
  RunInitializers("test_nothing_registered");
  RunInitializers("test_order");
  RunInitializers("test_order");
  EXPECT_THAT(Ran(), ElementsAre("z", "a", "b", "c"));
}

std::vector<std::set<std::string>> g_running_seen;
extern KorvaneInitializer module_outer;
// Required from inside test_outer's body, so its snapshot holds both names.
KorvaneInitializer module_inner("module", "test_inner",
                                [] { g_running_seen.push_back(RunningNow()); });
// Runs as test_outer's declared dependency, yet its snapshot holds only test_dep: test_outer
// enters the running set only after its dependencies are done.
KorvaneInitializer module_dep("module", "test_dep", [] {
  g_running_seen.push_back(RunningNow());
  TakeMillis(3);
});
// Its 5 ms plus test_dep's 3 ms give the 8 ms reported for it; its snapshot, taken after
// test_inner finished, holds itself alone.
KorvaneInitializer module_outer("module", "test_outer", [] {
  RequireInitializer(module_inner);
  g_running_seen.push_back(RunningNow());
  TakeMillis(5);
});
DeclareInitializerDependency outer_after_dep("module", "test_outer",
                                             &module_outer,
                                             {"test_dep", &module_dep});

TEST(KorvaneInitTest, VerboseLinesAndRunningSet) {
  orvik::test::ScopedFakeClock clock;
  g_clock = &clock;
  absl::SetFlag(&FLAGS_v, 4);
  ::testing::internal::CaptureStderr();
  RequireInitializer(module_outer);
  // The second requirement logs another Requiring line but runs nothing, which is why
  // g_running_seen ends with three snapshots.
  RequireInitializer(module_outer);
  const std::string out = ::testing::internal::GetCapturedStderr();
  // Restored before any assertion, since a failing ASSERT returns early and would leave verbosity
  // and the clock pointer set for later tests.
  absl::SetFlag(&FLAGS_v, 0);
  g_clock = nullptr;
  EXPECT_THAT(g_running_seen,
              ElementsAre(std::set<std::string>{"test_dep"},
                          std::set<std::string>{"test_inner", "test_outer"},
                          std::set<std::string>{"test_outer"}));
  EXPECT_THAT(RunningNow(), ::testing::IsEmpty());
  const char* const order[] = {
      "] Requiring     module:test_outer\n",
      "] Initializing  module:test_outer\n",
      "] Dependency on module:test_dep from module:test_outer\n",
      "] Initializing  module:test_dep\n",
      "] Finished      module:test_dep in 3 ms\n",
      "] Requiring     module:test_inner from module:test_outer\n",
      "] Initializing  module:test_inner\n",
      "] Finished      module:test_inner in 0 ms\n",
      // The time of a run includes its dependencies'.
      "] Finished      module:test_outer in 8 ms\n",
      "] Requiring     module:test_outer\n",
  };
  // Each expected line must appear after the start of the previous match, with other output
  // allowed between; searching from found + 1 makes the last entry match the second Requiring
  // line, not the first.
  size_t at = 0;
  for (const char* line : order) {
    const size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << out;
    at = found + 1;
  }
}

KorvaneInitializer slow("test_slow", "slow", [] { TakeMillis(150); });

TEST(KorvaneInitTest, SlowInitializersShowOnceFlagsAreParsed) {
  orvik::test::ScopedFakeClock clock;
  g_clock = &clock;
  // Once flags are marked parsed, a 150 ms run logs its Finished line at INFO with verbosity back
  // at 0; MatchesRegex must match the whole capture, so that line is the only output.
  SetCommandLineFlagsParsed();
  ::testing::internal::CaptureStderr();
  RunInitializers("test_slow");
  g_clock = nullptr;
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex(
                  "I.*\\] Finished      test_slow:slow in 150 ms\n"));
}

// Gives test_late a member, so the first RunInitializers marks the type as having executed.
KorvaneInitializer late_first("test_late", "first", [] {});

TEST(KorvaneInitTest, LateRegistrationLogsAndStillRuns) {
  RunInitializers("test_late");
  ::testing::internal::CaptureStderr();
  // A static local is constructed when this line is first reached, after the type has run, which
  // triggers the too-late message.
  static KorvaneInitializer late("test_late", "x",
                                 [] { Ran().push_back("x"); });
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Registering initializer 'x' too late: some "
                        "initializers of type 'test_late' have executed"));
  RunInitializers("test_late");
  EXPECT_THAT(Ran(), ::testing::Contains("x"));
}

extern KorvaneInitializer cycle_b;
KorvaneInitializer cycle_a("test_cycle", "a", [] {});
KorvaneInitializer cycle_b("test_cycle", "b", [] {});
DeclareInitializerDependency a_needs_b("test_cycle", "a", &cycle_a,
                                       {"b", &cycle_b});
DeclareInitializerDependency b_needs_a("test_cycle", "b", &cycle_b,
                                       {"a", &cycle_a});
KorvaneInitializer self_runner("test_self", "runs_own_type",
                               [] { RunInitializers("test_self"); });

TEST(KorvaneInitDeathTest, Failures) {
  // a and b depend on each other, so running the type reaches a again while it is still active.
  EXPECT_DEATH(RunInitializers("test_cycle"),
               "Check failed: !init->is_active_ : Cycle involving "
               "initializer 'a'of type test_cycle");
  EXPECT_DEATH(RunInitializers("test_self"),
               "Cycle involving initializer 'runs_own_type'of type test_self");
  EXPECT_DEATH(
      {
        static KorvaneInitializer twin("test_twin", "same", [] {});
        static KorvaneInitializer other("test_twin", "same", [] {});
      },
      "There is more than one initializer with name 'same'");
}

TEST(KorvaneInitTest, SecondThreadWaitsForTheOwner) {
  static std::vector<std::string> order;
  static absl::Notification owner_running;
  // The pause gives a second thread that failed to wait the time to run "b"
  // first; one that waits passes however long the pause really lasts.
  static KorvaneInitializer owner_slow("test_threads", "a", [] {
    owner_running.Notify();
    absl::SleepFor(absl::Milliseconds(50));
    order.push_back("a");
  });
  static KorvaneInitializer other("test_threads", "b",
                                  [] { order.push_back("b"); });
  // This thread owns the run of test_threads. The main thread waits until a has started, then
  // requires b, which returns only after the owner has run a and b.
  std::thread first([] { RunInitializers("test_threads"); });
  owner_running.WaitForNotification();
  RequireInitializer(other);
  order.push_back("after require");
  first.join();
  EXPECT_THAT(order, ElementsAre("a", "b", "after require"));
}

}  // namespace
}  // namespace base
