/*
 * Keeps one process-wide registry of named initializers, grouped by type and filled as global
 * KorvaneInitializer and DeclareInitializerDependency objects are constructed. Running a type or
 * requiring one initializer takes the registry mutex, waits until no other thread holds that type,
 * then runs each initializer depth-first after its declared dependencies and marks it done. The
 * mutex is dropped around the initializer's own function, so that function may register or require
 * others. A per-type depth and owner thread let such nested calls from the same thread go on while
 * other threads wait.
 */
#include "base/korvaneinit.h"

#include <map>
#include <memory>

#include "absl/synchronization/mutex.h"
#include "base/check.h"
#include "base/init_state.h"
#include "base/logging.h"
#include "base/vlog_is_on.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace base {

class InitializerRegistry {
 public:
  // Built on first use and never destroyed, so global constructors in any order can register into
  // it, and it stays usable during exit.
  static InitializerRegistry& Get() {
    static InitializerRegistry& registry = *new InitializerRegistry;
    return registry;
  }

  void Register(KorvaneInitializer* init);
  void DeclareDependency(const std::string& type, const std::string& name,
                         KorvaneInitializer* init,
                         const InitializerDependency& dependency);
  void RunType(const std::string& type);
  void Require(KorvaneInitializer* init);
  void GetRunning(std::set<std::string>* running);

 private:
  // initializer_obj can be filled from a dependency declaration before that object's own
  // constructor runs; initializer_obj_constructed records the constructor's registration.
  struct InitializerData {
    KorvaneInitializer* initializer_obj = nullptr;
    std::set<std::string> dependencies;
    bool initializer_obj_constructed = false;
  };
  // ran turns true once any initializer of the type has started; current is the innermost one
  // running; depth and owner_thread let one thread nest runs of the type while other threads wait.
  struct InitializerTypeData {
    std::map<std::string, InitializerData> initializer_by_name_;
    KorvaneInitializer* current = nullptr;
    bool ran = false;
    int32_t depth = 0;
    uint64_t owner_thread = 0;
  };

  InitializerTypeData& TypeData(const std::string& type)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // operator[] creates an empty entry for a type never seen before.
    return types_[type];
  }
  InitializerData& Entry(InitializerTypeData& data, const std::string& type,
                         const std::string& name, KorvaneInitializer* init)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void WaitForType(InitializerTypeData& data)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void RunOne(InitializerTypeData& data, KorvaneInitializer* init)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  absl::Mutex mu_;
  std::map<std::string, InitializerTypeData> types_ ABSL_GUARDED_BY(mu_);
  // Created on the first module run; until then GetRunning reports an empty set.
  std::unique_ptr<std::set<std::string>> running_ ABSL_GUARDED_BY(mu_);
};

namespace {

[[noreturn]] void CheckFailed(const char* condition,
                              const std::string& message) {
  FatalLogStatement(__FILE__, __LINE__, condition).stream() << message;
}

// Elapsed time on the monotonic counter, so that a change of the system time
// during start-up cannot show as a negative or huge run time.
int64_t MillisecondsSince(orvik::platform::PerformanceCounterReading start) {
  const orvik::platform::PerformanceCounterReading now =
      orvik::platform::ReadPerformanceCounter();
  // Multiplying before dividing keeps sub-second precision: 2,500,000 ticks at 10,000,000 per
  // second gives 250 ms.
  return (now.ticks - start.ticks) * 1000 / now.ticks_per_second;
}

}  // namespace

