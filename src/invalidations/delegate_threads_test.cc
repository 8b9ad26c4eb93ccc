// The delegate contract across threads: the HTTP client may ask a request's
// IsOnline on its own threads at any time, also while the manager that made
// the request is destroyed, and a manager may be destroyed off its thread.
// The ThreadSanitizer pass of scripts/test runs these too.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/base/blocking_wait.h"
#include "client/base/logging.h"
#include "client/base/testing/fake_task_executor.h"
#include "client/base/testing/log_lines.h"
#include "client/base/testing/recording_provider.h"
#include "client/common/testing/fake_http_client.h"
#include "client/common/testing/recording_metrics_delegate.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "invalidations/push_notification_manager.h"
#include "invalidations/rlx_http_delegate.h"
#include "invalidations/testing/fake_network_delegate.h"

namespace orvik {
namespace invalidations {
namespace {

using std::chrono::milliseconds;
using ::testing::IsEmpty;
using ::testing::Not;

// What the thread checker logs for a call on the wrong thread.
constexpr char kWrongThread[] = "vs specified thread";

// Answers from any thread and counts the calls; `on_is_online` runs inside
// each.
class CountingNetworkDelegate : public test::FakeNetworkDelegate {
 public:
  bool IsOnline() override {
    calls.fetch_add(1);
    if (on_is_online) on_is_online();
    return online.load();
  }

  std::atomic<bool> online{true};
  std::atomic<int> calls{0};
  std::function<void()> on_is_online;
};

// Spins until `condition` holds; the tests' waits are short.
template <typename Condition>
void AwaitTrue(Condition condition) {
  while (!condition()) std::this_thread::yield();
}

// Plays the Python module: a lock held across every call into native code,
// which a blocking wait lets go.
std::mutex* g_embedder_lock = nullptr;
std::atomic<int> g_hook_runs{0};
void WaitWithoutEmbedderLock(absl::FunctionRef<void()> wait) {
  g_hook_runs.fetch_add(1);
  g_embedder_lock->unlock();
  wait();
  g_embedder_lock->lock();
}

TEST(OnlineQueryTest, EndLoanWaitsForACallElsewhereWithoutTheEmbeddersLock) {
  std::mutex embedder_lock;
  g_embedder_lock = &embedder_lock;
  g_hook_runs = 0;
  SetBlockingWaitHook(&WaitWithoutEmbedderLock);
  CountingNetworkDelegate network;
  network.online = false;
  std::atomic<bool> entered{false};
  // The application's delegate needs the embedder's lock to answer.
  network.on_is_online = [&] {
    entered = true;
    std::lock_guard<std::mutex> hold(embedder_lock);
  };
  internal::OnlineQuery query(&network);

  embedder_lock.lock();
  bool answer = true;
  std::thread worker([&] { answer = query.IsOnline(); });
  AwaitTrue([&] { return entered.load(); });
  query.EndLoan();
  // Back with the lock, and the worker's call has returned.
  embedder_lock.unlock();
  worker.join();
  SetBlockingWaitHook(nullptr);

  EXPECT_EQ(g_hook_runs.load(), 1);
  EXPECT_FALSE(answer);
  network.online = true;
  EXPECT_FALSE(query.IsOnline());
  EXPECT_EQ(network.calls.load(), 1);
}

TEST(OnlineQueryTest, AThrowingDelegateLeavesNoCallUnderWay) {
  CountingNetworkDelegate network;
  network.on_is_online = [] { throw std::runtime_error("from the app"); };
  internal::OnlineQuery query(&network);
  std::thread([&] {
    EXPECT_THROW(query.IsOnline(), std::runtime_error);
  }).join();
  query.EndLoan();  // Would wait for good on a call still counted.
  EXPECT_TRUE(query.IsOnline());
  EXPECT_EQ(network.calls.load(), 1);
}

class DelegateThreadsTest : public ::testing::Test {
 protected:
  DelegateThreadsTest() {
    options_.exponential_backoff_start_ms = 1000;
    options_.exponential_backoff_limit_ms = 60000;
    options_.exponential_backoff_multiplier = 2;
  }

  // Starts a manager over the stream transport, with its token request and
  // its stream open at the HTTP client.
  void StartWithStreamOpen() {
    manager_ = std::make_unique<PushNotificationManager>(
        options_, network_.get(), metrics_.get(), &executor_, &http_);
    manager_->Start(
        RlxAuthData(), -1, [](quilby::ds::Status, const RlxAuthData&) {},
        [](const std::string&, int64_t) {}, [](quilby::ds::Status) {});
    ASSERT_EQ(http_.request_count(), 1u);
    http_.Respond(0, 200, R"({"token": "t"})");
    ASSERT_EQ(http_.OpenRequests(), std::vector<size_t>{1});
  }

