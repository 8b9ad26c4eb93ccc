/*
 * Checks that the delta_type schema is in package quilby.ds under proto2 with a single import. It
 * declares one top-level enumeration and no messages or extensions, with values INSERT 1 through
 * UPDATE 4.
 */
#include "apps/quilby/dataservice/proto/delta_type.pb.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

TEST(DeltaTypeSchemaTest, FileShape) {
  const auto* file =
      FindFile("apps/quilby/dataservice/proto/delta_type.proto");
  ExpectFileShape(file, {"quilby.ds",
                         "proto2",
                         {"java/com/korvane/apps/tavmo/tavmo.proto"}});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 1);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(DeltaTypeSchemaTest, Values) {
  // INSERT, the first value, is 1, so an unset DeltaType field reads as INSERT under proto2
  // defaults.
  ExpectEnumValues(quilby::ds::DeltaType_descriptor(), {{"INSERT", 1},
                                                        {"DELETE", 2},
                                                        {"MOVE", 3},
                                                        {"UPDATE", 4}});
}

}  // namespace
}  // namespace orvik::schema_testing
