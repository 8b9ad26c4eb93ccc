#ifndef CLIENT_BASE_EXECUTION_CONTEXT_H_
#define CLIENT_BASE_EXECUTION_CONTEXT_H_

#include <atomic>
#include <boost/context/detail/fcontext.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <utility>

#include "client/base/location.h"
#include "client/base/thread_checker.h"

// GCC announces AddressSanitizer with __SANITIZE_ADDRESS__, clang with
// __has_feature. Under it every switch between stacks is announced, out of
// line; otherwise the switches are inlined into Resume and Yield, whose
// common paths are inlined into their callers: each return after a stack
// switch is mispredicted, and a switch made in the caller's own frame has
// none.
#if defined(__SANITIZE_ADDRESS__)
#define ORVIK_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIK_ASAN_FIBERS 1
#endif
#endif

namespace orvik {

class ExecutionContext;
class ExecutionContextPool;

namespace internal {

// What a token keeps of its context; see ResumeToken.
struct ContextRecord {
  // Moves on each time the record is given to a new context.
  std::atomic<uint64_t> serial{0};
  ExecutionContext* context = nullptr;
  ContextRecord* next_free = nullptr;
};

}  // namespace internal

// Made by the code about to yield and handed to Yield and to whoever will
// Resume; it must outlive both calls. One token serves one suspension.
struct ResumeToken {
  bool yielded = false;
  bool resume_requested = false;
  // The context's generation when it suspended.
  int64_t generation = 0;

 private:
  friend class ExecutionContext;
  // The suspended context's record, and the record's serial when it
  // suspended. Records are never freed and their serial moves on when their
  // context is destroyed, so a resume that arrives after that finds the
  // context gone instead of touching freed memory, and making a token costs
  // no reference counting.
  internal::ContextRecord* record_ = nullptr;
  uint64_t serial_ = 0;
  Location context_location_;
};

// A stackful coroutine: a function runs on a stack of its own, can suspend
// itself (Yield) and be continued (Resume) by other code on the same thread.
// Created, owned and reused by an ExecutionContextPool.
class ExecutionContext : public std::enable_shared_from_this<ExecutionContext> {
 public:
  // 128 KiB rounded down to whole pages; the lowest page is a guard page.
  static std::size_t StackSize();

  // Allocates the stack. When that fails the context has no stack (see
  // has_stack) and refuses to start.
  explicit ExecutionContext(ExecutionContextPool* pool);
  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;
  // Interrupts a suspended context and waits for it to unwind.
  ~ExecutionContext();

  // Runs `run` on the context's stack until it finishes or suspends.
  void Start(std::function<void()> run);

  // Called on the context: suspends it unless `token` was already resumed.
  // `after_yield` runs on the resumer's side once the context has left, and
  // may itself arrange the Resume. After it returns, code must check
  // interrupted() and unwind with Status::INTERRUPTED when it is set.
  void Yield(const Location& location, ResumeToken* token,
             std::function<void()> after_yield);

  // Called outside the context, on its thread: continues the context that
  // suspended with `token`, or marks the token so that the Yield still to
  // come does not suspend. The context is found through the token, so a
  // resume that arrives after its context finished or was destroyed is
  // reported and ignored.
  static void Resume(ResumeToken* token);

  // Runs once the finished context is back in the pool.
  void SetCompletionCallback(std::function<void()> callback);

  // Returns the context to the state of a free context.
  void Reset();

  bool interrupted() const { return interrupted_; }
  bool has_stack() const { return stack_ != nullptr; }
  int64_t generation() const { return generation_; }
  const Location& location() const { return location_; }

 private:
  friend class ExecutionContextPool;

  // The entry function of every context stack.
  static void RunInternal(boost::context::detail::transfer_t transfer);
  // Yield and Resume for every case their inlined part leaves out: the
  // errors and a token resumed before its Yield.
  void YieldSlow(const Location& location, ResumeToken* token,
                 std::function<void()> after_yield);
  static void ResumeSlow(ResumeToken* token);
  // Records the suspension in `token` and leaves the context until resumed.
  void Suspend(ResumeToken* token, std::function<void()>&& after_yield);
  // Switches from outside into the context and back.
  void SwitchIn();
  // Switches from the context to the code that started or resumed it; the
  // last switch of a finished run never returns.
  void SwitchOut(bool finishing);
  // The work after control has left the context.
  void OnContextLeft();

