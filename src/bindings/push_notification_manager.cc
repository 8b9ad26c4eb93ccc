// Python face of the push-notification manager: its options and the manager
// itself, which the application constructs on the thread that will run it.

#include <Python.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "apps/quilby/dataservice/proto/status.pb.h"
#include "bindings/attributes.h"
#include "bindings/initializers.h"
#include "bindings/loaned_manager.h"
#include "bindings/native_frames.h"
#include "bindings/pickling.h"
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
using orvik::bindings::CallsIntoPythonStopped;
using orvik::bindings::ConstructedValue;
using orvik::bindings::DefineField;
using orvik::bindings::DestroyOutsideNativeFrames;
using orvik::bindings::FrameScope;
using orvik::bindings::LoanedManager;
using orvik::bindings::NativeFrame;
using orvik::bindings::ObjectOf;
using orvik::invalidations::NetworkDelegate;
using orvik::invalidations::PushNotificationManager;
using orvik::invalidations::PushNotificationManagerOptions;
using orvik::invalidations::RlxAuthData;
using Status = quilby::ds::Status;

// A Python callable given as a callback. The caster accepts what pybind11's
// callable conversion accepts (None only in the converting pass, giving an
// empty callback) and renders the same signature, but keeps the Python
// object itself, so that the manager's Python object can own it.
template <typename Signature>
struct PythonCallable {
  py::object callable;
};

// An object the manager borrows: the native object, which must not be
// missing (None is refused like any other wrong argument), and its Python
// object, which the manager's Python object keeps.
template <typename T>
struct Lent {
  T* native = nullptr;
  py::object owner;
};

}  // namespace

namespace pybind11 {
namespace detail {

template <typename Signature>
struct type_caster<PythonCallable<Signature>> {
  PYBIND11_TYPE_CASTER(PythonCallable<Signature>,
                       make_caster<std::function<Signature>>::name);

  bool load(handle source, bool convert) {
    if (source.is_none()) return convert;
    if (!PyCallable_Check(source.ptr())) return false;
    value.callable = reinterpret_borrow<object>(source);
    return true;
  }
};

template <typename T>
struct type_caster<Lent<T>> {
  PYBIND11_TYPE_CASTER(Lent<T>, make_caster<T>::name);

  bool load(handle source, bool convert) {
    make_caster<T> caster;
    if (!caster.load(source, convert)) return false;
    value.native = cast_op<T*>(caster);
    if (value.native == nullptr) return false;
    value.owner = reinterpret_borrow<object>(source);
    return true;
  }
};

}  // namespace detail
}  // namespace pybind11

namespace {

// One callback's Python callable, shared by every native copy of the
// callback. The copies hold no reference of their own, which the garbage
// collector could not see: the manager's Python object reports this one
// and empties the slot when it is torn down, after which the copies do
// nothing.
struct CallableSlot {
  py::object callable;

  ~CallableSlot() {
    if (!callable || CallsIntoPythonStopped()) return;
    py::gil_scoped_acquire gil;
    callable = py::object();
  }
};

class BoundManager;

// Every manager whose Python object is alive, so that the interpreter's
// exit can stop them. Guarded by the interpreter lock.
std::vector<BoundManager*>& LiveManagers() {
  static auto* const live = new std::vector<BoundManager*>();
  return *live;
}

// What the Python object of a manager holds: the native manager, the
// objects it borrows and the callables of its callbacks. Teardown ends the
// loan and empties the callbacks at once, and destroys the native manager
// once no native frame is running (see native_frames.h).
class BoundManager {
 public:
  BoundManager(const PushNotificationManagerOptions& options,
               Lent<NetworkDelegate> network_delegate,
               Lent<MetricsDelegate> metrics_delegate,
               Lent<TaskExecutor> task_executor, Lent<HttpClient> http_client)
      : lent_{std::move(network_delegate.owner),
              std::move(metrics_delegate.owner), std::move(task_executor.owner),
              std::move(http_client.owner)},
        native_(std::make_unique<LoanedManager>(
            options, network_delegate.native, metrics_delegate.native,
            task_executor.native, http_client.native)),
        frames_(native_->frames()) {
    LiveManagers().push_back(this);
  }

  BoundManager(const BoundManager&) = delete;
  BoundManager& operator=(const BoundManager&) = delete;

  ~BoundManager() {
    std::vector<BoundManager*>& live = LiveManagers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    Release();
  }

  // False once torn down.
  bool holds_manager() const { return native_ != nullptr; }

  // See LoanedManager::CancelRequests.
  void CancelRequests() {
    if (native_) native_->CancelRequests();
  }

