#ifndef ORVIK_INVALIDATIONS_TESTING_FAKE_RLX_IMPLEMENTATION_H_
#define ORVIK_INVALIDATIONS_TESTING_FAKE_RLX_IMPLEMENTATION_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "invalidations/rlx_auth_data.h"
#include "invalidations/rlx_implementation.h"
#include "json/value.h"

namespace orvik {
namespace test {

// A transport that sends nothing: it records every call and keeps its
// callbacks, and the test decides when and how each call is answered.
//
//   auto transport = std::make_unique<FakeRlxImplementation>();
//   FakeRlxImplementation* fake = transport.get();
//   ... hand `transport` to the code under test, which calls Initialize ...
//   fake->FinishInitialize(quilby::ds::SUCCESS, AuthDataWithToken("t"));
//
// Calls are kept in arrival order; Finish* answers the oldest call of its
// kind that has not been answered. Answering a call twice, or one that was
// never made, fails the test.
class FakeRlxImplementation
    : public invalidations::internal::RlxImplementation {
 public:
  using RlxAuthData = invalidations::RlxAuthData;

  struct InitializeCall {
    RlxAuthData auth_data;
    InitializeCallback callback;
    bool answered = false;
  };
  struct ConnectCall {
    RlxAuthData auth_data;
    StatusCallback on_connection;
    NotificationCallback on_notification;
    DrainCallback on_drain;
    StatusCallback on_error;
    std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag;
    // Set once on_drain or on_error has been called.
    bool ended = false;
  };
  struct AckCall {
    RlxAuthData auth_data;
    std::string message_id;
    StatusCallback callback;
    bool answered = false;
  };
  struct PurgeCall {
    RlxAuthData auth_data;
    StatusCallback callback;
    bool answered = false;
  };

  FakeRlxImplementation();
  ~FakeRlxImplementation() override;

  // Answers of CanReuseAuthData: by default, auth data with a token value.
  void set_can_reuse(std::function<bool(const RlxAuthData&)> can_reuse) {
    can_reuse_ = std::move(can_reuse);
  }
  // When set, PurgeAuthData answers SUCCESS during the call, as the stream
  // transport does.
  void set_purge_answers_at_once(bool at_once) { purge_at_once_ = at_once; }
  // Called from the destructor, e.g. to check the owner's teardown order.
  void set_on_destroyed(std::function<void()> on_destroyed) {
    on_destroyed_ = std::move(on_destroyed);
  }

  bool CanReuseAuthData(const RlxAuthData& auth_data) override;
  void Initialize(const RlxAuthData& auth_data,
                  InitializeCallback callback) override;
  std::shared_ptr<HttpDelegate::CancelFlag> Connect(
      const RlxAuthData& auth_data, StatusCallback on_connection,
      NotificationCallback on_notification, DrainCallback on_drain,
      StatusCallback on_error) override;
  void Ack(const RlxAuthData& auth_data, const std::string& message_id,
           StatusCallback callback) override;
  void PurgeAuthData(const RlxAuthData& auth_data,
                     StatusCallback callback) override;

  // Answers the oldest unanswered call of each kind.
  void FinishInitialize(quilby::ds::Status status,
                        const RlxAuthData& auth_data);
  void FinishAck(quilby::ds::Status status);
  void FinishPurge(quilby::ds::Status status);

  // Events of the newest stream.
  void ReportConnection(quilby::ds::Status status);
  void DeliverNotification(const std::string& message_id,
                           const std::string& topic, const Json::Value& data);
  void EndWithDrain();
  void EndWithError(quilby::ds::Status status);
  // Whether the newest stream's cancel flag has been set.
  bool StreamCancelled() const;

  const std::vector<InitializeCall>& initialize_calls() const {
    return initialize_calls_;
  }
  const std::vector<ConnectCall>& connect_calls() const {
    return connect_calls_;
  }
  const std::vector<AckCall>& ack_calls() const { return ack_calls_; }
  const std::vector<PurgeCall>& purge_calls() const { return purge_calls_; }
  // Calls that have not been answered yet.
  size_t pending_initialize_count() const;
  size_t pending_ack_count() const;
  size_t pending_purge_count() const;

 private:
  ConnectCall* NewestStream();

  std::function<bool(const RlxAuthData&)> can_reuse_;
  bool purge_at_once_ = false;
  std::function<void()> on_destroyed_;
  std::vector<InitializeCall> initialize_calls_;
  std::vector<ConnectCall> connect_calls_;
  std::vector<AckCall> ack_calls_;
  std::vector<PurgeCall> purge_calls_;
};

// Auth data that the stream transport would reuse: a token and nothing
// else.
invalidations::RlxAuthData AuthDataWithToken(const std::string& token_value);

}  // namespace test
}  // namespace orvik

#endif  // ORVIK_INVALIDATIONS_TESTING_FAKE_RLX_IMPLEMENTATION_H_
