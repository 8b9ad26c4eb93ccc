#ifndef ORVIK_BINDINGS_NATIVE_FRAMES_H_
#define ORVIK_BINDINGS_NATIVE_FRAMES_H_

// When native code of this module may be torn down.
//
// Any call into Python may run the garbage collector, which may tear down a
// push-notification manager whose native code is on the stack of this or
// another thread, below that call. So every entry from Python into native
// code that can reach a manager's code is a NativeFrame, and what a teardown
// must destroy goes to DestroyOutsideNativeFrames: it is destroyed once no
// native frame is left on any thread.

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

}  // namespace bindings
}  // namespace orvik

#endif  // ORVIK_BINDINGS_NATIVE_FRAMES_H_
