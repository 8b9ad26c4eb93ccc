#include "invalidations/network_change_notifier.h"

#include <utility>

namespace orvik {

NetworkChangeNotifier::~NetworkChangeNotifier() {
  weak_factory_.InvalidateWeakPtrs();
}

void NetworkChangeNotifier::OnNetworkStatusChange(bool online) {
  network_state_ = online ? State::kOnline : State::kOffline;
  // Every callback may destroy the notifier: the rest are then dropped.
  const WeakPtr<NetworkChangeNotifier> self = weak_factory_.GetWeakPtr();

  if (online) {
    // Moved out first: a callback that asks RunWhenOnline now runs at once,
    // nested, instead of joining the batch being run.
    std::vector<std::function<void()>> pending = std::move(pending_callbacks_);
    pending_callbacks_.clear();
    for (auto& callback : pending) {
      callback();
      if (!self) return;
    }
  }

  std::vector<std::function<void(bool)>> listeners = std::move(listeners_);
  listeners_.clear();
  for (auto& listener : listeners) {
    listener(online);
    if (!self) return;
  }
  if (listeners_.empty()) {
    listeners_ = std::move(listeners);
  } else {
    // Listeners added during the calls stay ahead of the earlier ones.
    for (auto& listener : listeners) listeners_.push_back(std::move(listener));
  }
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
