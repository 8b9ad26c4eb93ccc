/*
 * Gives a status's enumerator name by way of the protobuf-generated lookup.
 */
#include "invalidations/status_names.h"

namespace orvik::invalidations::internal {

const std::string& StatusName(quilby::ds::Status status) {
  return quilby::ds::Status_Name(status);
}

}  // namespace orvik::invalidations::internal
