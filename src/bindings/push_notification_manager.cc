// Python face of the push-notification manager: its options and the manager
// itself, which the application constructs on the thread that will run it.

#include <Python.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "bindings/initializers.h"
#include "client/base/task_executor.h"
#include "client/common/http_client.h"
#include "client/common/metrics_delegate.h"
#include "invalidations/network_delegate.h"
#include "invalidations/push_notification_manager.h"
#include "invalidations/rlx_auth_data.h"

namespace py = pybind11;

namespace {

using orvik::HttpClient;
using orvik::MetricsDelegate;
using orvik::TaskExecutor;
using orvik::invalidations::NetworkDelegate;
using orvik::invalidations::PushNotificationManager;
using orvik::invalidations::PushNotificationManagerOptions;
using orvik::invalidations::RlxAuthData;
using Status = quilby::ds::Status;

using PythonNotificationCallback = std::function<void(py::str, int64_t)>;

// Topics come from the messaging service. One that is not valid UTF-8 must
// not raise inside the native callback, where nothing could handle the
// error. It reaches Python decoded with the "surrogateescape" error
// handler, each undecodable byte becoming a lone surrogate, so that the
// application gets the topic's exact bytes back by encoding it the same way.
std::function<void(const std::string&, int64_t)> DecodingTopics(
    PythonNotificationCallback callback) {
  if (!callback) return {};
  return [callback = std::move(callback)](const std::string& topic,
                                          int64_t version) {
    py::gil_scoped_acquire gil;
    PyObject* text = PyUnicode_DecodeUTF8(
        topic.data(), static_cast<Py_ssize_t>(topic.size()), "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    callback(py::reinterpret_steal<py::str>(text), version);
  };
}

// The retry delays come from these settings: one that is not positive
// would have the manager retry in a loop that floods the service.
void CheckBackoffSettings(const PushNotificationManagerOptions& options) {
  const std::pair<const char*, int64_t> settings[] = {
      {"exponential_backoff_start_ms", options.exponential_backoff_start_ms},
      {"exponential_backoff_limit_ms", options.exponential_backoff_limit_ms},
      {"exponential_backoff_multiplier",
       options.exponential_backoff_multiplier},
  };
  for (const auto& [name, value] : settings) {
    if (value <= 0) {
      throw py::value_error(std::string(name) + " must be positive, not " +
                            std::to_string(value));
    }
  }
}

}  // namespace

void init_push_notification_manager(const py::module_& m) {
  m.attr("__doc__") = "push_notification_manager.h bindings.";

  using Options = PushNotificationManagerOptions;
  py::class_<Options>(m, "PushNotificationManagerOptions",
                      "Push notification manager options.")
      // Value-initialised: the built-in defaults, and 0 for the three
      // backoff settings, which have none.
      .def(py::init([] { return std::make_unique<Options>(); }),
           "Constructor.")
      .def_readwrite("rlx_implementation_type", &Options::rlx_implementation_type)
      .def_readwrite("rlx_web_api_key", &Options::rlx_web_api_key)
      .def_readwrite("app_identifier", &Options::app_identifier)
      .def_readwrite("zpm_stream_base_uri", &Options::zpm_stream_base_uri)
      .def_readwrite("zpm_connection_base_uri",
                     &Options::zpm_connection_base_uri)
      .def_readwrite("device_checkin_base_uri",
                     &Options::device_checkin_base_uri)
      .def_readwrite("device_registration_base_uri",
                     &Options::device_registration_base_uri)
      .def_readwrite("rlx_token_ttl_secs", &Options::rlx_token_ttl_secs)
      .def_readwrite("zpm_stream_max_idle_secs",
                     &Options::zpm_stream_max_idle_secs)
      .def_readwrite("zpm_connection_max_idle_secs",
                     &Options::zpm_connection_max_idle_secs)
      .def_readwrite("zorvel_base_uri", &Options::zorvel_base_uri)
      .def_readwrite("exponential_backoff_start_ms",
                     &Options::exponential_backoff_start_ms)
      .def_readwrite("exponential_backoff_limit_ms",
                     &Options::exponential_backoff_limit_ms)
      .def_readwrite("exponential_backoff_multiplier",
                     &Options::exponential_backoff_multiplier);

  // The four lent objects are taken by reference, so that None is refused
  // with a TypeError instead of reaching the manager as a null pointer. The
  // manager keeps plain pointers to them, so its Python object keeps them
  // alive while it lives: an application that hands over temporaries must
  // not crash the interpreter on the manager's next call into one. They
  // are released only after the manager itself has been destroyed.
  py::class_<PushNotificationManager>(m, "PushNotificationManager",
                                      "Push notification manager.")
      .def(py::init([](const Options& options,
                       NetworkDelegate& network_delegate,
                       MetricsDelegate& metrics_delegate,
                       TaskExecutor& task_executor, HttpClient& http_client) {
             CheckBackoffSettings(options);
             return std::make_unique<PushNotificationManager>(
                 options, &network_delegate, &metrics_delegate,
                 &task_executor, &http_client);
           }),
           py::arg("options"), py::arg("network_delegate"),
           py::arg("metrics_delegate"), py::arg("task_executor"),
           py::arg("http_client"), py::keep_alive<1, 3>(),
           py::keep_alive<1, 4>(), py::keep_alive<1, 5>(),
           py::keep_alive<1, 6>(), "Constructor.")
      .def(
          "Start",
          [](PushNotificationManager& self, const RlxAuthData& auth_data,
             int64_t max_retries,
             std::function<void(Status, const RlxAuthData&)>
                 on_connection_callback,
             PythonNotificationCallback notification_callback,
             std::function<void(Status)> failure_callback) {
            self.Start(auth_data, max_retries,
                       std::move(on_connection_callback),
                       DecodingTopics(std::move(notification_callback)),
                       std::move(failure_callback));
          },
          py::arg("auth_data"), py::arg("max_retries"),
          py::arg("on_connection_callback"), py::arg("notification_callback"),
          py::arg("failure_callback"), "Starts push notification manager.")
      .def("Restart", &PushNotificationManager::Restart,
           "Restarts a running push manager forcing a re-request of ZPM "
           "token.")
      .def(
          "SubscribeToMyQuilby",
          [](PushNotificationManager& self, const std::string& access_token,
             const std::string& subscriber_token,
             const std::function<void(Status)>& callback) {
            self.SubscribeToMyQuilby(access_token, subscriber_token, callback);
          },
          py::arg("access_token"), py::arg("subscriber_token"),
          py::arg("callback"), "Listens to changes for the user's My Quilby.")
      .def(
          "PurgeAuthData",
          [](PushNotificationManager& self, const RlxAuthData& auth_data,
             int64_t max_retries, std::function<void(Status)> callback) {
            self.PurgeAuthData(auth_data, max_retries, std::move(callback));
          },
          py::arg("auth_data"), py::arg("max_retries"), py::arg("callback"),
          "Purges RLX auth data from ZPM servers.  Note it will disconnect if "
          "manager is currently connected.");
}