InitializerRegistry::InitializerData& InitializerRegistry::Entry(
    InitializerTypeData& data, const std::string& type, const std::string& name,
    KorvaneInitializer* init) {
  // A late registration is logged but still recorded.
  if (data.ran) {
    BASE_LOG(ERROR) << "Registering initializer '" << name
                    << "' too late: some initializers of type '" << type
                    << "' have executed";
  }
  InitializerData& entry = data.initializer_by_name_[name];
  // The first pointer stored for a name wins; the same pointer again is accepted, and a different
  // one is fatal.
  if (entry.initializer_obj == nullptr) {
    entry.initializer_obj = init;
  } else if (entry.initializer_obj != init) {
    std::unique_ptr<std::string> failure(CheckEQImpl(
        static_cast<const void*>(entry.initializer_obj),
        static_cast<const void*>(init), "idata->initializer_obj == init"));
    CheckFailed(failure->c_str(),
                "There is more than one initializer with "
                "name '" +
                    name + "'");
  }
  return entry;
}

void InitializerRegistry::Register(KorvaneInitializer* init) {
  absl::MutexLock lock(&mu_);
  InitializerData& entry =
      Entry(TypeData(init->type_), init->type_, init->name_, init);
  // A second constructor for the same name is fatal, even though a dependency may already have
  // stored that pointer.
  if (entry.initializer_obj_constructed) {
    CheckFailed("!idata->initializer_obj_constructed",
                ": Multiple occurrences of initializer '" + init->name_ + "'");
  }
  entry.initializer_obj_constructed = true;
}

void InitializerRegistry::DeclareDependency(
    const std::string& type, const std::string& name, KorvaneInitializer* init,
    const InitializerDependency& dependency) {
  absl::MutexLock lock(&mu_);
  InitializerTypeData& data = TypeData(type);
  InitializerData& entry = Entry(data, type, name, init);
  // A repeated dependency is only logged, since the set already holds it.
  if (!entry.dependencies.insert(dependency.name).second) {
    BASE_LOG(ERROR) << "Repeated dependency declaration to run '"
                    << dependency.name << "' before '" << name << "'";
  }
  // Stores the dependency's own entry and pointer, so RunOne finds it; whether it was constructed
  // is checked only when it runs.
  Entry(data, type, dependency.name, dependency.initializer);
}

void InitializerRegistry::WaitForType(InitializerTypeData& data) {
  struct Waiter {
    InitializerTypeData* data;
    uint64_t self;
    bool Ready() const {
      // Ready when the type is idle or this thread already holds it, so nested runs from an
      // initializer's function do not deadlock.
      return data->depth == 0 || data->owner_thread == self;
    }
  } waiter{&data, orvik::platform::CurrentThreadId()};
  mu_.Await(absl::Condition(&waiter, &Waiter::Ready));
  // The first entrant takes ownership; depth counts the nested entries.
  if (data.depth == 0) data.owner_thread = waiter.self;
  ++data.depth;
}

void InitializerRegistry::RunType(const std::string& type) {
  absl::MutexLock lock(&mu_);
  auto found = types_.find(type);
  // An unknown type returns without waiting or creating an entry.
  if (found == types_.end()) return;
  InitializerTypeData& data = found->second;
  WaitForType(data);
  // Follows the live map: initializers registered by a function run here
  // too when their names sort later.
  for (auto it = data.initializer_by_name_.begin();
       it != data.initializer_by_name_.end(); ++it) {
    RunOne(data, it->second.initializer_obj);
  }
  // At depth zero the type is free, and threads blocked in Await can proceed.
  --data.depth;
}

void InitializerRegistry::Require(KorvaneInitializer* init) {
  absl::MutexLock lock(&mu_);
  // Unlike RunType, this creates the type's entry if it is missing.
  InitializerTypeData& data = types_[init->type_];
  WaitForType(data);
  if (data.current != nullptr) {
    BASE_VLOG(4) << "Requiring     " << init->type_ << ":" << init->name_
                 << " from " << init->type_ << ":" << data.current->name_;
  } else {
    BASE_VLOG(4) << "Requiring     " << init->type_ << ":" << init->name_;
  }
  RunOne(data, init);
  --data.depth;
}

