#ifndef ORVIK_INVALIDATIONS_NETWORK_CHANGE_NOTIFIER_H_
#define ORVIK_INVALIDATIONS_NETWORK_CHANGE_NOTIFIER_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "client/base/weak_ptr.h"

namespace orvik {

// Remembers the last connectivity report and holds work that has to wait
// until the machine is online again. Not thread-safe: every call comes on
// the thread that owns it, and the callbacks it runs run there too.
// Destroying it drops whatever it holds without running anything; a
// callback it runs may destroy it (with its owner), and nothing more runs.
// A callback or listener that throws holds up none of the others: the
// exception reaches the caller of OnNetworkStatusChange once they have run.
class NetworkChangeNotifier {
 public:
  enum class State : int32_t {
    kUndetermined = 0,
    kOffline = 1,
    kOnline = 2,
  };

  NetworkChangeNotifier() = default;
  NetworkChangeNotifier(const NetworkChangeNotifier&) = delete;
  NetworkChangeNotifier& operator=(const NetworkChangeNotifier&) = delete;
  ~NetworkChangeNotifier();

  // Records a report. Going online runs every waiting callback, in arrival
  // order; every report, online or not, reaches every listener.
  void OnNetworkStatusChange(bool online);

  // True unless the last report was offline (so true before the first).
  bool IsNotOffline() const { return network_state_ != State::kOffline; }

  // Runs `callback` now, unless the last report was offline: then it waits
  // for the next online report.
  void RunWhenOnline(std::function<void()> callback);

  // `listener` receives every later report.
  void AddListener(std::function<void(bool online)> listener);

  // Drops waiting callbacks and listeners without running them.
  void Clear();

  State network_state() const { return network_state_; }

 private:
  // Calls every listener with `online`, then keeps them.
  void CallListeners(bool online);

  State network_state_ = State::kUndetermined;
  std::vector<std::function<void()>> pending_callbacks_;
  std::vector<std::function<void(bool)>> listeners_;
  WeakPtrFactory<NetworkChangeNotifier> weak_factory_{this};
};

}  // namespace orvik

#endif  // ORVIK_INVALIDATIONS_NETWORK_CHANGE_NOTIFIER_H_
