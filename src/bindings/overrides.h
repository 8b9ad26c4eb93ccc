#ifndef ORVIK_BINDINGS_OVERRIDES_H_
#define ORVIK_BINDINGS_OVERRIDES_H_

// How a trampoline finds the Python method that overrides a native one.
//
// pybind11's own lookup takes any call made while the same Python method
// runs on the same object for the override calling its base method, and so
// fails a legitimate re-entry: an HTTP client whose Execute completes the
// request at once, and is asked for the next request from inside that
// completion, gets a "pure virtual" error. Here the bound base method itself
// tells the trampoline when it has been called from inside the override
// (see BaseMethod); every other call reaches the Python method.

#include <pybind11/pybind11.h>

#include <type_traits>
#include <typeinfo>
#include <utility>

namespace orvik {
namespace bindings {
namespace internal {

pybind11::function FindOverride(const void* object,
                                const std::type_info& interface,
                                const char* name);

// While it lives, marks the current thread's dispatch of `name` on `object`
// as a base-class call, when the Python method of that name is running on
// that object's Python object, calling its base.
class BaseMethodCall {
 public:
  BaseMethodCall(const void* object, const std::type_info& interface,
                 const char* name);
  ~BaseMethodCall();

  BaseMethodCall(const BaseMethodCall&) = delete;
  BaseMethodCall& operator=(const BaseMethodCall&) = delete;

 private:
  const void* const previous_object_;
  const char* const previous_name_;
};

// Converts what an override returned; a value of the wrong type raises a
// cast error that names the overridden method.
template <typename Result>
Result CastResult(pybind11::object result, const char* method);

[[noreturn]] void ThrowResultCastError(const char* method,
                                       const pybind11::cast_error& error);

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
// `object`, or a null function when there is none: the object has no Python
// object, its class does not define the method (remembered per class and
// name for the life of the interpreter), or the call is the override's own
// call of its base method.
template <typename Interface>
pybind11::function FindOverride(const Interface* object, const char* name) {
  return internal::FindOverride(object, typeid(Interface), name);
}

// Binds `method` of `Interface` for Python as the base method that a Python
// override may call.
template <typename Interface, typename Owner, typename Result, typename... Args>
auto BaseMethod(Result (Owner::*method)(Args...), const char* name) {
  return [method, name](Interface& self, Args... args) -> Result {
    internal::BaseMethodCall base_call(&self, typeid(Interface), name);
    return (self.*method)(std::forward<Args>(args)...);
  };
}

}  // namespace bindings
}  // namespace orvik

// The body of a trampoline's method: takes the interpreter lock, calls the
// Python override with the arguments and converts its result. The pure form
// then fails as pybind11's does; the other runs the interface's own method.
#define ORVIK_OVERRIDE_CALL(result, interface, method, ...)      \
  do {                                                           \
    pybind11::gil_scoped_acquire orvik_gil;                      \
    pybind11::function orvik_override =                          \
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
