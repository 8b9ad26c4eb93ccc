#ifndef ORVIK_BINDINGS_OVERRIDES_H_
#define ORVIK_BINDINGS_OVERRIDES_H_

// How the two directions between a native interface and its Python
// subclasses meet.
//
// Native code calls an interface method; on an object made in Python (one
// of the interface's trampoline class) the trampoline finds the Python
// method of that name and calls it. Every native call goes that way, one
// made from inside the Python method included.
//
// Python calls the interface's bound method when it asks for the base
// class's (`super().Method(...)`, `Interface.Method(self, ...)`) or when its
// class defines no method of that name. On an object made in Python that
// runs the interface's own implementation, as a base-class call does in
// Python, and never the Python method: for a pure method it fails at once.
// A native object that native code handed to Python (a request's delegate,
// say) has no Python method, and runs its own.

#include <pybind11/pybind11.h>

#include <exception>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "bindings/native_frames.h"

namespace orvik {
namespace bindings {

// The result of a trampoline's method that only reports to the application
// (log lines, trace and field events, metrics): there is none, and whatever
// goes wrong in Python, finding the method (an attribute that raises) or
// calling it (a method that raises, or a value set in its place that is not
// callable, such as None), goes to sys.unraisablehook instead of into the
// native code that reported, which goes on as if the method had returned.
// An interrupt is not the report's to keep: the KeyboardInterrupt that a
// signal raised inside the method is raised again in the main thread at
// its next check, as if the signal had come just after.
struct Unraisable {};

namespace internal {

pybind11::object FindOverride(const void* object,
                              const std::type_info& interface,
                              const char* name);

// Reports what `error` carries as a report method's failure (see
// Unraisable), naming `context`.
void ReportFailure(pybind11::error_already_set& error,
                   pybind11::handle context);

// For a failed look-up: names the Python object of `object`.
void ReportFailure(pybind11::error_already_set& error, const void* object,
                   const std::type_info& interface);

[[noreturn]] void ThrowResultCastError(const char* method,
                                       const pybind11::cast_error& error);

// `method` is "Interface::Method".
[[noreturn]] void FailPureCall(const char* method);

// The pure call's error, for a method that only reports: it goes to
// sys.unraisablehook with the Python object of `object` as what it names.
void ReportPureCall(const void* object, const std::type_info& interface,
                    const char* method);

// What a trampoline's method returns for `Result` (see Unraisable).
template <typename Result>
using TrampolineResult =
    std::conditional_t<std::is_same_v<Result, Unraisable>, void, Result>;

// Hands the Python error that `error` carries, or else a RuntimeError with
// its text, to sys.unraisablehook with `context` as the object it names.
void WriteUnraisable(pybind11::handle context, const std::exception& error);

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

// Runs `call_override`, which calls `override` and returns what it
// returned, and converts that result as CastResult does; for Unraisable,
// reports whatever it raises instead.
template <typename Result, typename Call>
auto CallOverride(const pybind11::object& override, const char* method,
                  Call&& call_override) {
  if constexpr (std::is_same_v<Result, Unraisable>) {
    try {
      static_cast<void>(std::forward<Call>(call_override)());
    } catch (pybind11::error_already_set& error) {
      ReportFailure(error, override);
    } catch (const std::exception& error) {
      // Converting an argument failed before Python ran.
      WriteUnraisable(override, error);
    }
  } else {
    return CastResult<Result>(std::forward<Call>(call_override)(), method);
  }
}

// What a trampoline gives its native caller when Python was not called
// (calls into Python are stopped, or finding the method failed): nothing,
// or the result type's empty value.
template <typename Result>
TrampolineResult<Result> EmptyResult() {
  return TrampolineResult<Result>();
}

// FindOverride for a trampoline returning `Result`. For a method that only
// reports, a failure is reported, and sets `*failed`, instead of raising.
template <typename Result>
pybind11::object LookUpOverride(const void* object,
                                const std::type_info& interface,
                                const char* name, bool* failed) {
  if constexpr (std::is_same_v<Result, Unraisable>) {
    try {
      return FindOverride(object, interface, name);
    } catch (pybind11::error_already_set& error) {
      ReportFailure(error, object, interface);
      *failed = true;
      return pybind11::object();
    }
  } else {
    static_cast<void>(failed);
    return FindOverride(object, interface, name);
  }
}

// What a trampoline does when the Python object does not define the pure
// `method` ("Interface::Method") of `interface`: fails, or for a method that
// only reports, reports the failure and returns.
template <typename Result>
TrampolineResult<Result> PureCall(const void* object,
                                  const std::type_info& interface,
                                  const char* method) {
  if constexpr (std::is_same_v<Result, Unraisable>) {
    ReportPureCall(object, interface, method);
  } else {
    FailPureCall(method);
  }
}

}  // namespace internal

// What the Python object that owns `object` has for the method `name`
// (usually its Python method, but whatever the attribute holds), or an
// empty object when there is none: the object has no Python object, or its
// class does not define the method (remembered per class and name for the
// life of the interpreter).
template <typename Interface>
pybind11::object FindOverride(const Interface* object, const char* name) {
  return internal::FindOverride(object, typeid(Interface), name);
}

// Whether `object` was made in Python: its class is the interface's
// trampoline, which only Python objects hold. A trampoline is defined in
// one file of this module, so its type_info is one object, and comparing
// addresses spares the comparison of type names on every call.
template <typename Trampoline, typename Interface>
bool MadeInPython(const Interface& object) {
  return &typeid(object) == &typeid(Trampoline);
}

// Fails as the pure call it is when `object` was made in Python: a Python
// object calling the base class's `method` ("Interface::Method").
template <typename Trampoline, typename Interface>
void RejectPureBaseCall(const Interface& object, const char* method) {
  if (MadeInPython<Trampoline>(object)) internal::FailPureCall(method);
}

// Binds the pure `method` of `Interface` (declared there or in a base of
// it) for Python as its base-class method (see above); `name` is
// "Interface::Method".
template <typename Interface, typename Trampoline, typename Owner,
          typename Result, typename... Args>
auto PureBaseMethod(Result (Owner::*method)(Args...), const char* name) {
  return [method, name](Interface& self, Args... args) -> Result {
    RejectPureBaseCall<Trampoline>(self, name);
    return (self.*method)(std::forward<Args>(args)...);
  };
}

}  // namespace bindings
}  // namespace orvik

