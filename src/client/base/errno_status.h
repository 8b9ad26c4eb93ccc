#ifndef CLIENT_BASE_ERRNO_STATUS_H_
#define CLIENT_BASE_ERRNO_STATUS_H_

#include "apps/quilby/dataservice/proto/status.pb.h"

namespace orvik {

// Translates between the C runtime's errno values and statuses. The tables
// are deliberately not inverses: several statuses share one errno, and
// errno values without a close status fall back to GENERIC_ERROR (and
// statuses without a close errno to EIO).
quilby::ds::Status StatusFromErrno(int error_number);
int ErrnoFromStatus(quilby::ds::Status status);

}  // namespace orvik

#endif  // CLIENT_BASE_ERRNO_STATUS_H_
