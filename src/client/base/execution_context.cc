#include "client/base/execution_context.h"

#include <atomic>
#include <utility>

#include "client/base/assert.h"
#include "client/base/logging.h"
#include "client/base/mutex.h"
#include "platform/virtual_memory.h"

#if defined(ORVIK_ASAN_FIBERS)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
// The switching functions keep their frames off AddressSanitizer's fake
// stack: announcing the end of a finished run frees the context's fake
// stack, and with detect_stack_use_after_return a local of the switching
// frame would live there.
#define ORVIK_CONTEXT_SWITCH __attribute__((no_sanitize_address, noinline))
#endif

namespace orvik {
namespace {

namespace fctx = boost::context::detail;

constexpr std::size_t kStackBytes = 0x20000;

#if defined(ORVIK_ASAN_FIBERS)
// AddressSanitizer follows one stack per thread; every switch between stacks
// is announced to it, or it would take the context's frames for an overflow
// of the thread's stack (and lose track of fake frames).
void StartSwitch(void** fake_stack_save, const void* bottom, std::size_t size) {
  __sanitizer_start_switch_fiber(fake_stack_save, bottom, size);
}

void FinishSwitch(void* fake_stack_save, const void** bottom_old,
                  std::size_t* size_old) {
  __sanitizer_finish_switch_fiber(fake_stack_save, bottom_old, size_old);
}

// A finished run leaves its last frames' poisoning behind, because its
// stack is abandoned rather than unwound; a fresh run must not inherit it.
void ForgetStackFrames(void* bottom, std::size_t size) {
  __asan_unpoison_memory_region(bottom, size);
}
#endif

// Records of destroyed contexts, for reuse by new ones. Bounded by the most
// contexts ever alive at once.
struct FreeRecords {
  Mutex mutex;
  internal::ContextRecord* first ABSL_GUARDED_BY(mutex) = nullptr;
};

FreeRecords& GetFreeRecords() {
  static FreeRecords* const records = new FreeRecords();
  return *records;
}

internal::ContextRecord* AcquireRecord(ExecutionContext* context) {
  internal::ContextRecord* record = nullptr;
  {
    FreeRecords& free_records = GetFreeRecords();
    MutexLock lock(&free_records.mutex);
    record = free_records.first;
    if (record != nullptr) free_records.first = record->next_free;
  }
  if (record == nullptr) record = new internal::ContextRecord();
  record->serial.fetch_add(1, std::memory_order_relaxed);
  record->context = context;
  return record;
}

void ReleaseRecord(internal::ContextRecord* record) {
  record->serial.fetch_add(1, std::memory_order_relaxed);
  record->context = nullptr;
  FreeRecords& free_records = GetFreeRecords();
  MutexLock lock(&free_records.mutex);
  record->next_free = free_records.first;
  free_records.first = record;
}

// The context a token names, or null when it has been destroyed since.
ExecutionContext* ContextOf(internal::ContextRecord* record, uint64_t serial) {
  if (record == nullptr ||
      record->serial.load(std::memory_order_relaxed) != serial) {
    return nullptr;
  }
  return record->context;
}

}  // namespace

std::size_t ExecutionContext::StackSize() {
  static const std::size_t size = [] {
    const std::size_t page = platform::PageSize();
    return (kStackBytes / page) * page;
  }();
  return size;
}

ExecutionContext::ExecutionContext(ExecutionContextPool* pool)
    : pool_(pool),
      record_(AcquireRecord(this)),
      thread_checker_(pool != nullptr ? pool->thread_checker_
                                      : std::make_shared<ThreadChecker>()) {
  const std::size_t size = StackSize();
  // A stack no larger than its guard page would fault on its first frame.
  void* region =
      size > platform::PageSize() ? platform::AllocateRegion(size) : nullptr;
  if (region != nullptr && !platform::ProtectGuardPage(region)) {
    platform::FreeRegion(region, size);
    region = nullptr;
  }
  if (region == nullptr) {
    ORVIK_LOG_ERROR(
        "Could not allocate a guarded stack of %zu bytes for an "
        "execution context",
        size);
  }
  stack_ = region;
}

ExecutionContext::~ExecutionContext() {
  if (started_ && !finished_ && own_handle_ != nullptr) {
    interrupted_ = true;
    SwitchIn();
    if (!finished_) {
      ORVIK_LOG_ERROR(
          "Context did not unwind when interrupted. This is caused when "
          "Status::INTERRUPTED is swallowed by code running on the "
          "ExecutionContext stack.");
      ORVIK_LOG_ERROR("Execution context creation/reuse location: %s",
                      location_.ToString().c_str());
    }
  }
  if (stack_ != nullptr) platform::FreeRegion(stack_, StackSize());
  ReleaseRecord(record_);
}

void ExecutionContext::Start(std::function<void()> run) {
  if (!ORVIK_ASSERT_NO_DELEGATE(stack_ != nullptr && !started_)) {
    ORVIK_LOG_ERROR(
        "Execution context from %s cannot start (%s); the run function is "
        "dropped",
        location_.ToString().c_str(),
        stack_ == nullptr ? "no stack" : "already started");
    return;
  }
  // Code run on the context may clear the pool; the context must survive
  // until its run has finished and it has been put away.
  keep_alive_ = weak_from_this().lock();
  started_ = true;
  pending_run_ = std::move(run);
#if defined(ORVIK_ASAN_FIBERS)
  const std::size_t guard = platform::PageSize();
  ForgetStackFrames(static_cast<char*>(stack_) + guard, StackSize() - guard);
#endif
  void* top = static_cast<char*>(stack_) + StackSize();
  own_handle_ = fctx::make_fcontext(top, StackSize(), &RunInternal);
  SwitchIn();
  OnContextLeft();
}

void ExecutionContext::RunInternal(fctx::transfer_t transfer) {
  auto* self = static_cast<ExecutionContext*>(transfer.data);
  self->caller_handle_ = transfer.fctx;
#if defined(ORVIK_ASAN_FIBERS)
  FinishSwitch(nullptr, &self->caller_stack_bottom_, &self->caller_stack_size_);
#endif
  {
    std::function<void()> run = std::move(self->pending_run_);
    self->pending_run_ = nullptr;
    // Nothing may unwind past this frame: there is no caller to catch it.
    try {
      run();
    } catch (...) {
      internal::ReportEscapedException("Run function of execution context",
                                       self->location_);
    }
    self->thread_checker_->AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  }
  self->finished_ = true;
  self->SwitchOut(/*finishing=*/true);
}

#if defined(ORVIK_ASAN_FIBERS)
ORVIK_CONTEXT_SWITCH void ExecutionContext::SwitchIn() {
  void* fake_stack = nullptr;
  const std::size_t guard = platform::PageSize();
  StartSwitch(&fake_stack, static_cast<char*>(stack_) + guard,
              StackSize() - guard);
  fctx::transfer_t back =
      fctx::jump_fcontext(std::exchange(own_handle_, nullptr), this);
  FinishSwitch(fake_stack, nullptr, nullptr);
  own_handle_ = back.fctx;
}

ORVIK_CONTEXT_SWITCH void ExecutionContext::SwitchOut(bool finishing) {
  // A finished run never comes back, so its fake stack is released.
  StartSwitch(finishing ? nullptr : &fake_stack_, caller_stack_bottom_,
              caller_stack_size_);
  fctx::transfer_t back =
      fctx::jump_fcontext(std::exchange(caller_handle_, nullptr), nullptr);
  FinishSwitch(fake_stack_, &caller_stack_bottom_, &caller_stack_size_);
  caller_handle_ = back.fctx;
}
#endif

void ExecutionContext::YieldSlow(const Location& location,
                                 ResumeToken* token,
                                 std::function<void()> after_yield) {
  thread_checker_->AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  if (interrupted_) {
    ORVIK_LOG_ERROR(
        "Trying to yield while interrupted, execution context "
        "creation/reuse location: %s",
        location_.ToString().c_str());
    ORVIK_LOG_ERROR("Yield location: %s", location.ToString().c_str());
    return;
  }
  // Called from outside the context there is nothing to switch back to.
  if (!ORVIK_ASSERT_NO_DELEGATE(caller_handle_ != nullptr)) return;
  if (token->resume_requested) {
    token->yielded = true;
    if (after_yield) after_yield();
    return;
  }
  Suspend(token, std::move(after_yield));
}

void ExecutionContext::ResumeSlow(ResumeToken* token) {
  const bool repeated = token->resume_requested;
  token->resume_requested = true;
  if (!token->yielded) return;
  ExecutionContext* context = ContextOf(token->record_, token->serial_);
  if (context != nullptr) {
    context->thread_checker_->AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  }
  // A token serves one suspension: a second resume through it would continue
  // whatever the context suspended on next.
  if (context == nullptr || repeated ||
      token->generation != context->generation_ ||
      context->own_handle_ == nullptr) {
    ORVIK_LOG_ERROR(
        "Trying to resume an invalid run function that has already "
        "completed. Perhaps a callback containing the resume call is "
        "being invoked multiple times.");
    // A context that is gone is named by where it was when it suspended.
    const Location& context_location =
        context != nullptr ? context->location_ : token->context_location_;
    ORVIK_LOG_ERROR("Execution context creation/reuse location: %s",
                    context_location.ToString().c_str());
    return;
  }
  context->SwitchIn();
  context->OnContextLeft();
}

void ExecutionContext::SetCompletionCallback(std::function<void()> callback) {
  completion_callback_ = std::move(callback);
}

void ExecutionContext::Reset() {
  // Resetting a started context would abandon its frames, and a running one
  // would jump to a cleared caller when it finishes.
  if (!ORVIK_ASSERT_NO_DELEGATE(!started_ || finished_)) return;
  caller_handle_ = nullptr;
  own_handle_ = nullptr;
  finished_ = false;
  started_ = false;
  after_yield_callback_ = nullptr;
  ++generation_;
  interrupted_ = false;
}

void ExecutionContext::OnContextLeft() {
  // Start and Resume, the only callers, have checked the thread.
  if (finished_) {
    // May be the last reference: released when this returns.
    std::shared_ptr<ExecutionContext> keep_alive = std::move(keep_alive_);
    std::function<void()> completion = std::move(completion_callback_);
    completion_callback_ = nullptr;
    Reset();
    if (pool_ != nullptr) pool_->free_list_.push_back(this);
    if (completion) completion();
    return;
  }
  // Suspended after its pool let it go: nothing but its own reference keeps
  // it, and it is interrupted once the after-yield work is done.
  std::shared_ptr<ExecutionContext> orphaned;
  if (pool_ == nullptr) orphaned = std::move(keep_alive_);
  if (after_yield_callback_) {
    std::function<void()> after_yield = std::move(after_yield_callback_);
    after_yield_callback_ = nullptr;
    after_yield();
  }
}

ExecutionContextPool::ExecutionContextPool()
    : thread_checker_(std::make_shared<ThreadChecker>()) {}

ExecutionContextPool::~ExecutionContextPool() { Clear(); }

void ExecutionContextPool::Run(
    const Location& location, std::function<void(ExecutionContext*)> function) {
  thread_checker_->AssertCalledOnConstructionThread(location);
  if (shutting_down_) return;
  ExecutionContext* context = Acquire(location);
  if (context == nullptr) return;
  context->Start(
      [context, function = std::move(function)] { function(context); });
}

ExecutionContext* ExecutionContextPool::Acquire(const Location& location) {
  ExecutionContext* context = nullptr;
  if (!free_list_.empty()) {
    context = free_list_.front();
    free_list_.pop_front();
  } else {
    auto created = std::make_shared<ExecutionContext>(this);
    if (!ORVIK_ASSERT_NO_DELEGATE(created->has_stack())) {
      ORVIK_LOG_ERROR("No execution context for %s: no stack",
                      location.ToString().c_str());
      return nullptr;
    }
    context = created.get();
    contexts_.push_back(std::move(created));
  }
  context->location_ = location;
  return context;
}

void ExecutionContextPool::Clear() {
  thread_checker_->AssertCalledOnConstructionThread(ORVIK_FROM_HERE);
  std::list<std::shared_ptr<ExecutionContext>> contexts;
  contexts.swap(contexts_);
  free_list_.clear();
  // A context kept alive past this point (it is running the Clear) must not
  // come back to the pool.
  for (const auto& context : contexts) {
    context->pool_ = nullptr;
    // A suspended context is interrupted when its last reference goes; one
    // that is running (it called this) lives until its run has finished.
    if (context->own_handle_ != nullptr) context->keep_alive_.reset();
  }
  while (!contexts.empty()) contexts.pop_front();
}

void ExecutionContextPool::Shutdown() {
  shutting_down_ = true;
  Clear();
}

void ExecutionContextPool::DisableThreadChecks() {
  thread_checker_->set_disabled(true);
}

}  // namespace orvik
