#ifndef CLIENT_BASE_FUNCTION_INVOKER_H_
#define CLIENT_BASE_FUNCTION_INVOKER_H_

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

// A small type-erasure layer: a function pointer (or a member function and
// its object) bound to leading arguments, shared by every callable made from
// it. Posted tasks, the token bucket and promise joins are built on it.

namespace orvik {
namespace internal {

template <typename Signature>
class FunctionInvoker;

template <typename R, typename... Args>
class FunctionInvoker<R(Args...)> {
 public:
  virtual ~FunctionInvoker() = default;
  virtual R Invoke(Args... args) = 0;
};

// Binds `function` to `bound`. Each invocation hands the function copies of
// the bound values (a by-value parameter gets a fresh copy), so the invoker
// can run any number of times and keeps its own originals.
template <typename Signature, typename FunctionPointer, typename... Bound>
class FunctionInvokerImpl;

template <typename R, typename... Args, typename FunctionPointer,
          typename... Bound>
class FunctionInvokerImpl<R(Args...), FunctionPointer, Bound...>
    : public FunctionInvoker<R(Args...)> {
 public:
  explicit FunctionInvokerImpl(FunctionPointer function, Bound... bound)
      : function_(function), bound_(std::move(bound)...) {}

  R Invoke(Args... args) override {
    return std::apply(
        [&](const Bound&... bound) -> R {
          return function_(bound..., std::forward<Args>(args)...);
        },
        bound_);
  }

 private:
  FunctionPointer function_;
  std::tuple<Bound...> bound_;
};

// Binds a member function to a shared owner of its object and to leading
// arguments; the object lives as long as the invoker.
template <typename Signature, typename Method, typename Object,
          typename... Bound>
class MethodInvokerImpl;

template <typename R, typename... Args, typename Method, typename Object,
          typename... Bound>
class MethodInvokerImpl<R(Args...), Method, Object, Bound...>
    : public FunctionInvoker<R(Args...)> {
 public:
  MethodInvokerImpl(Method method, std::shared_ptr<Object> object,
                    Bound... bound)
      : method_(method),
        object_(std::move(object)),
        bound_(std::move(bound)...) {}

  R Invoke(Args... args) override {
    return std::apply(
        [&](const Bound&... bound) -> R {
          return ((*object_).*method_)(bound..., std::forward<Args>(args)...);
        },
        bound_);
  }

 private:
  Method method_;
  std::shared_ptr<Object> object_;
  std::tuple<Bound...> bound_;
};

// A handle to a shared invoker. It converts to std::function; every copy of
// the result shares the same invoker.
template <typename Signature>
class Function;

template <typename R, typename... Args>
class Function<R(Args...)> {
 public:
  explicit Function(std::shared_ptr<FunctionInvoker<R(Args...)>> invoker)
      : invoker_(std::move(invoker)) {}

  operator std::function<R(Args...)>() const {  // NOLINT: implicit by design
    return [invoker = invoker_](Args... args) -> R {
      return invoker->Invoke(std::forward<Args>(args)...);
    };
  }

  R operator()(Args... args) const {
    return invoker_->Invoke(std::forward<Args>(args)...);
  }

 private:
  std::shared_ptr<FunctionInvoker<R(Args...)>> invoker_;
};

// The invoker and its control block come from one allocation.
template <typename Signature, typename FunctionPointer, typename... Bound>
Function<Signature> BindFunction(FunctionPointer function, Bound... bound) {
  return Function<Signature>(
      std::make_shared<
          FunctionInvokerImpl<Signature, FunctionPointer, Bound...>>(
          function, std::move(bound)...));
}

template <typename Signature, typename Method, typename Object,
          typename... Bound>
Function<Signature> BindMethod(Method method, std::shared_ptr<Object> object,
                               Bound... bound) {
  return Function<Signature>(
      std::make_shared<MethodInvokerImpl<Signature, Method, Object, Bound...>>(
          method, std::move(object), std::move(bound)...));
}

}  // namespace internal
}  // namespace orvik

#endif  // CLIENT_BASE_FUNCTION_INVOKER_H_
