#ifndef ORVIK_CLIENT_BASE_CALL_THEN_H_
#define ORVIK_CLIENT_BASE_CALL_THEN_H_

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

}  // namespace orvik

#endif  // ORVIK_CLIENT_BASE_CALL_THEN_H_
