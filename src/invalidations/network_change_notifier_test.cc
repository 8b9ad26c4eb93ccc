#include "invalidations/network_change_notifier.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik {
namespace {

using ::testing::ElementsAre;
using State = NetworkChangeNotifier::State;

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
  notifier.OnNetworkStatusChange(false);
  EXPECT_TRUE(runs.empty());

  notifier.OnNetworkStatusChange(true);
  EXPECT_THAT(runs, ElementsAre(0, 1, 2));
  notifier.OnNetworkStatusChange(true);
  EXPECT_THAT(runs, ElementsAre(0, 1, 2));
}

TEST(NetworkChangeNotifierTest, WorkAskedForWhileRunningRunsNested) {
  NetworkChangeNotifier notifier;
  std::vector<std::string> runs;
  notifier.OnNetworkStatusChange(false);
  notifier.RunWhenOnline([&] {
    runs.push_back("first");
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
  EXPECT_THAT(heard, ElementsAre("a:off", "b:on", "a:on"));
}

TEST(NetworkChangeNotifierTest, ClearDropsWithoutRunning) {
  NetworkChangeNotifier notifier;
  int calls = 0;
  notifier.OnNetworkStatusChange(false);
  notifier.RunWhenOnline([&] { ++calls; });
  notifier.AddListener([&](bool) { ++calls; });
  notifier.Clear();
  notifier.OnNetworkStatusChange(true);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace orvik