  void* stack_ = nullptr;
  ExecutionContextPool* pool_;
  internal::ContextRecord* const record_;
  // Held from Start until the run finishes, so that code on the context may
  // clear the pool (or a resumer drop its reference) without freeing the
  // stack it runs on. The pool drops it for suspended contexts it clears.
  std::shared_ptr<ExecutionContext> keep_alive_;
  Location location_;
  void* caller_handle_ = nullptr;
  void* own_handle_ = nullptr;
  bool finished_ = false;
  bool started_ = false;
  std::function<void()> completion_callback_;
  std::function<void()> after_yield_callback_;
  int64_t generation_ = 1;
  bool interrupted_ = false;
  std::shared_ptr<ThreadChecker> thread_checker_;

  // Handed from Start to RunInternal.
  std::function<void()> pending_run_;
#if defined(ORVIK_ASAN_FIBERS)
  // The stack of whoever switched in last, and the context's own fake stack,
  // for AddressSanitizer's fiber annotations.
  const void* caller_stack_bottom_ = nullptr;
  std::size_t caller_stack_size_ = 0;
  void* fake_stack_ = nullptr;
#endif
};

// The execution contexts of one thread. It keeps every context it created
// and reuses finished ones, first freed first.
class ExecutionContextPool {
 public:
  ExecutionContextPool();
  ExecutionContextPool(const ExecutionContextPool&) = delete;
  ExecutionContextPool& operator=(const ExecutionContextPool&) = delete;
  ~ExecutionContextPool();

  // Runs `function` in a context of the pool; returns once the context has
  // finished or suspended. Dropped when shutting down or when no context can
  // be had.
  void Run(const Location& location,
           std::function<void(ExecutionContext*)> function);

  // A free context, or a new one; null (reported) when a new context's stack
  // cannot be allocated.
  ExecutionContext* Acquire(const Location& location);

  // Destroys every context, interrupting suspended ones.
  void Clear();

  // Clear, and refuse every later Run.
  void Shutdown();

  void DisableThreadChecks();

  std::size_t context_count() const { return contexts_.size(); }
  std::size_t free_count() const { return free_list_.size(); }

 private:
  friend class ExecutionContext;

  std::deque<ExecutionContext*> free_list_;
  std::list<std::shared_ptr<ExecutionContext>> contexts_;
  bool shutting_down_ = false;
  std::shared_ptr<ThreadChecker> thread_checker_;
};

#if !defined(ORVIK_ASAN_FIBERS)
inline void ExecutionContext::SwitchIn() {
  own_handle_ = boost::context::detail::jump_fcontext(
                    std::exchange(own_handle_, nullptr), this)
                    .fctx;
}

inline void ExecutionContext::SwitchOut(bool) {
  caller_handle_ = boost::context::detail::jump_fcontext(
                       std::exchange(caller_handle_, nullptr), nullptr)
                       .fctx;
}
#endif

inline void ExecutionContext::Suspend(ResumeToken* token,
                                      std::function<void()>&& after_yield) {
  token->yielded = true;
  if (after_yield) after_yield_callback_ = std::move(after_yield);
  token->generation = generation_;
  token->record_ = record_;
  token->serial_ = record_->serial.load(std::memory_order_relaxed);
  token->context_location_ = location_;
  SwitchOut(/*finishing=*/false);
}

inline void ExecutionContext::Yield(const Location& location,
                                    ResumeToken* token,
                                    std::function<void()> after_yield) {
  if (!interrupted_ && caller_handle_ != nullptr &&
      !token->resume_requested &&
      thread_checker_->CalledOnConstructionThread()) {
    Suspend(token, std::move(after_yield));
    return;
  }
  YieldSlow(location, token, std::move(after_yield));
}

inline void ExecutionContext::Resume(ResumeToken* token) {
  internal::ContextRecord* const record = token->record_;
  if (token->yielded && !token->resume_requested && record != nullptr &&
      record->serial.load(std::memory_order_relaxed) == token->serial_) {
    ExecutionContext* const context = record->context;
    if (context->own_handle_ != nullptr &&
        token->generation == context->generation_ &&
        context->thread_checker_->CalledOnConstructionThread()) {
      token->resume_requested = true;
      context->SwitchIn();
      // Suspended again, in its pool, with nothing to run after the yield:
      // the common case needs no more work.
      if (context->finished_ || context->pool_ == nullptr ||
          context->after_yield_callback_) {
        context->OnContextLeft();
      }
      return;
    }
  }
  ResumeSlow(token);
}

}  // namespace orvik

#endif  // CLIENT_BASE_EXECUTION_CONTEXT_H_
