/*
 * Descriptor checks for the LatLng type file: package, proto3 syntax, no imports and arenas on,
 * one message and no enums, no message options, and two double fields for latitude and longitude.
 */
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "korvane/type/latlng.pb.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::FieldDescriptor;

TEST(LatLngSchemaTest, FileShape) {
  const auto* file = FindFile("korvane/type/latlng.proto");
  ExpectFileShape(file, {"korvane.type",
                         "proto3",
                         {},
                         /*cc_enable_arenas=*/true});
  ASSERT_NE(file, nullptr);
  // Exactly one message and no enums, so any type added to the file fails here.
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 0);
}

TEST(LatLngSchemaTest, Fields) {
  const auto* message = korvane::type::LatLng::descriptor();
  // Zero encoded bytes in the options means that LatLng carries no message-level options.
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
  constexpr auto kDouble = FieldDescriptor::TYPE_DOUBLE;
  ExpectFields(message, {{1, "latitude", kOptional, kDouble},
                         {2, "longitude", kOptional, kDouble}});
}

}  // namespace
}  // namespace orvik::schema_testing
