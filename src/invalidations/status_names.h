#ifndef ORVIK_INVALIDATIONS_STATUS_NAMES_H_
#define ORVIK_INVALIDATIONS_STATUS_NAMES_H_

#include <string>

#include "apps/quilby/dataservice/proto/status.pb.h"

namespace orvik::invalidations::internal {

// The status's enumerator name, or "" for a value that has none.
const std::string& StatusName(quilby::ds::Status status);

}  // namespace orvik::invalidations::internal

#endif  // ORVIK_INVALIDATIONS_STATUS_NAMES_H_
