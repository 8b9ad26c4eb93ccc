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

// The innermost override that a trampoline runs on this thread.
thread_local Dispatch running_override;
// The dispatch that a base call from inside that override is about to make.
// The next trampoline called on this thread takes it, so that any later
// dispatch, a native re-entry made by the base implementation included, is
// a fresh one.
thread_local Dispatch base_call;

py::handle PythonObjectOf(const void* object, const std::type_info& interface) {
  const py::detail::type_info* type = py::detail::get_type_info(interface);
  if (type == nullptr) return py::handle();
  return py::detail::get_object_handle(object, type);
}

}  // namespace

RunningOverride::RunningOverride(const void* object, const char* name)
    : outer_object_(running_override.object),
      outer_name_(running_override.name) {
  running_override = {object, name};
}

RunningOverride::~RunningOverride() {
  running_override = {outer_object_, outer_name_};
}

Override FindOverride(const void* object, const std::type_info& interface,
                      const char* name) {
  const Dispatch pending_base_call = std::exchange(base_call, Dispatch());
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

BaseMethodCall::BaseMethodCall(const void* object, const char* name) {
  base_call =
      running_override.Is(object, name) ? Dispatch{object, name} : Dispatch();
}

BaseMethodCall::~BaseMethodCall() { base_call = Dispatch(); }

void ThrowResultCastError(const char* method, const py::cast_error& error) {
  throw py::cast_error(std::string("the Python override of ") + method +
                       " returned a value of the wrong type: " + error.what());
}

}  // namespace internal
}  // namespace bindings
}  // namespace orvik
