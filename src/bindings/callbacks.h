#ifndef ORVIK_BINDINGS_CALLBACKS_H_
#define ORVIK_BINDINGS_CALLBACKS_H_

// Callbacks that Python passes to native code. pybind11 turns None into an
// empty function object, which fails only when it is called, with
// "bad_function_call", far from the call that passed it. A method whose
// callback is always called refuses None when it is passed.

namespace orvik {
namespace bindings {
namespace internal {

[[noreturn]] void ThrowNoneCallback(const char* method, const char* parameter);

}  // namespace internal

// Raises TypeError naming `parameter` of `method` ("Class.Method") when
// `callback` was given as None.
template <typename Function>
void RequireCallback(const Function& callback, const char* method,
                     const char* parameter) {
  if (!callback) internal::ThrowNoneCallback(method, parameter);
}

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_CALLBACKS_H_
