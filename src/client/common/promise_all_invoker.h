#ifndef ORVIK_CLIENT_COMMON_PROMISE_ALL_INVOKER_H_
#define ORVIK_CLIENT_COMMON_PROMISE_ALL_INVOKER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "client/base/function_invoker.h"

namespace orvik {
namespace internal {

// Joins several results into one callback. Hand out one result callback per
// awaited result with GetCallback, then set the final callback with Then; it
// runs once, with every result in index order, as soon as all the handed-out
// callbacks have been called and Then has been given. Results may arrive
// before Then. The join lives as long as its creator's reference or any
// result callback, whichever lasts longer; when the last one goes without
// every result set, the final callback is dropped without being called.
template <typename T>
class PromiseAllInvoker
    : public std::enable_shared_from_this<PromiseAllInvoker<T>> {
 public:
  using Callback = std::function<void(std::vector<T>)>;

  static std::shared_ptr<PromiseAllInvoker> Create() {
    return std::shared_ptr<PromiseAllInvoker>(new PromiseAllInvoker());
  }

  // The callback for the next result; its index is the number of callbacks
  // handed out before it.
  Function<void(T)> GetCallback() {
    const uint32_t index = expected_++;
    return BindMethod<void(T)>(&PromiseAllInvoker::SetResult,
                               this->shared_from_this(), index);
  }

  void SetResult(uint32_t index, T value) {
    ++received_;
    if (results_.size() < static_cast<size_t>(index) + 1) {
      results_.resize(static_cast<size_t>(index) + 1);
    }
    results_[index] = std::move(value);
    MaybeFinish();
  }

  void Then(Callback callback) {
    callback_ = std::move(callback);
    if (results_.size() < expected_) results_.resize(expected_);
    MaybeFinish();
  }

 private:
  PromiseAllInvoker() = default;

  void MaybeFinish() {
    if (received_ != expected_ || !callback_) return;
    // Moved out first: the callback may drop the last reference to the join.
    Callback callback = std::move(callback_);
    callback_ = nullptr;
    std::vector<T> results = std::move(results_);
    results_.clear();
    callback(std::move(results));
  }

  uint32_t expected_ = 0;
  uint32_t received_ = 0;
  std::vector<T> results_;
  Callback callback_;
};

}  // namespace internal
}  // namespace orvik

#endif  // ORVIK_CLIENT_COMMON_PROMISE_ALL_INVOKER_H_
