#ifndef ORVIK_CLIENT_BASE_CALL_THEN_H_
#define ORVIK_CLIENT_BASE_CALL_THEN_H_

#include <exception>

namespace orvik {

// Runs `call`, then `then`, also when `call` throws: `then` runs before the
// exception goes on to the caller. For work that must follow a call into the
// application (whose callbacks may raise) whatever the call did. Unlike a
// scope guard's, `then` does not run while the stack unwinds, so it may call
// out, and throw, itself.
template <typename Call, typename Then>
void CallThen(const Call& call, const Then& then) {
  try {
    call();
  } catch (...) {
    then();
    throw;
  }
  then();
}

// Calls `step` until it returns false, also after a step has thrown: the
// first exception goes on to the caller once `step` has returned false.
// For a batch of calls into the application (running waiting callbacks,
// cancelling queued requests) each of which is owed its call whatever an
// earlier one did. A step that throws counts as done: each step must take
// its work off the batch before it calls out.
template <typename Step>
void CallWhile(const Step& step) {
  std::exception_ptr first_exception;
  for (;;) {
    try {
      if (!step()) break;
    } catch (...) {
      if (!first_exception) first_exception = std::current_exception();
    }
  }
  if (first_exception) std::rethrow_exception(first_exception);
}

}  // namespace orvik

#endif  // ORVIK_CLIENT_BASE_CALL_THEN_H_
