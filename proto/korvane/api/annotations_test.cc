#include <string>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/util/message_differencer.h"
#include "gtest/gtest.h"
#include "korvane/api/annotations.pb.h"
#include "korvane/api/http.pb.h"
#include "testing/descriptor_test_util.h"

namespace korvane::api {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodOptions;
using google::protobuf::util::MessageDifferencer;
using orvik::schema_testing::ExpectExtensions;
using orvik::schema_testing::ExpectFileShape;
using orvik::schema_testing::FindFile;

constexpr char kPath[] = "korvane/api/annotations.proto";

TEST(ApiAnnotationsSchemaTest, File) {
  const FileDescriptor* file = FindFile(kPath);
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
  ExpectExtensions(FindFile(kPath),
                   {{"google.protobuf.MethodOptions", 72295728, "http",
                     FieldDescriptor::TYPE_MESSAGE, "korvane.api.HttpRule"}});
}

// The rule travels in a method's options bytes as field 72295728 and reads
// back whole, nested bindings included.
TEST(ApiAnnotationsSchemaTest, MethodOptionReadsBackTheRule) {
  HttpRule rule;
  rule.set_post("/v1/query/search");
  rule.set_body("*");
  HttpRule* binding = rule.add_additional_bindings();
  binding->mutable_custom()->set_kind("HEAD");
  binding->mutable_custom()->set_path("/v1/query/search");

  MethodOptions written;
  *written.MutableExtension(http) = rule;
  MethodOptions read;
  ASSERT_TRUE(read.ParseFromString(written.SerializeAsString()));
  ASSERT_TRUE(read.HasExtension(http));
  EXPECT_TRUE(MessageDifferencer::Equals(read.GetExtension(http), rule));
  EXPECT_TRUE(read.unknown_fields().empty());
}

}  // namespace
}  // namespace korvane::api
