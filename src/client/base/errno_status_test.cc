/*
 * Pins both errno/status tables case by case, including the fallbacks for values they do not list.
 * A separate test records the round trips that do not return their start. A change to either
 * switch that alters a mapping or a default should fail one of these cases.
 */
#include "client/base/errno_status.h"

#include <cerrno>

#include "gtest/gtest.h"

namespace orvik {
namespace {

using quilby::ds::Status;

// One pair type serves both directions; the expected value is read from whichever field the test's
// direction produces.
struct ErrnoToStatus {
  int error_number;
  Status status;
};

TEST(StatusFromErrnoTest, MapsEachListedErrnoAndFallsBackToGenericError) {
  // Negative and very large numbers must fall back like unlisted codes, and so must errno values
  // in common use such as EAGAIN and ENOMEM.
  const ErrnoToStatus cases[] = {
      {0, quilby::ds::SUCCESS},
      {EPERM, quilby::ds::PERMISSION_DENIED},
      {ENOENT, quilby::ds::UNAVAILABLE_RESOURCE},
      {EIO, quilby::ds::FILE_IO_ERROR},
      {EACCES, quilby::ds::AUTH_ERROR},
      {EEXIST, quilby::ds::FILE_EXISTS},
      {ENOTDIR, quilby::ds::FILE_IS_NOT_A_DIRECTORY},
      {EINVAL, quilby::ds::INVALID_ARGUMENT},
      {EMFILE, quilby::ds::TOO_MANY_OPEN_FILES},
      {ENOSPC, quilby::ds::DISK_FULL},
      {EROFS, quilby::ds::CANT_WRITE_ON_READ_ONLY_MODE},
      {ECANCELED, quilby::ds::CANCELLED},
      {ENODATA, quilby::ds::MISSING_ATTRIBUTE},
      {ENOTSUP, quilby::ds::UNSUPPORTED},
      // Not in the table.
      {EAGAIN, quilby::ds::GENERIC_ERROR},
      {ENOMEM, quilby::ds::GENERIC_ERROR},
      {-1, quilby::ds::GENERIC_ERROR},
      {-EPERM, quilby::ds::GENERIC_ERROR},
      {100000, quilby::ds::GENERIC_ERROR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusFromErrno(c.error_number), c.status)
        << "errno " << c.error_number;
  }
}

TEST(ErrnoFromStatusTest, MapsEachListedStatusAndFallsBackToEio) {
  // Stacked statuses appear once each, so every status that shares an errno is pinned down on its
  // own.
  const ErrnoToStatus cases[] = {
      {0, quilby::ds::SUCCESS},
      {EACCES, quilby::ds::AUTH_ERROR},
      {ENOTSUP, quilby::ds::UNSUPPORTED},
      {ENOTSUP, quilby::ds::UNSUPPORTED_FOR_SPOTLIGHT},
      {ECANCELED, quilby::ds::CANCELLED},
      {ENOENT, quilby::ds::UNAVAILABLE_RESOURCE},
      {ENOENT, quilby::ds::DELETED_RESOURCE},
      {EINVAL, quilby::ds::INVALID_ARGUMENT},
      {EINVAL, quilby::ds::INVALID_LOCAL_TITLE},
      {EMFILE, quilby::ds::TOO_MANY_OPEN_FILES},
      {EPERM, quilby::ds::PERMISSION_DENIED},
      {ENODATA, quilby::ds::MISSING_ATTRIBUTE},
      {ENOSPC, quilby::ds::DISK_FULL},
      {ENOSPC, quilby::ds::DISK_FREE_SPACE_TOO_LOW},
      {EROFS, quilby::ds::NO_PERMISSION_TO_CREATE_FILE},
      {ENOTDIR, quilby::ds::FILE_IS_NOT_A_DIRECTORY},
      // Not in the table.
      {EIO, quilby::ds::FILE_EXISTS},
      {EIO, quilby::ds::FILE_IO_ERROR},
      {EIO, quilby::ds::CANT_WRITE_ON_READ_ONLY_MODE},
      {EIO, quilby::ds::GENERIC_ERROR},
      {EIO, quilby::ds::CONFLICT_DETECTED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrnoFromStatus(c.status), c.error_number)
        << quilby::ds::Status_Name(c.status);
  }
}

// The two tables disagree on purpose where one side is coarser than the
// other; these round trips pin down which ones do not come back.
TEST(ErrnoStatusTest, RoundTripsThatAreNotInverses) {
  // EEXIST gives FILE_EXISTS, but FILE_EXISTS goes back to EIO through the default.
  EXPECT_EQ(StatusFromErrno(EEXIST), quilby::ds::FILE_EXISTS);
  EXPECT_EQ(ErrnoFromStatus(quilby::ds::FILE_EXISTS), EIO);

  EXPECT_EQ(StatusFromErrno(EROFS), quilby::ds::CANT_WRITE_ON_READ_ONLY_MODE);
  EXPECT_EQ(ErrnoFromStatus(quilby::ds::CANT_WRITE_ON_READ_ONLY_MODE), EIO);
  // EROFS is only reached from a different status than the one EROFS gives.
  EXPECT_EQ(ErrnoFromStatus(quilby::ds::NO_PERMISSION_TO_CREATE_FILE), EROFS);

  // This pair does round-trip, though only because FILE_IO_ERROR reaches EIO through the default.
  EXPECT_EQ(ErrnoFromStatus(quilby::ds::FILE_IO_ERROR), EIO);
  EXPECT_EQ(StatusFromErrno(EIO), quilby::ds::FILE_IO_ERROR);
}

}  // namespace
}  // namespace orvik
