/*
 * Checks that annotations.proto is a proto3 file with no messages or enums and that it declares
 * the http extension on method options, typed as HttpRule from the imported http.proto.
 */
#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"
#include "korvane/api/annotations.pb.h"
#include "testing/descriptor_test_util.h"

namespace korvane::api {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using orvik::schema_testing::ExpectExtensions;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FindFile;

constexpr char kPath[] = "korvane/api/annotations.proto";

TEST(ApiAnnotationsSchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
  // The ASSERT comes before ExpectFileShape and the counts so none of them runs on a null file.
  ASSERT_NE(file, nullptr);
  ExpectFileShape(
      file, {"korvane.api",
             "proto3",
             {"korvane/api/http.proto", "google/protobuf/descriptor.proto"},
             /*cc_enable_arenas=*/true});
  EXPECT_EQ(file->message_type_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
}

TEST(ApiAnnotationsSchemaTest, Extensions) {
  // The message type is given by full name, korvane.api.HttpRule, because the type lives in
  // http.proto rather than in this file.
  ExpectExtensions(FindFile(kPath),
                   {{"google.protobuf.MethodOptions", 72295728, "http",
                     FieldDescriptor::TYPE_MESSAGE, "korvane.api.HttpRule"}});
}

}  // namespace
}  // namespace korvane::api
