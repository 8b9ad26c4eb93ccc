/*
 * Two switch tables translate between errno values and quilby::ds statuses in each direction. Each
 * lists only the codes it maps, and everything else falls to a default: GENERIC_ERROR one way and
 * EIO the other. Several statuses share one errno, so a round trip may not return the value it
 * started from.
 */
#include "client/base/errno_status.h"

#include <cerrno>

namespace orvik {

using quilby::ds::Status;

// Negative values and values outside the listed cases reach the default, GENERIC_ERROR.
Status StatusFromErrno(int error_number) {
  switch (error_number) {
    case 0:
      return quilby::ds::SUCCESS;
    case EPERM:
      return quilby::ds::PERMISSION_DENIED;
    case ENOENT:
      return quilby::ds::UNAVAILABLE_RESOURCE;
    case EIO:
      return quilby::ds::FILE_IO_ERROR;
    case EACCES:
      // EACCES becomes AUTH_ERROR, while EPERM becomes PERMISSION_DENIED; the reverse table maps
      // both statuses back to their errno.
      return quilby::ds::AUTH_ERROR;
    case EEXIST:
      return quilby::ds::FILE_EXISTS;
    case ENOTDIR:
      return quilby::ds::FILE_IS_NOT_A_DIRECTORY;
    case EINVAL:
      return quilby::ds::INVALID_ARGUMENT;
    case EMFILE:
      return quilby::ds::TOO_MANY_OPEN_FILES;
    case ENOSPC:
      return quilby::ds::DISK_FULL;
    case EROFS:
      // EROFS becomes CANT_WRITE_ON_READ_ONLY_MODE, which the reverse table sends to EIO, not back
      // to EROFS.
      return quilby::ds::CANT_WRITE_ON_READ_ONLY_MODE;
    case ECANCELED:
      return quilby::ds::CANCELLED;
    case ENODATA:
      return quilby::ds::MISSING_ATTRIBUTE;
    case ENOTSUP:
      return quilby::ds::UNSUPPORTED;
    default:
      return quilby::ds::GENERIC_ERROR;
  }
}

// Each pair of stacked cases sends two statuses to one errno, so the errno alone cannot tell which
// status it came from.
int ErrnoFromStatus(Status status) {
  switch (status) {
    case quilby::ds::SUCCESS:
      return 0;
    case quilby::ds::AUTH_ERROR:
      return EACCES;
    case quilby::ds::UNSUPPORTED:
    case quilby::ds::UNSUPPORTED_FOR_SPOTLIGHT:
      return ENOTSUP;
    case quilby::ds::CANCELLED:
      return ECANCELED;
    case quilby::ds::UNAVAILABLE_RESOURCE:
    case quilby::ds::DELETED_RESOURCE:
      return ENOENT;
    case quilby::ds::INVALID_ARGUMENT:
    case quilby::ds::INVALID_LOCAL_TITLE:
      return EINVAL;
    case quilby::ds::TOO_MANY_OPEN_FILES:
      return EMFILE;
    case quilby::ds::PERMISSION_DENIED:
      return EPERM;
    case quilby::ds::MISSING_ATTRIBUTE:
      return ENODATA;
    case quilby::ds::DISK_FULL:
    case quilby::ds::DISK_FREE_SPACE_TOO_LOW:
      return ENOSPC;
    // The only status that gives EROFS is NO_PERMISSION_TO_CREATE_FILE.
    case quilby::ds::NO_PERMISSION_TO_CREATE_FILE:
      return EROFS;
    case quilby::ds::FILE_IS_NOT_A_DIRECTORY:
      return ENOTDIR;
    default:
      // FILE_IO_ERROR, FILE_EXISTS and GENERIC_ERROR all land here, so EIO does not tell them
      // apart.
      return EIO;
  }
}

}  // namespace orvik
