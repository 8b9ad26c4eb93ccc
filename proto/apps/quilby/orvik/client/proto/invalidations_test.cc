/*
 * Checks the invalidations schema, a proto2 file in package orvik with no imports. It covers the
 * fields of RlxCredentials and RlxToken, the RlxImplementationType values, and the exact bytes
 * RlxToken writes when empty, when set to an empty string, and when it carries an unknown field.
 */
#include <string>

#include "apps/quilby/orvik/client/proto/invalidations.pb.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::UnknownFieldSet;

constexpr char kPath[] = "apps/quilby/orvik/client/proto/invalidations.proto";
constexpr auto kOptional = Label::LABEL_OPTIONAL;

TEST(InvalidationsSchemaTest, Shape) {
  const auto* file = FindFile(kPath);
  ExpectFileShape(file, {"orvik", "proto2", {}});
  ExpectFields(RlxCredentials::descriptor(),
               {
                   {1, "client_id", kOptional, Type::TYPE_STRING},
                   {2, "security_token", kOptional, Type::TYPE_STRING},
                   {3, "version_info", kOptional, Type::TYPE_STRING},
               });
  ExpectFields(RlxToken::descriptor(),
               {
                   {1, "value", kOptional, Type::TYPE_STRING},
                   {2, "creation_time_ms", kOptional, Type::TYPE_INT64},
               });
  ExpectEnumValues(RlxImplementationType_descriptor(),
                   {{"UNKNOWN_RLX_IMPLEMENTATION_TYPE", 0},
                    {"ZPM_STREAM", 1},
                    {"ZPM_CONNECTION", 2}});
  EXPECT_TRUE(RlxImplementationType_IsValid(0));
  // 3 is one past ZPM_CONNECTION, the last value.
  EXPECT_FALSE(RlxImplementationType_IsValid(3));
}

// The application keeps these bytes between runs.
TEST(InvalidationsSchemaTest, TokenWireForm) {
  RlxToken empty;
  // A token with nothing set writes nothing, and empty input parses back to that same state.
  EXPECT_EQ(empty.SerializeAsString(), "");
  EXPECT_TRUE(empty.ParseFromString(""));

  RlxToken empty_value;
  empty_value.set_value("");
  // An explicitly set empty string is still written: tag 0x0A, then length 0.
  EXPECT_EQ(empty_value.SerializeAsString(), std::string("\x0A\x00", 2));
}

TEST(InvalidationsSchemaTest, UnknownFieldSurvivesAfterKnownOnes) {
  UnknownFieldSet wire;
  // Field 9 is not declared by RlxToken, and it goes on the wire before field 1.
  wire.AddVarint(9, 5);
  wire.AddLengthDelimited(1, "tok");
  RlxToken token;
  ASSERT_TRUE(token.ParseFromString(WireBytes(wire)));
  EXPECT_EQ(token.value(), "tok");
  // Writing puts known field 1 first (0x0A, length 3, tok) and the kept unknown field after it:
  // 0x48 is field 9 as a varint, then 5.
  EXPECT_EQ(token.SerializeAsString(), std::string("\x0A\x03tok\x48\x05", 7));
}

}  // namespace
}  // namespace orvik::schema_testing
