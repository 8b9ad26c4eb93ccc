/*
 * Checks that field_options.proto is a proto3 file with no messages or enums and that it declares
 * six extensions on FieldOptions with set numbers and scalar types.
 */
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "korvane/apps/search/annotations/field_options.pb.h"
#include "testing/descriptor_test_util.h"

namespace korvane::apps::search::annotations {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using orvik::schema_testing::ExpectExtensions;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FindFile;

constexpr char kPath[] = "korvane/apps/search/annotations/field_options.proto";

TEST(SearchFieldOptionsSchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
  // The ASSERT keeps ExpectFileShape and the counts from running on a null file.
  ASSERT_NE(file, nullptr);
  // Leaves out the fourth value other tests pass as cc_enable_arenas, so the helper's default for
  // it applies.
  ExpectFileShape(file, {"korvane.apps.search.annotations",
                         "proto3",
                         {"google/protobuf/descriptor.proto"}});
  EXPECT_EQ(file->message_type_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
}

TEST(SearchFieldOptionsSchemaTest, Extensions) {
  constexpr char kField[] = "google.protobuf.FieldOptions";
  constexpr auto kInt32 = FieldDescriptor::TYPE_INT32;
  constexpr auto kBool = FieldDescriptor::TYPE_BOOL;
  // All six extend FieldOptions, so their numbers must be distinct: 152563321 to 152563325 run in
  // sequence and response_only stands apart at 204598006.
  ExpectExtensions(
      FindFile(kPath),
      {
          {kField, 152563321, "max_elements", kInt32},
          {kField, 152563322, "max_length", kInt32},
          {kField, 152563323, "resource_format", FieldDescriptor::TYPE_STRING},
          {kField, 152563324, "is_required", kBool},
          {kField, 152563325, "min_elements", kInt32},
          {kField, 204598006, "response_only", kBool},
      });
}

}  // namespace
}  // namespace korvane::apps::search::annotations