  // What the manager's own methods run in; it outlives the teardown.
  FrameScope& frames() const { return *frames_; }

  PushNotificationManager& manager() {
    if (!native_) {
      throw std::runtime_error(
          "the push notification manager was torn down by the garbage "
          "collector or at the interpreter's exit");
    }
    return native_->manager();
  }

  // A native callback that calls `python` while this object holds it; an
  // empty one for None, which the manager skips.
  template <typename... Args>
  std::function<void(Args...)> Hold(PythonCallable<void(Args...)> python) {
    if (!python.callable) return {};
    auto slot = std::make_shared<CallableSlot>();
    slot->callable = std::move(python.callable);
    // Slots whose callbacks are all gone are forgotten here, so that an
    // application that subscribes again and again does not grow the list.
    callbacks_.erase(
        std::remove_if(callbacks_.begin(), callbacks_.end(),
                       [](const std::weak_ptr<CallableSlot>& held) {
                         return held.expired();
                       }),
        callbacks_.end());
    callbacks_.push_back(slot);
    return [slot](Args... args) {
      if (CallsIntoPythonStopped()) return;
      py::gil_scoped_acquire gil;
      // A reference of the call's own: the callable may tear its manager
      // down, and with it the slot's reference.
      const py::object callable = slot->callable;
      if (callable) callable(std::forward<Args>(args)...);
    };
  }

  int Traverse(visitproc visit, void* arg) const {
    for (const py::object& lent : lent_) Py_VISIT(lent.ptr());
    for (const std::weak_ptr<CallableSlot>& held : callbacks_) {
      if (const std::shared_ptr<CallableSlot> slot = held.lock()) {
        Py_VISIT(slot->callable.ptr());
      }
    }
    return 0;
  }

  // Ends the loan, so that nothing of the application's is called any more,
  // empties the callables of the callbacks (also of those that the HTTP
  // client's requests still hold), hands the native manager over to be
  // destroyed once its own code has returned, and drops the lent objects.
  // Everything is taken out of this object before the first reference is
  // dropped: a dropped reference runs Python code, which may find this
  // object again, or free it when the application held it only through its
  // callbacks or lent objects.
  void Release() {
    std::unique_ptr<LoanedManager> native = std::move(native_);
    const std::shared_ptr<FrameScope> frames = frames_;
    std::vector<std::weak_ptr<CallableSlot>> callbacks;
    callbacks.swap(callbacks_);
    const std::array<py::object, 4> lent = std::move(lent_);
    if (native) native->EndLoan();
    std::vector<py::object> callables;
    for (const std::weak_ptr<CallableSlot>& held : callbacks) {
      if (const std::shared_ptr<CallableSlot> slot = held.lock()) {
        callables.push_back(std::move(slot->callable));
      }
    }
    if (native) DestroyOutsideNativeFrames(*frames, std::move(native));
  }

 private:
  std::array<py::object, 4> lent_;
  std::vector<std::weak_ptr<CallableSlot>> callbacks_;
  std::unique_ptr<LoanedManager> native_;
  const std::shared_ptr<FrameScope> frames_;
};

// The manager's Python object takes part in garbage collection: an
// application object that holds the manager and is held by one of its lent
// objects or callbacks forms a cycle that the collector can then break.
void ReportToCollector(PyHeapTypeObject* heap_type) {
  PyTypeObject* type = &heap_type->ht_type;
  type->tp_flags |= Py_TPFLAGS_HAVE_GC;
  type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    const BoundManager* bound = ConstructedValue(ObjectOf<BoundManager>{self});
    return bound == nullptr ? 0 : bound->Traverse(visit, arg);
  };
  type->tp_clear = [](PyObject* self) {
    if (BoundManager* bound = ConstructedValue(ObjectOf<BoundManager>{self})) {
      bound->Release();
    }
    return 0;
  };
  // The collector must not visit the object while it is taken apart.
  type->tp_dealloc = [](PyObject* self) {
    PyObject_GC_UnTrack(self);
    py::detail::pybind11_object_dealloc(self);
  };
}

// A Python subclass reaches the hooks above only through its first base
// that has a layout of its own (the one the collector follows), which is
// not the manager's class when another bound class is listed before it.
// Such a subclass's managers would never be collected, so it is refused
// when it is defined.
void CheckSubclass(PyTypeObject* manager_type, py::handle subclass) {
  auto* const type = reinterpret_cast<PyTypeObject*>(subclass.ptr());
  for (const PyTypeObject* base = type; base != nullptr; base = base->tp_base) {
    if (base == manager_type) return;
  }
  const auto name_of = [](PyTypeObject* named) {
    return py::handle(reinterpret_cast<PyObject*>(named))
        .attr("__name__")
        .cast<std::string>();
  };
  throw py::type_error(
      name_of(type) + ": " + name_of(type->tp_base) +
      " is listed before PushNotificationManager among its bases; the "
      "garbage collector reaches a manager's references only through the "
      "first bound class among the bases of its class, so list the "
      "manager's class first");
}

