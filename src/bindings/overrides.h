#ifndef ORVIK_BINDINGS_OVERRIDES_H_
#define ORVIK_BINDINGS_OVERRIDES_H_

// How a trampoline finds the Python method that overrides a native one, and
// how it tells a Python override's call of its base method from any other
// call that reaches the trampoline.
//
// The trampoline records, on its thread, which override it is running: the
// native object and the method, for the time the Python method runs. A call
// of the bound base method on that object, for that method, made while that
// override is the innermost one the thread runs, is the override's call of
// its base, from whatever Python code under the override it comes (a helper,
// a lambda, an alias, a generator...): it marks the one dispatch it makes as
// the base's (see BaseMethod). Every other call reaches the Python method,
// a native re-entry into the same override included: each trampoline call
// starts a fresh dispatch.

#include <pybind11/pybind11.h>

#include <type_traits>
#include <typeinfo>
#include <utility>

#include "bindings/native_frames.h"

namespace orvik {
namespace bindings {
namespace internal {

// While it lives, `name` on `object` is the innermost override that a
// trampoline runs on this thread; then the one it ran inside is again.
class RunningOverride {
 public:
  RunningOverride(const void* object, const char* name);
  ~RunningOverride();

  RunningOverride(const RunningOverride&) = delete;
  RunningOverride& operator=(const RunningOverride&) = delete;

 private:
  const void* const outer_object_;
  const char* const outer_name_;
};

// A Python method found to override a native one; calling it runs the
// method as the running override of `name` on `object`.
class Override {
 public:
  Override() = default;
  Override(pybind11::function method, const void* object, const char* name)
      : method_(std::move(method)), object_(object), name_(name) {}

  explicit operator bool() const { return static_cast<bool>(method_); }

  template <typename... Args>
  pybind11::object operator()(Args&&... args) const {
    RunningOverride running(object_, name_);
    return method_(std::forward<Args>(args)...);
  }

 private:
  pybind11::function method_;
  const void* object_ = nullptr;
  const char* name_ = nullptr;
};

Override FindOverride(const void* object, const std::type_info& interface,
                      const char* name);

// While it lives, marks the next dispatch on this thread as a base-class
// call when the innermost running override is `name` on `object`: the
// override is calling its base method.
class BaseMethodCall {
 public:
  BaseMethodCall(const void* object, const char* name);
  ~BaseMethodCall();

  BaseMethodCall(const BaseMethodCall&) = delete;
  BaseMethodCall& operator=(const BaseMethodCall&) = delete;

 private:
  const bool marks_dispatch_;
};

[[noreturn]] void ThrowResultCastError(const char* method,
                                       const pybind11::cast_error& error);

// Converts what an override returned; a value of the wrong type raises a
// cast error that names the overridden method.
template <typename Result>
Result CastResult(pybind11::object result, const char* method) {
  if constexpr (std::is_void_v<Result>) {
    static_cast<void>(result);
    static_cast<void>(method);
  } else {
    try {
      return std::move(result).template cast<Result>();
    } catch (const pybind11::cast_error& error) {
      ThrowResultCastError(method, error);
    }
  }
}

}  // namespace internal

// The Python method overriding `name` on the Python object that owns
// `object`, or an empty one when there is none: the object has no Python
// object, its class does not define the method (remembered per class and
// name for the life of the interpreter), or the call is the override's own
// call of its base method.
template <typename Interface>
internal::Override FindOverride(const Interface* object, const char* name) {
  return internal::FindOverride(object, typeid(Interface), name);
}

// Binds `method` of `Interface` for Python as the base method that a Python
// override may call.
template <typename Interface, typename Owner, typename Result, typename... Args>
auto BaseMethod(Result (Owner::*method)(Args...), const char* name) {
  return [method, name](Interface& self, Args... args) -> Result {
    internal::BaseMethodCall base_call(static_cast<const Interface*>(&self),
                                       name);
    return (self.*method)(std::forward<Args>(args)...);
  };
}

}  // namespace bindings
}  // namespace orvik

// The body of a trampoline's method: takes the interpreter lock, calls the
// Python override with the arguments and converts its result. The pure form
// then fails as pybind11's does; the other runs the interface's own method.
// Once calls into Python are stopped it returns at once (native_frames.h).
#define ORVIK_OVERRIDE_CALL(result, interface, method, ...)      \
  do {                                                           \
    if (orvik::bindings::CallsIntoPythonStopped()) {             \
      return orvik::bindings::StoppedCallResult<result>();       \
    }                                                            \
    pybind11::gil_scoped_acquire orvik_gil;                      \
    const orvik::bindings::internal::Override orvik_override =   \
        orvik::bindings::FindOverride<interface>(this, #method); \
    if (orvik_override) {                                        \
      return orvik::bindings::internal::CastResult<result>(      \
          orvik_override(__VA_ARGS__), #interface "::" #method); \
    }                                                            \
  } while (false)

#define ORVIK_OVERRIDE_PURE(result, interface, method, ...)              \
  do {                                                                   \
    ORVIK_OVERRIDE_CALL(result, interface, method, __VA_ARGS__);         \
    pybind11::pybind11_fail(                                             \
        "Tried to call pure virtual function \"" #interface "::" #method \
        "\"");                                                           \
  } while (false)

#define ORVIK_OVERRIDE(result, interface, method, ...)           \
  do {                                                           \
    ORVIK_OVERRIDE_CALL(result, interface, method, __VA_ARGS__); \
    return interface::method(__VA_ARGS__);                       \
  } while (false)

#endif  // ORVIK_BINDINGS_OVERRIDES_H_
