#include "invalidations/network_change_notifier.h"

#include <utility>

#include "client/base/call_then.h"

namespace orvik {
namespace {

// Calls each of `functions` with `args`, in order, while `self` lives. One
// that throws keeps none of the later ones from running: the first
// exception goes on once they have run.
template <typename Function, typename... Args>
void CallEachWhileAlive(const WeakPtr<NetworkChangeNotifier>& self,
                        const std::vector<Function>& functions,
                        const Args&... args) {
  auto next = functions.begin();
  CallWhile([&] {
    if (!self || next == functions.end()) return false;
    (*next++)(args...);
    return true;
  });
}

}  // namespace

NetworkChangeNotifier::~NetworkChangeNotifier() {
  weak_factory_.InvalidateWeakPtrs();
}

void NetworkChangeNotifier::OnNetworkStatusChange(bool online) {
  network_state_ = online ? State::kOnline : State::kOffline;
  // Every callback may destroy the notifier: the rest are then dropped. One
  // that throws keeps none of the others from running, listeners included:
  // its exception goes on once they have run.
  const WeakPtr<NetworkChangeNotifier> self = weak_factory_.GetWeakPtr();

  std::vector<std::function<void()>> pending;
  if (online) {
    // Moved out first: a callback that asks RunWhenOnline now runs at once,
    // nested, instead of joining the batch being run.
    pending = std::move(pending_callbacks_);
    pending_callbacks_.clear();
  }
  CallThen([&] { CallEachWhileAlive(self, pending); },
           [&] {
             if (self) CallListeners(online);
           });
}

void NetworkChangeNotifier::CallListeners(bool online) {
  const WeakPtr<NetworkChangeNotifier> self = weak_factory_.GetWeakPtr();
  std::vector<std::function<void(bool)>> listeners = std::move(listeners_);
  listeners_.clear();
  CallThen([&] { CallEachWhileAlive(self, listeners, online); },
           [&] {
             if (!self) return;
             if (listeners_.empty()) {
               listeners_ = std::move(listeners);
             } else {
               // Listeners added during the calls stay ahead of the earlier
               // ones.
               for (auto& listener : listeners) {
                 listeners_.push_back(std::move(listener));
               }
             }
           });
}

void NetworkChangeNotifier::RunWhenOnline(std::function<void()> callback) {
  if (network_state_ == State::kOffline) {
    pending_callbacks_.push_back(std::move(callback));
    return;
  }
  callback();
}

void NetworkChangeNotifier::AddListener(
    std::function<void(bool online)> listener) {
  listeners_.push_back(std::move(listener));
}

void NetworkChangeNotifier::Clear() {
  pending_callbacks_.clear();
  listeners_.clear();
}

}  // namespace orvik
