/*
 * Tests NetworkChangeNotifier only through its public calls: the state before any report, work
 * that waits while offline, work asked for during a run, listener order, Clear, a callback that
 * destroys the notifier, and callbacks that throw. Each test records what ran into a vector, so
 * the expected order of entries is the behaviour under test. Reports are driven by calling
 * OnNetworkStatusChange directly.
 */
#include "invalidations/network_change_notifier.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using ::testing::ElementsAre;
using State = NetworkChangeNotifier::State;

// Before any report the state is kUndetermined, which counts as not offline, so the callback runs
// inside RunWhenOnline itself.
TEST(NetworkChangeNotifierTest, BeforeTheFirstReportWorkRunsAtOnce) {
  NetworkChangeNotifier notifier;
  EXPECT_EQ(notifier.network_state(), State::kUndetermined);
  EXPECT_TRUE(notifier.IsNotOffline());
  bool ran = false;
  notifier.RunWhenOnline([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(NetworkChangeNotifierTest, OfflineWorkWaitsForTheNextOnlineReport) {
  NetworkChangeNotifier notifier;
  std::vector<int> runs;
  notifier.OnNetworkStatusChange(false);
  EXPECT_FALSE(notifier.IsNotOffline());
  for (int i = 0; i < 3; ++i)
    notifier.RunWhenOnline([&, i] { runs.push_back(i); });
  // A second offline report neither runs nor drops the waiting work.
  notifier.OnNetworkStatusChange(false);
  EXPECT_TRUE(runs.empty());

  notifier.OnNetworkStatusChange(true);
  EXPECT_THAT(runs, ElementsAre(0, 1, 2));
  // The first online report moved the batch out, so a repeated online report finds nothing to run.
  notifier.OnNetworkStatusChange(true);
  EXPECT_THAT(runs, ElementsAre(0, 1, 2));
}

TEST(NetworkChangeNotifierTest, WorkAskedForWhileRunningRunsNested) {
  NetworkChangeNotifier notifier;
  std::vector<std::string> runs;
  notifier.OnNetworkStatusChange(false);
  notifier.RunWhenOnline([&] {
    runs.push_back("first");
    // By now the notifier is online, so this runs nested inside "first", before "second" is
    // reached.
    notifier.RunWhenOnline([&] { runs.push_back("nested"); });
  });
  notifier.RunWhenOnline([&] { runs.push_back("second"); });
  notifier.OnNetworkStatusChange(true);
  EXPECT_THAT(runs, ElementsAre("first", "nested", "second"));
}

TEST(NetworkChangeNotifierTest, ListenersHearEveryReport) {
  NetworkChangeNotifier notifier;
  std::vector<std::string> heard;
  notifier.AddListener([&](bool online) {
    heard.push_back(online ? "a:on" : "a:off");
    // Added during the call: goes ahead of the listeners being called.
    if (heard.size() == 1) {
      notifier.AddListener(
          [&](bool on) { heard.push_back(on ? "b:on" : "b:off"); });
    }
  });
  notifier.OnNetworkStatusChange(false);
  notifier.OnNetworkStatusChange(true);
  // Trace: the offline report calls only a, which adds b while the listener list has been moved
  // out; the earlier list is then appended behind b, so the online report calls b before a.
  EXPECT_THAT(heard, ElementsAre("a:off", "b:on", "a:on"));
}

TEST(NetworkChangeNotifierTest, ClearDropsWithoutRunning) {
  NetworkChangeNotifier notifier;
  int calls = 0;
  notifier.OnNetworkStatusChange(false);
  notifier.RunWhenOnline([&] { ++calls; });
  notifier.AddListener([&](bool) { ++calls; });
  // After Clear, even an online report finds neither the waiting callback nor the listener.
  notifier.Clear();
  notifier.OnNetworkStatusChange(true);
  EXPECT_EQ(calls, 0);
}

// The owner of the notifier may be dropped by the work it runs; what
// follows in the same report is dropped with it.
TEST(NetworkChangeNotifierTest, CallbackThatDestroysTheNotifierEndsTheReport) {
  // Run twice: once with the destroying callback among the waiting work and once as a listener.
  for (const bool from_listener : {false, true}) {
    SCOPED_TRACE(from_listener ? "listener" : "waiting callback");
    auto notifier = std::make_unique<NetworkChangeNotifier>();
    std::vector<std::string> runs;
    notifier->OnNetworkStatusChange(false);
    auto destroy = [&] {
      runs.push_back("destroy");
      notifier.reset();
    };
    if (from_listener) {
      notifier->AddListener([destroy](bool) { destroy(); });
    } else {
      notifier->RunWhenOnline(destroy);
    }
    notifier->RunWhenOnline([&] { runs.push_back("later work"); });
    notifier->AddListener([&](bool) { runs.push_back("later listener"); });
    notifier->OnNetworkStatusChange(true);
    // The callback reset the owning pointer, so the notifier is gone by the time the report
    // returns.
    EXPECT_EQ(notifier, nullptr);
    // As a listener, destroy runs after every waiting callback, since waiting work runs before
    // listeners; "later listener" is dropped. As waiting work it ends the report before anything
    // else.
    if (from_listener) {
      EXPECT_THAT(runs, ElementsAre("later work", "destroy"));
    } else {
      EXPECT_THAT(runs, ElementsAre("destroy"));
    }
  }
}

// The application's callbacks may raise: one that does loses none of the
// others' work, and its exception reaches the reporter once they have run.
TEST(NetworkChangeNotifierTest, ThrowingCallbackHoldsUpNothing) {
  NetworkChangeNotifier notifier;
  std::vector<std::string> runs;
  notifier.OnNetworkStatusChange(false);
  notifier.RunWhenOnline([&] {
    runs.push_back("work 0");
    throw std::runtime_error("work 0");
  });
  notifier.RunWhenOnline([&] { runs.push_back("work 1"); });
  notifier.RunWhenOnline([&] {
    runs.push_back("work 2");
    throw std::logic_error("work 2");
  });
  notifier.AddListener([&](bool) {
    runs.push_back("listener a");
    throw std::runtime_error("listener a");
  });
  notifier.AddListener([&](bool) { runs.push_back("listener b"); });

  try {
    notifier.OnNetworkStatusChange(true);
    ADD_FAILURE() << "nothing was thrown";
  } catch (const std::exception& error) {
    // Of the three exceptions thrown, the test expects the listener's to be the one that reaches
    // the caller.
    EXPECT_STREQ(error.what(), "listener a");
  }
  EXPECT_THAT(runs, ElementsAre("work 0", "work 1", "work 2", "listener a",
                                "listener b"));

  // The listeners are kept; the work is done.
  runs.clear();
  // The waiting work was used up, but both listeners were kept despite the throw, so listener a
  // throws again.
  EXPECT_THROW(notifier.OnNetworkStatusChange(true), std::runtime_error);
  EXPECT_THAT(runs, ElementsAre("listener a", "listener b"));
}

// Destroying the notifier and throwing in one callback: the exception still reaches the caller and
// nothing queued after it runs.
TEST(NetworkChangeNotifierTest, CallbackThatDestroysTheNotifierAndThrows) {
  auto notifier = std::make_unique<NetworkChangeNotifier>();
  std::vector<std::string> runs;
  notifier->OnNetworkStatusChange(false);
  notifier->RunWhenOnline([&] {
    notifier.reset();
    throw std::runtime_error("gone");
  });
  notifier->RunWhenOnline([&] { runs.push_back("later work"); });
  notifier->AddListener([&](bool) { runs.push_back("later listener"); });
  EXPECT_THROW(notifier->OnNetworkStatusChange(true), std::runtime_error);
  EXPECT_EQ(notifier, nullptr);
  EXPECT_TRUE(runs.empty());
}

}  // namespace
}  // namespace orvik
