/*
 * Descriptor checks for the Date type file: package, proto3 syntax, no imports and arenas on, one
 * message and no enums, no message options, and three int32 fields numbered 1 to 3.
 */
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "korvane/type/date.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;

TEST(KorvaneDateSchemaTest, FileShape) {
  const auto* file = FindFile("korvane/type/date.proto");
  ExpectFileShape(file, {"korvane.type",
                         "proto3",
                         {},
                         /*cc_enable_arenas=*/true});
  ASSERT_NE(file, nullptr);
  // Exactly one message and no enums, so any type added to the file fails here.
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 0);
}

TEST(KorvaneDateSchemaTest, Fields) {
  const auto* message = korvane::type::Date::descriptor();
  // A zero-byte options message means that no message-level option is set on Date.
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
  constexpr auto kInt32 = FieldDescriptor::TYPE_INT32;
  ExpectFields(message, {{1, "year", kOptional, kInt32},
                         {2, "month", kOptional, kInt32},
                         {3, "day", kOptional, kInt32}});
}

}  // namespace
}  // namespace orvik::schema_testing
