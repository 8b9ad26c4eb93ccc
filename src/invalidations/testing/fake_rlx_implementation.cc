/*
 * Implements the fake transport. Each transport call is appended, with its callbacks, to a vector
 * for its kind, and the test drives the answers afterwards. Finish* finds the oldest unanswered
 * call of its kind, marks it answered and runs a copy of its callback. The stream methods act only
 * on the newest Connect call and refuse one that has ended. Misuse, such as answering when nothing
 * is pending, adds a gtest failure and returns without calling anything, so the test keeps running
 * and reports each mistake.
 */
#include "invalidations/testing/fake_rlx_implementation.h"

#include <utility>

#include "gtest/gtest.h"

namespace orvik {
namespace test {
namespace {

// The oldest call of `calls` not answered yet, or null (failing the test).
template <typename Call>
Call* OldestUnanswered(std::vector<Call>& calls, const char* kind) {
  // Calls are kept in arrival order, so the first unanswered one found from the front is the
  // oldest.
  for (Call& call : calls) {
    if (!call.answered) return &call;
  }
  ADD_FAILURE() << "no unanswered " << kind << " call";
  return nullptr;
}

template <typename Call>
size_t CountUnanswered(const std::vector<Call>& calls) {
  size_t count = 0;
  for (const Call& call : calls) count += call.answered ? 0 : 1;
  return count;
}

}  // namespace

FakeRlxImplementation::FakeRlxImplementation()
    : can_reuse_([](const RlxAuthData& auth_data) {
        // An empty token string counts as no token, so such auth data is not reusable by default.
        return !auth_data.token.value().empty();
      }) {}

FakeRlxImplementation::~FakeRlxImplementation() {
  // The body runs before any member is destroyed, so the recorded calls and their callbacks still
  // exist while on_destroyed_ runs.
  if (on_destroyed_) on_destroyed_();
}

bool FakeRlxImplementation::CanReuseAuthData(const RlxAuthData& auth_data) {
  return can_reuse_(auth_data);
}

void FakeRlxImplementation::Initialize(const RlxAuthData& auth_data,
                                       InitializeCallback callback) {
  initialize_calls_.push_back({auth_data, std::move(callback)});
}

std::shared_ptr<HttpDelegate::CancelFlag> FakeRlxImplementation::Connect(
    const RlxAuthData& auth_data, StatusCallback on_connection,
    NotificationCallback on_notification, DrainCallback on_drain,
    StatusCallback on_error) {
  // The flag starts false and is shared: the caller may set it, and StreamCancelled reads it
  // through the copy kept in connect_calls_.
  auto cancel_flag = std::make_shared<HttpDelegate::CancelFlag>(false);
  connect_calls_.push_back({auth_data, std::move(on_connection),
                            std::move(on_notification), std::move(on_drain),
                            std::move(on_error), cancel_flag});
  return cancel_flag;
}

void FakeRlxImplementation::Ack(const RlxAuthData& auth_data,
                                const std::string& message_id,
                                StatusCallback callback) {
  ack_calls_.push_back({auth_data, message_id, std::move(callback)});
}

void FakeRlxImplementation::PurgeAuthData(const RlxAuthData& auth_data,
                                          StatusCallback callback) {
  purge_calls_.push_back({auth_data, std::move(callback)});
  // The callback runs before PurgeAuthData returns. FinishPurge answers the oldest pending purge,
  // which is this one unless earlier purges were left unanswered.
  if (purge_at_once_) FinishPurge(quilby::ds::SUCCESS);
}

// Each answer takes its callback out before calling it: the callback may
// call the fake again, which grows the vectors.
void FakeRlxImplementation::FinishInitialize(quilby::ds::Status status,
                                             const RlxAuthData& auth_data) {
  InitializeCall* call = OldestUnanswered(initialize_calls_, "Initialize");
  if (call == nullptr) return;
  // Marked before the callback runs, so a callback that answers again reaches the next pending
  // call instead of this one.
  call->answered = true;
  InitializeCallback callback = call->callback;
  callback(status, auth_data);
}

void FakeRlxImplementation::FinishAck(quilby::ds::Status status) {
  AckCall* call = OldestUnanswered(ack_calls_, "Ack");
  if (call == nullptr) return;
  call->answered = true;
  StatusCallback callback = call->callback;
  callback(status);
}

void FakeRlxImplementation::FinishPurge(quilby::ds::Status status) {
  PurgeCall* call = OldestUnanswered(purge_calls_, "PurgeAuthData");
  if (call == nullptr) return;
  call->answered = true;
  StatusCallback callback = call->callback;
  callback(status);
}

FakeRlxImplementation::ConnectCall* FakeRlxImplementation::NewestStream() {
  if (connect_calls_.empty()) {
    ADD_FAILURE() << "no Connect call";
    return nullptr;
  }
  ConnectCall* stream = &connect_calls_.back();
  // A stream that ended through drain or error takes no more events. Using one fails the test and
  // yields null, so nothing is delivered.
  EXPECT_FALSE(stream->ended) << "the stream has already ended";
  return stream->ended ? nullptr : stream;
}

void FakeRlxImplementation::ReportConnection(quilby::ds::Status status) {
  if (ConnectCall* stream = NewestStream()) {
    StatusCallback callback = stream->on_connection;
    callback(status);
  }
}

void FakeRlxImplementation::DeliverNotification(const std::string& message_id,
                                                const std::string& topic,
                                                const Json::Value& data) {
  if (ConnectCall* stream = NewestStream()) {
    NotificationCallback callback = stream->on_notification;
    callback(message_id, topic, data);
  }
}

void FakeRlxImplementation::EndWithDrain() {
  if (ConnectCall* stream = NewestStream()) {
    // Set before on_drain runs, so an event sent to this stream from inside the callback is
    // refused by NewestStream. A Connect made from the callback becomes the newest stream instead.
    stream->ended = true;
    DrainCallback callback = stream->on_drain;
    callback();
  }
}

void FakeRlxImplementation::EndWithError(quilby::ds::Status status) {
  if (ConnectCall* stream = NewestStream()) {
    stream->ended = true;
    StatusCallback callback = stream->on_error;
    callback(status);
  }
}

bool FakeRlxImplementation::StreamCancelled() const {
  // Only the newest stream is checked; with no Connect call yet, the answer is false.
  return !connect_calls_.empty() && connect_calls_.back().cancel_flag->load();
}

size_t FakeRlxImplementation::pending_initialize_count() const {
  return CountUnanswered(initialize_calls_);
}
size_t FakeRlxImplementation::pending_ack_count() const {
  return CountUnanswered(ack_calls_);
}
size_t FakeRlxImplementation::pending_purge_count() const {
  return CountUnanswered(purge_calls_);
}

invalidations::RlxAuthData AuthDataWithToken(const std::string& token_value) {
  invalidations::RlxAuthData auth_data;
  // Only the token value is set, and every other field keeps its default. The default reuse rule
  // accepts the result whenever token_value is non-empty.
  auth_data.token.set_value(token_value);
  return auth_data;
}

}  // namespace test
}  // namespace orvik
