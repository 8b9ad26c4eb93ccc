/*
 * Checks that a known status yields its enumerator name and that an out-of-range value yields the
 * empty string.
 */
#include "invalidations/status_names.h"

#include "gtest/gtest.h"

namespace orvik::invalidations::internal {
namespace {

TEST(StatusNameTest, NamesKnownValuesOnly) {
  EXPECT_EQ(StatusName(quilby::ds::TEMPORARILY_UNAVAILABLE),
            "TEMPORARILY_UNAVAILABLE");
  EXPECT_EQ(StatusName(static_cast<quilby::ds::Status>(123456)), "");
}

}  // namespace
}  // namespace orvik::invalidations::internal
