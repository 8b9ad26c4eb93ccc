/*
 * Checks quilby_api_options.proto against its golden, then checks how QuilbyApiOptions treats
 * bytes its schema refuses. Enum values the schema refuses and field numbers it does not declare
 * both stay as unknown fields after a parse. Writing the message out again gives back the input
 * byte for byte.
 */
#include <string>

#include "apps/quilby/orvik/client/proto/quilby_api_options.pb.h"
#include "gtest/gtest.h"
#include "testing/schema_golden.h"

namespace orvik {
namespace {

using orvik::schema_testing::ExpectSchemaMatchesGolden;

TEST(QuilbyApiOptionsSchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden(
      "apps/quilby/orvik/client/proto/quilby_api_options.proto");
}

TEST(QuilbyApiOptionsSchemaTest, RefusedEnumValuesAreKeptAsUnknownFields) {
  // wire is raw input; the two flags say which enum field should have presence after parsing it.
  struct Case {
    std::string wire;
    bool backend_instance_set;
    bool inet_family_set;
  };
  const Case cases[] = {
      {std::string("\xB8\x01\x09", 3), false, false},  // backend_instance 9
      {std::string("\xB8\x01\x08", 3), true, false},   // CUSTOM
      {std::string("\x98\x02\x04", 3), false, false},  // inet_family 4
      {std::string("\x98\x02\x03", 3), false, true},   // ANY
  };
  // Whether a value is accepted or refused, serialization must reproduce c.wire exactly, so a
  // refused value is kept rather than dropped.
  for (const Case& c : cases) {
    QuilbyApiOptions options;
    ASSERT_TRUE(options.ParseFromString(c.wire));
    EXPECT_EQ(options.has_backend_instance(), c.backend_instance_set);
    EXPECT_EQ(options.has_inet_family(), c.inet_family_set);
    EXPECT_EQ(options.SerializeAsString(), c.wire);
  }
}

TEST(QuilbyApiOptionsSchemaTest, ReservedNumbersStayUnknown) {
  const std::string wire("\x80\x01\x05", 3);  // field 16, varint 5
  QuilbyApiOptions options;
  ASSERT_TRUE(options.ParseFromString(wire));
  // Exactly one unknown field shows the number is not mapped onto any declared field.
  EXPECT_EQ(options.unknown_fields().field_count(), 1);
  EXPECT_EQ(options.SerializeAsString(), wire);
}

}  // namespace
}  // namespace orvik
