/*
 * Checks RlxAuthData's == and != operators. One test shows that default fields and fields
 * explicitly set to empty or zero compare equal. The other shows that changing any single
 * credential or token field makes two values differ.
 */
#include "invalidations/rlx_auth_data.h"

#include <functional>

#include "gtest/gtest.h"

namespace orvik::invalidations {
namespace {

// A default object and one whose token fields were set to "" and 0 must be equal, so comparison
// looks at field values and ignores whether a field was ever set.
TEST(RlxAuthDataTest, ComparesValuesNotPresence) {
  const RlxAuthData empty;
  RlxAuthData explicit_empty;
  explicit_empty.token.set_value("");
  explicit_empty.token.set_creation_time_ms(0);
  EXPECT_TRUE(empty == explicit_empty);
  EXPECT_FALSE(empty != explicit_empty);
}

TEST(RlxAuthDataTest, EveryValueCounts) {
  RlxAuthData base;
  base.credentials.set_client_id("client");
  base.credentials.set_security_token("secret");
  base.credentials.set_version_info("v");
  base.token.set_value("token");
  base.token.set_creation_time_ms(5);

  // Each change alters exactly one field by the smallest step: one dropped or added character, a
  // case change, an emptied string, or a time moved by 1.
  const std::function<void(RlxAuthData&)> changes[] = {
      [](RlxAuthData& d) { d.credentials.set_client_id("clien"); },
      [](RlxAuthData& d) { d.credentials.set_security_token("secret2"); },
      [](RlxAuthData& d) { d.credentials.set_version_info(""); },
      [](RlxAuthData& d) { d.token.set_value("Token"); },
      [](RlxAuthData& d) { d.token.set_creation_time_ms(6); },
  };
  for (const auto& change : changes) {
    // Each change starts from a fresh copy of base, so every comparison tests that one field
    // alone.
    RlxAuthData changed = base;
    change(changed);
    EXPECT_TRUE(changed != base);
    EXPECT_FALSE(changed == base);
  }
  // A plain copy, with no field touched, must still compare equal.
  RlxAuthData copy = base;
  EXPECT_EQ(copy, base);
}

}  // namespace
}  // namespace orvik::invalidations
