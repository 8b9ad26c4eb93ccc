// Python face of the messaging types the application handles itself: the
// credentials-and-token pair it stores, and the connectivity interface it
// implements for the push-notification manager.

#include <pybind11/functional.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <utility>

#include "apps/quilby/orvik/client/proto/invalidations.pb.h"
#include "bindings/attributes.h"
#include "bindings/initializers.h"
#include "bindings/overrides.h"
#include "bindings/pickling.h"
#include "invalidations/network_delegate.h"
#include "invalidations/rlx_auth_data.h"

namespace py = pybind11;

namespace {

using orvik::RlxImplementationType;
using orvik::bindings::DefineField;
using orvik::bindings::DefineReduce;
using orvik::bindings::PureBaseMethod;
using orvik::bindings::SetStateInPlace;
using orvik::invalidations::NetworkDelegate;
using orvik::invalidations::RlxAuthData;

// The pickled state: both messages in their wire format, which is how the
// application stores them between runs anyway.
using AuthDataState = std::pair<py::bytes, py::bytes>;

// The partial serializer writes even when required fields are unset, so a half-filled auth data
// can still be pickled; the same pair feeds __getstate__ and the __reduce__ below.
AuthDataState StateOf(const RlxAuthData& auth_data) {
  return {py::bytes(auth_data.credentials.SerializePartialAsString()),
          py::bytes(auth_data.token.SerializePartialAsString())};
}

// Parses the whole state before anything is changed, so that bad bytes
// leave the auth data as it was.
RlxAuthData FromState(const AuthDataState& state) {
  RlxAuthData auth_data;
  // Both fields are parsed into a fresh local object. Partial parsing accepts messages that lack
  // required fields, the same as StateOf writes them.
  if (!auth_data.credentials.ParsePartialFromString(std::string(state.first)) ||
      !auth_data.token.ParsePartialFromString(std::string(state.second))) {
    // pybind11 raises this as a Python ValueError.
    throw py::value_error(
        "RlxAuthData state: the credentials or the token are not valid "
        "wire-format bytes");
  }
  return auth_data;
}

// Forwards every operation to the Python subclass's method of the same name.
class PyNetworkDelegate : public NetworkDelegate {
 public:
  // Each override hands its arguments, in native order, to the Python method of the same name.
  bool IsOnline() override {
    ORVIK_OVERRIDE_PURE(bool, NetworkDelegate, IsOnline);
  }
  void RecordHestraHttpError(RlxImplementationType rlx_implementation_type,
                             int http_code) override {
    ORVIK_OVERRIDE_PURE(void, NetworkDelegate, RecordHestraHttpError,
                        rlx_implementation_type, http_code);
  }
  void RecordHestraConnectionTimeout(
      RlxImplementationType rlx_implementation_type) override {
    ORVIK_OVERRIDE_PURE(void, NetworkDelegate, RecordHestraConnectionTimeout,
                        rlx_implementation_type);
  }
  // pybind11/functional.h turns the std::function into a Python callable, so the Python method can
  // call it now or keep it and call it later.
  void ListenForNetworkStatusChange(
      const std::function<void(bool)>& callback) override {
    ORVIK_OVERRIDE_PURE(void, NetworkDelegate, ListenForNetworkStatusChange,
                        callback);
  }
};

}  // namespace

void init_rlx(const py::module_& m) {
  // Sets the docstring of the submodule these types are added to.
  m.attr("__doc__") = "rlx.h bindings.";

  py::class_<RlxAuthData> auth_data(m, "RlxAuthData", "RLX auth data.");
  auth_data.def(py::init<>(), "Constructor.");
  DefineField(auth_data, "credentials", &RlxAuthData::credentials);
  DefineField(auth_data, "token", &RlxAuthData::token);
  // Both operators use RlxAuthData's own equality.
  auth_data.def(py::self == py::self)
      .def(py::self != py::self)
      .def(py::pickle(&StateOf, &FromState));
  // The lambda assigns into an existing object; because FromState returns before the assignment, a
  // parse failure leaves value unchanged.
  SetStateInPlace<AuthDataState>(
      auth_data, [](py::handle, RlxAuthData& value,
                    const AuthDataState& state) { value = FromState(state); });
  // Returns the (callable, args, state) form of __reduce__: pickle later calls the class with no
  // arguments and then applies the state through __setstate__.
  DefineReduce(
      auth_data, [](py::handle auth_data_class, const RlxAuthData& value) {
        return py::make_tuple(auth_data_class, py::tuple(), StateOf(value));
      });

  // Registering PyNetworkDelegate as the alias lets an instance of a Python subclass be passed to
  // native code as a NetworkDelegate. PureBaseMethod wraps each pure member together with its
  // qualified name.
  py::class_<NetworkDelegate, PyNetworkDelegate>(
      m, "NetworkDelegate",
      "This abstract class implements a basic interface for network "
      "connectivity.  Clients should subclass this and implement its methods.")
      .def(py::init<>(), "Constructor.")
      .def("IsOnline",
           PureBaseMethod<NetworkDelegate, PyNetworkDelegate>(
               &NetworkDelegate::IsOnline, "NetworkDelegate::IsOnline"),
           "Returns True if online, False otherwise.")
      .def("RecordHestraHttpError",
           PureBaseMethod<NetworkDelegate, PyNetworkDelegate>(
               &NetworkDelegate::RecordHestraHttpError,
               "NetworkDelegate::RecordHestraHttpError"),
           py::arg("rlx_implementation_type"), py::arg("http_code"),
           "Called when a HTTP Hestra error occurs.")
      .def("RecordHestraConnectionTimeout",
           PureBaseMethod<NetworkDelegate, PyNetworkDelegate>(
               &NetworkDelegate::RecordHestraConnectionTimeout,
               "NetworkDelegate::RecordHestraConnectionTimeout"),
           py::arg("rlx_implementation_type"),
           "Called when a Hestra connection times out.")
      .def("ListenForNetworkStatusChange",
           PureBaseMethod<NetworkDelegate, PyNetworkDelegate>(
               &NetworkDelegate::ListenForNetworkStatusChange,
               "NetworkDelegate::ListenForNetworkStatusChange"),
           py::arg("callback"),
           "Notifies every time there is a newtork status change.  Important: "
           "Must run the callback once when called to notify of initial "
           "connectivity state (in addition to every time connectivity "
           "changes).");
}
