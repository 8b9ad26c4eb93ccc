// One suite for both transports: what the messaging facade relies on, run
// end to end against a scripted messaging service behind the fake HTTP
// client.

#include "invalidations/rlx_implementation.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/common/testing/fake_http_client.h"
#include "client/common/testing/recording_metrics_delegate.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "invalidations/rlx_http_delegate.h"
#include "invalidations/testing/fake_network_delegate.h"
#include "invalidations/zpm_connection.h"
#include "invalidations/zpm_stream.h"
#include "korvane/hestra/zpm/connection/v1alpha1/connection_api.pb.h"
#include "korvane/rpc/stream_body.pb.h"
#include "platform/testing/fake_clock.h"

namespace orvik::invalidations::internal {
namespace {

using ::orvik::test::FakeHttpClient;
using ::testing::ElementsAre;
using Status = quilby::ds::Status;
using Data = std::map<std::string, std::string>;

// The service's side of one transport.
struct Variant {
  const char* name;
  std::function<std::unique_ptr<RlxImplementation>(
      NetworkDelegate*, MetricsDelegate*, HttpClient*)>
      create;
  // The reply to a short-lived request, by URL; empty when it is not one.
  std::function<std::string(const std::string& url)> reply;
  // One notification as it appears on the open stream.
  std::function<std::string(const std::string& id, const std::string& topic,
                            const Data& data)>
      notification;
};

std::string StreamNotification(const std::string& id, const std::string& topic,
                               const Data& data) {
  std::string members;
  for (const auto& [key, value] : data) {
    members += (members.empty() ? "\"" : ",\"") + key + "\":\"" + value + "\"";
  }
  const std::string json = R"([[1,[{"message_id":")" + id + R"(","from":")" +
                           topic + R"(","data":{)" + members + "}}]]]";
  return std::to_string(json.size()) + "\n" + json;
}

