#ifndef ORVIK_INVALIDATIONS_TESTING_FAKE_NETWORK_DELEGATE_H_
#define ORVIK_INVALIDATIONS_TESTING_FAKE_NETWORK_DELEGATE_H_

#include <functional>
#include <utility>
#include <vector>

#include "invalidations/network_delegate.h"

namespace orvik {
namespace test {

// A NetworkDelegate whose connectivity the test sets and whose reports it
// reads back.
class FakeNetworkDelegate : public invalidations::NetworkDelegate {
 public:
  struct HttpError {
    RlxImplementationType type;
    int http_code;
    bool operator==(const HttpError& other) const {
      return type == other.type && http_code == other.http_code;
    }
  };

  bool IsOnline() override { return online_; }
  void RecordHestraHttpError(RlxImplementationType type,
                             int http_code) override {
    http_errors.push_back({type, http_code});
    if (on_record) on_record();
  }
  void RecordHestraConnectionTimeout(RlxImplementationType type) override {
    connection_timeouts.push_back(type);
    if (on_record) on_record();
  }
  // Keeps its own copy and reports the current connectivity at once, as
  // the interface asks.
  void ListenForNetworkStatusChange(
      const std::function<void(bool)>& callback) override {
    listeners_.push_back(callback);
    callback(online_);
  }

  // Changes connectivity and reports it to every listener.
  void SetOnline(bool online) {
    online_ = online;
    // A copy: a listener may register another one meanwhile.
    const auto listeners = listeners_;
    for (const auto& listener : listeners) listener(online);
  }

  std::vector<HttpError> http_errors;
  std::vector<RlxImplementationType> connection_timeouts;
  // Runs after each record, e.g. to throw as an application's may.
  std::function<void()> on_record;

 private:
  bool online_ = true;
  std::vector<std::function<void(bool)>> listeners_;
};

}  // namespace test
}  // namespace orvik

#endif  // ORVIK_INVALIDATIONS_TESTING_FAKE_NETWORK_DELEGATE_H_