// The body of a trampoline's method: takes the interpreter lock, calls the
// Python override with the arguments and converts its result (see
// CallOverride; `result` may be Unraisable). The pure form then fails as
// pybind11's does; the other runs the interface's own method. Once calls
// into Python are stopped it returns at once (native_frames.h).
#define ORVIK_OVERRIDE_CALL(result, interface, method, ...)                   \
  do {                                                                        \
    if (orvik::bindings::CallsIntoPythonStopped()) {                          \
      return orvik::bindings::internal::EmptyResult<result>();                \
    }                                                                         \
    pybind11::gil_scoped_acquire orvik_gil;                                   \
    bool orvik_lookup_failed = false;                                         \
    const pybind11::object orvik_override =                                   \
        orvik::bindings::internal::LookUpOverride<result>(                    \
            static_cast<const interface*>(this), typeid(interface), #method,  \
            &orvik_lookup_failed);                                            \
    if (orvik_lookup_failed) {                                                \
      return orvik::bindings::internal::EmptyResult<result>();                \
    }                                                                         \
    if (orvik_override) {                                                     \
      return orvik::bindings::internal::CallOverride<result>(                 \
          orvik_override, #interface "::" #method,                            \
          [&]() -> pybind11::object { return orvik_override(__VA_ARGS__); }); \
    }                                                                         \
  } while (false)

#define ORVIK_OVERRIDE_PURE(result, interface, method, ...)          \
  do {                                                               \
    ORVIK_OVERRIDE_CALL(result, interface, method, __VA_ARGS__);     \
    return orvik::bindings::internal::PureCall<result>(              \
        this, typeid(interface), #interface "::" #method);           \
  } while (false)

#define ORVIK_OVERRIDE(result, interface, method, ...)           \
  do {                                                           \
    ORVIK_OVERRIDE_CALL(result, interface, method, __VA_ARGS__); \
    return interface::method(__VA_ARGS__);                       \
  } while (false)

#endif  // ORVIK_BINDINGS_OVERRIDES_H_