std::string ConnectionNotification(const std::string& id,
                                   const std::string& topic, const Data& data) {
  korvane::hestra::zpm::connection::v1alpha1::ConnectDownstreamResponse
      response;
  response.mutable_message()->set_message_id(id);
  response.mutable_message()->set_topic(topic);
  for (const auto& [key, value] : data) {
    (*response.mutable_message()->mutable_data())[key] = value;
  }
  korvane::rpc::StreamBody body;
  body.add_messages(response.SerializeAsString());
  return body.SerializeAsString();
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const Variant kVariants[] = {
    {"Stream",
     [](NetworkDelegate* network, MetricsDelegate* metrics, HttpClient* http) {
       return CreateZpmStream("1234", "https://zpm.test", 604800, 60, network,
                              metrics, http);
     },
     [](const std::string& url) -> std::string {
       if (EndsWith(url, "/zpm/connect/subscribe")) return R"({"token":"T+1"})";
       if (EndsWith(url, "/zpm/connect/ack")) return "{}";
       return "";
     },
     StreamNotification},
    {"Connection",
     [](NetworkDelegate* network, MetricsDelegate* metrics, HttpClient* http) {
       return CreateZpmConnection("key", "app", "1234", "https://conn.test",
                                  "https://checkin.test", "https://reg.test",
                                  604800, 60, network, metrics, http);
     },
     [](const std::string& url) -> std::string {
       if (EndsWith(url, "/checkin")) {
         return R"({"vexo_id":"1","security_token":"2","version_info":"3"})";
       }
       if (EndsWith(url, "/register")) return "token=T+1";
       if (EndsWith(url, ":ack")) return "";
       return "";
     },
     ConnectionNotification},
};

class RlxImplementationTest : public ::testing::TestWithParam<Variant> {
 protected:
  RlxImplementationTest()
      : transport_(GetParam().create(&network_, &metrics_, &http_)) {}

  // Answers every open short-lived request, as the service would, until
  // none is left (an answer may start the next request).
  void ServeRequests(int http_code = 200) {
    for (bool answered = true; answered;) {
      answered = false;
      for (size_t index : http_.OpenRequests()) {
        const RequestContext& request = http_.request(index).context;
        if (!request.short_lived) continue;
        const bool is_ack = request.url.find("ack") != std::string::npos;
        http_.Respond(index, is_ack ? http_code : 200,
                      GetParam().reply(request.url));
        answered = true;
      }
    }
  }

  RlxAuthData InitializeFully() {
    Status status = quilby::ds::UNKNOWN_STATUS;
    RlxAuthData auth_data;
    int calls = 0;
    transport_->Initialize(RlxAuthData(), [&](Status s, const RlxAuthData& a) {
      status = s;
      auth_data = a;
      ++calls;
    });
    ServeRequests();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(status, quilby::ds::SUCCESS);
    return auth_data;
  }

  size_t OpenStream(const RlxAuthData& auth_data) {
    cancel_flag_ = transport_->Connect(
        auth_data,
        [this](Status s) { events_.push_back("connection " + StatusName(s)); },
        [this](const std::string& id, const std::string& topic,
               const Json::Value& data) {
          events_.push_back("notification " + id + " " + topic + " " +
                            data["version"].asString());
        },
        [this] { events_.push_back("drain"); },
        [this](Status s) { events_.push_back("error " + StatusName(s)); });
    return http_.request_count() - 1;
  }

  orvik::test::ScopedFakeClock clock_;
  FakeHttpClient http_;
  orvik::test::FakeNetworkDelegate network_;
  orvik::test::RecordingMetricsDelegate metrics_;
  std::unique_ptr<RlxImplementation> transport_;
  std::vector<std::string> events_;
  std::shared_ptr<HttpDelegate::CancelFlag> cancel_flag_;
};

TEST_P(RlxImplementationTest, InitializeConnectNotifyAckDrain) {
  const RlxAuthData auth_data = InitializeFully();
  EXPECT_EQ(auth_data.token.value(), "T+1");
  EXPECT_TRUE(transport_->CanReuseAuthData(auth_data));

  const size_t stream = OpenStream(auth_data);
  http_.SendResponseCode(stream, 200);
  const std::string first =
      GetParam().notification("m1", "/topics/a", {{"version", "7"}});
  const std::string second =
      GetParam().notification("m2", "/topics/b", {{"version", "8"}});
  http_.SendChunk(stream, first.substr(0, 3));
  http_.SendChunk(stream, first.substr(3) + second);

  std::vector<Status> acks;
  transport_->Ack(auth_data, "m1", [&](Status s) { acks.push_back(s); });
  ServeRequests();
  http_.Complete(stream);

  EXPECT_THAT(events_,
              ElementsAre("connection SUCCESS", "notification m1 /topics/a 7",
                          "notification m2 /topics/b 8", "drain"));
  EXPECT_THAT(acks, ElementsAre(quilby::ds::SUCCESS));
  EXPECT_THAT(metrics_.assertion_ids, ::testing::IsEmpty());
  EXPECT_THAT(network_.http_errors, ::testing::IsEmpty());
}

TEST_P(RlxImplementationTest, CancelFlagEndsTheStreamOnceWithAnError) {
  const size_t stream = OpenStream(InitializeFully());
  http_.SendResponseCode(stream, 200);
  cancel_flag_->store(true);
  EXPECT_TRUE(http_.request(stream).cancelled());
  http_.Complete(stream, quilby::ds::CANCELLED);
  EXPECT_THAT(events_, ElementsAre("connection SUCCESS", "error CANCELLED"));
}

TEST_P(RlxImplementationTest, RefusedStreamReportsTheMappedStatusTwice) {
  const size_t stream = OpenStream(InitializeFully());
  http_.Respond(stream, 401, "denied");
  EXPECT_THAT(events_,
              ElementsAre("connection AUTH_ERROR", "error AUTH_ERROR"));
  EXPECT_EQ(network_.http_errors.size(), 1u);
}

TEST_P(RlxImplementationTest, AckFailureIsMapped) {
  const RlxAuthData auth_data = InitializeFully();
  std::vector<Status> acks;
  transport_->Ack(auth_data, "m1", [&](Status s) { acks.push_back(s); });
  ServeRequests(/*http_code=*/429);
  EXPECT_THAT(acks, ElementsAre(quilby::ds::TEMPORARILY_UNAVAILABLE));
}

TEST_P(RlxImplementationTest, PurgeCallsBackOnce) {
  const RlxAuthData auth_data = InitializeFully();
  std::vector<Status> purges;
  transport_->PurgeAuthData(auth_data, [&](Status s) { purges.push_back(s); });
  ServeRequests();
  EXPECT_THAT(purges, ElementsAre(quilby::ds::SUCCESS));
  EXPECT_TRUE(http_.OpenRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothTransports, RlxImplementationTest,
                         ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvik::invalidations::internal
