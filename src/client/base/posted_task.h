#ifndef ORVIK_CLIENT_BASE_POSTED_TASK_H_
#define ORVIK_CLIENT_BASE_POSTED_TASK_H_

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace orvik {
namespace internal {

// A move-only, type-erased `void()` callable for the task queues of
// executors that run tasks themselves. Closures of up to kInlineSize bytes
// that move without throwing are stored inside the object, so posting them
// allocates nothing; larger ones are allocated once, when the task is made.
// The closure is moved, never copied, from the post to where it runs.
class PostedTask {
 public:
  static constexpr std::size_t kInlineSize = 64;

  PostedTask() = default;

  template <typename Closure, typename = std::enable_if_t<!std::is_same_v<
                                  std::decay_t<Closure>, PostedTask>>>
  explicit PostedTask(Closure&& closure) {
    using Stored = std::decay_t<Closure>;
    if constexpr (kStoredInline<Stored>) {
      ::new (static_cast<void*>(storage_))
          Stored(std::forward<Closure>(closure));
      operations_ = &kInlineOperations<Stored>;
    } else {
      ::new (static_cast<void*>(storage_))
          Stored*(new Stored(std::forward<Closure>(closure)));
      operations_ = &kHeapOperations<Stored>;
    }
  }

  PostedTask(PostedTask&& other) noexcept { TakeFrom(other); }

  PostedTask& operator=(PostedTask&& other) noexcept {
    if (this != &other) {
      Reset();
      TakeFrom(other);
    }
    return *this;
  }

  PostedTask(const PostedTask&) = delete;
  PostedTask& operator=(const PostedTask&) = delete;

  ~PostedTask() { Reset(); }

  // Runs the closure in place. An empty task throws std::bad_function_call,
  // as an empty std::function does.
  void operator()() {
    if (operations_ == nullptr) throw std::bad_function_call();
    operations_->invoke(storage_);
  }

  explicit operator bool() const { return operations_ != nullptr; }

  // Destroys the closure, leaving the task empty.
  void Reset() {
    if (operations_ != nullptr) {
      const Operations* operations = std::exchange(operations_, nullptr);
      operations->destroy(storage_);
    }
  }

 private:
  struct Operations {
    void (*invoke)(void* storage);
    // Move-constructs into `to` and destroys what is left in `from`.
    void (*relocate)(void* from, void* to);
    void (*destroy)(void* storage);
  };

  template <typename Stored>
  static constexpr bool kStoredInline =
      sizeof(Stored) <= kInlineSize &&
      alignof(Stored) <= alignof(std::max_align_t) &&
      std::is_nothrow_move_constructible_v<Stored>;

  template <typename Stored>
  static constexpr Operations kInlineOperations = {
      [](void* storage) { (*static_cast<Stored*>(storage))(); },
      [](void* from, void* to) {
        Stored* source = static_cast<Stored*>(from);
        ::new (to) Stored(std::move(*source));
        source->~Stored();
      },
      [](void* storage) { static_cast<Stored*>(storage)->~Stored(); },
  };

  template <typename Stored>
  static constexpr Operations kHeapOperations = {
      [](void* storage) { (**static_cast<Stored**>(storage))(); },
      [](void* from, void* to) {
        ::new (to) Stored*(*static_cast<Stored**>(from));
      },
      [](void* storage) { delete *static_cast<Stored**>(storage); },
  };

  void TakeFrom(PostedTask& other) {
    if (other.operations_ == nullptr) return;
    other.operations_->relocate(other.storage_, storage_);
    operations_ = std::exchange(other.operations_, nullptr);
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineSize];
  const Operations* operations_ = nullptr;
};

}  // namespace internal
}  // namespace orvik

#endif  // ORVIK_CLIENT_BASE_POSTED_TASK_H_
