#ifndef ORVIK_INVALIDATIONS_TESTING_CONNECT_EVENTS_H_
#define ORVIK_INVALIDATIONS_TESTING_CONNECT_EVENTS_H_

#include <stdexcept>
#include <string>
#include <vector>

#include "invalidations/rlx_implementation.h"
#include "invalidations/status_names.h"
#include "json/value.h"
#include "json/writer.h"

namespace orvik {
namespace test {

// Records what a long-lived notification request reports, in order, as
// lines a test compares whole: "connection <status>", "notification <id>
// <topic> <data as compact JSON>", "drain" and "error <status>".
class ConnectEvents {
 public:
  using RlxImplementation = invalidations::internal::RlxImplementation;

  RlxImplementation::StatusCallback OnConnection() {
    return [this](quilby::ds::Status status) {
      events.push_back("connection " + Name(status));
    };
  }
  RlxImplementation::NotificationCallback OnNotification() {
    return [this](const std::string& id, const std::string& topic,
                  const Json::Value& data) {
      Json::StreamWriterBuilder builder;
      builder["indentation"] = "";
      events.push_back("notification " + id + " " + topic + " " +
                       Json::writeString(builder, data));
    };
  }
  // As OnNotification, then throws for the message `throw_for`, as the
  // application's code behind a delivery may.
  RlxImplementation::NotificationCallback OnNotificationThrowingFor(
      const std::string& throw_for) {
    return [record = OnNotification(), throw_for](const std::string& id,
                                                  const std::string& topic,
                                                  const Json::Value& data) {
      record(id, topic, data);
      if (id == throw_for)
        throw std::runtime_error("raised by the application");
    };
  }
  RlxImplementation::DrainCallback OnDrain() {
    return [this] { events.push_back("drain"); };
  }
  RlxImplementation::StatusCallback OnError() {
    return [this](quilby::ds::Status status) {
      events.push_back("error " + Name(status));
    };
  }

  std::vector<std::string> events;

 private:
  static std::string Name(quilby::ds::Status status) {
    return invalidations::internal::StatusName(status);
  }
};

}  // namespace test
}  // namespace orvik

#endif  // ORVIK_INVALIDATIONS_TESTING_CONNECT_EVENTS_H_
