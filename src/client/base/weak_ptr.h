#ifndef ORVIK_CLIENT_BASE_WEAK_PTR_H_
#define ORVIK_CLIENT_BASE_WEAK_PTR_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "client/base/location.h"
#include "client/base/thread_checker.h"

namespace orvik {

namespace internal {

// Whether the owner still lives. Shared by the factory and every pointer it
// handed out since the last invalidation.
class WeakReferenceFlag {
 public:
  // On the owner's thread: elsewhere the owner may be found alive and then
  // used while its own thread destroys it.
  bool IsValid() const {
    thread_checker_.AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
    return valid_.load(std::memory_order_acquire);
  }
  // On the owner's thread, or on whichever thread destroys the owner: an
  // owner may be handed to another thread for its destruction once its own
  // thread is done with it, and the destroying thread is then the only one
  // that uses it.
  void Invalidate() { valid_.store(false, std::memory_order_release); }

 private:
  const ThreadChecker thread_checker_;
  std::atomic<bool> valid_{true};
};

}  // namespace internal

template <typename T>
class WeakPtrFactory;

// How work that outlives an object learns that the object is gone: retries
// on an executor, replies an HTTP client delivers late, reports of a lent
// delegate. The owner holds a WeakPtrFactory and hands out WeakPtrs, which
// turn null once the owner invalidates them, first thing in its destructor
// (so that nothing its members do while they are torn down reaches it).
//
// Bound to the owner's thread, the one that hands out the first pointer:
// the owner's callbacks run there, so a pointer is checked there (a check
// from another thread is reported by the thread checker). A WeakPtr may be
// copied, moved and destroyed on any thread, and the owner, with its
// factory, may be destroyed on another thread once its own is done with it.
//
//   class Owner {
//    public:
//     ~Owner() { weak_factory_.InvalidateWeakPtrs(); }
//     void Later() {
//       executor_->PostTask(ORVIK_FROM_HERE,
//                           BindWeak(weak_factory_.GetWeakPtr(),
//                                    [this] { DoIt(); }));
//     }
//    private:
//     WeakPtrFactory<Owner> weak_factory_{this};  // The last member.
//   };
//
// After a call out that may destroy the owner, a WeakPtr taken before the
// call says whether `this` may still be touched.
template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}  // NOLINT: null converts implicitly.
  // A pointer to a derived owner converts to a pointer to its base.
  template <typename U,
            typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  WeakPtr(const WeakPtr<U>& other)  // NOLINT: as raw pointers convert.
      : flag_(other.flag_), ptr_(other.ptr_) {}

  // The owner, or null once it is gone.
  T* get() const {
    return flag_ != nullptr && flag_->IsValid() ? ptr_ : nullptr;
  }
  explicit operator bool() const { return get() != nullptr; }
  // Only on a pointer just found valid.
  T* operator->() const { return get(); }

  void reset() {
    flag_.reset();
    ptr_ = nullptr;
  }

 private:
  template <typename U>
  friend class WeakPtr;
  friend class WeakPtrFactory<T>;

  WeakPtr(std::shared_ptr<internal::WeakReferenceFlag> flag, T* ptr)
      : flag_(std::move(flag)), ptr_(ptr) {}

  std::shared_ptr<internal::WeakReferenceFlag> flag_;
  T* ptr_ = nullptr;
};

// Hands out WeakPtrs to `owner`. Make it the owner's last member, so that it
// also invalidates before any other member is destroyed when the owner's
// destructor does not.
template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* owner) : owner_(owner) {}
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;
  ~WeakPtrFactory() { InvalidateWeakPtrs(); }

  WeakPtr<T> GetWeakPtr() {
    if (flag_ == nullptr) {
      flag_ = std::make_shared<internal::WeakReferenceFlag>();
    }
    return WeakPtr<T>(flag_, owner_);
  }

  // Every pointer handed out so far turns null; later ones are valid.
  void InvalidateWeakPtrs() {
    if (flag_ == nullptr) return;
    flag_->Invalidate();
    flag_.reset();
  }

 private:
  T* const owner_;
  std::shared_ptr<internal::WeakReferenceFlag> flag_;
};

// A callback that calls `function` with its arguments while `weak` is
// valid, and does nothing once it is not. `function` may capture the
// owner's `this`: it never runs after the owner is gone.
template <typename T, typename Function>
auto BindWeak(WeakPtr<T> weak, Function function) {
  return
      [weak = std::move(weak), function = std::move(function)](auto&&... args) {
        if (weak) function(std::forward<decltype(args)>(args)...);
      };
}

}  // namespace orvik

#endif  // ORVIK_CLIENT_BASE_WEAK_PTR_H_