  std::vector<std::string> WrongThreadLines() const {
    return test::LinesWith(*provider_, kWrongThread);
  }

  std::shared_ptr<test::RecordingProvider> provider_ =
      test::ResetLoggerWithRecordingProvider();
  PushNotificationManagerOptions options_;
  test::FakeTaskExecutor executor_;
  test::FakeHttpClient http_;
  std::unique_ptr<CountingNetworkDelegate> network_ =
      std::make_unique<CountingNetworkDelegate>();
  std::unique_ptr<test::RecordingMetricsDelegate> metrics_ =
      std::make_unique<test::RecordingMetricsDelegate>();
  std::unique_ptr<PushNotificationManager> manager_;
};

// A native HTTP client's worker keeps asking while the manager, and then
// the delegates it lent, go on the manager's thread.
TEST_F(DelegateThreadsTest, WorkerAsksIsOnlineWhileTheManagerIsDestroyed) {
  StartWithStreamOpen();
  // The stream's delegate is the transport's, the subscription's the
  // facade's: each lends the delegates on its own.
  manager_->SubscribeToMyQuilby("access", "subscriber", nullptr);
  executor_.AdvanceTimeBy(milliseconds(20000));  // The token bucket's pace.
  ASSERT_EQ(http_.OpenRequests(), (std::vector<size_t>{1, 2}));
  const std::vector<HttpDelegate*> delegates = {
      http_.request(1).delegate.get(), http_.request(2).delegate.get()};
  std::atomic<bool> stop{false};
  std::atomic<int> asks{0};
  std::atomic<int> offline_answers{0};
  std::thread worker([&] {
    while (!stop.load()) {
      for (HttpDelegate* delegate : delegates) {
        if (!delegate->IsOnline()) offline_answers.fetch_add(1);
      }
      asks.fetch_add(1);
    }
  });
  AwaitTrue([&] { return asks.load() > 100; });

  manager_.reset();
  const int calls_at_destruction = network_->calls.load();
  const int asks_at_destruction = asks.load();
  AwaitTrue([&] { return asks.load() > asks_at_destruction + 100; });
  // No call reached the network delegate once the manager was gone, so the
  // application may free it.
  EXPECT_EQ(network_->calls.load(), calls_at_destruction);
  network_.reset();
  metrics_.reset();
  AwaitTrue([&] { return asks.load() > asks_at_destruction + 200; });
  stop = true;
  worker.join();

  EXPECT_EQ(offline_answers.load(), 0);
  EXPECT_THAT(WrongThreadLines(), IsEmpty());
}

// The application's network delegate drops the manager while the HTTP
// client asks it, on the manager's thread, whether the machine is online.
TEST_F(DelegateThreadsTest, NetworkDelegateMayDestroyTheManagerFromIsOnline) {
  StartWithStreamOpen();
  network_->on_is_online = [this] {
    network_->on_is_online = nullptr;
    manager_.reset();
  };
  network_->online = false;
  EXPECT_FALSE(http_.request(1).delegate->IsOnline());
  EXPECT_EQ(manager_, nullptr);
  network_->online = true;
  EXPECT_FALSE(http_.request(1).delegate->IsOnline());
  http_.Complete(1, quilby::ds::CANCELLED);
  EXPECT_THAT(WrongThreadLines(), IsEmpty());
}

// Once its thread is done with it, a manager may be destroyed on another;
// what it posted then finds it gone, back on its own thread.
TEST_F(DelegateThreadsTest, ManagerDestroyedOnAnotherThreadIsNoMisuse) {
  StartWithStreamOpen();
  http_.Complete(1, quilby::ds::NETWORK_TRANSPORT_ERROR);  // Posts a retry.
  manager_->SubscribeToMyQuilby("access", "subscriber", nullptr);

  std::thread([this] { manager_.reset(); }).join();
  const size_t requests = http_.request_count();
  executor_.AdvanceTimeBy(milliseconds(120000));

  EXPECT_EQ(http_.request_count(), requests);
  EXPECT_THAT(WrongThreadLines(), IsEmpty());
  EXPECT_THAT(metrics_->assertion_ids, IsEmpty());
}

// What does run on the wrong thread is still reported: here a network
// report that the application delivers on another thread.
TEST_F(DelegateThreadsTest, NetworkReportOnAnotherThreadIsReported) {
  StartWithStreamOpen();
  std::thread([this] { network_->SetOnline(false); }).join();
  EXPECT_THAT(WrongThreadLines(), Not(IsEmpty()));
}

}  // namespace
}  // namespace invalidations
}  // namespace orvik