// Tears down every live manager at the exit, cancelling its requests. Each
// one's Python object is held while its teardown runs: an application that
// was let go of before the exit (in a cycle the collector has not visited
// yet) may be held only by the manager's callbacks, and with it the
// manager's own object.
void ReleaseLiveManagers() {
  const py::detail::type_info* const bound_type =
      py::detail::get_type_info(typeid(BoundManager));
  // Found afresh each time: tearing one down drops references, and with
  // them, perhaps, other managers.
  for (;;) {
    const std::vector<BoundManager*>& live = LiveManagers();
    const auto running = std::find_if(
        live.begin(), live.end(),
        [](const BoundManager* bound) { return bound->holds_manager(); });
    if (running == live.end()) break;
    BoundManager* const bound = *running;
    const auto held = py::reinterpret_borrow<py::object>(
        py::detail::get_object_handle(bound, bound_type));
    bound->CancelRequests();
    bound->Release();
  }
}

// Before finalisation, while daemon threads still run: stops native calls
// into Python and every live manager, then gives native code still running
// on other threads a bounded time to return.
constexpr std::chrono::milliseconds kExitWaitLimit(5000);

void StopManagersAtExit() {
  orvik::bindings::StopCallsIntoPython();
  ReleaseLiveManagers();
  orvik::bindings::AwaitNativeFrames(kExitWaitLimit);
}

// Python joins the threads that are not daemons before it runs the exit
// handlers, and a pool of concurrent.futures has its workers joined even
// earlier, from an exit hook of threading's. A worker that serves a stream
// would keep the exit waiting for the service to end the stream. Those hooks
// run the latest registered first, so this one, registered when the first
// manager is made (after the HTTP client it borrows, and so after the pool's
// module), tears the managers down before the pool is joined; their requests
// are cancelled and the workers can return.
void TearDownBeforeThreadsAreJoined() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  const py::module_ threading = py::module_::import("threading");
  if (!py::hasattr(threading, "_register_atexit")) return;
  try {
    threading.attr("_register_atexit")(py::cpp_function(&ReleaseLiveManagers));
  } catch (py::error_already_set& error) {
    // Made while the interpreter shuts down: the exit handler stops it.
    if (!error.matches(PyExc_RuntimeError)) throw;
  }
}

using ConnectionCallback = PythonCallable<void(Status, const RlxAuthData&)>;
using NotificationCallback = PythonCallable<void(py::str, int64_t)>;
using StatusCallback = PythonCallable<void(Status)>;

