#include "bindings/overrides.h"

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <utility>

namespace py = pybind11;

namespace orvik {
namespace bindings {
namespace internal {
namespace {

// A method of a native object. The trampoline and the base method each name
// it with a literal of their own, so names compare by text.
struct Dispatch {
  const void* object = nullptr;
  const char* name = nullptr;

  bool Is(const void* other_object, const char* other_name) const {
    return object == other_object && object != nullptr &&
           std::strcmp(name, other_name) == 0;
  }
};

// What the trampolines and base calls of one thread know of its dispatch.
// One variable: each access from this module costs a call to find it.
struct DispatchState {
  // The innermost override that a trampoline runs.
  Dispatch running_override;
  // The dispatch that a base call from inside that override is about to
  // make. The next trampoline called takes it, so that any later dispatch,
  // a native re-entry made by the base implementation included, is a fresh
  // one.
  Dispatch base_call;
};

thread_local DispatchState dispatch_state;

py::handle PythonObjectOf(const void* object, const std::type_info& interface) {
  const py::detail::type_info* type = py::detail::get_type_info(interface);
  if (type == nullptr) return py::handle();
  return py::detail::get_object_handle(object, type);
}

}  // namespace

RunningOverride::RunningOverride(const void* object, const char* name)
    : outer_object_(dispatch_state.running_override.object),
      outer_name_(dispatch_state.running_override.name) {
  dispatch_state.running_override = {object, name};
}

RunningOverride::~RunningOverride() {
  dispatch_state.running_override = {outer_object_, outer_name_};
}

Override FindOverride(const void* object, const std::type_info& interface,
                      const char* name) {
  const Dispatch pending_base_call =
      std::exchange(dispatch_state.base_call, Dispatch());
  if (pending_base_call.Is(object, name)) return Override();
  const py::handle self = PythonObjectOf(object, interface);
  if (!self) return Override();
  auto key = std::make_pair(py::type::handle_of(self).ptr(), name);
  auto& inactive = py::detail::get_internals().inactive_override_cache;
  if (inactive.find(key) != inactive.end()) return Override();
  py::function method = py::getattr(self, name, py::function());
  if (method.is_cpp_function()) {
    inactive.insert(std::move(key));
    return Override();
  }
  return Override(std::move(method), object, name);
}

// A base call made outside any override of its method, the usual case,
// leaves the state alone: no mark can be pending when it starts, as every
// mark is taken or cleared before Python runs again.
BaseMethodCall::BaseMethodCall(const void* object, const char* name)
    : marks_dispatch_(dispatch_state.running_override.Is(object, name)) {
  if (marks_dispatch_) dispatch_state.base_call = {object, name};
}

BaseMethodCall::~BaseMethodCall() {
  if (marks_dispatch_) dispatch_state.base_call = Dispatch();
}

void ThrowResultCastError(const char* method, const py::cast_error& error) {
  throw py::cast_error(std::string("the Python override of ") + method +
                       " returned a value of the wrong type: " + error.what());
}

}  // namespace internal
}  // namespace bindings
}  // namespace orvik