void InitializerRegistry::RunOne(InitializerTypeData& data,
                                 KorvaneInitializer* init) {
  if (init == nullptr) {
    CheckFailed(
        "it != initializer_by_name_.end() && "
        "it->second.initializer_obj_constructed",
        ": Wow! We've managed to attempt to run an initializer that "
        "has no object");
  }
  const std::string& type = init->type_;
  const std::string& name = init->name_;
  // is_active_ stays set while the dependencies run. If a depends on b and b on a, running a
  // reaches a again through b and dies here.
  if (init->is_active_) {
    CheckFailed("!init->is_active_",
                ": Cycle involving initializer '" + name + "'of type " + type);
  }
  auto it = data.initializer_by_name_.find(name);
  if (it == data.initializer_by_name_.end() ||
      !it->second.initializer_obj_constructed) {
    CheckFailed(
        "it != initializer_by_name_.end() && "
        "it->second.initializer_obj_constructed",
        ": Wow! We've managed to attempt to run initializer '" + name +
            "' of type " + type +
            " before it has been registered via its global "
            "KorvaneInitializer object constructor execution.");
  }
  // A done initializer returns quietly, so each one runs at most once however many paths reach it.
  if (init->done_) return;
  BASE_VLOG(4) << "Initializing  " << type << ":" << name;
  init->is_active_ = true;
  const orvik::platform::PerformanceCounterReading start =
      orvik::platform::ReadPerformanceCounter();
  KorvaneInitializer* const outer = data.current;
  data.ran = true;
  data.current = init;
  // A copy, since a nested function may declare new dependencies into this set while it is being
  // walked.
  const std::set<std::string> dependencies = it->second.dependencies;
  for (const std::string& dependency : dependencies) {
    BASE_VLOG(4) << "Dependency on " << type << ":" << dependency << " from "
                 << type << ":" << name;
    auto dep = data.initializer_by_name_.find(dependency);
    if (dep == data.initializer_by_name_.end()) {
      CheckFailed("dep_init != initializer_by_name_.end()", "");
    }
    RunOne(data, dep->second.initializer_obj);
  }
  const bool is_module = type == "module";
  if (is_module) {
    if (!running_) running_ = std::make_unique<std::set<std::string>>();
    running_->insert(name);
  }
  // Dropped so the function can re-enter the registry; other threads stay out because of depth and
  // the owner thread.
  mu_.Unlock();
  init->function_();
  mu_.Lock();
  if (is_module) running_->erase(name);
  data.current = outer;
  init->done_ = true;
  init->is_active_ = false;
  const int64_t elapsed_ms = MillisecondsSince(start);
  // Only a slow run (at least 101 ms) after flag parsing logs at level 0. For example, 150 ms logs
  // at 0 after parsing but at 4 before it.
  const int level = elapsed_ms >= 101 && CommandLineFlagsParsed() ? 0 : 4;
  BASE_VLOG(level) << "Finished      " << type << ":" << name << " in "
                   << static_cast<double>(elapsed_ms) << " ms";
}

void InitializerRegistry::GetRunning(std::set<std::string>* running) {
  absl::MutexLock lock(&mu_);
  if (running_) {
    *running = *running_;
  } else {
    running->clear();
  }
}

KorvaneInitializer::KorvaneInitializer(const char* type, const char* name,
                                       void (*function)())
    : type_(type), name_(name), function_(function) {
  // Registering in the constructor means each global object is in the registry by the time static
  // initialization ends.
  InitializerRegistry::Get().Register(this);
}

DeclareInitializerDependency::DeclareInitializerDependency(
    const char* type, const char* name, KorvaneInitializer* initializer,
    InitializerDependency dependency) {
  InitializerRegistry::Get().DeclareDependency(type, name, initializer,
                                               dependency);
}

void RunInitializers(const char* type) {
  InitializerRegistry::Get().RunType(type);
}

void RequireInitializer(KorvaneInitializer& initializer) {
  InitializerRegistry::Get().Require(&initializer);
}

void GetRunningInitializers(std::set<std::string>* running) {
  InitializerRegistry::Get().GetRunning(running);
}

}  // namespace base
