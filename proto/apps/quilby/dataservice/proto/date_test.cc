/*
 * Checks that the dataservice Date schema sits in package quilby.ds under proto2 with one import
 * and declares one message and nothing else. That message, quilby.ds.Date, has no options, nested
 * types or enums. Its three optional int32 fields are numbered 1 to 3 for year, month and day.
 */
#include "apps/quilby/dataservice/proto/date.pb.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;

TEST(DataserviceDateSchemaTest, FileShape) {
  const auto* file = FindFile("apps/quilby/dataservice/proto/date.proto");
  ExpectFileShape(file, {"quilby.ds",
                         "proto2",
                         {"java/com/korvane/apps/tavmo/tavmo.proto"}});
  // Stops the test before the counts below dereference a missing file.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(DataserviceDateSchemaTest, Fields) {
  const auto* message = quilby::ds::Date::descriptor();
  EXPECT_EQ(message->full_name(), "quilby.ds.Date");
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  EXPECT_EQ(message->nested_type_count(), 0);
  EXPECT_EQ(message->enum_type_count(), 0);
  constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
  constexpr auto kInt32 = FieldDescriptor::TYPE_INT32;
  ExpectFields(message, {{1, "year", kOptional, kInt32},
                         {2, "month", kOptional, kInt32},
                         {3, "day", kOptional, kInt32}});
}

}  // namespace
}  // namespace orvik::schema_testing