// Topics come from the messaging service. One that is not valid UTF-8 must
// not raise inside the native callback, where nothing could handle the
// error. It reaches Python decoded with the "surrogateescape" error
// handler, each undecodable byte becoming a lone surrogate, so that the
// application gets the topic's exact bytes back by encoding it the same way.
std::function<void(const std::string&, int64_t)> DecodingTopics(
    std::function<void(py::str, int64_t)> callback) {
  if (!callback) return {};
  return [callback = std::move(callback)](const std::string& topic,
                                          int64_t version) {
    if (CallsIntoPythonStopped()) return;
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
  py::class_<Options> options(m, "PushNotificationManagerOptions",
                              "Push notification manager options.");
  // Value-initialised: the built-in defaults, and 0 for the three
  // backoff settings, which have none.
  options.def(py::init([] { return std::make_unique<Options>(); }),
              "Constructor.");
  DefineField(options, "rlx_implementation_type",
              &Options::rlx_implementation_type);
  DefineField(options, "rlx_web_api_key", &Options::rlx_web_api_key);
  DefineField(options, "app_identifier", &Options::app_identifier);
  DefineField(options, "zpm_stream_base_uri", &Options::zpm_stream_base_uri);
  DefineField(options, "zpm_connection_base_uri",
              &Options::zpm_connection_base_uri);
  DefineField(options, "device_checkin_base_uri",
              &Options::device_checkin_base_uri);
  DefineField(options, "device_registration_base_uri",
              &Options::device_registration_base_uri);
  DefineField(options, "rlx_token_ttl_secs", &Options::rlx_token_ttl_secs);
  DefineField(options, "zpm_stream_max_idle_secs",
              &Options::zpm_stream_max_idle_secs);
  DefineField(options, "zpm_connection_max_idle_secs",
              &Options::zpm_connection_max_idle_secs);
  DefineField(options, "zorvel_base_uri", &Options::zorvel_base_uri);
  DefineField(options, "exponential_backoff_start_ms",
              &Options::exponential_backoff_start_ms);
  DefineField(options, "exponential_backoff_limit_ms",
              &Options::exponential_backoff_limit_ms);
  DefineField(options, "exponential_backoff_multiplier",
              &Options::exponential_backoff_multiplier);

  // The manager keeps plain pointers to the four lent objects, so its
  // Python object holds them (and the callables of its callbacks) while it
  // lives, and lets them go only after the manager itself is destroyed: an
  // application that hands over temporaries must not crash the interpreter
  // on the manager's next call into one. The collector sees those
  // references, so a lent object or callback that refers back to the
  // manager does not keep it, and its stream, alive for good.
  py::class_<BoundManager> manager(m, "PushNotificationManager",
                                   "Push notification manager.",
                                   py::custom_type_setup(&ReportToCollector));
  // Borrowed: the function lives in the class's own dictionary.
  auto* const manager_type = reinterpret_cast<PyTypeObject*>(manager.ptr());
  const py::cpp_function init_subclass(
      [manager_type](py::handle subclass, const py::kwargs& kwargs) {
        CheckSubclass(manager_type, subclass);
        const py::object super = py::module_::import("builtins").attr("super")(
            py::handle(reinterpret_cast<PyObject*>(manager_type)), subclass);
        super.attr("__init_subclass__")(**kwargs);
      });
  manager.attr("__init_subclass__") = py::reinterpret_steal<py::object>(
      PyClassMethod_New(init_subclass.ptr()));
  // Exit handlers run before finalisation, while daemon threads still run.
  py::module_::import("atexit").attr("register")(
      py::cpp_function(&StopManagersAtExit));

  manager
      .def(py::init([](const Options& options,
                       Lent<NetworkDelegate> network_delegate,
                       Lent<MetricsDelegate> metrics_delegate,
                       Lent<TaskExecutor> task_executor,
                       Lent<HttpClient> http_client) {
             CheckBackoffSettings(options);
             TearDownBeforeThreadsAreJoined();
             return std::make_unique<BoundManager>(
                 options, std::move(network_delegate),
                 std::move(metrics_delegate), std::move(task_executor),
                 std::move(http_client));
           }),
           py::arg("options"), py::arg("network_delegate"),
           py::arg("metrics_delegate"), py::arg("task_executor"),
           py::arg("http_client"), "Constructor.")
      .def(
          "Start",
          [](BoundManager& self, const RlxAuthData& auth_data,
             int64_t max_retries, ConnectionCallback on_connection_callback,
             NotificationCallback notification_callback,
             StatusCallback failure_callback) {
            const NativeFrame frame(self.frames());
            self.manager().Start(
                auth_data, max_retries,
                self.Hold(std::move(on_connection_callback)),
                DecodingTopics(self.Hold(std::move(notification_callback))),
                self.Hold(std::move(failure_callback)));
          },
          py::arg("auth_data"), py::arg("max_retries"),
          py::arg("on_connection_callback"), py::arg("notification_callback"),
          py::arg("failure_callback"), "Starts push notification manager.")
      .def(
          "Restart",
          [](BoundManager& self) {
            const NativeFrame frame(self.frames());
            self.manager().Restart();
          },
          "Restarts a running push manager forcing a re-request of ZPM "
          "token.")
      .def(
          "SubscribeToMyQuilby",
          [](BoundManager& self, const std::string& access_token,
             const std::string& subscriber_token, StatusCallback callback) {
            const NativeFrame frame(self.frames());
            self.manager().SubscribeToMyQuilby(access_token, subscriber_token,
                                               self.Hold(std::move(callback)));
          },
          py::arg("access_token"), py::arg("subscriber_token"),
          py::arg("callback"), "Listens to changes for the user's My Quilby.")
      .def(
          "PurgeAuthData",
          [](BoundManager& self, const RlxAuthData& auth_data,
             int64_t max_retries, StatusCallback callback) {
            const NativeFrame frame(self.frames());
            self.manager().PurgeAuthData(auth_data, max_retries,
                                         self.Hold(std::move(callback)));
          },
          py::arg("auth_data"), py::arg("max_retries"), py::arg("callback"),
          "Purges RLX auth data from ZPM servers.  Note it will disconnect if "
          "manager is currently connected.");
}
