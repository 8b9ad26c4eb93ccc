#include "client/base/current_thread.h"

#include <optional>
#include <utility>

#include "platform/thread.h"

namespace orvik {
namespace {

// A copy rather than a reference to the executor's name, so that it stays
// valid whatever happens to the executor.
thread_local std::optional<std::string> current_executor_name;

}  // namespace

uint64_t CurrentThreadId() { return platform::CurrentThreadId(); }

std::string CurrentThreadName() {
  return current_executor_name.value_or("NonOrvikThread");
}

void SetCurrentThreadName(std::string name) {
  current_executor_name = std::move(name);
}

void SetNativeThreadName(const char* name) {
  platform::SetNativeThreadName(name);
}

}  // namespace orvik
