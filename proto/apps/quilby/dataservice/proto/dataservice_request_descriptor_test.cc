/*
 * Checks the DataserviceRequestDescriptor schema, then pins how an undeclared reason value is
 * handled on the wire. The schema part covers the file's package, syntax and two imports, and a
 * single message with six optional fields. Two of those fields take enumerations from the common
 * request descriptor file. Each field expectation lists number, name, label and type. Enum fields
 * add a type name, and the two boolean entries pass nullptr there followed by "false".
 */
#include <string>

#include "apps/quilby/dataservice/proto/dataservice_request_descriptor.pb.h"
#include "google/protobuf/descriptor.h"
#include "gtest/gtest.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using apps::quilby::common::data::RequestDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using quilby::ds::DataserviceRequestDescriptor;

TEST(DataserviceRequestDescriptorSchemaTest, FileFacts) {
  const FileDescriptor* file = FindFile(
      "apps/quilby/dataservice/proto/dataservice_request_descriptor.proto");
  // The null check runs before ExpectFileShape here, so a missing file stops the test before
  // anything uses it.
  ASSERT_NE(file, nullptr);
  ExpectFileShape(file,
                  {"quilby.ds",
                   "proto2",
                   {"apps/quilby/common/data/request_descriptor.proto",
                    "java/com/korvane/apps/tavmo/tavmo.proto"}});
  EXPECT_EQ(file->message_type_count(), 1);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(DataserviceRequestDescriptorSchemaTest, Fields) {
  const auto* message = DataserviceRequestDescriptor::descriptor();
  EXPECT_EQ(message->options().ByteSizeLong(), 0u);
  EXPECT_EQ(message->nested_type_count(), 0);
  EXPECT_EQ(message->enum_type_count(), 0);
  constexpr auto kOptional = FieldDescriptor::LABEL_OPTIONAL;
  ExpectFields(
      message,
      {
          {1, "reason", kOptional, FieldDescriptor::TYPE_ENUM,
           "apps.quilby.common.data.RequestDescriptor.Reason"},
          {2, "open_quilby", kOptional, FieldDescriptor::TYPE_BOOL, nullptr,
           "false"},
          {3, "sync_type", kOptional, FieldDescriptor::TYPE_ENUM,
           "apps.quilby.common.data.RequestDescriptor.SyncType"},
          {4, "error_recovery", kOptional, FieldDescriptor::TYPE_BOOL, nullptr,
           "false"},
          {5, "retry_count", kOptional, FieldDescriptor::TYPE_INT32},
          {6, "time_since_last_attempt_ms", kOptional,
           FieldDescriptor::TYPE_INT32},
      });
}

// The reason borrows the common file's closed enumeration, so a number it
// does not declare is set aside and written back after the known fields.
TEST(DataserviceRequestDescriptorWireTest, UndeclaredReasonIsKeptAside) {
  // 130 as a varint is 82 01: low seven bits 2 with the continuation bit set, then 1 × 128.
  const std::string wire("\x08\x82\x01"  // reason = 130
                         "\x18\x01");    // sync_type = SYNCHRONOUS
  DataserviceRequestDescriptor descriptor;
  ASSERT_TRUE(descriptor.ParseFromString(wire));
  // Reason is unset and reads as its default UNKNOWN_REASON, while sync_type 1 is accepted.
  EXPECT_FALSE(descriptor.has_reason());
  EXPECT_EQ(descriptor.reason(), RequestDescriptor::UNKNOWN_REASON);
  EXPECT_EQ(descriptor.sync_type(), RequestDescriptor::SYNCHRONOUS);
  // Sync_type is written first and the refused reason after it, reversing the input order.
  EXPECT_EQ(descriptor.SerializeAsString(), "\x18\x01\x08\x82\x01");
}

}  // namespace
}  // namespace orvik::schema_testing
