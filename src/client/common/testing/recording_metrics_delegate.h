#ifndef ORVIK_CLIENT_COMMON_TESTING_RECORDING_METRICS_DELEGATE_H_
#define ORVIK_CLIENT_COMMON_TESTING_RECORDING_METRICS_DELEGATE_H_

#include <cstdint>
#include <vector>

#include "client/common/metrics_delegate.h"

namespace orvik {
namespace test {

// Keeps the id of every failed assertion, in order.
class RecordingMetricsDelegate : public MetricsDelegate {
 public:
  void RecordAssertionId(uint32_t id) override { assertion_ids.push_back(id); }

  std::vector<uint32_t> assertion_ids;
};

}  // namespace test
}  // namespace orvik

#endif  // ORVIK_CLIENT_COMMON_TESTING_RECORDING_METRICS_DELEGATE_H_
