#ifndef ORVIK_BINDINGS_NATIVE_FRAMES_H_
#define ORVIK_BINDINGS_NATIVE_FRAMES_H_

// When native code of this module may be torn down, and when it may call
// into Python.
//
// Any call into Python may run the garbage collector, which may tear down a
// push-notification manager whose native code is on the stack of this or
// another thread, below that call. So every entry from Python into native
// code that can reach a manager's code is a NativeFrame, and what a teardown
// must destroy goes to DestroyOutsideNativeFrames: it is destroyed once no
// native frame is left on any thread.
//
// At the interpreter's exit the module stops native code's calls into
// Python before finalisation begins: a daemon thread that takes the
// interpreter lock after that is ended on the spot, which native frames on
// its stack cannot survive. Every place where native code would call into
// Python asks CallsIntoPythonStopped first, before it takes the lock.

#include <chrono>
#include <memory>

namespace orvik {
namespace bindings {

// Marks native code that Python called, for as long as it lives. Made and
// destroyed with the interpreter lock held; the destructor of the last
// frame runs the teardowns that waited for it.
class NativeFrame {
 public:
  NativeFrame();
  ~NativeFrame();

  NativeFrame(const NativeFrame&) = delete;
  NativeFrame& operator=(const NativeFrame&) = delete;
};

namespace internal {

void DestroyOutsideNativeFrames(std::shared_ptr<void> object);

}  // namespace internal

// Destroys `object` now when no native frame is running on any thread, and
// otherwise when the last one returns. Either way with the interpreter lock
// held, which the caller holds too, and while the destruction runs, further
// teardowns wait for it to end.
template <typename T>
void DestroyOutsideNativeFrames(std::unique_ptr<T> object) {
  internal::DestroyOutsideNativeFrames(std::shared_ptr<T>(std::move(object)));
}

// True once calls into Python are stopped. Any thread, without the lock.
bool CallsIntoPythonStopped();

// Stops every later call into Python from native code. Needs the lock.
void StopCallsIntoPython();

// Waits, without the lock, until no native frame is running on any thread,
// or `limit` has passed. Needs the lock, and the caller's own thread must be
// outside native frames.
void AwaitNativeFrames(std::chrono::milliseconds limit);

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_NATIVE_FRAMES_H_
