#ifndef ORVIK_CLIENT_BASE_MUTEX_H_
#define ORVIK_CLIENT_BASE_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "absl/base/thread_annotations.h"

namespace orvik {

// std::mutex with the annotations that let clang's -Wthread-safety check
// that data marked ABSL_GUARDED_BY(mutex) is only touched under it.
// (absl::Mutex carries deadlock detection at several times the cost.)
class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void Unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope. Unlock and Lock release and retake it in
// between, e.g. to run a callback without the lock.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex)
      : lock_(mutex->mutex_) {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() ABSL_UNLOCK_FUNCTION() = default;

  void Unlock() ABSL_UNLOCK_FUNCTION() { lock_.unlock(); }
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { lock_.lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// A condition variable for code that holds a MutexLock.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases the lock while waiting; may wake spuriously.
  void Wait(MutexLock* lock) { condition_.wait(lock->lock_); }
  // As Wait, for at most `nanos`; returns false when the time ran out.
  bool WaitFor(MutexLock* lock, int64_t nanos) {
    return condition_.wait_for(lock->lock_, std::chrono::nanoseconds(nanos)) ==
           std::cv_status::no_timeout;
  }

  void Signal() { condition_.notify_one(); }

 private:
  std::condition_variable condition_;
};

}  // namespace orvik

#endif  // ORVIK_CLIENT_BASE_MUTEX_H_
