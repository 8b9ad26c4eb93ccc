#ifndef ORVIK_BINDINGS_NATIVE_FRAMES_H_
#define ORVIK_BINDINGS_NATIVE_FRAMES_H_

// When native code of this module may be torn down, and when it may call
// into Python.
//
// Any call into Python may run the garbage collector, which may tear down a
// push-notification manager whose native code is on the stack of this or
// another thread, below that call. So every entry from Python into native
// code of a manager is a NativeFrame of that manager's FrameScope, and what
// its teardown must destroy goes to DestroyOutsideNativeFrames: it is
// destroyed once no native frame of that scope is left on any thread. Other
// managers' frames do not hold it back.
//
// At the interpreter's exit the module stops native code's calls into
// Python before finalisation begins: a daemon thread that takes the
// interpreter lock after that is ended on the spot, which native frames on
// its stack cannot survive. Every place where native code would call into
// Python asks CallsIntoPythonStopped first, before it takes the lock.

#include <chrono>
#include <memory>
#include <vector>

namespace orvik {
namespace bindings {

// The native frames of one object that Python may tear down, and what waits
// for the last of them. Used with the interpreter lock held.
class FrameScope {
 public:
  FrameScope() = default;

  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  friend class NativeFrame;
  friend void DestroyOutsideFrames(FrameScope& scope,
                                   std::shared_ptr<void> object);

  int running_ = 0;
  std::vector<std::shared_ptr<void>> waiting_;
};

// Marks native code of `scope`'s object that Python called, for as long as
// it lives. Made and destroyed with the interpreter lock held; the
// destructor of the scope's last frame runs the teardowns that waited for
// it. The scope must outlive the frame.
class NativeFrame {
 public:
  explicit NativeFrame(FrameScope& scope);
  ~NativeFrame();

  NativeFrame(const NativeFrame&) = delete;
  NativeFrame& operator=(const NativeFrame&) = delete;

 private:
  FrameScope& scope_;
};

void DestroyOutsideFrames(FrameScope& scope, std::shared_ptr<void> object);

// Destroys `object` now when no native frame of `scope` is running on any
// thread, and otherwise when the last one returns. Either way with the
// interpreter lock held, which the caller holds too. Teardowns never nest:
// one that a destruction sets off (a dropped reference runs Python code,
// which may collect) runs once that destruction has ended.
template <typename T>
void DestroyOutsideNativeFrames(FrameScope& scope, std::unique_ptr<T> object) {
  DestroyOutsideFrames(scope, std::shared_ptr<T>(std::move(object)));
}

// True once calls into Python are stopped. Any thread, without the lock.
bool CallsIntoPythonStopped();

// Stops every later call into Python from native code. Needs the lock.
void StopCallsIntoPython();

// Waits, without the lock, until no native frame of any scope is running on
// any thread, or `limit` has passed. Needs the lock, and the caller's own
// thread must be outside native frames.
void AwaitNativeFrames(std::chrono::milliseconds limit);

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_NATIVE_FRAMES_H_
